// Apps: registration, settings, the list of DASH services offered to them, and which app uses which service.

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/utils/uri_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

/// The middle number of a version "a.b.c", read as atoi reads it, but saturated where atoi would overflow; none
/// without two dots.
std::optional<std::int64_t> middle_version_number(const std::string& version)
{
    // For "4.12.1" the dots stand at positions 1 and 4, and the text between them gives 12. "4.12"
    // has no second dot and gives none, which is not the same as 0.
    const auto first = version.find('.');
    if (first == std::string::npos)
        return std::nullopt;
    const auto second = version.find('.', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const char* begin = version.data() + first + 1;
    const char* const end = version.data() + second;
    // `from_chars` skips neither white space nor a plus sign, as atoi does, so both are taken off
    // first. The cast is needed because `isspace` is undefined for negative char values.
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    // The condition counts as 0 or 1, so the pointer moves on only past a plus sign.
    begin += begin != end && *begin == '+';
    std::int64_t number = 0;
    // Reading ends at the first character that is not a digit, so "4.12b.1" still gives 12. A
    // leading minus is accepted.
    const auto [stop, fault] = std::from_chars(begin, end, number);
    // On overflow `from_chars` leaves `number` at 0, so the limit has to be chosen here, by the
    // sign.
    if (fault == std::errc::result_out_of_range)
        return begin != end && *begin == '-' ? INT64_MIN : INT64_MAX;
    // No digits, as in "4..1" or "4.x.1", leave `stop` at `begin` and count as 0.
    return stop == begin ? 0 : number;
}

// Takes out the first match only, so an app that was added twice has to be removed twice. A value
// that is not in the list changes nothing.
template <class List, class Value>
void erase_first(List& list, const Value& value)
{
    const auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

} // namespace

// Only the move from no app to one starts the local server. An app that is registered already gets
// true as well, but keeps its first record. A refusal returns false and leaves the map as it was.
bool bc_dash_gateway::registerDashService(const std::string& appInstanceId,
                                          const shared_ptr<bc_dash_callback_interface>& callback,
                                          const std::string& version)
{
    if (!callback) {
        OZU_DEBUG(_logger, "call back is null");
        return false;
    }
    OZU_DEBUG(_logger, "register dash service with bcgw : ", appInstanceId);
    // The order of the two locks is that of the deregistration, which stops the server without `_mutex`.
    const scope_lock server(_serverMutex);
    // Held to the end, so that two apps registering at once cannot both find the map empty and
    // both start the server.
    const scope_lock lock(_mutex);
    // After the stop the local server is stopped, or about to be, for good: a first app would start it again.
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(_logger, "registration of app instance ", appInstanceId.substr(0, 256),
                  " refused: the DASH gateway has stopped");
        return false;
    }
    // An app that is registered already is not counted again.
    if (_app_id_map.size() >= max_apps && _app_id_map.count(appInstanceId) == 0) {
        OZU_SOME_LOG(_refused_lines, _logger, error, "registration of app instance ", appInstanceId.substr(0, 256),
                     " refused: the DASH gateway holds its bound of ", max_apps, " apps");
        return false;
    }
    // Has to be read before the app is added. Together with the size of 1 it picks out the first
    // app: when the sole registered app registers again, the size is 1 too, but the map was not
    // empty before.
    const bool none_before = _app_id_map.empty();
    addAppToAppIdMap(appInstanceId, callback, version);
    if (none_before && _app_id_map.size() == 1) {
        // The store is told before the server starts, and so before the server can take a request.
        if (_ddfFileStore)
            _ddfFileStore->serverStarting();
        if (_manager) {
            _manager->startDASHServer();
            // The server may have bound another port of its range.
            _dashStreamingPort = std::to_string(_manager->getDASHHTTPServerListeningPort());
        }
        sendActiveNotification();
        OZU_DEBUG(_logger, "send active notification from BCDGW ", _app_id_map.size());
    }
    if (_serviceManager)
        _serviceManager->forwardToEmbmsManager();
    // Like the forwarding above, this runs for each accepted registration and not just the first;
    // its result is not used here.
    getDashServerHostId(appInstanceId);
    return true;
}

