/*
 * Opens a stored symbol file, checks its table once at construction and then copies sub-blocks out
 * of it on request. The constructor runs `load`, which hands the reader itself to the table's
 * loader as the source of bytes and builds the source blocks last, after the checks have passed.
 * `_active` records whether reads are still allowed and `_for_now` whether the cause of a failure
 * may pass.
 */
#include "transport/fec/storage/fec_rod_reader.h"

#include "transport/fec/storage/object_file.h"

namespace fdc::fec {

namespace file = csw::base::file;

FECRODReader::FECRODReader(const std::string& path, const el_id& element, FECRODReaderResponseInterface* response,
                           csw::base::shared_ptr<common::memory_allocator_interface> allocator)
    : _response(response),
      _id(element._handle),
      _path(path),
      _file(open_object_file(element, element._temp_fd, path, "rb"))
{
    _active = load(std::move(allocator));
}

FECRODReader::~FECRODReader()
{
    OZU_STORAGE_LOG(debug, _id, " destructor of FECRODReader called ");
    if (_file.close() != 0)
        OZU_STORAGE_LOG(error, _id, " file close failed with error code: ", file::get_last_error());
}

/// A reader that answers no one only looks at a file for its caller, which says in its own line what it makes of one
/// that cannot be read; so does every owner of a file that cannot be read for now.
std::int32_t FECRODReader::fault_level() const
{
    return _response && !_for_now ? csw::logging::level::error : csw::logging::level::debug;
}

bool FECRODReader::load(csw::base::shared_ptr<common::memory_allocator_interface> allocator)
{
    if (!_file) {
        // The cause has to be settled before the log line, because `fault_level` reads `_for_now`:
        // a missing file logs as an error to a reader with a response, a lack of descriptors only
        // at debug.
        _for_now = fault_may_pass(file::get_last_error());
        OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " creating FECRODReader failed! for file: ", _path);
        return false;
    }
    if (const rod_result result = _metadata.load(*this, std::move(allocator)); result != ROD_OK) {
        // A read made during the load may already have noted a passing fault, so this adds to the
        // flag and never clears it.
        _for_now = _for_now || result == ROD_NO_MEMORY;
        OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " the stored symbol file ", _path,
                " is damaged or unreadable (error ", result, "): no symbol is read from it");
        return false;
    }
    if (const rod_result result = checkMetadata(); result != ROD_OK) {
        OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " the stored symbol file ", _path,
                " is damaged: its table contradicts itself; no symbol is read from it");
        return false;
    }
    createSourceBlocks();
    return true;
}

// Needs a reader made with a response, which is called on the caller's stack before the result is
// returned. Any failure, even a block number out of range, clears `_active`, so the next call ends
// in ROD_NOT_ACTIVE.
rod_result FECRODReader::readSymbolData(std::uint16_t sbn, std::uint16_t subBlock, std::uint8_t* buffer)
{
    const rod_result result = copySubBlock(sbn, subBlock, buffer);
    _active = result == ROD_OK;
    _response->file_reader_response(_active);
    return result;
}

rod_result FECRODReader::copySubBlock(std::uint16_t sbn, std::uint16_t subBlock, std::uint8_t* buffer)
{
    if (!_active) {
        OZU_STORAGE_LOG(error, _id, " readSymbolData failed! not active ");
        return ROD_NOT_ACTIVE;
    }
    if (sbn >= _srcBlocks.size()) {
        OZU_STORAGE_LOG(error, _id, " readSymbolData failed! invalid src block: ", sbn);
        return ROD_IO_FAILED;
    }
    // A length of 0 is the failure sign here, so a sub-block without bytes counts as unreadable
    // too.
    if (_srcBlocks[sbn].getSubBlkData(subBlock, buffer) == 0) {
        OZU_STORAGE_LOG(error, _id, " readSymbolData failed! getSubBlkData failed");
        return ROD_IO_FAILED;
    }
    OZU_STORAGE_LOG(debug, _id, " readSymbolData success!");
    return ROD_OK;
}

bool FECRODReader::readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer)
{
    // Widened before the multiplication, so that a high page number cannot wrap at 32 bits.
    if (!seek(std::int64_t{first} * rod_page_size))
        return false;
    const std::uint64_t bytes = file::read(buffer, rod_page_size, count, _file);
    if (bytes == std::uint64_t{count} * rod_page_size)
        return true;
    // The end of the range, not its length: for `first` 3 and `count` 2 the file must hold 5 pages
    // before a fault counts as passing.
    note_read_fault((std::uint64_t{first} + count) * rod_page_size);
    OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " read failed ", _path, " result: ", bytes,
            " req: ", count, " pageSize: ", rod_page_size);
    _active = false;
    return false;
}

bool FECRODReader::readMetadata(std::uint32_t length, std::uint8_t* buffer)
{
    OZU_STORAGE_LOG(debug, _id, " readMetadata: ", length);
    if (!seek(0))
        return false;
    const std::uint64_t bytes = file::read(buffer, 1, length, _file);
    if (bytes == length)
        return true;
    note_read_fault(length);
    OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " read failed! returned error for ", _path,
            " with error code: ", bytes);
    return false;
}

/// A file that holds the bytes asked for and still did not give them met a fault; a short file is one cut short,
/// whatever error an earlier call left.
void FECRODReader::note_read_fault(std::uint64_t end)
{
    // Taken first, since `fsize` may replace the last error. With `end` at 8192, a file of 5000
    // bytes leaves `_for_now` as it was whatever the error says, while one of 8192 bytes sets it
    // if the error can pass.
    const std::uint32_t error = file::get_last_error();
    std::uint64_t size = 0;
    _for_now = _for_now || (fault_may_pass(error) && file::fsize(_file, &size) == 0 && size >= end);
}

bool FECRODReader::seek(std::int64_t offset)
{
    if (file::seek(_file, offset, file::FROM_START) == 0)
        return true;
    OZU_LOG(storage_logger(), fault_level(), "el_id: ", _id, " fstat returned error for ", _path,
            " with error code: ", file::get_last_error());
    _active = false;
    return false;
}

} // namespace fdc::fec
