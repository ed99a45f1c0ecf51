/*
 * Carries one object's symbol file through its life: written, then switched to reading, or paused
 * and resumed, and at last cleaned up. The public commands post themselves to `_inbox`, and their
 * handlers check `_active`, `_cleanupDone` and `_state` before they act and answer the owner.
 * Toggle and pause from write mode only flush and set a pending state; `finish_mode_change` and
 * `finish_pause` do the rest and give the answer. `set_configuration` must come first, and
 * `set_fec_parameters` before `initialize`.
 */
#include "transport/fec/storage/fec_rq_famgr.h"

#include "foundation/common/utils/encoding_utils.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/error.h"
#include "transport/fec/storage/object_file.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <cstring>
#include <utility>

namespace fdc::fec {

namespace file = csw::base::file;

void RaptorQFileAccessManager::make_symbol_file_path(const el_id& element, const std::string& scratch_dir,
                                                     std::string& path)
{
    if (!has_descriptors(element))
        path = utils::symbol_file_path(element, scratch_dir);
}

// With a path, the file's presence is enough. With descriptors there is a file in any case, so its
// size decides: 0 bytes means that no symbols were stored.
bool RaptorQFileAccessManager::symbol_file_exists(const el_id& element, const std::string& scratch_dir)
{
    if (!has_descriptors(element))
        return ozu::ozu_utils::fileExists(utils::symbol_file_path(element, scratch_dir));
    const csw::base::scoped_file symbols(file::open_fd(element._temp_fd, "rb"));
    std::uint64_t size = 0;
    if (!symbols) // with no descriptor free it may hold symbols, which a later look tells
        return fault_may_pass(file::get_last_error());
    return file::fsize(symbols, &size) == 0 && size > 0;
}

RaptorQFileAccessManager::~RaptorQFileAccessManager()
{
    // Without the inbox `post` does nothing, so an answer that the writes below cause cannot queue
    // a task for a manager that is going away.
    _inbox.reset();
    write_queued_pages_now();
    // One whose reader found nothing to read has nothing to lose.
    const bool read_nothing =
        _state == FAM_STATE_READING && !_resultBufferedWriter && !(_fileReader && _fileReader->has_metadata());
    if (!_cleanupDone && !read_nothing)
        OZU_STORAGE_LOG(error, _elId, " Destructor of the RaptorQFileAccessManager called before cleanup");
}

// A manager that has both failed and been cleaned up logs the inactive line, as `_active` picks
// the message.
bool RaptorQFileAccessManager::is_in_service(const char* if_inactive, const char* if_cleaned_up) const
{
    if (_active && !_cleanupDone)
        return true;
    OZU_STORAGE_LOG(error, _elId, _active ? if_cleaned_up : if_inactive);
    return false;
}

// Leaves `_state`, the files and the buffers as they are; `cleanup_command_event` does not ask for
// `_active`, so a manager that gave up can still be cleaned up.
bool RaptorQFileAccessManager::give_up(csw::base::text_pieces reason)
{
    std::string text;
    csw::base::append(text, reason);
    OZU_STORAGE_LOG(error, _elId, text);
    _active = false;
    return false;
}

void RaptorQFileAccessManager::set_configuration(const el_id& element, const std::string& scratch_dir,
                                                 const std::string& result_path,
                                                 FileAccessManagerNotificationInterface* owner,
                                                 csw::base::shared_ptr<csw::base::io_service> loop,
                                                 csw::base::shared_ptr<common::memory_allocator_interface> allocator)
{
    // `_state` leaves INIT in `initialize` or `open_file_reader`, so until then a second call
    // replaces the whole configuration.
    if (_state != FAM_STATE_INIT) {
        OZU_STORAGE_LOG(error, _elId, " FAM:: set_configuration already called! ");
        return;
    }
    _elId = element;
    _resultPath = result_path;
    _owner = owner;
    _ioService = std::move(loop);
    _memoryAllocator = std::move(allocator);
    // The inbox is built from the members, as `loop` has been moved from by now. Before this line
    // a posted command is dropped without an answer.
    _inbox.emplace(this, _elId, _ioService);
    OZU_STORAGE_LOG(debug, _elId, " FAM:: using ", scratch_dir);
    OZU_DEBUG(storage_logger(), " Temp Fd: ", _elId._temp_fd, " Final FD: ", _elId._final_fd);
    make_symbol_file_path(_elId, scratch_dir, _symbolFilePath);
}

void RaptorQFileAccessManager::set_fec_parameters(std::uint8_t encoding_id, std::uint32_t transfer_length,
                                                  std::uint16_t symbol_size, std::uint16_t buffer_offset,
                                                  std::uint8_t alignment, const source_block_list& source_blocks,
                                                  std::uint32_t extra)
{
    const auto blocks = static_cast<std::uint32_t>(source_blocks.size());
    // The first block speaks for the others: 4 blocks whose first lists 2 sub-symbol sizes give 4
    // and 2. An empty list must not reach `front`, which is undefined on it.
    const auto sub_blocks = static_cast<std::uint32_t>(blocks == 0 ? 0 : source_blocks.front().sub_symbol_sizes.size());
    _object = {encoding_id, transfer_length, symbol_size, alignment, blocks, sub_blocks, extra};
    _bufferOffset = buffer_offset;
}

/// A new symbol file names its object's MD5 from the FDT, when the FDT gives one, so that a file left from before a
/// restart is not taken for a later version of the same size.
void RaptorQFileAccessManager::initialize(std::uint32_t /*memory_size*/, std::uint32_t /*max_pending_bytes*/)
{
    open_symbol_writer(false);
    // The digest goes into a copy, so `_object` keeps just what `set_fec_parameters` gave it.
    rod_parameters object = _object;
    std::string digest;
    // Two hex digits make a byte, so a 16-byte digest needs a string of 32. A string of another
    // length, or one that does not convert, leaves the digest unset and is no failure. The second
    // size check keeps the copy within both buffers.
    if (_elId._md5.size() == 2 * object.md5.size() && ozu::ozu_utils::hexToBytes(_elId._md5, digest) &&
        digest.size() == object.md5.size())
        std::memcpy(object.md5.data(), digest.data(), digest.size());
    // On failure the state stays INIT and the manager is inactive, so later commands are refused
    // by `is_in_service`.
    if (_packetBuffer->configure(object, _bufferOffset) < 0)
        give_up({" unable to configure packet buffer"});
    else
        _state = FAM_STATE_WRITING;
}

void RaptorQFileAccessManager::open_symbol_writer(bool reopen)
{
    // The bases are private, so the conversion to them has to happen inside this class;
    // `std::make_unique` could not do it from a plain `this`.
    FECBufferedWriterResponseInterface* const writer_owner = this;
    FECPacketBufferFileInterface* const page_store = this;
    FECRODPacketBufferResponseInterface* const buffer_owner = this;
    // One that goes closes its file before the next opens it.
    _fecBufferedWriter.reset();
    _packetBuffer.reset();
    _fecBufferedWriter = std::make_unique<FECBufferedWriter>(_symbolFilePath, _elId, writer_owner, _ioService, reopen);
    _packetBuffer = std::make_unique<FECRODPacketBuffer>(_elId, page_store, buffer_owner, _memoryAllocator);
}

// Needs an open writer. It is closed before it is destroyed so that a failed close can be told;
// the writer and the buffer then stay until cleanup or destruction.
bool RaptorQFileAccessManager::close_symbol_writer()
{
    if (!_fecBufferedWriter->close(false))
        return give_up({" unable to close file writer"});
    _fecBufferedWriter.reset();
    _packetBuffer.reset();
    return true;
}

stored_symbols RaptorQFileAccessManager::open_file_reader()
{
    FECRODReaderResponseInterface* const reader_owner = this;
    _fileReader.reset(); // one that goes closes its file before the next opens it
    _fileReader = std::make_unique<FECRODReader>(_symbolFilePath, _elId, reader_owner, _memoryAllocator);
    // The state is READING even when the reader found nothing usable; the return value tells which
    // case it is, and reads then fail in `may_read` or in the reader.
    _state = FAM_STATE_READING;
    if (_fileReader->has_metadata())
        return stored_symbols::read;
    return _fileReader->unreadable_for_now() ? stored_symbols::not_now : stored_symbols::unreadable;
}

/// A flush always queues a page, and the answer to the last page completes what is pending. A flush that fails has
/// already answered the owner's toggle, through `flushFailureIndication`.
bool RaptorQFileAccessManager::flush_before(state pending)
{
    // `_active` is asked as well, because a flush can come back without an error code after a
    // callback has made the manager give up.
    if (_packetBuffer->flush() < 0 || !_active)
        return give_up({" mode will not be changed: flush failed"});
    // Relies on the order of the enum, where each WRITE_PENDING state directly follows its plain
    // one: a flush that leaves WRITE_PENDING (2) turns MODE_CHANGE_PENDING (3) into
    // MODE_CHANGE_WRITE_PENDING (4). Looked up after the flush, which may itself have changed the
    // state.
    _state = is_write_in_flight() ? state(pending + 1) : pending;
    return true;
}

void RaptorQFileAccessManager::toggle_mode()
{
    post("RaptorQFAMToggleModeCommandRunnable", &self::toggle_mode_command);
}

// A toggle accepted here gets no answer yet; it comes from `finish_mode_change`. A second one that
// arrives meanwhile is only logged and shares that answer.
void RaptorQFileAccessManager::toggle_mode_command()
{
    if (!is_in_service(" mode not changed: not active", " FAM: toggle_mode_command: during cleanup")) {
        _active = false;
        _owner->toggle_mode_command_response(false);
    } else if (_state == FAM_STATE_MODE_CHANGE_PENDING || _state == FAM_STATE_MODE_CHANGE_WRITE_PENDING) {
        OZU_STORAGE_LOG(debug, _elId, " there is already a set mode pending");
    } else if (!is_writing()) {
        // A toggle from any other state, such as READING or PAUSED, ends the manager's service.
        // `give_up` runs as the argument, so `_active` is already false when the owner hears of
        // it.
        _owner->toggle_mode_command_response(give_up({" mode will not be changed: ", _state}));
    } else if (flush_before(FAM_STATE_MODE_CHANGE_PENDING)) {
        OZU_STORAGE_LOG(info, _elId, " toggle mode invoked: mode to be changed to ", _state);
    }
}

/// Whether the reader can use the file shows at the first read.
void RaptorQFileAccessManager::finish_mode_change()
{
    // The writer has to let go first, since the reader opens the same file. If the close fails no
    // reader is made.
    if (!close_symbol_writer())
        return _owner->toggle_mode_command_response(false);
    _state = FAM_STATE_SWITCHING_TO_READ;
    open_file_reader();
    _owner->toggle_mode_command_response(true);
}

void RaptorQFileAccessManager::pause()
{
    post("RaptorQFAMPauseCommandRunnable", &self::pause_command_event);
}

void RaptorQFileAccessManager::pause_command_event()
{
    if (!is_in_service(" pause command ignored: not active", " FAM: pause command: during cleanup")) {
        _active = false;
        _owner->famgr_pause_response(false);
    } else if (_state == FAM_STATE_READING) {
        OZU_STORAGE_LOG(debug, _elId, " paused is called during read mode");
        _state = FAM_STATE_PAUSED;
        // The digest has to be taken while the reader still exists. It lets the resume skip the
        // check of an unchanged table; a reader without metadata leaves none.
        if (_fileReader && _fileReader->has_metadata())
            _checkedTable = _fileReader->metadata_digest();
        release_reader();
        // A pause in read mode has nothing to flush and is answered at once. The resume after it
        // goes through `reload`, which brings the manager back in write mode, not in read mode.
        _owner->famgr_pause_response(true);
    } else if (is_pausing()) {
        OZU_STORAGE_LOG(debug, _elId, " there is already a pause pending");
    } else if (!is_writing()) {
        // This also catches a manager that is already paused or is changing mode: such a pause
        // ends its service.
        _owner->famgr_pause_response(give_up({" not able to pause: ", _state}));
    } else if (!flush_before(FAM_STATE_PAUSE_PENDING)) {
        // Unlike the toggle, a pause whose flush fails is answered here.
        _owner->famgr_pause_response(false);
    } else {
        OZU_STORAGE_LOG(info, _elId, " pause invoked: state changed to ", _state);
    }
}

void RaptorQFileAccessManager::finish_pause()
{
    // The flush before has written every page of the table that changed since the file was created or loaded.
    const std::size_t written = _packetBuffer->metadata_digest();
    if (!close_symbol_writer())
        return _owner->famgr_pause_response(false);
    _checkedTable = written;
    _state = FAM_STATE_PAUSED;
    _owner->famgr_pause_response(true);
    // Runs after the pause has been answered and the state is PAUSED, so the owner gets both
    // answers in order and the resume is accepted.
    if (_resumePending) {
        OZU_STORAGE_LOG(debug, _elId, " resume continuing");
        resume_command_event();
    }
}

void RaptorQFileAccessManager::resume()
{
    post("RaptorQFAMResumeCommandRunnable", &self::resume_command_event);
}

void RaptorQFileAccessManager::resume_command_event()
{
    if (!is_in_service(" resume command ignored: not active", " FAM: resume command: during cleanup")) {
        _owner->famgr_resume_response(false);
    } else if (is_pausing()) {
        // Only a flag is kept, so several resumes during one pause lead to a single reload and a
        // single answer.
        _resumePending = true;
        OZU_STORAGE_LOG(debug, _elId, " resume postponed for now in state: ", _state);
    } else if (_state != FAM_STATE_PAUSED) {
        // Unlike a toggle or a pause in the wrong state, this refuses the command but leaves the
        // manager active.
        OZU_STORAGE_LOG(error, _elId, " resume ignored in state: ", _state);
        _owner->famgr_resume_response(false);
    } else {
        _resumePending = false;
        _owner->famgr_resume_response(reload());
    }
}

/// A file that cannot be read back only for want of a descriptor or of memory may be sound: the manager stays paused
/// over it, as it was, and a later resume reads it again.
bool RaptorQFileAccessManager::reload()
{
    _state = FAM_STATE_RESUMING;
    _failedForNow = false;
    file::set_last_error(0); // what fails below tells why
    open_symbol_writer(true);
    _state = FAM_STATE_WRITING;
    // The digest is taken out because it stops being true once new symbols change the table. It is
    // put back below only when the manager returns to its pause.
    const std::optional<std::size_t> checked = std::exchange(_checkedTable, std::nullopt);
    const rod_result loaded = _packetBuffer->loadConfiguration(_bufferOffset, checked);
    // The last error is read before anything else can replace it. A damaged table with no such
    // cause falls through to `give_up`.
    if (const std::uint32_t cause = file::get_last_error();
        loaded < 0 && (loaded == ROD_NO_MEMORY || fault_may_pass(cause))) {
        OZU_STORAGE_LOG(info, _elId, " the stored symbol file ", _symbolFilePath, " cannot be read back now (error ",
                        loaded, ", cause ", cause, "): it stays as it is");
        _fecBufferedWriter.reset();
        _packetBuffer.reset();
        _checkedTable = checked;
        // PAUSED is what `resume_command_event` asks for, so a later resume can try again. The
        // owner gets false, but `is_active` stays true and `failed_for_now` tells why.
        _state = FAM_STATE_PAUSED;
        _failedForNow = true;
        return false;
    }
    if (loaded >= 0) {
        // A resume for repair may wait long for its answer, beside many others: a file named by its path opens at
        // its first symbol.
        _fecBufferedWriter->rest();
        return true;
    }
    if (loaded == ROD_NO_MEMORY)
        return give_up({" unable to configure packet buffer: no memory for ", _symbolFilePath});
    return give_up({" the stored symbol file ", _symbolFilePath, " is damaged or unreadable (error ", loaded,
                    "): its symbols are not taken up"});
}

void RaptorQFileAccessManager::cleanup(bool remove_symbol_file)
{
    post("RaptorQFAMCleanupCommandRunnable", &self::cleanup_command_event, remove_symbol_file);
}

/// The writers are closed but stay, so that their queued steps end as tasks of the element without touching memory.
void RaptorQFileAccessManager::cleanup_command_event(bool remove_symbol_file)
{
    // A repeated cleanup is still answered, but its `remove_symbol_file` has no effect.
    if (_cleanupDone) {
        OZU_STORAGE_LOG(error, _elId, " FAM: cleanup command: during cleanup");
        return _owner->cleanup_command_response();
    }
    OZU_STORAGE_LOG(debug, _elId, " FAM cleanup called in state: ", _state);
    if (_fecBufferedWriter) {
        OZU_STORAGE_LOG(debug, _elId, " FAM file writer cleanup");
        _fecBufferedWriter->close(true);
    }
    if (_packetBuffer) {
        OZU_STORAGE_LOG(debug, _elId, " FAM packet buffer cleanup");
        _packetBuffer.reset();
    }
    if (_resultBufferedWriter)
        _resultBufferedWriter->close(true);
    release_reader();
    _currentWrite = {};
    // Pages still queued are dropped here, not written; the destructor then finds an empty queue.
    _writeQueue.clear();
    // Comes after the writers are closed and the reader is gone, so the manager no longer has the
    // file open when it removes it.
    if (remove_symbol_file)
        unlink_symbol_file();
    // Set before the answer, so that whatever the owner does in response meets a manager that is
    // already cleaned up.
    _cleanupDone = true;
    _owner->cleanup_command_response();
}

void RaptorQFileAccessManager::release_reader()
{
    if (!_fileReader)
        return;
    OZU_STORAGE_LOG(debug, _elId, " FAM file reader cleanup");
    _fileReader.reset();
}

void RaptorQFileAccessManager::unlink_symbol_file()
{
    // An element with descriptors has an empty path and nothing to remove by name.
    if (has_descriptors(_elId) || file::remove(_symbolFilePath) == 0)
        return;
    // A file that is already gone is what the removal wanted, so it is logged at debug only.
    if (const std::uint32_t cause = file::get_last_error(); cause == VKOSAL_ENOENT)
        OZU_STORAGE_LOG(debug, _elId, " unlink failed file not found: ", _symbolFilePath);
    else
        OZU_STORAGE_LOG(error, _elId, " file unlink of ", _symbolFilePath, " failed with error code: ", cause);
}

} // namespace fdc::fec