// The first registration wins: a second one under the same id does not replace the callback or the
// version. The caller holds `_mutex`.
void bc_dash_gateway::addAppToAppIdMap(const std::string& appInstanceId,
                                       const shared_ptr<bc_dash_callback_interface>& callback,
                                       const std::string& version)
{
    if (_app_id_map.count(appInstanceId)) {
        OZU_ERROR(_logger, "Error ! app instance id already exist in the map");
    } else {
        OZU_DEBUG(_logger, "DASH: Adding app_id to the map : ", appInstanceId);
        dash_app_info app;
        // A new app counts as opted in until `setOptInOptOut` says otherwise.
        app._optInOut = 1;
        app._callback = callback;
        app._app_version_info = version;
        _app_id_map.emplace(appInstanceId, std::move(app));
    }
    OZU_DEBUG(_logger, "Size of app_id map : ", _app_id_map.size());
}

// Takes `_mutex` itself, which is why `getDashServices` calls it outside its own locked block. An
// unknown app and a version without two dots both give false.
bool bc_dash_gateway::isR12Supported(const std::string& appInstanceId)
{
    const scope_lock lock(_mutex);
    bool supported = false;
    const auto app = _app_id_map.find(appInstanceId);
    if (app == _app_id_map.end()) {
        OZU_ERROR(_logger, "Error ! can not find app instance id: ", appInstanceId, ", default to not support R12");
    } else {
        const std::string& version = app->second._app_version_info;
        OZU_DEBUG(_logger, "DASH: found _app_version_info: ", appInstanceId, ", version: ", version);
        if (const auto middle = middle_version_number(version)) {
            OZU_DEBUG(_logger, "DASH: found _app_version_info: ", appInstanceId, ", strSubversion: ", *middle);
            // The comparison is between numbers, not text: "4.10.0" gives 10 and is supported,
            // while "4.9.9" gives 9 and is not.
            supported = *middle > 9;
        }
    }
    OZU_DEBUG(_logger, "DASH: found _app_version_info: ", appInstanceId, ", is_R12_supported: ", supported ? 1 : 0);
    return supported;
}

// Builds the list for one app in three steps: it fetches a copy, points each entry's MPD at the
// local server, and then drops the service classes the app did not ask for. `services` is not null
// on return.
void bc_dash_gateway::getDashServices(const std::string& appInstanceId, shared_ptr<ServiceListInfo>& services)
{
    OZU_ERROR(_logger, "get dash services called");
    // The gateway's lock is taken only where the service manager, the app's record and the host are read (the
    // manager's pointer, the host lookup, the version, the filter), each for its copy: a burst of listings does not
    // hold the gateway's loop off, and a reset beside a listing does not let go of the manager under it.
    shared_ptr<ServiceManagerInterface> serviceManager;
    {
        const scope_lock lock(_mutex);
        serviceManager = _serviceManager;
    }
    // The service manager's list is a copy of our own: the listing rewrites and filters it in place.
    services = serviceManager ? serviceManager->getStreamingServiceListInfo() : nullptr;
    // A missing manager or list becomes an empty list, so the code below and the caller can use
    // the pointer without a check.
    if (!services)
        services = std::make_shared<ServiceListInfo>();
    if (!_paramsManager) {
        OZU_ERROR(_logger, "Unable to get config object.");
        return;
    }
    const std::uint32_t port = _manager ? _manager->getDASHHTTPServerListeningPort() : 0;
    const std::string host = getDashServerHostId(appInstanceId);
    // Not cut: a long host name must still give the right URL.
    const std::string prefix = "http://" + host + ":" + std::to_string(port) + "/";
    OZU_DEBUG(_logger, "http_prefix: ", prefix);
    OZU_INFO(_logger, "number of DASH  services: ", services->services.size());
    // Asked once before the loop, as it takes the lock and the answer holds for all entries.
    const bool r12 = isR12Supported(appInstanceId);
    for (auto& [handle, entry] : services->services) {
        sd_serviceDescription& description = entry.description;
        OZU_DEBUG(_logger, "service class: ", description._serviceClass);
        // This points to the entry's own shared pointer and not to the MPD, so the assignment
        // below gives the entry a new record and leaves the shared one as it was.
        shared_ptr<sd_mpd>* reference = nullptr;
        // An app with R12 support gets the R12 MPD if the service has one and otherwise the plain
        // one. Only the MPD chosen here is rewritten; an entry without a choice goes on to the
        // filter unchanged.
        if (r12 && description._mpdR12)
            reference = &description._mpdR12;
        else if (description._mpd)
            reference = &description._mpd;
        if (!reference)
            continue;
        // The entries may share their MPD records with the service manager's: rewrite a copy.
        *reference = std::make_shared<sd_mpd>(**reference);
        sd_mpd& mpd = **reference;
        OZU_INFO(_logger, "MPD URI: ", mpd._physical_location);
        std::string name;
        // The name comes from the MPD's URI and not from its old location. With handle 7 and a
        // stripped name of host/a.mpd, the new location is the prefix followed by
        // service_7/host/a.mpd, the form that `store_key` gives captured files.
        ozu_utils::stripHttpScheme(mpd.getUri(), name);
        mpd._physical_location = prefix;
        mpd._physical_location.append("service_").append(std::to_string(handle)).append(1, '/').append(name);
        OZU_INFO(_logger, "MPD URI: ", mpd._physical_location);
    }
    filterServiceListForDash(appInstanceId, *services);
    OZU_INFO(_logger, "Number of Dash service to be displayed : ", services->services.size());
    // `exchange` tests and sets in one step, so of several listings at once just one posts the
    // check. It runs from the inbox and not within this call.
    if (!_method_check_posted.exchange(true))
        _inbox.post(&bc_dash_gateway::checkAndSendStreamingMethodUpdate, 0);
}

