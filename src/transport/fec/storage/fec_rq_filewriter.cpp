/*
 * Writes and reads runs of items in one file, spreading a write over turns of an event loop. A
 * request is posted to the inbox, checked and positioned by handle_write, then carried out item by
 * item, with write_item posting handle_work until the last item is answered through the response
 * interface. Reads and write_now skip the inbox and act at once in the caller's turn. All of them
 * go through is_open, which reopens a stream that rest has closed, while a stream closed by a
 * failed write stays closed.
 */
#include "transport/fec/storage/fec_rq_filewriter.h"

#include "foundation/vkosal/error.h"
#include "transport/fec/storage/object_file.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <utility>

namespace fdc::fec {

namespace file = csw::base::file;

namespace {

/// A refused write is no fault of the file: the pair has gone back, and the error code would be stale.
void log_write_failure(std::uint32_t id, const std::string& path, guarded_write went)
{
    if (went == guarded_write::taken_back)
        OZU_STORAGE_LOG(error, id, pair_taken_back_text, " of ", path, ": nothing more is written");
    else
        OZU_STORAGE_LOG(error, id, " file write failed with error code: ", file::get_last_error(), " in ", path);
}

} // namespace

FECBufferedWriter::FECBufferedWriter(const std::string& path, const el_id& element,
                                     FECBufferedWriterResponseInterface* response,
                                     csw::base::shared_ptr<csw::base::io_service> loop, bool reopen)
    : _path(path), _element(element), _id(element._handle), _response(response), _inbox(this, element, std::move(loop))
{
    if (std::string directory; !has_descriptors(element))
        file::create_parent_directory(path, directory);
    _file = reopen ? open_object_file(element, element._temp_fd, path, "r+b")
                   : create_object_file(element, element._temp_fd, path);
    // A failed open is only logged here; the empty stream then makes is_open return false, so each
    // later request is refused.
    if (!_file)
        OZU_STORAGE_LOG(error, _id, " file open of: ", path, " failed with error code: ", file::get_last_error());
}

FECBufferedWriter::~FECBufferedWriter()
{
    _inbox.close();
    close(true);
}

void FECBufferedWriter::write(const std::uint8_t* buffer, std::uint32_t item_size, std::uint32_t item_count,
                              std::int32_t op_id, std::uint32_t offset)
{
    _inbox.post("FECBufferedWriterWriteRunnable", &FECBufferedWriter::handle_write,
                pending_write{buffer, item_size, item_count, op_id}, offset);
}

bool FECBufferedWriter::is_open()
{
    // Clearing the flag first gives each rest a single reopen attempt: if that fails, the next
    // call finds an empty stream and returns false without trying again.
    if (!std::exchange(_resting, false))
        return static_cast<bool>(_file);
    // A lent file opens on the writer's own duplicate, never on the lent number, which may name another file by now.
    _file = open_object_file(_element, _resting_fd, _path, "r+b");
    if (!_file) {
        // Taken before the logging and the descriptor close below, either of which could change
        // the last error.
        _reopen_failed_for_now = fault_may_pass(file::get_last_error());
        OZU_STORAGE_LOG(error, _id, " file reopen of: ", _path, " failed with error code: ", file::get_last_error());
    }
    release_resting_fd();
    return static_cast<bool>(_file);
}

void FECBufferedWriter::release_resting_fd()
{
    if (_resting_fd >= 0 && file::close_fd(std::exchange(_resting_fd, -1)) != 0)
        OZU_STORAGE_LOG(error, _id, " descriptor close failed with error code: ", file::get_last_error());
}

void FECBufferedWriter::handle_write(pending_write request, std::uint32_t offset)
{
    if (!is_open()) {
        OZU_STORAGE_LOG(error, _id, " write operation after a failure not allowed");
    } else if (_writePending) {
        OZU_STORAGE_LOG(error, _id, " write when one is already pending");
    } else {
        const std::uint64_t bytes = std::uint64_t{request.item_size} * request.items_left;
        OZU_STORAGE_LOG(debug, _id, " bw: writing: ", bytes, " bytes");
        _writePending = request;
        // Consecutive writes skip the seek: 3 items of 4096 bytes at offset 8192 set the end to
        // 20480, so a next write at 20480 goes straight on. The end is set ahead of the items, as
        // a failed item closes the stream anyway.
        if (_end_of_write == offset || seek(offset)) {
            _end_of_write = offset + bytes;
            return write_item();
        }
    }
    // Reached by a refusal or a failed seek, but not after write_item, which sends its own
    // answers. After a failed seek the request stays pending, so later writes and reads are
    // refused.
    _response->fec_write_response(false, request.op_id);
}

void FECBufferedWriter::handle_work()
{
    OZU_DEBUG(storage_logger(), "el_id:", _id, " bw writing: ", _writePending->item_size, " bytes");
    // The stream can be gone between two items, after a forced close; the rest of the request is
    // then dropped and answered as failed.
    if (_file)
        return write_item();
    _writePending.reset();
    _response->fec_write_response(false, 0);
}

void FECBufferedWriter::write_item()
{
    pending_write& pending = *_writePending;
    const bool is_last = pending.items_left <= 1;
    // On a lent pair each item reaches the file under the lender's guard, and none once the pair was taken back.
    const pair_writes* const guard = _element._pair_guard.get();
    // Without a guard only the last item is flushed, so 3 items cost one flush; with a guard each
    // piece is flushed as part of its own write.
    const guarded_write went =
        write_into_pair_in_pieces(guard, pending.item_size, [&](std::size_t at, std::size_t length) {
            return file::write(pending.next_item + at, length, 1, _file) == length &&
                   (!(is_last || guard) || file::flush(_file) == 0);
        });
    if (went != guarded_write::written) {
        log_write_failure(_id, _path, went);
        _file.close();
        return _response->fec_write_response(false, pending.op_id);
    }
    if (is_last) {
        OZU_STORAGE_LOG(debug, _id, " file write completed for op_id: ", pending.op_id);
        // Cleared before the answer, so that a read or an unforced close made from within it is
        // not refused. `pending` refers into this value and must not be used afterwards.
        _writePending.reset();
        return _response->fec_write_response(true, 0);
    }
    pending.next_item += pending.item_size;
    --pending.items_left;
    _inbox.post("FECBufferedWriterWorkRunnable", &FECBufferedWriter::handle_work);
}

bool FECBufferedWriter::write_now(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t offset)
{
    _writePending.reset();
    guarded_write went = guarded_write::failed;
    if (is_open() && seek(offset))
        went = write_into_pair_in_pieces(_element._pair_guard.get(), size, [&](std::size_t at, std::size_t length) {
            return file::write(buffer + at, length, 1, _file) == length && file::flush(_file) == 0;
        });
    if (went != guarded_write::written) {
        log_write_failure(_id, _path, went);
        _file.close();
        return false;
    }
    _end_of_write = std::uint64_t{offset} + size;
    return true;
}

bool FECBufferedWriter::read(std::uint8_t* buffer, std::uint32_t item_size, std::uint32_t item_count,
                             std::uint32_t offset)
{
    if (!is_open()) {
        OZU_STORAGE_LOG(error, _id, " read operation after a failure not allowed");
        return false;
    }
    if (_writePending) {
        OZU_STORAGE_LOG(error, _id, " read while writes are pending not allowed");
        return false;
    }
    const std::uint64_t wanted = std::uint64_t{item_size} * item_count;
    OZU_STORAGE_LOG(debug, _id, " bw: reading: ", wanted, " bytes");
    if (!seek(offset))
        return false;
    const std::uint64_t bytes = file::read(buffer, item_size, item_count, _file);
    // A short read, as at the end of the file, fails the call but leaves the stream open, unlike a
    // failed write.
    if (bytes != wanted)
        OZU_STORAGE_LOG(error, _id, " read failed ", _path, " result: ", bytes, " req: ", item_count,
                        " itemSize: ", item_size);
    return bytes == wanted;
}

bool FECBufferedWriter::seek(std::uint32_t offset)
{
    // Forgotten before the move, since a failed seek leaves the position uncertain and a read
    // after a good one moves it; the next write then seeks for itself.
    _end_of_write.reset();
    if (file::seek(_file, offset, file::FROM_START) == 0)
        return true;
    OZU_STORAGE_LOG(error, _id, " file seek failed with error code: ", file::get_last_error());
    return false;
}

void FECBufferedWriter::rest()
{
    if (_writePending || !_file)
        return;
    // A lent number is the application's: once it lets go of it, the number may name another file before the next
    // symbol, so a bare duplicate taken while the lender holds it stays in place of the stream. A stream held costs
    // every later close of another stream in the process a step past it.
    if (has_descriptors(_element)) {
        _resting_fd = file::duplicate_fd(_element._temp_fd);
        if (_resting_fd < 0)
            return; // the stream stays
    }
    _end_of_write.reset(); // the next stream starts anywhere
    // Only a close without error counts as resting. After a failed one the flag stays unset, so
    // is_open does not reopen a file that may lack written data.
    if (_file.close() == 0) {
        _resting = true;
        return;
    }
    OZU_STORAGE_LOG(error, _id, " fileclose failed with error code: ", file::get_last_error());
    release_resting_fd();
}

bool FECBufferedWriter::close(bool force)
{
    if (_writePending && !force) {
        OZU_STORAGE_LOG(debug, _id, " close called while writePending");
        return false;
    }
    // The stream was already closed without error by rest, so only a duplicate may be left to
    // release; clearing the flag also keeps later requests from reopening the file.
    if (std::exchange(_resting, false)) {
        release_resting_fd();
        return true; // nothing left to lose
    }
    const bool closed = _file.close() == 0;
    if (!closed)
        OZU_STORAGE_LOG(error, _id, " fileclose failed with error code: ", file::get_last_error());
    return closed;
}

} // namespace fdc::fec
