/*
 * Copies one sub-block out of a file of chunks into the caller's buffer, in steps that run as
 * tasks of the loop. `read_subblock` keeps the request and its counters in `_read`, rewinds the
 * file and posts the first `read_step`. Each step lets `read_chunk` handle one chunk, then posts
 * the next step or calls `finish`, which gives the answer. A failed read closes `_file`, and it is
 * the closed file that makes later requests fail.
 */
#include "transport/fec/storage/fec_filereader.h"

#include "transport/fec/storage/object_file.h"

#include <algorithm>

namespace fdc::fec {

namespace file = csw::base::file;

FileReader::FileReader(const std::string& path, const el_id& element, FECRODReaderResponseInterface* response,
                       csw::base::shared_ptr<csw::base::io_service> loop)
    : _response(response),
      _id(element._handle),
      _path(path),
      _file(open_object_file(element, element._temp_fd, path, "rb")),
      _inbox(this, element, std::move(loop))
{
    if (!_file)
        return;
    if (file::fsize(_file, &_file_size) == 0) {
        OZU_STORAGE_LOG(debug, _id, " file size = ", _file_size);
        return;
    }
    OZU_STORAGE_LOG(error, _id, " fstat returned error for ", _path, " with error code: ", file::get_last_error());
    close();
}

FileReader::~FileReader()
{
    // A posted step works on `_file` and `_read`, so the inbox is closed before the file.
    _inbox.close();
    close();
}

void FileReader::read_subblock(const request& wanted)
{
    // This refusal is answered before the method returns. A read that is already running goes on
    // and still gets its own answer.
    if (_read || !_file) {
        OZU_STORAGE_LOG(error, _id, " read of ", wanted.subblock, " failed for ", _path);
        return _response->file_reader_response(false);
    }
    _read = running_read{wanted};
    OZU_STORAGE_LOG(debug, _id, " going to read subblock ", wanted.subblock, " total_sslen ", wanted.total_sslen,
                    " ssoff ", wanted.ssoff, " sslen ", wanted.sslen, " max_len ", wanted.max_len,
                    " packetCountPerChunk ", wanted.packetCountPerChunk, " max packets ", wanted.max_packets);
    // An earlier read leaves the file position wherever it ended, while `position` starts at 0 and
    // the skips are relative.
    if (!seek(0, file::FROM_START))
        return finish(false);
    post_step();
}

void FileReader::post_step()
{
    _inbox.post("FileReaderWorkRunnable", &FileReader::read_step);
}

void FileReader::read_step()
{
    // Must come before `read_chunk`, which takes a chunk of no packets for a failure. With
    // `max_packets` 0 the read succeeds without touching the buffer.
    if (_read->packets_read >= _read->max_packets)
        return finish(true);
    if (!read_chunk(*_read))
        return finish(false);
    if (_read->position >= _file_size)
        return finish(true);
    post_step();
}

bool FileReader::read_chunk(running_read& read)
{
    // With 4 packets per chunk, `total_sslen` 100, `ssoff` 20 and `sslen` 30, this skips 4 * 20 =
    // 80 bytes, reads 4 * 30 = 120 and skips 4 * 50 = 200, together the chunk's 400. When
    // `max_packets` cuts `packets` short the sum is smaller, but then no further chunk is read.
    const std::uint64_t chunk = read.packetCountPerChunk;
    const std::uint32_t packets = std::min(read.max_packets - read.packets_read, read.packetCountPerChunk);
    const std::uint64_t first_skip = chunk * read.ssoff;
    const std::uint64_t read_size = std::uint64_t{packets} * read.sslen;
    const std::uint64_t second_skip = chunk * (read.total_sslen - read.sslen - read.ssoff);
    OZU_STORAGE_LOG(debug, _id, " subblock ", read.subblock, " first skip size ", first_skip, " read_size ", read_size,
                    " num packets to read ", packets, " second skip size ", second_skip, " current_data_offset ",
                    read.data_offset);

    // Chunks without packets would never reach the end of the file.
    if (packets == 0 || (first_skip != 0 && !seek(first_skip, file::FROM_CURRENT)))
        return false;
    if (read.data_offset + read_size > read.max_len) {
        OZU_STORAGE_LOG(error, _id, " insufficient memory allocated for reading subblock: ", read.subblock);
        return false;
    }
    if (!read_in_pieces(read.destination + read.data_offset, read_size)) {
        OZU_STORAGE_LOG(error, _id, " read failed with error code: ", file::get_last_error());
        return false;
    }
    read.data_offset += read_size;
    read.packets_read += packets;
    read.position += first_skip + read_size + second_skip;

    // Once the counted position reaches the end of the file no chunk follows, so the seek is left
    // out; `read_step` makes the same comparison and ends the read.
    if (second_skip == 0 || read.position >= _file_size ||
        file::seek(_file, static_cast<std::int64_t>(second_skip), file::FROM_CURRENT) == 0)
        return true;
    OZU_STORAGE_LOG(error, _id, " file seek returned error for ", _path, " with error code: ", file::get_last_error(),
                    " for seek of ", second_skip, " bytes");
    return false;
}

bool FileReader::read_in_pieces(std::uint8_t* destination, std::uint64_t count)
{
    // Taken once, as the setting may change during the loop, and a change to 0 halfway would make
    // the next piece the whole `count`. With a limit of 16384, a `count` of 40000 is read as
    // 16384, 16384 and 7232 bytes.
    const std::uint64_t limit = _max_read_block;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t piece = limit == 0 ? count : std::min(limit, count - done);
        if (file::read(destination + done, 1, piece, _file) != piece)
            return false;
        done += piece;
    }
    return true;
}

bool FileReader::seek(std::uint64_t offset, file::seek_origin origin)
{
    if (file::seek(_file, static_cast<std::int64_t>(offset), origin) == 0)
        return true;
    OZU_STORAGE_LOG(error, _id, " seek returned error for ", _path, " with error code: ", file::get_last_error());
    return false;
}

void FileReader::finish(bool success)
{
    if (success)
        OZU_STORAGE_LOG(info, _id, " read succeeded for subblock ", _read->subblock);
    else
        close();
    // Cleared before the answer, so that the receiver can ask for the next sub-block from within
    // the call.
    _read.reset();
    _response->file_reader_response(success);
}

void FileReader::close()
{
    if (_file.close() != 0)
        OZU_STORAGE_LOG(error, _id, " file close failed with error code: ", file::get_last_error());
}

} // namespace fdc::fec
