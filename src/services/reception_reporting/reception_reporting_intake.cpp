/*
 * Turns outside calls into work for reception reporting. The adaptors reach the component through
 * a `component_link`, which counts the calls inside it so that `cut` can wait for them. Schedule,
 * file and timer events are posted to `_inbox`, to be handled later by the method that the post
 * names; monitor notices and HTTP answers go to the component's methods directly. The maps of
 * services' metrics and ids are refreshed here too, under `_mutex`.
 */
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"

#include <utility>

namespace ozu {

using csw::base::scope_lock;

namespace reception {
namespace {

// The lookup runs once, on the first call, even when threads race to it; later calls return the
// same pointer.
const csw::logging::logger_iface* logger()
{
    static const csw::logging::logger_iface* const named = csw::logging::get_logger(log_tag::ozu_rr);
    return named;
}

} // namespace

void component_link::attach(reception_reporting* component)
{
    const std::lock_guard hold(_mutex);
    _component = component;
}

void component_link::cut()
{
    // The pointer is cleared before the wait, so `enter` admits no new call while the running ones
    // drain. With two running, the count goes 2, 1, 0 and the second `leave` wakes this. A call
    // that `enter` counted must not come here itself: it would wait for its own `leave`.
    std::unique_lock hold(_mutex);
    _component = nullptr;
    _idle.wait(hold, [this] { return _running == 0; });
}

reception_reporting* component_link::enter()
{
    // The test and the count share one lock, so `cut` cannot clear the pointer between them and
    // miss this call. A null result is not counted and must have no `leave`, which would upset the
    // count that `cut` waits on.
    const std::lock_guard hold(_mutex);
    if (_component != nullptr)
        ++_running;
    return _component;
}

void component_link::leave(component_link* link)
{
    const std::lock_guard hold(link->_mutex);
    // Notified with the mutex held: `cut` cannot return, and its caller go on to destroy the link,
    // while `notify_all` still uses `_idle`.
    if (--link->_running == 0)
        link->_idle.notify_all();
}

void sessionScheduleNotificationImpl::startSession(std::int32_t serviceId, bool, std::uint32_t sessionIndex)
{
    _link->with([&](reception_reporting& rr) {
        rr._inbox.post(&reception_reporting::schedule_start_session, serviceId, sessionIndex);
    });
}

void sessionScheduleNotificationImpl::stopSession(std::int32_t serviceId)
{
    _link->with(
        [&](reception_reporting& rr) { rr._inbox.post(&reception_reporting::schedule_stop_session, serviceId); });
}

void sessionScheduleNotificationImpl::deleteSession(std::int32_t serviceId, std::uint32_t sessionIndex)
{
    _link->with([&](reception_reporting& rr) {
        rr._inbox.post(&reception_reporting::delete_session, serviceId, sessionIndex);
    });
}

void fileScheduleNotificationImpl::deleteFile(std::int32_t serviceId, const std::string& fileURI)
{
    OZU_INFO(logger(), "reception report deleteFile received... id: ", serviceId);
    // True means that the deletion was queued, not that it has been done.
    const bool live = _link->with(
        [&](reception_reporting& rr) { rr._inbox.post(&reception_reporting::delete_file, serviceId, fileURI); });
    if (!live)
        OZU_INFO(logger(), "reception report deleteFile reception_reporting NULL... id: ", serviceId);
}

void rr_adp_monitor_impl::update(const sd_notice& notice)
{
    switch (notice.type) {
    case MONITOR_ADP_UPDATE:
        _link->with([&](reception_reporting& rr) { rr.handle_monitor_adp_update(notice.services); });
        return;
    case MONITOR_SERVICE_UPDATE:
        _link->with([&](reception_reporting& rr) { rr.refresh_service_metadata(notice.services); });
        return;
    default:
        OZU_INFO(logger(), "Unsupported msg received .", static_cast<int>(notice.type));
        return;
    }
}

void http_client_callback_impl::http_post_response(const http_response& response)
{
    _link->with([&](reception_reporting& rr) { rr.http_post_response(response); });
}

void http_client_callback_impl::http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text,
                                                              std::uint32_t)
{
    if (!_link->with([&](reception_reporting& rr) { rr.http_postrequest_notInitiated(messageId, text); }))
        OZU_ERROR(logger(), "[NIL_POINTER] http_postrequest_notInitiated() g_reception_reporting is nil");
}

} // namespace reception

void reception_reporting::fileReceivedEvent(std::uint32_t serviceId, const std::string& fileUri, bool receptionSuccess,
                                            bool is_repaired, bool contentMd5Present, const std::string& contentMd5,
                                            std::uint32_t sessionIndex)
{
    // The handle becomes signed, as the maps here are keyed: 4294967295 turns into -1.
    const fileReceivedEventParams event{static_cast<std::int32_t>(serviceId),
                                        fileUri,
                                        receptionSuccess,
                                        is_repaired,
                                        contentMd5Present,
                                        contentMd5,
                                        sessionIndex};
    _inbox.post(&reception_reporting::handle_file_received_event, event);
}

void reception_reporting::handle_timer_event(std::uint64_t timerId)
{
    OZU_INFO(_logger, "handle_timer_event: Received Timer event with timerId: ", timerId,
             " Posting it to rr IoService queue");
    _inbox.post(&reception_reporting::process_timer_event, timerId);
}

void reception_reporting::post_to_ioservice_to_upload_reports_immediately()
{
    OZU_DEBUG(_logger, "post_to_ioservice_to_upload_reports_immediately");
    _inbox.post(&reception_reporting::upload_reports_immediately_after_restart, 0);
}

void reception_reporting::post_upload_at_once_of(std::int32_t serviceId)
{
    const auto at_once = _reports_to_upload_immediately.find(serviceId);
    // An entry alone does not mean work: restoring a service creates its list even when no report
    // is due at once, so an empty list posts nothing.
    if (at_once != _reports_to_upload_immediately.end() && !at_once->second.empty())
        _inbox.post(&reception_reporting::upload_reports_at_once_of, serviceId);
}

void reception_reporting::refresh_service_metadata(const std::shared_ptr<const sd_notice::service_set>& named)
{
    scope_lock hold(_mutex);
    // Rebuilt from what is announced now: the database only adds to what it is given, and a service whose SDP dropped
    // its metrics, or that left, must no longer be sampled or named. A notice that names its services changes those.
    if (named) {
        // All named services are erased before the database is asked. For a notice of 7 and 9
        // where 9 has left, both go and 7 alone comes back. An empty set erases nothing, unlike a
        // null one, which rebuilds both maps.
        for (const std::int32_t serviceId : *named) {
            _serviceToMetricsMap.erase(serviceId);
            _serviceIdsMap.erase(serviceId);
        }
        if (_sdDatabase) {
            _sdDatabase->get_qoeMetric_params_of(*named, _serviceToMetricsMap);
            _sdDatabase->get_service_ids_of(*named, _serviceIdsMap);
        }
        return;
    }
    // Filled aside and moved in at the end, so a database call that throws leaves the old maps
    // whole. Without a database both maps end up empty.
    decltype(_serviceToMetricsMap) metrics;
    decltype(_serviceIdsMap) ids;
    if (_sdDatabase) {
        _sdDatabase->get_qoeMetric_params(metrics);
        _sdDatabase->get_service_ids(ids);
    }
    _serviceToMetricsMap = std::move(metrics);
    _serviceIdsMap = std::move(ids);
}

} // namespace ozu
