#pragma once

#include "foundation/common/csw/file.h"
#include "transport/fec/storage/reader_response_interface.h"
#include "transport/fec/storage/task_inbox.h"

#include <atomic>
#include <optional>

namespace fdc::fec {

/// Gathers one sub-block from a file of chunks, a chunk in each turn of its loop. A chunk has room for a fixed number
/// of symbols and keeps their sub-symbols together by sub-block. After any failure it refuses every request.
class FileReader
{
public:
    struct request
    {
        std::uint32_t subblock;
        std::uint32_t total_sslen; ///< the size of a whole symbol
        std::uint32_t ssoff;       ///< where the sub-block's sub-symbol lies in a symbol
        std::uint32_t sslen;
        std::uint32_t packetCountPerChunk;
        std::uint8_t* destination; ///< must stay valid until the answer
        std::uint32_t max_len;
        std::uint32_t max_packets;
    };

    /// The most bytes that one file call reads; 0 is no limit.
    static void set_max_read_block(std::uint32_t bytes) { _max_read_block = bytes; }

    /// `response` must outlive the reader.
    FileReader(const std::string& path, const el_id& element, FECRODReaderResponseInterface* response,
               csw::base::shared_ptr<csw::base::io_service> loop);
    ~FileReader();

    /// One at a time. It also succeeds when the file ends before `max_packets`.
    void read_subblock(const request& wanted);

private:
    struct running_read : request
    {
        std::uint32_t packets_read = 0;
        std::uint64_t data_offset = 0;
        std::uint64_t position = 0;
    };

    void post_step();
    void read_step();
    bool read_chunk(running_read& read);
    bool read_in_pieces(std::uint8_t* destination, std::uint64_t count);
    bool seek(std::uint64_t offset, csw::base::file::seek_origin origin);
    void finish(bool success);
    void close();

    static inline std::atomic<std::uint32_t> _max_read_block{16384};

    FECRODReaderResponseInterface* const _response;
    const std::uint32_t _id;
    const std::string _path;
    csw::base::scoped_file _file; ///< closed by any failure
    std::uint64_t _file_size = 0;
    std::optional<running_read> _read;
    task_inbox<FileReader> _inbox;
};

} // namespace fdc::fec
