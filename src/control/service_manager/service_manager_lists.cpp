// Handing out the service lists, and telling of their changes.

#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_manager/interface/hysteresis_interface.h"
#include "control/service_manager/service_manager.h"

#include <iterator>
#include <string>
#include <tuple>
#include <utility>

namespace ozu {
namespace {

using csw::base::concat;
using csw::base::shared_ptr;

/// The record as a list hands it out, built once for each record and folder rather than at each list.
const sd_serviceDescription& handedOf(const held_service& service, std::uint64_t folder)
{
    const auto& record = service.listed.record;
    // One record's, even once it has gone: the weak reference keeps what it names apart from any record made since.
    const bool same = !service.handedFrom.owner_before(record) && !record.owner_before(service.handedFrom);
    if (!service.handed || !same || service.handedFolder != folder) {
        sd_serviceDescription::copyServiceDescription(service.record(), service.handed.emplace());
        service.handedFrom = record;
        service.handedFolder = folder;
    }
    return *service.handed;
}

/// The service as a list hands it out, with its session. Its fragments are shared with no record of the database,
/// only with the other lists handed out since the record changed; nobody changes them. Converts into the entry where
/// it is placed, which is then built in place, not moved there.
struct listed_entry
{
    operator UserServiceInfo() const
    {
        UserServiceInfo entry{service.availabilityState, handedOf(service, folder)};
        entry.description._startTime = service.listed.startTime;
        entry.description._stopTime = service.listed.stopTime;
        entry.description._fileUriList = service.listed.fileUriList;
        return entry;
    }

    const held_service& service;
    std::uint64_t folder;
};

shared_ptr<ServiceListInfo> copyServiceListInfo(const held_service_list& source, std::uint64_t folder)
{
    auto copy = csw::base::make_shared<ServiceListInfo>();
    for (const auto& [serviceId, service] : source.services)
        copy->services.emplace_hint(copy->services.end(), std::piecewise_construct, std::forward_as_tuple(serviceId),
                                    std::forward_as_tuple(listed_entry{service, folder}));
    copy->currentGroup = source.currentGroup;
    copy->groups = source.groups;
    return copy;
}

const char* nameOf(ServiceAvailabilityState state)
{
    switch (state) {
    case AVAILABLE:
        return "AVAILABLE";
    case VALID:
        return "VALID";
    case AVAILABLE_UC:
        return "AVAILABLE_UC";
    }
    return "UNKNOWN";
}

const char* nameOf(sd_streaming_type type)
{
    switch (type) {
    case STREAMING_TYPE_BC_ONLY:
        return "BC_ONLY";
    case STREAMING_TYPE_BC_UC_CONTINUITY:
        return "BC_UC_CONTINUITY";
    case STREAMING_TYPE_MOOD:
        return "MOOD";
    default:
        return "UNKNOWN";
    }
}

std::string uriOf(const shared_ptr<sd_mpd>& mpd)
{
    return mpd ? mpd->getUri() : "NA";
}

std::string summaryOf(const held_service& service)
{
    const sd_serviceDescription& description = service.record();
    std::string names;
    for (const auto& [name, language] : description._nameLangList)
        names += concat(names.empty() ? "" : ", ", '"', name, '"');
    std::string tmgis;
    for (const std::uint64_t tmgi : description._TMGISet)
        tmgis += concat(tmgis.empty() ? "" : ", ", tmgi);
    return concat("(\"", description._serviceId, "\", (", names, "), ", nameOf(service.availabilityState), ", ",
                  nameOf(description._streamingType), ", [", tmgis, "]", ", mpdR9: ", uriOf(description._mpd),
                  ", mpdR12: ", uriOf(description._mpdR12), ")");
}

} // namespace

/// The MPDs handed out name their files in service discovery's folder as it is now.
std::uint64_t ServiceManager::handedFolder()
{
    std::string folder = getServiceDiscoveryFolderPath();
    if (_handedFolder.generation == 0 || folder != _handedFolder.path)
        _handedFolder = {std::move(folder), _handedFolder.generation + 1};
    return _handedFolder.generation;
}

shared_ptr<ServiceListInfo> ServiceManager::fetchStreamingServiceListInfo()
{
    return _hysteresis ? _hysteresis->getStreamingServiceGroup() : nullptr;
}

shared_ptr<ServiceListInfo> ServiceManager::fetchFdServiceListInfo()
{
    return _hysteresis ? _hysteresis->getSecondServiceGroup() : nullptr;
}

shared_ptr<ServiceListInfo> ServiceManager::getStreamingServiceListInfo()
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "No of dash service in streamingServiceGroup: ", _streamingServiceListInfo.services.size());
    auto copy = copyServiceListInfo(_streamingServiceListInfo, handedFolder());
    OZU_DEBUG(_logger, "No of dash service in streamingServiceGroup afte deep copy : ", copy->services.size());
    return copy;
}

