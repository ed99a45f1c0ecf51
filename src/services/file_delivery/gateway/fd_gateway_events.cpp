// What reaches the gateway from other threads: each report is copied and posted to the gateway's loop.

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/gateway/fdgw_fdm_callback_handler.h"
#include "services/file_delivery/interface/lent_descriptors.h"

#include <algorithm>
#include <chrono>

namespace ozu {

using csw::base::scope_lock;

namespace {

// Keeps the paths in their order, repeats included, and leaves the times behind. An empty list
// gives an empty list.
std::vector<std::string> uris_of(const std::vector<fdm_path_time_type>& files)
{
    std::vector<std::string> uris;
    uris.reserve(files.size());
    for (const auto& file : files)
        uris.push_back(file.path);
    return uris;
}

} // namespace

// The manager's reports.

void fdgw_fdm_callback_handler::capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                                                 const std::string& location, const std::string& contentType,
                                                 const cache_control_t& cacheControl, const std::string& md5,
                                                 std::uint64_t fileSize, std::uint64_t sequence)
{
    // The handler holds the gateway weakly. If the gateway is already gone, lock() gives null and
    // the report is dropped without a word; otherwise the local pointer keeps the gateway alive
    // until the post is made. The other reports below begin the same way.
    if (const auto gateway = _gateway.lock()) {
        fd_capture_complete_params params;
        params.app_instance_id = _appInstanceId;
        params.service_id = serviceId;
        params.file_uris = uris_of(files);
        params.download_location = location;
        params.content_type = contentType;
        params.cache_control = cacheControl;
        params.md5 = md5;
        params.file_size = fileSize;
        // This form sets store_sequence but no temp_files, held_pair, source_uri, origin or
        // lender; the form that takes a TempFilePair sets those and leaves store_sequence alone. A
        // handler has to cope with either set being at its defaults.
        params.store_sequence = sequence;
        params.manager = _manager;
        gateway->post_capture_complete(std::move(params));
    }
}

// The form for a capture that still lies in temporary files. The final file becomes the download
// location and the undecoded one travels beside it, while the pair itself, a hold on it and the
// pool it was lent from go along for the handler.
void fdgw_fdm_callback_handler::capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                                                 const TempFilePair& pair, const std::string& contentType,
                                                 const cache_control_t& cacheControl, const std::string& md5,
                                                 std::uint64_t fileSize, const std::string& sourceUri,
                                                 const fdm_capture_origin& origin)
{
    if (const auto gateway = _gateway.lock()) {
        fd_capture_complete_params params;
        params.app_instance_id = _appInstanceId;
        params.service_id = serviceId;
        params.file_uris = uris_of(files);
        params.download_location = pair.finalTempFile.fileUri;
        params.undecoded_file_uri = pair.undecodedTempFile.fileUri;
        params.temp_files = pair;
        // The riders copy from the pair on the gateway's loop, after the manager's hold on it may have gone.
        params.held_pair = std::make_shared<const held_lent_pair>(pair);
        params.content_type = contentType;
        params.cache_control = cacheControl;
        params.md5 = md5;
        params.file_size = fileSize;
        params.source_uri = sourceUri;
        params.origin = origin;
        params.manager = _manager;
        // The pool goes with the report so that the gateway's loop knows where the pair was lent
        // from, just as manager says who reported it.
        params.lender = _pool;
        gateway->post_capture_complete(std::move(params));
    }
}

void fdgw_fdm_callback_handler::inaccessible_location(std::uint32_t serviceId, const std::string& warning,
                                                      const std::string& mountPoint)
{
    if (const auto gateway = _gateway.lock()) {
        fd_capture_complete_params params;
        params.app_instance_id = _appInstanceId;
        params.service_id = serviceId;
        params.warning = warning;
        // The capture-complete parameters are reused here, so download_location carries the mount
        // point and not a file. No file URIs are set, and file_uris stays empty.
        params.download_location = mountPoint;
        params.manager = _manager;
        gateway->post_inaccessible_location(std::move(params));
    }
}

