#pragma once

#include "foundation/common/csw/file.h"
#include "transport/fec/storage/task_inbox.h"

#include <optional>

namespace fdc::fec {

/// Hears how each write of a `FECBufferedWriter` ended, once, on the writer's loop. It must outlive the writer.
class FECBufferedWriterResponseInterface
{
public:
    virtual ~FECBufferedWriterResponseInterface() = default;

    /// `op_id` is the request's for a refusal or a failure, and 0 for a success or a write that a close cut short.
    virtual void fec_write_response(bool success, std::int32_t op_id) = 0;
};

/// Moves runs of equal items between the caller's memory and a symbol file, of whose layout it knows nothing. After
/// a failed open, a failed write or a close it refuses every request. Into a lent pair that has its lender's guard
/// (`el_id::_pair_guard`), each item is written and flushed under that guard, and fails once the lender took the pair
/// back.
class FECBufferedWriter
{
public:
    /// With `reopen` the file must exist and can also be read; without, it starts empty. `response` must outlive the
    /// writer.
    FECBufferedWriter(const std::string& path, const el_id& element, FECBufferedWriterResponseInterface* response,
                      csw::base::shared_ptr<csw::base::io_service> loop, bool reopen);
    ~FECBufferedWriter();

    /// Writes one item, of at least one, in each turn of the loop; one write at a time. `buffer` must stay valid until
    /// the answer, or until a forced close. What is answered true has reached the operating system.
    void write(const std::uint8_t* buffer, std::uint32_t item_size, std::uint32_t item_count, std::int32_t op_id,
               std::uint32_t offset);

    /// Writes at once, and flushes, for when the loop no longer turns. The rest of a write in progress is given up: its
    /// caller writes it again.
    bool write_now(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t offset);

    /// Reads at once. Refused while a write is pending.
    bool read(std::uint8_t* buffer, std::uint32_t item_size, std::uint32_t item_count, std::uint32_t offset);

    /// Lets go of the file while no write is pending, so that an object that waits, as for its repair, holds no
    /// stream of it, and no descriptor of a file named by its path; the next write or read opens it again, as `reopen`
    /// does. A writer on a lent descriptor keeps a bare duplicate of it, on which that next open takes its stream.
    void rest();

    /// False when written data may be lost, and, with nothing done, when a write is pending and `force` is not set.
    bool close(bool force);

    /// Whether the file could not be opened again after a rest only for want of a descriptor or of memory: it is as the
    /// last write left it.
    bool reopen_failed_for_now() const { return _reopen_failed_for_now; }

private:
    struct pending_write
    {
        const std::uint8_t* next_item;
        std::uint32_t item_size;
        std::uint32_t items_left;
        std::int32_t op_id;
    };

    /// Opens the file again after a rest. False after a failure or a close.
    bool is_open();
    void release_resting_fd();
    void handle_write(pending_write request, std::uint32_t offset);
    void handle_work();
    void write_item();
    bool seek(std::uint32_t offset);

    const std::string _path;
    const el_id _element;
    const std::uint32_t _id;
    FECBufferedWriterResponseInterface* const _response;
    csw::base::scoped_file _file;
    bool _resting = false; ///< closed by `rest`, not by a failure
    bool _reopen_failed_for_now = false;
    int _resting_fd = -1;                       ///< while resting on a lent file, the writer's own duplicate of it
    std::optional<pending_write> _writePending; ///< stays after a failure
    std::optional<std::uint64_t> _end_of_write; ///< a write that goes on from here needs no seek
    task_inbox<FECBufferedWriter> _inbox;
};

} // namespace fdc::fec
