#include "transport/fec/storage/fec_rq_famgr.h"
#include "transport/fec/storage/object_file.h"

namespace fdc::fec {

namespace file = csw::base::file;

namespace {

/// At most so much is written in one step: 256 KiB.
constexpr std::uint32_t max_joined_pages = 64;

} // namespace

bool RaptorQFileAccessManager::check_packet_buffer_availability(std::uint16_t sbn)
{
    if (!is_in_service(" FAM: check_packet_buffer_availability: not active",
                       " FAM: check_packet_buffer_availability: cleanup called"))
        return false;
    if (!is_writing()) {
        OZU_STORAGE_LOG(error, _elId, " FAM: check_packet_buffer_availability: incorrect state: ", _state);
        return false;
    }
    if (sbn >= _object.numSrcBlocks) {
        OZU_STORAGE_LOG(error, _elId, " FAM: check_packet_buffer_availability: block outside allowed range");
        return false;
    }
    return true;
}

std::int32_t RaptorQFileAccessManager::write_symbol(std::uint16_t sbn, std::uint32_t esi,
                                                    const ozu::datagram_buffer& packet, std::uint32_t offset)
{
    const std::int32_t result = store_symbol(sbn, esi, packet, offset);
    if (result < 0)
        _owner->write_command_failure_response();
    return result;
}

std::int32_t RaptorQFileAccessManager::store_symbol(std::uint16_t sbn, std::uint32_t esi,
                                                    const ozu::datagram_buffer& packet, std::uint32_t offset)
{
    if (!is_in_service(" FAM: write failed: not active", " FAM: write failed: during cleanup"))
        return ROD_NOT_ACTIVE;
    if (!is_writing()) {
        OZU_STORAGE_LOG(error, _elId, " FAM: write failed: incorrect state: ", _state);
        return ROD_NOT_ACTIVE;
    }
    if (sbn >= _object.numSrcBlocks) {
        OZU_STORAGE_LOG(error, _elId, " FAM: block outside allowed range");
        return ROD_BAD_ARGUMENT;
    }
    // What fails below tells why: a symbol may need pages of the file read back, or pages of the pool. A buffer that
    // has failed refuses every later symbol for that first cause.
    file::set_last_error(0);
    _poolRefusedPages = false;
    const rod_result result = _packetBuffer->insertPacket(sbn, esi, packet, offset);
    if (result < 0)
        OZU_STORAGE_LOG(error, _elId, " FAM: insert packet failed!");
    if (result < 0 && result != ROD_NOT_ACTIVE)
        _failedForNow = result == ROD_NO_MEMORY || _poolRefusedPages || fault_may_pass(file::get_last_error());
    return result;
}

void RaptorQFileAccessManager::flush()
{
    post("RaptorQFAMFlushCommandRunnable", &self::flush_command_event);
}

void RaptorQFileAccessManager::flush_command_event()
{
    if (_packetBuffer && _packetBuffer->flush() < 0)
        OZU_STORAGE_LOG(error, _elId, " mode will not be changed: flush failed");
}

void RaptorQFileAccessManager::writeSymbolFailureIndication(std::int32_t code)
{
    give_up({" FAM: writeSymbolFailureIndication received: ", code});
    _owner->write_command_failure_response();
}

void RaptorQFileAccessManager::flushFailureIndication(std::int32_t code)
{
    _owner->toggle_mode_command_response(give_up({" FAM: flushFailureIndication received: ", code}));
}

bool RaptorQFileAccessManager::writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data)
{
    return queue_pages({nullptr, first, count, 1}, data);
}

bool RaptorQFileAccessManager::writeMetadataPages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data)
{
    return queue_pages({nullptr, first, count, count}, data);
}

bool RaptorQFileAccessManager::queue_pages(PageWriteRequest request, const std::uint8_t* data)
{
    if (!TaskManager::instance().has_element(_elId) ||
        !is_in_service(" FAM: writePages ignored: not active", " FAM: writePages: during cleanup"))
        return false;
    const std::size_t size = std::size_t{request.page_count} * rod_page_size;
    request.buffer = common::allocate_block(_memoryAllocator, size);
    if (!request.buffer) {
        OZU_STORAGE_LOG(error, _elId, " FAM: writePages: allocate failed");
        // A flush too: the file stays as the one before left it.
        _poolRefusedPages = _failedForNow = true;
        return false;
    }
    std::memcpy(request.buffer.get(), data, size);
    _writeQueue.push_back(std::move(request));

    // Each answer starts the next write, so only the first request of a queue needs a command.
    return _writeQueue.size() > 1 || post("RaptorQFAMWritePagesCommandRunnable", &self::write_pages_event);
}

void RaptorQFileAccessManager::write_pages_event()
{
    if (!is_in_service(" FAM: write_pages_event failed: not active", " FAM: write_pages_event: during cleanup"))
        return;
    if (is_write_in_flight())
        OZU_STORAGE_LOG(debug, _elId, " FAM: write pending: ignoring");
    else if (_state != FAM_STATE_WRITING && _state != FAM_STATE_MODE_CHANGE_PENDING && !is_pausing())
        OZU_STORAGE_LOG(error, _elId, " FAM: write_pages_event failed: incorrect state ", _state);
    else if (_writeQueue.empty())
        OZU_STORAGE_LOG(debug, _elId, " FAM: write_pages_event ignored: writeQueue empty");
    else
        start_page_write();
}

void RaptorQFileAccessManager::start_page_write()
{
    _currentWrite = std::move(_writeQueue.front());
    _writeQueue.pop_front();
    join_following_pages();
    const auto& [buffer, first, count, pages_per_step] = _currentWrite;
    OZU_STORAGE_LOG(debug, _elId, " FAM: write_pages_event: first: ", first, " size: ", count * rod_page_size,
                    " offset: ", first * rod_page_size);
    _fecBufferedWriter->write(buffer.get(), pages_per_step * rod_page_size, count / pages_per_step,
                              static_cast<std::int32_t>(first), first * rod_page_size);
    _state = state(_state + 1);
}