void fdgw_fdm_callback_handler::insufficient_storage(std::uint32_t serviceId, const std::string& fileUri,
                                                     std::uint32_t reason, const std::string& mountPoint,
                                                     std::uint32_t fileSize)
{
    if (const auto gateway = _gateway.lock()) {
        fd_capture_complete_params params;
        params.app_instance_id = _appInstanceId;
        params.service_id = serviceId;
        // The single URI is wrapped in a list because the shared parameters hold a list. The
        // reason travels as warning_id, the mount point as download_location and the file's size
        // as storage_needed, not as file_size.
        params.file_uris = {fileUri};
        params.warning_id = reason;
        params.download_location = mountPoint;
        params.storage_needed = fileSize;
        params.manager = _manager;
        gateway->post_insufficient_storage(std::move(params));
    }
}

void fdgw_fdm_callback_handler::download_state_update()
{
    if (const auto gateway = _gateway.lock())
        gateway->post_download_state_event();
}

void fdgw_fdm_callback_handler::file_previously_downloaded(std::uint32_t serviceId,
                                                           const std::vector<fdm_path_time_type>& files)
{
    // The braces fill the parameters by position, so the order of the struct's members matters
    // here and in the similar calls below: two neighbours of the same type could be swapped and
    // still compile.
    if (const auto gateway = _gateway.lock())
        gateway->post_file_previously_downloaded({_appInstanceId, serviceId, uris_of(files), _manager});
}

void fdgw_fdm_callback_handler::file_download_error(std::uint32_t serviceId, const std::string& fileUri,
                                                    std::uint64_t requestHandle, std::uint32_t reason, bool randomise,
                                                    std::optional<std::uint32_t> element)
{
    // Unlike most reports this one calls a gateway method that first filters by reason on the
    // calling thread, and posts just what passes. The randomise flag travels beside the notice,
    // not within it.
    if (const auto gateway = _gateway.lock())
        gateway->file_download_error({_appInstanceId, serviceId, fileUri, requestHandle, reason, element, _manager},
                                     randomise);
}

void fdgw_fdm_callback_handler::capture_ended_untold(std::uint32_t serviceId, const std::string& fileUri,
                                                     std::uint64_t requestHandle, std::uint32_t element)
{
    // The report brings no reason, so 0 fills that place. The element is always given here,
    // whereas file_download_error may come without one.
    if (const auto gateway = _gateway.lock())
        gateway->capture_ended_untold({_appInstanceId, serviceId, fileUri, requestHandle, 0, element, _manager});
}

void fdgw_fdm_callback_handler::activation_failure(std::uint32_t serviceId, std::uint32_t reason)
{
    // Just the service and the reason are passed on: neither the app nor the manager goes along,
    // so the handler cannot tell from the data which of them reported it.
    if (const auto gateway = _gateway.lock())
        gateway->post_activation_failure({serviceId, reason});
}

void fdgw_fdm_callback_handler::session_started(std::uint32_t serviceId)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_session_event(session_event_kind::session_started, {_appInstanceId, serviceId, _manager});
}

void fdgw_fdm_callback_handler::session_ended(std::uint32_t serviceId)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_session_event(session_event_kind::session_ended, {_appInstanceId, serviceId, _manager});
}

void fdgw_fdm_callback_handler::file_started(std::uint32_t serviceId)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_session_event(session_event_kind::file_started, {_appInstanceId, serviceId, _manager});
}

void fdgw_fdm_callback_handler::file_ended(std::uint32_t serviceId)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_session_event(session_event_kind::file_ended, {_appInstanceId, serviceId, _manager});
}

void fdgw_fdm_callback_handler::decoding_started(std::uint32_t serviceId, std::uint64_t requestHandle,
                                                 const std::string& fileUri)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_decoding(true, {_appInstanceId, serviceId, requestHandle, fileUri, _manager});
}

void fdgw_fdm_callback_handler::decoding_ended(std::uint32_t serviceId, const std::string& fileUri)
{
    // The end of decoding comes without a request handle, so 0 stands in its place. A handler must
    // match an end to its start by app, service, file and manager, not by handle.
    if (const auto gateway = _gateway.lock())
        gateway->post_decoding(false, {_appInstanceId, serviceId, 0, fileUri, _manager});
}