shared_ptr<ServiceListInfo> ServiceManager::getFdServiceListInfo()
{
    const state_lock lock = lockState();
    return copyServiceListInfo(_fdServiceListInfo, handedFolder());
}

void ServiceManager::getMoodServices(std::map<std::uint32_t, UserServiceInfo>& services)
{
    // Only the MooD services are copied, under the lock, as a whole copy of the list would give them.
    const state_lock lock = lockState();
    const std::size_t listed = _streamingServiceListInfo.services.size();
    OZU_DEBUG(_logger, "No of dash service in streamingServiceGroup: ", listed);
    OZU_DEBUG(_logger, "No of dash service in streamingServiceGroup afte deep copy : ", listed);
    auto hint = services.begin();
    const std::uint64_t folder = handedFolder();
    for (const auto& [serviceId, service] : _streamingServiceListInfo.services) {
        if (service.record()._streamingType != STREAMING_TYPE_MOOD)
            continue;
        // Both ascend: the entry goes after the last one set, not looked up from the root.
        hint = std::next(services.insert_or_assign(hint, serviceId, UserServiceInfo(listed_entry{service, folder})));
    }
}

void ServiceManager::getMoodServiceIds(std::vector<std::uint32_t>& serviceIds)
{
    const state_lock lock = lockState();
    for (const auto& [serviceId, service] : _streamingServiceListInfo.services) {
        if (service.record()._streamingType == STREAMING_TYPE_MOOD)
            serviceIds.push_back(serviceId);
    }
}

bool ServiceManager::isMoodService(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    const auto listed = _streamingServiceListInfo.services.find(serviceId);
    if (listed == _streamingServiceListInfo.services.end()) {
        OZU_INFO(_logger, "Service Id: ", serviceId, "not found in map");
        return false;
    }
    if (listed->second.record()._streamingType != STREAMING_TYPE_MOOD)
        return false;
    OZU_INFO(_logger, "Service Id: ", serviceId, "is a MooD service");
    return true;
}

std::optional<ServiceAvailabilityState> ServiceManager::getStreamingAvailabilityState(std::uint32_t serviceId)
{
    const state_lock lock = lockState();
    const auto listed = _streamingServiceListInfo.services.find(serviceId);
    if (listed == _streamingServiceListInfo.services.end())
        return std::nullopt;
    return listed->second.availabilityState;
}

/// The filter passes the service manager's own lists through.
bool ServiceManager::isFdServiceListed(std::uint32_t serviceId)
{
    if (!_hysteresis)
        return false;
    const state_lock lock = lockState();
    return _fdServiceListInfo.services.count(serviceId) != 0;
}

void ServiceManager::sendServiceAvailabilityChange(std::uint32_t serviceId, ServiceAvailabilityState state) const
{
    sendToListeners("sending service change update to ServiceManagerListenerInterface with handle: ",
                    &Listener::serviceAvailabilityChangeNotification, serviceId, state);
}

void ServiceManager::sendServiceListUpdate(service_list_update_state reason, const named_service_ids& named) const
{
    sendToListeners("sending serviceListUpdate to ServiceManagerListenerInterface with handle: ",
                    &Listener::serviceListUpdate, ServiceTypeEnum::all, reason, named);
    printServiceList();
}

void ServiceManager::printServiceList() const
{
    // A walk of every service, for the log alone.
    if (!csw::logging::is_enabled(_logger, csw::logging::level::debug))
        return;
    OZU_DEBUG(_logger, "Service List map:");
    for (const auto& [serviceId, service] : _streamingServiceListInfo.services)
        OZU_DEBUG(_logger, "Service Info: ", summaryOf(service));
}

} // namespace ozu