// With a filter of "news", a service of that class stays, while one of class "sport" and one
// without a class go. With an empty filter only services without a class stay. For an app that is
// not registered the list is left whole.
void bc_dash_gateway::filterServiceListForDash(const std::string& appInstanceId, ServiceListInfo& services) const
{
    // The filter is copied so that the loop runs without the lock. The optional keeps an
    // unregistered app apart from one whose filter is empty, as the two are treated differently.
    std::optional<std::set<std::string>> filter; ///< none when the app is not registered
    {
        const scope_lock lock(_mutex);
        if (const auto app = _app_id_map.find(appInstanceId); app != _app_id_map.end())
            filter = app->second._serviceClassFilter;
    }
    OZU_DEBUG(_logger, "filter service list for Dash : service class filter size ", filter ? filter->size() : 0);
    OZU_DEBUG(_logger, "service availability map size: ", services.services.size());
    // The loop header has no step: `erase` returns the following entry, and each path that keeps
    // an entry moves on by itself.
    for (auto entry = services.services.begin(); entry != services.services.end();) {
        const std::string& service_class = entry->second.description._serviceClass;
        OZU_DEBUG(_logger, "service class: ", service_class);
        if (!filter) {
            OZU_DEBUG(_logger, "Error ! could not find app_instance_id ", appInstanceId,
                      "for filter service list for dash");
            ++entry;
            continue;
        }
        if (filter->empty() && service_class.empty()) {
            ++entry;
            continue;
        }
        OZU_DEBUG(_logger, "looking for service class ", service_class);
        if (!filter->count(service_class)) {
            OZU_DEBUG(_logger, "service removed: ", entry->first);
            OZU_DEBUG(_logger, "could not found : ", service_class);
            // `service_class` refers into the entry that goes here, so the log lines that use it
            // have to come before.
            entry = services.services.erase(entry);
            continue;
        }
        OZU_INFO(_logger, "service id: ", entry->first, "service class", service_class);
        ++entry;
    }
}

void bc_dash_gateway::setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option)
{
    OZU_DEBUG(_logger, "Set OPT IN OUT option", option, " for app_instance_id : ", appInstanceId);
    const scope_lock lock(_mutex);
    const auto app = _app_id_map.find(appInstanceId);
    if (app == _app_id_map.end())
        return;
    // Every value but 0 counts as opting in, negative ones too.
    app->second._optInOut = option == 0 ? 0 : 1;
    // An opt-in also reaches the services that the app uses already. After an opt-out each call
    // returns at once, so reports that were opted in earlier stay so.
    for (const std::int32_t serviceId : app->second._service_list)
        optInToReportsOf(app->second, serviceId);
}

// Called both when an app joins a service and when it changes its option, since either may come
// first. The caller holds `_mutex`.
void bc_dash_gateway::optInToReportsOf(const dash_app_info& app, std::int32_t serviceId)
{
    // The captures carry the opt-in of the app that started the service; the service's reports follow any app that
    // receives it and opted in.
    const auto service = lookupService(serviceId);
    // One of the two captures must have started. A call that comes too early leaves
    // `reports_opted_in` false, so a later one can still do the work.
    if (app._optInOut == 0 || !service || service->reports_opted_in ||
        (!service->capture_started && !service->envelope_capture_started))
        return;
    const auto fdm = getFdm();
    if (!fdm)
        return;
    fdm->opt_in_to_reports(static_cast<std::uint32_t>(serviceId));
    // Set only after the request was made: if `getFdm` gave nothing, the next call tries again.
    // Once set, further apps of the service cause no second request.
    service->reports_opted_in = true;
}