void fdgw_fdm_callback_handler::fileDownloadProgressNotification(
    const std::uint32_t& serviceHandle, const std::string& filePath, const std::string& md5,
    const std::uint32_t& collectedBytes, const std::uint32_t& neededBytes, const std::uint32_t& decodedBytes,
    const std::uint32_t& fileSize, const bool& unicastSymbolCollection, const std::uint32_t& requestHandle)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_download_progress({_appInstanceId, serviceHandle, filePath, requestHandle, md5, collectedBytes,
                                         neededBytes, decodedBytes, fileSize, unicastSymbolCollection, _manager});
}

void fdgw_fdm_callback_handler::fileDownloadProgressSuspendedNotification(const std::uint32_t& serviceHandle,
                                                                          const std::string& filePath,
                                                                          const std::string& md5)
{
    if (const auto gateway = _gateway.lock())
        gateway->post_download_progress_suspended({_appInstanceId, serviceHandle, filePath, md5, _manager});
}

// The posts.

void fd_gateway::post_capture_complete(fd_capture_complete_params params)
{
    OZU_INFO(_logger, "fd_gateway capture_complete");
    // Runs on the reporting thread, before the report is queued, and has to stay above the post,
    // which moves params away. The two storage reports below are posted without this step.
    report_posted(params);
    _inbox.post(&fd_gateway::handle_capture_complete, std::move(params));
}

void fd_gateway::post_inaccessible_location(fd_capture_complete_params params)
{
    OZU_INFO(_logger, "fd_gateway inaccessible_location");
    _inbox.post(&fd_gateway::handle_inaccessible_location, std::move(params));
}

void fd_gateway::post_insufficient_storage(fd_capture_complete_params params)
{
    OZU_INFO(_logger, "fd_gateway insufficient_storage");
    _inbox.post(&fd_gateway::handle_insufficient_storage, std::move(params));
}

void fd_gateway::post_file_previously_downloaded(file_previously_downloaded_params params)
{
    _inbox.post(&fd_gateway::handle_file_previously_downloaded, std::move(params));
}

void fd_gateway::post_session_event(session_event_kind kind, session_params params)
{
    // The kind's numeric value is the index into this array, so the texts must stand in the order
    // of session_event_kind's enumerators. A new kind needs its text here, or the index runs past
    // the end.
    static constexpr const char* texts[] = {"session started for service ", "session ended for service ",
                                            "file start for service ", "file ended for service "};
    // The service id is read for the log before the next line moves params away.
    OZU_DEBUG(_logger, texts[static_cast<int>(kind)], params.service_id);
    _inbox.post(&fd_gateway::handle_session_event, kind, std::move(params));
}

void fd_gateway::post_decoding(bool started, decoding_params params)
{
    _inbox.post(&fd_gateway::handle_decoding, started, std::move(params));
}

void fd_gateway::post_download_progress(file_download_progress_params params)
{
    _inbox.post(&fd_gateway::handleFileDownloadProgressNotification, std::move(params));
}

void fd_gateway::post_download_progress_suspended(file_download_progress_suspended_params params)
{
    _inbox.post(&fd_gateway::handleFileDownloadProgressSuspendedNotification, std::move(params));
}

void fd_gateway::post_service_list_update(ServiceTypeEnum type, named_service_ids named)
{
    OZU_INFO(_logger, "service list update notification recieved by fdgw , serviceType: ", type);
    // The names are moved into the queue, so the list the handler sees is the one of this moment,
    // even if the services change before the loop gets to it.
    _inbox.post(&fd_gateway::handle_service_list_update, type, std::move(named));
}

void fd_gateway::post_download_state_event()
{
    _inbox.post(&fd_gateway::handle_file_download_state_update);
}

void fd_gateway::post_activation_failure(ActivationFailureData data)
{
    _inbox.post(&fd_gateway::handle_activation_failure, data);
}

void fd_gateway::post_stalled_event(fd_stalled_notification_params params)
{
    _inbox.post(&fd_gateway::handle_stalled_notification, params);
}

