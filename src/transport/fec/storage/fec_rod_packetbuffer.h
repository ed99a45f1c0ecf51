#pragma once

#include "transport/fec/storage/fec_rod_common.h"
#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/interface/element_id.h"

namespace fdc::fec {

/// The symbol file, as a packet buffer needs it. Writes may be copied and done later, but keep their order.
class FECPacketBufferFileInterface
{
public:
    virtual ~FECPacketBufferFileInterface() = default;

    virtual bool writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) = 0;

    /// As `writePages`, but all pages in one step: stopping half way would leave a table that contradicts itself.
    virtual bool writeMetadataPages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) = 0;

    virtual bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) = 0;

    /// The first `length` bytes of the file.
    virtual bool readPages(std::uint32_t length, std::uint8_t* buffer) = 0;
};

/// Called from within the packet buffer's operations.
class FECRODPacketBufferResponseInterface
{
public:
    virtual ~FECRODPacketBufferResponseInterface() = default;

    /// A data page or an ESI page could not be written.
    virtual void writeSymbolFailureIndication(std::int32_t code) = 0;

    /// The metadata could not be written.
    virtual void flushFailureIndication(std::int32_t code) = 0;
};

/// The writing side of a symbol file. It is configured or loaded once, and stores nothing more after any result but
/// `ROD_OK`. Destruction does not flush.
class FECRODPacketBuffer final : public rod_store, private RODWriterInterface
{
public:
    /// `file` and `response` must outlive the buffer.
    FECRODPacketBuffer(const el_id& element, FECPacketBufferFileInterface* file,
                       FECRODPacketBufferResponseInterface* response,
                       csw::base::shared_ptr<common::memory_allocator_interface> allocator);

    /// Starts a new file. A symbol lies `bufferOffset` bytes into its record.
    rod_result configure(const rod_parameters& object, std::uint16_t bufferOffset);

    /// Goes on with an existing file, from its last flush. `checked` is the digest of a table that this file was
    /// found consistent with, or that was written whole into it, since nothing has written to it: a table read back
    /// the same is taken without walking the file again, its header and the file's length checked only, as what
    /// reads the symbols for decoding checks all of it before. Any other table has every block's pages and ESIs
    /// checked, a walk of the whole file.
    rod_result loadConfiguration(std::uint16_t bufferOffset, std::optional<std::size_t> checked = std::nullopt);

    /// Copies the symbol of the record that begins `offset` bytes into the packet.
    rod_result insertPacket(std::uint16_t sbn, std::uint32_t esi, const ozu::datagram_buffer& packet,
                            std::uint32_t offset);

    /// Writes what is pending and then, always, metadata. A write that fails shows in an indication only.
    rod_result flush();

private:
    bool writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) override;
    bool appendPages(std::uint32_t& first, std::uint32_t count, const std::uint8_t* data) override;
    bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) override;
    bool readMetadata(std::uint32_t length, std::uint8_t* buffer) override;

    rod_result createMetadata(const rod_parameters& object);
    rod_result recreateMetadata(std::optional<std::size_t> checked);
    rod_result createSourceBlockContainers();
    rod_result storeSymbol(std::uint16_t sbn, std::uint32_t esi, std::string_view packet, std::size_t offset);
    rod_result writeMetadata();
    void logPartition() const;

    /// Passes the result on, and gives up unless it is `ROD_OK`.
    rod_result conclude(rod_result result);

    const std::uint32_t _id;
    FECPacketBufferFileInterface* const _fileInterface;
    FECRODPacketBufferResponseInterface* const _response;
    const csw::base::shared_ptr<common::memory_allocator_interface> _memoryAllocator;
    std::uint16_t _bufferOffset = 0;
    bool _active = true;
};

} // namespace fdc::fec
