#pragma once

#include "foundation/common/csw/file.h"
#include "transport/fec/storage/fec_rod_common.h"
#include "transport/fec/storage/reader_response_interface.h"
#include "transport/flute_client/interface/element_id.h"

namespace fdc::fec {

/// The reading side of a symbol file. A file that is missing or damaged leaves it without metadata.
class FECRODReader final : public rod_store
{
public:
    /// Loads and checks all but the symbols' data. `response` must outlive the reader; without one, the reader only
    /// looks at the file, and what it cannot read it logs at DEBUG.
    FECRODReader(const std::string& path, const el_id& element, FECRODReaderResponseInterface* response,
                 csw::base::shared_ptr<common::memory_allocator_interface> allocator);
    ~FECRODReader() override;

    /// Whether what kept the file from being read can pass: no descriptor or memory was free, or the pool ran dry,
    /// and a reader made later may read it. False for a file that is missing, cut short or damaged.
    bool unreadable_for_now() const { return _for_now; }

    /// Copies `getSubBlkLength` bytes, and answers before it returns. After one failure every read fails.
    rod_result readSymbolData(std::uint16_t sbn, std::uint16_t subBlock, std::uint8_t* buffer);

private:
    bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) override;
    bool readMetadata(std::uint32_t length, std::uint8_t* buffer) override;

    bool load(csw::base::shared_ptr<common::memory_allocator_interface> allocator);
    rod_result copySubBlock(std::uint16_t sbn, std::uint16_t subBlock, std::uint8_t* buffer);
    bool seek(std::int64_t offset);
    std::int32_t fault_level() const;
    /// After a read that fell short of `end`, the offset its bytes would have reached.
    void note_read_fault(std::uint64_t end);

    FECRODReaderResponseInterface* const _response;
    const std::uint32_t _id;
    const std::string _path;
    csw::base::scoped_file _file;
    bool _active = true;
    bool _for_now = false;
};

} // namespace fdc::fec
