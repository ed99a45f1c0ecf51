#pragma once

#include "foundation/common/csw/file.h"
#include "transport/fec/storage/task_inbox.h"

#include <atomic>
#include <memory>
#include <optional>

namespace fdc::fec {

/// Each request is answered once, with its operation id.
class BufferedWriterResponseInterface
{
public:
    virtual ~BufferedWriterResponseInterface() = default;

    virtual void write_response(bool success, std::int32_t op_id) = 0;
    virtual void flush_response(bool success, std::int32_t op_id) = 0;
};

/// Writes an object's result file in whole blocks, one block in each turn of its loop. After any failure, that of
/// opening too, it refuses every request. Into a lent pair that has its lender's guard (`el_id::_pair_guard`), each
/// block is written and flushed under that guard, and fails once the lender took the pair back.
class BufferedWriter
{
public:
    /// Bounds of the block size. Each writer holds one block while it has data.
    static constexpr std::uint32_t smallest_write_block = 4096;
    static constexpr std::uint32_t largest_write_block = 4 << 20;
    static constexpr std::uint32_t default_write_block = 16384;

    /// The block size of the writers that are made from now on. A size outside the bounds is brought to the nearest,
    /// and 0 to the default, with a log line.
    static void set_max_write_block(std::uint32_t bytes);
    static std::uint32_t max_write_block() { return _max_write_block; }

    /// Creates or empties the file. `response` must outlive the writer.
    BufferedWriter(const std::string& path, const el_id& element, BufferedWriterResponseInterface* response,
                   csw::base::shared_ptr<csw::base::io_service> loop, bool use_temp_descriptor);
    ~BufferedWriter();

    /// One write at a time. `data` must stay valid until the answer, or until a forced close.
    void post_write(const std::uint8_t* data, std::uint32_t length, std::int32_t op_id);

    /// Writes what does not fill a block.
    void post_flush(std::int32_t op_id);

    /// Drops what was not flushed. False when written data may be lost, and, with nothing done, when a write is
    /// pending and `force` is not set.
    bool close(bool force);

    /// False once the file could not be opened, or after a failure.
    bool is_open() const { return static_cast<bool>(_file); }

private:
    struct pending_write
    {
        const std::uint8_t* rest;
        std::uint32_t rest_length;
        std::int32_t op_id;
    };

    void write(const std::uint8_t* data, std::uint32_t length, std::int32_t op_id);
    bool allocate_buffer();
    void fill_buffer();
    void work();
    void flush(std::int32_t op_id);
    bool write_buffer();

    static inline std::atomic<std::uint32_t> _max_write_block{default_write_block};

    BufferedWriterResponseInterface* const _response;
    const std::uint32_t _id;
    const std::string _path;
    csw::base::scoped_file _file; ///< closed by any failure
    const std::uint32_t _block_size;
    std::unique_ptr<std::uint8_t[]> _buffer; ///< allocated by the first write, not filled
    std::uint32_t _buffered = 0;
    std::optional<pending_write> _pending;           ///< stays after a failure
    const std::shared_ptr<const pair_writes> _guard; ///< of a lent pair, whose writes go in under it
    task_inbox<BufferedWriter> _inbox;
};

} // namespace fdc::fec