void fd_gateway::update(const std::string& /*mountPoints*/)
{
    OZU_DEBUG(_logger, "received update for Mount point change from OZU manager ");
    // The mount points that come with the update are not forwarded. The handler is posted without
    // arguments and has to find the present state for itself.
    _inbox.post(&fd_gateway::handle_mount_point_update);
}

// A file that is not coming.

void fd_gateway::file_download_error(file_unavailable_parameters notice, bool randomise)
{
    // Just one reason leads to a notice. Other reasons are logged and end here on the caller's
    // thread, with nothing posted and no delay started.
    if (notice.reason != fdm_reason_file_unavailable) {
        OZU_INFO(_logger, "File download error doesn't have to be notified for file ", notice.file_uri,
                 " associated with service ", notice.service_id);
        return;
    }
    // The caller holds its manager's lock: the notice is decided on the gateway's loop, under the gateway's lock.
    _inbox.post(&fd_gateway::handle_file_download_error, std::move(notice), randomise);
}

void fd_gateway::handle_file_download_error(const file_unavailable_parameters& notice, bool randomise)
{
    // Held to the end of the method, with _timer_mutex taken inside it further down. Code that
    // needs both must take them in this order, or two threads could block each other.
    scope_lock gateway_lock(_mutex);
    const auto serviceId = notice.service_id;
    // A report that fails this check goes no further: it is neither told nor delayed.
    if (!reported_by_its_manager(notice.app_instance_id, notice.manager, "the unavailable file ", notice.file_uri))
        return;
    // Without randomisation the app is told at once, and no timer or delayed entry comes into
    // being.
    if (!randomise)
        return handle_file_unavailable(notice);

    // Without a database the map stays empty, and the search below ends as it does for a service
    // that has no ADP: the notice goes out at once. The map's keys are signed, hence the casts of
    // the service id.
    sd_serviceDescription_database_interface::fragment_map<sd_adp> adps;
    if (_sdDatabase)
        _sdDatabase->get_adp_params_of({static_cast<std::int32_t>(serviceId)}, adps);
    const auto found = adps.find(static_cast<std::int32_t>(serviceId));
    if (found == adps.end() || !found->second) {
        OZU_INFO(_logger, "ADP does not exist for service id ", serviceId);
        return handle_file_unavailable(notice);
    }
    const auto& repair = found->second->_fileRepair;
    // An element with both times zero and no URIs counts as absent. With a URI but zero times it
    // counts as present, and the notice then waits the minimum of one second.
    if (!repair || (repair->_offsetTime == 0 && repair->_randomTimePeriod == 0 && repair->_serviceUriList.empty())) {
        OZU_INFO(_logger, "File Repair element does not exist in ADP for service id ", serviceId);
        return handle_file_unavailable(notice);
    }
    // Within the procedures' range, the delay fits the timer's milliseconds whatever the description held.
    const std::uint64_t period = std::min(repair->_randomTimePeriod, longest_procedure_seconds);
    // The added second keeps the delay above zero. With an offset of 10 and a period of 30, the
    // fixed part is 11 and the random part 0 to 29, so the notice goes out after 11 to 40 seconds.
    // The two caps bound the sum at twice longest_procedure_seconds.
    std::uint64_t delay = std::min(repair->_offsetTime, longest_procedure_seconds) + 1;
    // The path that a delivery of the file ends the failure on, so that it drops the notice.
    std::string path;
    const auto* const in_hand_over = handed_over_download(notice);
    // The lookup stands left of the || so that it always runs and can fill path. The handed-over
    // download's path is used when the lookup leaves it empty.
    const bool on_path = get_path_served_by(notice.app_instance_id, serviceId, notice.handle, path) || in_hand_over;
    if (in_hand_over && path.empty())
        path = in_hand_over->path;
    {
        // The stop flag is tested and the new timer stored under one hold of this mutex, so no
        // other holder can come between the test and the entry.
        scope_lock lock(_timer_mutex);
        if (_timers_stopped) {
            // A failure reported before the shutdown and handled after it: a timer now would outlive the stop.
            OZU_INFO(_logger, "Not delaying the file unavailable notice of ", notice.file_uri, " after the shutdown");
            return;
        }
        // A zero period must skip the remainder below, since dividing by zero is undefined. The
        // delay then stays at the offset plus one second.
        if (period == 0)
            OZU_ERROR(_logger, "Random time period is zero from ADP  ");
        else
            delay += _random() % period;
        OZU_INFO(_logger, "Performing randomization for file unavailable for ", delay, " seconds");
        // The id ties the timer to its notice: it is what the timer hands to postHandleTimerEvent,
        // and it is the key of the maps filled below.
        const auto id = _next_timer_id++;
        csw::base::loop_timer timer;
        // The timer is started before its entries exist, which works because postHandleTimerEvent
        // takes _timer_mutex before it looks the id up. If the start fails, nothing has been
        // entered yet and there is nothing to undo.
        if (!timer.start(_inbox, std::chrono::seconds(delay), &fd_gateway::postHandleTimerEvent, id)) {
            OZU_ERROR(_logger, "Failed in scheduling timer for notifying file unavailable");
            return;
        }
        // Counts notices per file, since several requests of one app may fail the same file: two
        // of them make 2, and the file counts as delayed until both are taken out.
        ++_delayed_files[{notice.app_instance_id, notice.service_id}][notice.file_uri];
        _fileUnavailableTimerMap[id] = notice;
        // From here the map owns the timer, until take_delayed_notice erases it.
        _fileUnavailableTimers[id] = std::move(timer);
        // Two indexes are kept in step: from path and file to the waiting ids, for a delivery that
        // looks for them, and from id back to its key, for the removal. The key is moved in the
        // second step, so that has to come last. A notice without a path gets neither entry.
        if (on_path) {
            delayed_on_path key{serviceId, path, notice.file_uri};
            _delayed_on_paths[key].insert(id);
            _delayed_path_of.emplace(id, std::move(key));
        }
    }
    // Told before a stop that handed the request's download over, and taken up only now: the notice follows the
    // download, as one that waited already at the stop does.
    if (const auto* const handed = handed_over_download(notice); handed && handed->handle)
        hand_delayed_notices_on(handed->giver, handed->service_id, handed->path, *handed->handle, handed->manager,
                                handed->place);
}