/// Each write costs turns of the loop that the object's packets share, so while they keep coming a write of one page
/// at a time falls behind them, and a large object's symbols would still wait in memory long after its last packet.
/// The requests that follow this one both in the queue and in the file go with it, in one step and in their order.
void RaptorQFileAccessManager::join_following_pages()
{
    std::uint32_t count = _currentWrite.page_count;
    std::size_t joined = 0;
    for (; joined < _writeQueue.size(); ++joined) {
        const PageWriteRequest& next = _writeQueue[joined];
        if (next.first_page != _currentWrite.first_page + count || count + next.page_count > max_joined_pages)
            break;
        count += next.page_count;
    }
    if (joined == 0)
        return;
    common::pool_block buffer = common::allocate_block(_memoryAllocator, std::size_t{count} * rod_page_size);
    if (!buffer)
        return;
    std::memcpy(buffer.get(), _currentWrite.buffer.get(), std::size_t{_currentWrite.page_count} * rod_page_size);
    for (std::uint32_t at = _currentWrite.page_count; joined-- > 0; _writeQueue.pop_front()) {
        const PageWriteRequest& next = _writeQueue.front();
        std::memcpy(buffer.get() + std::size_t{at} * rod_page_size, next.buffer.get(),
                    std::size_t{next.page_count} * rod_page_size);
        at += next.page_count;
    }
    _currentWrite = {std::move(buffer), _currentWrite.first_page, count, count};
}

void RaptorQFileAccessManager::fec_write_response(bool success, std::int32_t op_id)
{
    post("RaptorQFECWriteResponseRunnable", &self::fec_write_response_event, success, op_id);
}

void RaptorQFileAccessManager::fec_write_response_event(bool success, std::int32_t op_id)
{
    _currentWrite.buffer.reset();
    if (!expects_write_response(success, op_id))
        return;
    _state = state(_state - 1);
    OZU_STORAGE_LOG(debug, _elId, " FAM: received write response", " response: ", success);
    if (!success)
        return handle_failed_page_write();
    if (_writeQueue.empty())
        return handle_drained_queue();
    OZU_STORAGE_LOG(debug, _elId, " FAM: there are pages to be written: ", _writeQueue.size());
    start_page_write();
}

bool RaptorQFileAccessManager::expects_write_response(bool success, std::int32_t op_id) const
{
    if (!_active)
        OZU_STORAGE_LOG(debug, _elId, " ignoring fec_write_response_event: not active", " response: ", success);
    else if (_cleanupDone)
        OZU_STORAGE_LOG(error, _elId, " FAM: fec_write_response_event: during cleanup", " response: ", success);
    else if (op_id < 0)
        OZU_STORAGE_LOG(debug, _elId, " ignoring fec_write_response_event: negative op_id: ", op_id,
                        " response: ", success);
    else if (!is_write_in_flight())
        OZU_STORAGE_LOG(error, _elId, " FAM: invalid state transition: ", _state, " op_id: ", op_id,
                        " response: ", success);
    else
        return true;
    return false;
}

void RaptorQFileAccessManager::handle_failed_page_write()
{
    give_up({" FAM: received failure response fec_write_response_event", " response: ", 0});
    _owner->write_command_failure_response();
    // An owner that waits for its pause heeds nothing else.
    if (is_pausing())
        _owner->famgr_pause_response(false);
}

void RaptorQFileAccessManager::handle_drained_queue()
{
    OZU_STORAGE_LOG(info, _elId, " FAM: there are no more pages to be written: ");
    if (is_writing()) {
        OZU_STORAGE_LOG(debug, _elId, " FAM: there are no pages and no mode changes pending");
        return;
    }
    OZU_STORAGE_LOG(info, _elId, " FAM: there are no more pages and there is a mode change pending");
    if (is_pausing())
        finish_pause();
    else
        finish_mode_change();
}

/// A run that ends without a cleanup ends after its loop, where the pages that a flush queued would stop anywhere: the
/// next run would lose what that flush took, or find a header ahead of its table. Written in their order, they leave
/// the metadata of the last flush whole, with every page that it names.
void RaptorQFileAccessManager::write_queued_pages_now()
{
    if (!_active || _cleanupDone || !_fecBufferedWriter)
        return;
    const auto write = [this](const PageWriteRequest& request) {
        return !request.buffer ||
               _fecBufferedWriter->write_now(request.buffer.get(), request.page_count * rod_page_size,
                                             request.first_page * rod_page_size);
    };
    bool written = write(_currentWrite);
    for (auto next = _writeQueue.begin(); written && next != _writeQueue.end(); ++next)
        written = write(*next);
    _currentWrite = {};
    _writeQueue.clear();
}

bool RaptorQFileAccessManager::readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer)
{
    return may_read_pages() && _fecBufferedWriter->read(buffer, rod_page_size, count, first * rod_page_size);
}

bool RaptorQFileAccessManager::readPages(std::uint32_t length, std::uint8_t* buffer)
{
    return may_read_pages() && _fecBufferedWriter->read(buffer, 1, length, 0);
}

bool RaptorQFileAccessManager::may_read_pages() const
{
    if (!is_in_service(" FAM: readPages ignored: not active", " FAM: readPages: during cleanup"))
        return false;
    if (!is_writing())
        OZU_STORAGE_LOG(error, _elId, " FAM: readPage failed: incorrect state ", _state);
    return is_writing();
}

} // namespace fdc::fec
