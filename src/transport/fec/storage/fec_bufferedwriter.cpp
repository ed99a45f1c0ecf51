/*
 * Gathers the bytes of many writes in one block-sized buffer and writes the file a full block at a
 * time. Requests are posted to an inbox and run later; a write that fills the buffer posts a
 * further task, which empties it and copies on until no input is left. A successful write response
 * therefore means that the bytes were taken into the buffer, and only a flush brings the last
 * partial block to the file. One write may be pending at a time, and a failed file write closes
 * the file, after which writes and flushes are answered with false.
 */
#include "transport/fec/storage/fec_bufferedwriter.h"

#include "foundation/vkosal/error.h"
#include "transport/fec/storage/object_file.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <algorithm>
#include <new>

namespace fdc::fec {

namespace file = csw::base::file;

BufferedWriter::BufferedWriter(const std::string& path, const el_id& element, BufferedWriterResponseInterface* response,
                               csw::base::shared_ptr<csw::base::io_service> loop, bool use_temp_descriptor)
    : _response(response),
      _id(element._handle),
      _path(path),
      _file(create_object_file(element, use_temp_descriptor ? element._temp_fd : element._final_fd, path)),
      _block_size(_max_write_block),
      _guard(has_descriptors(element) ? element._pair_guard : nullptr),
      _inbox(this, element, std::move(loop))
{
    // A failed open is only logged here; the owner learns of it from the false answer to its first
    // write or flush.
    if (!_file)
        OZU_ERROR(storage_logger(), "el_id:", _id, " file open of: ", path,
                  " failed with error code: ", file::get_last_error());
}

void BufferedWriter::set_max_write_block(std::uint32_t bytes)
{
    // Zero selects the default, not the smallest block. The result counts for writers constructed
    // afterwards, as each takes its block size in its constructor.
    const std::uint32_t block =
        bytes == 0 ? default_write_block : std::clamp(bytes, smallest_write_block, largest_write_block);
    if (block != bytes)
        OZU_ERROR(storage_logger(), "a write block of ", bytes, " bytes is outside ", smallest_write_block, " to ",
                  largest_write_block, "; ", block, " bytes are used");
    _max_write_block = block;
}

BufferedWriter::~BufferedWriter()
{
    // The inbox is closed first because queued requests use the buffer and the file that close
    // releases.
    _inbox.close();
    close(true);
}

// Only the pointer is queued, so the data must stay in place until the write response.
void BufferedWriter::post_write(const std::uint8_t* data, std::uint32_t length, std::int32_t op_id)
{
    _inbox.post("BufferedWriterWriteRunnable", &BufferedWriter::write, data, length, op_id);
}

void BufferedWriter::post_flush(std::int32_t op_id)
{
    _inbox.post("BufferedWriterFlushRunnable", &BufferedWriter::flush, op_id);
}

void BufferedWriter::write(const std::uint8_t* data, std::uint32_t length, std::int32_t op_id)
{
    if (!_file) {
        OZU_ERROR(storage_logger(), "el_id:", _id, " write operation after a failure not allowed");
    } else if (_pending) {
        OZU_ERROR(storage_logger(), "el_id:", _id, " write when one is already pending");
    } else if (_buffered >= _block_size) {
        OZU_ERROR(storage_logger(), "el_id:", _id, " current: ", _buffered, " greater than: ", _block_size);
    } else if (allocate_buffer()) {
        OZU_DEBUG(storage_logger(), "el_id:", _id, " bw: writing: ", length, " bytes");
        // From here until the response the pending record tracks the input still to be copied,
        // across as many tasks as that takes.
        _pending = pending_write{data, length, op_id};
        return fill_buffer();
    }
    _response->write_response(false, op_id);
}

// A failure fails this write and closes the file, so that the object's other requests are refused too.
bool BufferedWriter::allocate_buffer()
{
    if (_buffer)
        return true;
    _buffer.reset(new (std::nothrow) std::uint8_t[_block_size]);
    if (_buffer)
        return true;
    OZU_ERROR(storage_logger(), "el_id:", _id, " no memory for a write block of ", _block_size, " bytes for ", _path);
    _file.close();
    return false;
}

void BufferedWriter::fill_buffer()
{
    // With a block of 100 bytes, a write of 250 into an empty buffer copies 100, 100 and 50, with
    // a work task after each of the first two, and leaves 50 buffered.
    const std::uint32_t count = std::min<std::size_t>(_block_size - _buffered, _pending->rest_length);
    std::copy_n(_pending->rest, count, _buffer.get() + _buffered);
    _buffered += count;
    _pending->rest += count;
    _pending->rest_length -= count;

    // A buffer filled exactly is written out before the answer, so the next write finds room.
    // Otherwise the pending record is cleared before the response goes out, so that the receiver
    // may go on to the next write.
    if (_buffered == _block_size)
        _inbox.post("BufferedWriterWorkRunnable", &BufferedWriter::work);
    else
        _response->write_response(true, std::exchange(_pending, std::nullopt)->op_id);
}

void BufferedWriter::work()
{
    OZU_DEBUG(storage_logger(), "el_id:", _id, " bw writing: ", _buffered, " bytes");
    if (_file) {
        // Emptying the buffer makes room for the rest of the input. If none is left, fill_buffer
        // copies nothing and just answers.
        if (write_buffer())
            return fill_buffer();
        OZU_ERROR(storage_logger(), "el_id:", _id, " bw write failed");
    }
    _response->write_response(false, _pending->op_id);
}

void BufferedWriter::flush(std::int32_t op_id)
{
    bool written = false;
    if (!_file) {
        OZU_ERROR(storage_logger(), "el_id:", _id, " bw: flush command after write failed");
    } else if (_pending) {
        // The buffer still belongs to the pending write, whose work task has yet to write it out.
        OZU_ERROR(storage_logger(), "el_id:", _id, " bw: flush command while write pending");
    } else {
        OZU_DEBUG(storage_logger(), "el_id:", _id, " bw flushing: ", _buffered, " bytes");
        written = write_buffer();
    }
    _response->flush_response(written, op_id);
}

bool BufferedWriter::write_buffer()
{
    // The count is reset before writing, so the next bytes go to the start of the buffer.
    const std::uint32_t count = std::exchange(_buffered, 0);
    // On a lent pair each block reaches the file under the lender's guard, and none once the pair was taken back.
    // In pieces under the guard, so that a give-up waits for one piece, not a block of up to 4 MiB.
    const guarded_write went = write_into_pair_in_pieces(_guard.get(), count, [&](std::size_t at, std::size_t length) {
        return file::write(_buffer.get() + at, length, 1, _file) == length && (!_guard || file::flush(_file) == 0);
    });
    if (went == guarded_write::written)
        return true;
    if (went == guarded_write::taken_back)
        OZU_ERROR(storage_logger(), "el_id:", _id, pair_taken_back_text, " of ", _path, ": nothing more is written");
    else
        OZU_ERROR(storage_logger(), "el_id:", _id, " file write failed with error code: ", file::get_last_error(),
                  " in ", _path);
    // Closed only after the logging, since closing could change the last error code.
    _file.close();
    return false;
}

bool BufferedWriter::close(bool force)
{
    if (_pending && !force) {
        OZU_DEBUG(storage_logger(), "el_id:", _id, " close called while writePending");
        return false;
    }
    // Buffered bytes are dropped here, not written, so a flush must have been answered before if
    // they are to be kept.
    _buffer.reset();
    if (_file.close() == 0)
        return true;
    OZU_ERROR(storage_logger(), "el_id:", _id, " fileclose failed with error code: ", file::get_last_error());
    return false;
}

} // namespace fdc::fec