// Replaces the whole filter instead of adding to it. Lists handed out before stay as they are; the
// next `getDashServices` uses the new classes. False means that the app is not registered.
bool bc_dash_gateway::setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes)
{
    OZU_DEBUG(_logger, "Set service class filter for app_instance_d : ", appInstanceId);
    const scope_lock lock(_mutex);
    const auto app = _app_id_map.find(appInstanceId);
    if (app == _app_id_map.end())
        return false;
    OZU_INFO(_logger, "set service class filter in BCDGW");
    OZU_INFO(_logger, "size of the service class filter ", classes.size());
    app->second._serviceClassFilter = classes;
    OZU_INFO(_logger, "size of the service class filter ", app->second._serviceClassFilter.size());
    return true;
}

// Returns a copy, so the caller can walk it without the lock while apps come and go. An unknown
// service gives an empty list, just like one without apps.
std::list<std::string>
bc_dash_gateway::getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID(std::int32_t serviceId) const
{
    OZU_DEBUG(_logger, "getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID called for serviceID ", serviceId);
    const scope_lock lock(_mutex); // the list changes under it
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID() aServiceID not found");
        return {};
    }
    OZU_DEBUG(_logger, "getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID Number of APPS for the service id is ",
              service->app_list.size());
    return service->app_list;
}

// Records the link on both sides, in the app's service list and in the service's app list, and
// does not look for an earlier one. Each call therefore needs its own `dissociateAppFromService`.
// The caller holds `_mutex`.
void bc_dash_gateway::associateAppWithService(const std::string& appInstanceId, std::int32_t serviceId)
{
    const auto app = _app_id_map.find(appInstanceId);
    if (app != _app_id_map.end())
        app->second._service_list.push_back(serviceId);
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return;
    }
    OZU_DEBUG(_logger, "Adding app_instance to app list : ", appInstanceId);
    service->app_list.push_back(appInstanceId);
    // The joining app may be the first of this service that opted in, so the reports are looked at
    // again.
    if (app != _app_id_map.end())
        optInToReportsOf(app->second, serviceId);
}

// The two sides are handled apart, so the app's list is cleared even when the service's record is
// gone, and the other way round.
void bc_dash_gateway::dissociateAppFromService(const std::string& appInstanceId, std::int32_t serviceId)
{
    if (const auto service = lookupService(serviceId))
        erase_first(service->app_list, appInstanceId);
    const auto app = _app_id_map.find(appInstanceId);
    if (app == _app_id_map.end() || !isServiceInAppServiceList(appInstanceId, serviceId))
        return;
    OZU_DEBUG(_logger, "removed a service from app_id_map list : ", serviceId);
    erase_first(app->second._service_list, serviceId);
}

// Takes no lock, so the caller must hold `_mutex`. An unknown app gives the same false as a
// service that the app does not use.
bool bc_dash_gateway::isServiceInAppServiceList(const std::string& appInstanceId, std::int32_t serviceId) const
{
    const auto app = _app_id_map.find(appInstanceId);
    if (app == _app_id_map.end())
        return false;
    const auto& list = app->second._service_list;
    if (std::find(list.begin(), list.end(), serviceId) == list.end())
        return false;
    OZU_DEBUG(_logger, "service_id exist in service map", serviceId);
    return true;
}

// Counts entries and not different services: if the app's list holds the same service twice, the
// size is 2 and the answer is false.
bool bc_dash_gateway::isLastServiceOfApp(const std::string& appInstanceId, std::int32_t serviceId) const
{
    if (!isServiceInAppServiceList(appInstanceId, serviceId))
        return false;
    OZU_DEBUG(_logger, "found a service from app_id_map list : ", serviceId);
    // `at` cannot throw here, as the check above is true only for an app that has a record.
    return _app_id_map.at(appInstanceId)._service_list.size() == 1;
}

// Without a database or a streaming record the answer is false, so `sendServiceStalledUpdate`
// tells the apps of the stall instead of hiding it.
bool bc_dash_gateway::isServiceUnicastCapable(std::int32_t serviceId) const
{
    if (!_sdDatabase)
        return false;
    sd_serviceDescription description;
    if (!_sdDatabase->get_service(serviceId, SD_STREAMING_SERVICE, description))
        return false;
    const auto type = description._streamingType;
    // A streaming type that is not named here counts as unable to go on over unicast.
    return type == STREAMING_TYPE_BC_UC_CONTINUITY || type == STREAMING_TYPE_MOOD;
}

} // namespace ozu
