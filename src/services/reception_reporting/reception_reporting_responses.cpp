/*
 * Settles what becomes of a posted report file once its HTTP answer arrives, or the notice that
 * its post did not start. The message id leads to the file's retry record. A success, or a file
 * given up, ends in take_record, which takes the record out and deletes the file; other failures
 * lead to another server at once or to a timer that opens a new cycle over the procedure's
 * servers. The records live in _retry_map, and _retry_positions, _retry_messages and
 * _retry_file_names index them, so all four have to change together under _mutex.
 */
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/utilities.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_log_events.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace ozu {

using csw::base::scope_lock;

namespace {

// While a cycle has servers left, these three answers move the file to another one at once; other
// failures wait for the retry period.
constexpr std::uint32_t status_unauthorized = 401;
constexpr std::uint32_t status_request_timeout = 408;
constexpr std::uint32_t status_unavailable = 503;

// Callers pass status 0 for a delivered file and 1 for one whose retries are used up, not the HTTP
// code.
void log_event_outcome(csw::base::time_spec now, std::uint32_t status, const retry_info& record,
                       const std::string& serviceIdText, std::int32_t serviceId, std::int32_t retryPeriod)
{
    csw::base::time_spec requested{};
    requested.seconds = static_cast<decltype(requested.seconds)>(record.requestTime);
    // Microseconds become nanoseconds here: 250 is logged as 250000.
    requested.nanoseconds = static_cast<decltype(requested.nanoseconds)>(record.requestTimeMicroseconds * 1000);
    csw::logging::log_event(ReceptionReportingSummary(now, status, requested, serviceIdText,
                                                      static_cast<std::uint64_t>(serviceId),
                                                      static_cast<std::uint8_t>(record.retryNumber & 0xFF),
                                                      static_cast<std::uint64_t>(retryPeriod < 0 ? 0 : retryPeriod)));
}

} // namespace

void reception_reporting::http_post_response(const http_response& response)
{
    // Held to the end, so that no other holder of the lock can take the record away between the
    // lookup and its handling. find_retry locks _mutex again further down, so it has to be a mutex
    // that its owner may lock twice.
    scope_lock hold(_mutex);
    std::int32_t serviceId = 0;
    retry_info* found = nullptr;
    if (!find_retry_by_message_id(response.messageId, serviceId, found)) {
        // Not one of ours, or an answer whose file was given up or posted again since.
        OZU_ERROR(_logger, "no report file waits for message ", response.messageId, ", answered with status code ",
                  response.statusCode);
        isIdle();
        return;
    }
    OZU_INFO(_logger, "reception report post response received for service ", serviceId, " with status code ",
             response.statusCode, " for message ", response.messageId);
    // The post is over, so its id is forgotten before anything else: a second answer with the same
    // id then finds no record and cannot count as another failure.
    set_retry_message(serviceId, *found, 0);
    // A copy, because the handlers may erase the record that `found` points to, and the name is
    // still needed after them.
    const std::string fileName = found->fileName;
    // Only a failure needs the procedure. A file that was delivered after its procedure went away
    // still counts as a success below and gets its summary event.
    if (response.statusCode != http_response::ok && procedure_of(serviceId) == nullptr) {
        // No retry and no other server: they were the procedure's, which has gone.
        drop_upload_of_gone_procedure(serviceId, fileName);
    } else if (response.statusCode == http_response::ok) {
        OZU_DEBUG(_logger, "reception report post response SUCCESS...");
        handle_post_success(fileName, serviceId);
    } else if (response.statusCode == status_request_timeout || response.statusCode == status_unavailable ||
               response.statusCode == status_unauthorized) {
        handle_http_response_code_503_408_401(fileName, serviceId);
    } else {
        handleHTTPPostRetry(fileName, serviceId);
    }
    // Only a record that has gone changes what is stored, its name. Stored as a file event's change, a run of answers
    // costs stores that grow with the answers, not with every answer times the files still out.
    if (_retry_file_names.count(fileName) == 0)
        store_changes_soon(serviceId, sizeof(std::uint64_t) + fileName.size());
    OZU_DEBUG(_logger, "check if we are idle after handing HTTP response");
    isIdle();
}

// There is no status to judge by here, so the failure goes to the retry count rather than to
// another server at once. An id that matches no record is passed over without an error line.
void reception_reporting::http_postrequest_notInitiated(std::uint32_t messageId, const std::string&)
{
    OZU_DEBUG(_logger, "http_postrequest_notInitiated() Invoked");
    scope_lock hold(_mutex);
    std::int32_t serviceId = 0;
    retry_info* found = nullptr;
    if (find_retry_by_message_id(messageId, serviceId, found)) {
        set_retry_message(serviceId, *found, 0);
        const std::string fileName = found->fileName;
        if (procedure_of(serviceId) == nullptr)
            drop_upload_of_gone_procedure(serviceId, fileName);
        else
            handleHTTPPostRetry(fileName, serviceId);
        // A name missing from _retry_file_names shows that take_record ran. The size passed on is
        // the name plus eight bytes, so a name of 20 characters counts as 28.
        if (_retry_file_names.count(fileName) == 0)
            store_changes_soon(serviceId, sizeof(std::uint64_t) + fileName.size());
    }
    isIdle();
    OZU_DEBUG(_logger, "http_postrequest_notInitiated() leaving");
}

// Chooses between a new cycle and giving up. With 3 attempts allowed, a record at retry number 2
// gets one more cycle and moves to 3; the next failure at 3 gives the file up. Without a
// parameters manager the limit is 0, so a record at 0 is given up at its first such failure.
void reception_reporting::handleHTTPPostRetry(const std::string& fileName, std::int32_t serviceId)
{
    OZU_DEBUG(_logger, "handleHTTPPostRetry() Invoked");
    const retry_info* record = find_retry(serviceId, fileName);
    if (record == nullptr) {
        OZU_DEBUG(_logger, "check if we are idle after handing HTTP response");
        isIdle();
        return;
    }
    const std::int32_t attempts = _paramsManager ? _paramsManager->getHTTPRetryAttempts() : 0;
    if (record->retryNumber < attempts) {
        handle_macro_failure(fileName, serviceId);
    } else {
        OZU_DEBUG(_logger, "reception report post response macro FAILURES USED UP remove from service map.");
        OZU_DEBUG(_logger, "reception report post response macro FAILURES USED UP remove file.");
        handle_retries_used_up(fileName, serviceId);
    }
    OZU_DEBUG(_logger, "handleHTTPPostRetry() leaving");
}

// Walks through the servers of one cycle without waiting. With A, B and C listed and B tried
// first, a busy answer picks A or C, the next one takes the last, and the one after that finds the
// list empty and opens a new cycle through handle_macro_failure.
void reception_reporting::handle_http_response_code_503_408_401(const std::string& fileName, std::int32_t serviceId)
{
    retry_info* found = find_retry(serviceId, fileName);
    if (found == nullptr)
        return;
    OZU_ERROR(_logger, "reception report post response FAILURE...");
    retry_info& record = *found;
    const std::int32_t attempts = _paramsManager ? _paramsManager->getHTTPRetryAttempts() : 0;

    // Both tests are needed: handle_macro_failure may take the only server out of tryUrlList and
    // leave isUrlListExhausted false.
    if (record.tryUrlList.empty() || record.isUrlListExhausted) {
        OZU_INFO(_logger, "reception report try url list is empty... ");
        if (record.retryNumber < attempts) {
            OZU_DEBUG(_logger, "Exhausted URL list and making new HTTP retry attempts");
            handle_macro_failure(fileName, serviceId);
            return;
        }
        // Every server of every cycle was busy: the file is given up.
        take_record(serviceId, fileName);
        return;
    }

    // Another server of this cycle, at once.
    OZU_INFO(_logger, "reception report post response micro FAILURE block.");
    // The cast to unsigned comes before the remainder, so the index stays within the list even for
    // a negative random number. With 3 servers left, a draw of 7 gives index 1. The list must not
    // be empty here, as the remainder would divide by zero.
    const auto k = static_cast<std::size_t>(static_cast<std::uint64_t>(vkosal_rand()) % record.tryUrlList.size());
    OZU_INFO(_logger, "reception report post response micro FAILURE random URL Index... ", k);
    // Copied out before the erase below destroys the entry.
    const std::string uri = record.tryUrlList[k];
    OZU_INFO(_logger, "reception report post response micro FAILURE URL list size before remove... ",
             record.tryUrlList.size());
    record.tryUrlList.erase(record.tryUrlList.begin() + static_cast<std::ptrdiff_t>(k));
    OZU_INFO(_logger, "reception report post response micro FAILURE URL list size after remove... ",
             record.tryUrlList.size());
    if (record.tryUrlList.empty())
        record.isUrlListExhausted = true;
    if (procedure_of(serviceId) == nullptr) {
        OZU_ERROR(_logger, "unable to find service id in ADP map ", serviceId);
        drop_upload_of_gone_procedure(serviceId, fileName);
        return;
    }
    // The same post as a retry's, only at once.
    timer_data next;
    next.isRetryEvent = true;
    next.urlToPostTo = uri;
    next.fileName = fileName;
    retry_upload(serviceId, next);
}

void reception_reporting::handle_post_success(const std::string& fileName, std::int32_t serviceId)
{
    if (find_retry(serviceId, fileName) == nullptr)
        return;
    // The record is moved out and its file deleted before the event is logged, so the event must
    // read this local copy; a pointer from find_retry would no longer be valid.
    const retry_info record = take_record(serviceId, fileName);
    log_event_outcome(current_time(), 0, record, get_service_id_string(serviceId), serviceId,
                      _paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0);
}

void reception_reporting::handle_retries_used_up(const std::string& fileName, std::int32_t serviceId)
{
    if (find_retry(serviceId, fileName) == nullptr)
        return;
    const retry_info record = take_record(serviceId, fileName);
    log_event_outcome(current_time(), 1, record, get_service_id_string(serviceId), serviceId,
                      _paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0);
    OZU_DEBUG(_logger, "reception report post response macro FAILURES USED UP remove from retry map.");
}

// Opens the next cycle: it counts the retry, makes every listed server available again and sets a
// timer for one picked at random. It does not check the limit itself, so callers compare
// retryNumber with the allowed attempts first.
void reception_reporting::handle_macro_failure(const std::string& fileName, std::int32_t serviceId)
{
    retry_info* found = find_retry(serviceId, fileName);
    if (found == nullptr)
        return;
    OZU_INFO(_logger, "reception report post response macro FAILURE block.");
    retry_info& record = *found;
    ++record.retryNumber;
    record.isUrlListExhausted = false;
    record.tryUrlList = record.urlList;
    OZU_INFO(_logger, "reception report post response macro FAILURE retry number... ", record.retryNumber);
    OZU_INFO(_logger, "reception report post response macro FAILURE TRY URL list size... ", record.tryUrlList.size());
    if (record.tryUrlList.empty()) {
        // The procedure lists no server any more: no retry could go anywhere.
        handle_retries_used_up(fileName, serviceId);
        return;
    }
    const auto k = static_cast<std::size_t>(static_cast<std::uint64_t>(vkosal_rand()) % record.tryUrlList.size());
    const std::string uri = record.tryUrlList[k];
    // The chosen server leaves the list now, so that a busy answer from it cannot lead back to it
    // within this cycle.
    record.tryUrlList.erase(record.tryUrlList.begin() + static_cast<std::ptrdiff_t>(k));
    const std::int32_t period = _paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0;
    schedule_timer(serviceId, static_cast<std::uint64_t>(period < 0 ? 0 : period), false, true, uri, fileName, 0,
                   false);
}

// Carries a changed server list into uploads under way without offering them servers that their
// cycle has already used. With A, B, C listed and only C untried, a change to B, C, D leaves C and
// D to try.
void reception_reporting::give_uploads_new_servers(std::int32_t serviceId, const std::list<std::string>& servers)
{
    const auto same = [&servers](const retry_info& record) {
        return std::equal(record.urlList.begin(), record.urlList.end(), servers.begin(), servers.end());
    };
    // Every record holds the servers of the last change: the first stands for them all.
    const auto records = _retry_map.find(serviceId);
    // The comparison includes the order, so a mere reordering counts as a change too.
    if (records == _retry_map.end() || records->second.empty() || same(records->second.front()))
        return;
    OZU_INFO(_logger, "reception report uploads of service ", serviceId, " take the procedure's ", servers.size(),
             " servers");
    for (retry_info& record : records->second) {
        if (same(record))
            continue;
        // Whatever was listed but is no longer in tryUrlList has been used in this cycle,
        // including the server that a post or a waiting timer is bound for now.
        std::unordered_set<std::string> tried(record.urlList.begin(), record.urlList.end());
        for (const auto& uri : record.tryUrlList)
            tried.erase(uri);
        record.urlList.assign(servers.begin(), servers.end());
        record.tryUrlList.clear();
        for (const auto& uri : record.urlList) {
            if (tried.count(uri) == 0)
                record.tryUrlList.push_back(uri);
        }
        record.isUrlListExhausted = record.tryUrlList.empty();
    }
    // A retry that waits for a server the list dropped goes to another of its cycle.
    const std::unordered_set<std::string> listed(servers.begin(), servers.end());
    const auto found = _timerIdKeysToServiceIdValues.find(serviceId);
    if (found == _timerIdKeysToServiceIdValues.end())
        return;
    timer_records& timers = found->second;
    // Collected first and removed after the loop, because erasing from `timers` while walking over
    // it would invalidate the iteration.
    std::vector<std::uint64_t> stranded;
    for (auto& [timerId, timer] : timers) {
        if (!timer.isRetryEvent || listed.count(timer.urlToPostTo) != 0)
            continue;
        retry_info* const record = find_retry(serviceId, timer.fileName);
        if (record == nullptr)
            continue;
        // A cycle fresh from handle_macro_failure has used only the server its timer waits for. As
        // that one is no longer listed, nothing is left to try only when the new list is empty.
        if (record->tryUrlList.empty()) {
            stranded.push_back(timerId);
            continue;
        }
        const auto k = static_cast<std::size_t>(static_cast<std::uint64_t>(vkosal_rand()) % record->tryUrlList.size());
        OZU_INFO(_logger, "reception report retry of ", timer.fileName, " moves from dropped ", timer.urlToPostTo,
                 " to ", record->tryUrlList[k]);
        timer.urlToPostTo = record->tryUrlList[k];
        record->tryUrlList.erase(record->tryUrlList.begin() + static_cast<std::ptrdiff_t>(k));
        record->isUrlListExhausted = record->tryUrlList.empty();
    }
    for (const std::uint64_t timerId : stranded) {
        // Copied because timers.erase destroys the timer that owns the name.
        const std::string fileName = timers.find(timerId)->second.fileName;
        // Without its record a timer whose expiry is already under way does nothing.
        unschedule_timer(timerId);
        timers.erase(timerId);
        OZU_INFO(_logger, "reception report file ", fileName, " of service ", serviceId,
                 " is given up: its procedure lists no server");
        handle_retries_used_up(fileName, serviceId);
    }
}

// Ends an upload without a summary event, unlike handle_post_success and handle_retries_used_up;
// just a log line tells of it.
void reception_reporting::drop_upload_of_gone_procedure(std::int32_t serviceId, const std::string& fileName)
{
    if (find_retry(serviceId, fileName) == nullptr)
        return;
    take_record(serviceId, fileName);
    OZU_INFO(_logger, "reception report file ", fileName, " of service ", serviceId,
             " is dropped: its service's reception-reporting procedure has gone");
}

// The pointer leads into _retry_map itself and is valid only until take_record erases that record.
// Callers that go on to change the record must hold _mutex themselves, since the lock taken here
// ends with the call.
retry_info* reception_reporting::find_retry(std::int32_t serviceId, const std::string& fileName) const
{
    scope_lock hold(_mutex);
    const auto positions = _retry_positions.find(serviceId);
    if (positions == _retry_positions.end()) {
        OZU_ERROR(_logger, "unable to find entry in retry info map", serviceId);
        return nullptr;
    }
    const auto position = positions->second.find(fileName);
    if (position != positions->second.end())
        return &*position->second;
    OZU_ERROR(_logger, "unable find file name in the retry info map ", fileName);
    return nullptr;
}

// Takes no lock, so the caller must hold _mutex. When it returns false, both output arguments are
// left as they were.
bool reception_reporting::find_retry_by_message_id(std::uint32_t messageId, std::int32_t& serviceId,
                                                   retry_info*& record) const
{
    // 0 marks a record with no post under way, so it can never name one.
    if (messageId == 0)
        return false;
    const auto message = _retry_messages.find(messageId);
    if (message == _retry_messages.end())
        return false;
    const auto positions = _retry_positions.find(message->second.first);
    if (positions == _retry_positions.end())
        return false;
    const auto position = positions->second.find(message->second.second);
    // The record must still carry this id. If the file has been posted again under another one, an
    // entry left for the old id must not settle the new post.
    if (position == positions->second.end() || position->second->messageId != messageId)
        return false;
    serviceId = message->second.first;
    record = &*position->second;
    return true;
}

// Keeps the record and _retry_messages in step. Going from 41 to 42 removes the entry for 41 and
// adds one for 42; an id of 0 only removes.
void reception_reporting::set_retry_message(std::int32_t serviceId, retry_info& record, std::uint32_t messageId)
{
    if (record.messageId != 0)
        _retry_messages.erase(record.messageId);
    record.messageId = messageId;
    if (messageId != 0)
        _retry_messages[messageId] = {serviceId, record.fileName};
}

// The record must exist: the position is used without a test, so callers ask find_retry first. The
// result is the caller's own copy, for use after everything else is gone.
retry_info reception_reporting::take_record(std::int32_t serviceId, const std::string& fileName)
{
    auto& records = _retry_map[serviceId];
    auto& positions = _retry_positions[serviceId];
    const auto position = positions.find(fileName);
    retry_info record = std::move(*position->second);
    // The stored iterator is used before its index entry is erased. The other iterators in
    // _retry_positions must survive this, so the records need a container such as std::list.
    records.erase(position->second);
    positions.erase(position);
    if (record.messageId != 0)
        _retry_messages.erase(record.messageId);
    _retry_file_names.erase(record.fileName);
    note_retry_name(serviceId, record.fileName, false);
    // Empty entries go as well, which also clears away those that operator[] would have added
    // above.
    if (records.empty()) {
        _retry_map.erase(serviceId);
        _retry_positions.erase(serviceId);
    }
    // Nothing is removed where a link in the folder's place that could not be moved aside leads; a file already gone
    // costs no line.
    const std::string path = csw::base::file::map_path(record.fileName, report_file_mount_type);
    if (keep_report_folder_in_storage(path) && csw::base::file::remove(path) != 0 &&
        csw::base::file::get_last_error() != VKOSAL_ENOENT)
        OZU_ERROR(_logger, "Reception report unable to delete file ", path);
    // Comes last, when the maps no longer hold the record.
    tell_if_work_ended(serviceId);
    return record;
}

} // namespace ozu