void fd_gateway::postHandleTimerEvent(std::uint64_t timerId)
{
    OZU_INFO(_logger, "fd_gateway handling timer event");
    OZU_DEBUG(_logger, "fd_gateway postHandleTimerEvent");
    file_unavailable_parameters notice;
    {
        scope_lock lock(_timer_mutex);
        const auto found = _fileUnavailableTimerMap.find(timerId);
        // An id may have no notice left, because drop_delayed_notices_of can take it out first.
        // The event then ends without telling the app.
        if (found == _fileUnavailableTimerMap.end()) {
            OZU_ERROR(_logger, "No information found for timer id ", timerId);
            return;
        }
        // Taking the notice out under the lock settles who has it: either this timer or a delivery
        // that drops it, not both.
        notice = take_delayed_notice(found);
    }
    // Told after _timer_mutex is released, and after the notice has left the maps, so
    // delays_notice and pending_unavailable_notices no longer count it by now.
    handle_file_unavailable(notice);
    forget_handed_notices(notice);
}

// Takes one notice out of the delayed maps together, so that they keep agreeing. The caller must
// hold _timer_mutex and pass an iterator that is not the end; the iterator is invalid afterwards.
file_unavailable_parameters
fd_gateway::take_delayed_notice(std::map<std::uint64_t, file_unavailable_parameters>::iterator found)
{
    // The id is copied because the erase below destroys the entry it is read from, and the
    // remaining maps are still searched by it.
    const auto timerId = found->first;
    file_unavailable_parameters notice = std::move(found->second);
    _fileUnavailableTimerMap.erase(found);
    _fileUnavailableTimers.erase(timerId);
    const auto of_app = _delayed_files.find({notice.app_instance_id, notice.service_id});
    if (of_app != _delayed_files.end()) {
        // The file leaves when its last notice does: a count of 2 drops to 1 and stays, and the
        // next removal brings it to 0 and erases it.
        if (const auto file = of_app->second.find(notice.file_uri); file != of_app->second.end() && --file->second == 0)
            of_app->second.erase(file);
        // An app's entry must not stay behind empty, since delays_notice without a file asks just
        // whether the entry is there.
        if (of_app->second.empty())
            _delayed_files.erase(of_app);
    }
    // If ids 7 and 9 wait for the same file on the same path, removing 7 leaves the set with 9,
    // and removing 9 erases the set too. The back reference goes last because its key is used for
    // that search.
    if (const auto key = _delayed_path_of.find(timerId); key != _delayed_path_of.end()) {
        if (const auto on_path = _delayed_on_paths.find(key->second); on_path != _delayed_on_paths.end()) {
            on_path->second.erase(timerId);
            if (on_path->second.empty())
                _delayed_on_paths.erase(on_path);
        }
        _delayed_path_of.erase(key);
    }
    return notice;
}

void fd_gateway::drop_delayed_notices_of(std::uint32_t serviceId, const std::string& path, const std::string& file,
                                         const std::string& deliverer)
{
    // Looked up before _timer_mutex is taken. If no service is found, the pointer stays empty and
    // delivered_to then accepts just the deliverer's own notices.
    csw::base::shared_ptr<FDServiceData> service;
    lookup_service(serviceId, service);
    // Another app's own download of the path that failed the file is given nothing by this delivery: its notice stays.
    const auto delivered_to = [&](const file_unavailable_parameters& notice) {
        // Say apps A and B both wait for a file on one path, and A is the deliverer. A's notice
        // goes by this test. B's goes only if its handed-over download lies on that path and
        // teller_at names A for its place; otherwise it goes on waiting.
        if (notice.app_instance_id == deliverer)
            return true;
        const auto link =
            _handed_downloads.find({notice.service_id, notice.app_instance_id, notice.manager, notice.handle});
        // service is tested first, as teller_at is called through it at the end of the chain.
        return service && link != _handed_downloads.end() && link->second.path == path &&
               service->teller_at(path, link->second.place) == deliverer;
    };
    // Notices are gathered under the lock and dealt with after it, so logging and
    // forget_handed_notices run without _timer_mutex, as they do after a timer event.
    std::vector<file_unavailable_parameters> dropped;
    {
        scope_lock lock(_timer_mutex);
        const auto on_path = _delayed_on_paths.find({serviceId, path, file});
        if (on_path == _delayed_on_paths.end())
            return;
        // A copy, because take_delayed_notice erases the id from the original set and, with the
        // last one, the set itself. A loop over the original would be left with an invalid
        // iterator.
        const std::set<std::uint64_t> ids = on_path->second;
        for (const auto id : ids) {
            if (const auto found = _fileUnavailableTimerMap.find(id);
                found != _fileUnavailableTimerMap.end() && delivered_to(found->second))
                dropped.push_back(take_delayed_notice(found));
        }
    }
    for (const auto& notice : dropped) {
        OZU_INFO(_logger, "the unavailable file ", file, " of app ", csw::logging::excerpt(notice.app_instance_id),
                 " on service ", serviceId, " was delivered on ", path,
                 " while its notice waited out the back-off: it is not told");
        // A dropped notice gets the same closing step as a told one; just the telling is left out.
        forget_handed_notices(notice);
    }
}

// With a null file it answers whether the app has any notice waiting on the service, otherwise
// whether that one file has. A notice stops counting once it is taken out, before the app is told.
bool fd_gateway::delays_notice(const std::string& appInstanceId, std::uint32_t serviceId, const std::string* file) const
{
    scope_lock lock(_timer_mutex);
    const auto of_app = _delayed_files.find({appInstanceId, serviceId});
    return of_app != _delayed_files.end() && (!file || of_app->second.count(*file) != 0);
}

std::size_t fd_gateway::pending_unavailable_notices() const
{
    scope_lock lock(_timer_mutex);
    // Counts notices, not files: two failed requests for one file count as two here, though they
    // share one entry in _delayed_files.
    return _fileUnavailableTimerMap.size();
}

} // namespace ozu
