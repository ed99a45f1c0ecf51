// Deciding for every service whether it can be received now.
//
// A list is emptied and refilled in place. A confirmation that the rebuild itself brings about therefore does not find
// the service that is being decided, and leaves its state to the rules here.

#include "control/service_manager/sai_lists.h"
#include "control/service_manager/service_manager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace ozu {
namespace {

/// Logs a verdict and returns it.
ServiceAvailabilityState decided(ServiceAvailabilityState state, const char* line, std::uint32_t serviceId)
{
    static const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);
    OZU_DEBUG(logger, line, serviceId);
    return state;
}

bool isInAnyGroup(const held_service_list& list, std::uint32_t serviceId)
{
    return std::binary_search(list.groupedServiceIds.begin(), list.groupedServiceIds.end(), serviceId);
}

/// Called once for each distinct group.
void addGroupedServices(held_service_list& list, const ServiceGroup& group)
{
    list.groupedServiceIds.insert(list.groupedServiceIds.end(), group.serviceIds.begin(), group.serviceIds.end());
}

/// All but those that are on unicast.
std::vector<std::uint32_t> broadcastServiceIds(const held_service_list& list)
{
    std::vector<std::uint32_t> serviceIds;
    for (const auto& [serviceId, service] : list.services) {
        if (service.availabilityState != AVAILABLE_UC)
            serviceIds.push_back(serviceId);
    }
    return serviceIds;
}

/// The services that a partial pass decided.
named_service_ids idsOf(const std::vector<std::pair<std::uint32_t, sd_listed_service>>& decided)
{
    auto serviceIds = std::make_shared<std::set<std::uint32_t>>();
    for (const auto& entry : decided)
        serviceIds->insert(entry.first);
    return serviceIds;
}

/// Refills `list`, emptied for a pass over every service, with those of `services`, each in the state that `decide`
/// gives it from its record and its state in `former` (VALID for one new to the list). Both ascend: each service's
/// former entry is found by walking `former` alongside, not looked up. One that stays takes its former entry, so that
/// it keeps what the lists built of its record, and the pass allocates for those that come alone; what is left in
/// `former` has gone.
template <typename Decide>
void refill(held_service_list& list, held_service_list::by_id& former, sd_service_list&& services, Decide&& decide)
{
    auto at = former.begin();
    for (auto& [handle, service] : services) {
        const auto serviceId = static_cast<std::uint32_t>(handle);
        while (at != former.end() && at->first < serviceId)
            ++at;
        const bool stays = at != former.end() && at->first == serviceId;
        const ServiceAvailabilityState state =
            decide(serviceId, *service.record, stays ? at->second.availabilityState : VALID);
        if (stays) {
            auto node = former.extract(at++);
            node.mapped().availabilityState = state;
            node.mapped().listed = std::move(service);
            list.services.insert(list.services.end(), std::move(node));
        } else {
            list.services.emplace_hint(list.services.end(), serviceId, held_service{state, std::move(service)});
        }
    }
}

} // namespace

/// Tells the listeners in every case, changed or not.
void ServiceManager::updateServiceAvailabilityInfo(service_list_update_state reason)
{
    OZU_DEBUG(_logger, "updateServiceAvailabilityInfo invoked due to service_list_update_state : ", reason);
    if (updateStreamingServicesOffBroadcast())
        return;

    // The entries are kept for the services that stay; the groups go at once, and are made again.
    held_service_list::by_id formerStreams = std::exchange(_streamingServiceListInfo, {}).services;
    held_service_list::by_id formerFiles = std::exchange(_fdServiceListInfo, {}).services;
    const bool release11 = isRelease11();
    if (_primaryPlmnStatus == PRIMARY_PLMN_FOUND)
        OZU_DEBUG(_logger, "Primary PLMN found!");
    else
        OZU_ERROR(_logger, "Primary PLMN NOT FOUND!!! Not populating current group and group list");
    if (_primaryPlmnStatus == PRIMARY_PLMN_FOUND && release11) {
        OZU_DEBUG(_logger, "Device is on Release 11 network");
        fillGroups(_streamingServiceListInfo, SD_STREAMING_SERVICE);
        fillGroups(_fdServiceListInfo, SD_FILE_DELIVERY_SERVICE);
    }

    updateStreamingServices(release11, formerStreams);
    updateFdServices(release11, formerFiles);
    if (release11)
        OZU_DEBUG(_logger, "Release 11");
    else
        fillRelease9Groups();
    sendServiceListUpdate(reason, nullptr);
}

/// A service keeps its groups while its type and its areas stay, and so can be decided alone: the others' states, and
/// the groups, do not depend on it. One that comes, goes or moves takes the whole pass.
void ServiceManager::updateServiceAvailabilityOf(const sd_notice::service_set& named, service_list_update_state reason)
{
    if (_plmnRoamingState == OUT_OF_NETWORK || !_lteConnected) {
        if (!updateStreamingServicesOffBroadcastOf(named))
            updateServiceAvailabilityInfo(reason);
        return;
    }
    _offBroadcastList.reset();
    std::vector<std::pair<std::uint32_t, sd_listed_service>> fresh;
    for (const std::int32_t handle : named) {
        const auto serviceId = static_cast<std::uint32_t>(handle);
        const held_service_list* const list = listHolding(serviceId);
        if (!list)
            return updateServiceAvailabilityInfo(reason);
        const sd_service_type type =
            list == &_streamingServiceListInfo ? SD_STREAMING_SERVICE : SD_FILE_DELIVERY_SERVICE;
        auto service = _catalog.listed(serviceId, type);
        if (!service || service->record->_SAIdSet != list->services.at(serviceId).record()._SAIdSet)
            return updateServiceAvailabilityInfo(reason);
        fresh.emplace_back(serviceId, std::move(*service));
    }

    OZU_DEBUG(_logger, "updateServiceAvailabilityInfo invoked due to service_list_update_state : ", reason);
    const bool release11 = isRelease11();
    if (_primaryPlmnStatus == PRIMARY_PLMN_FOUND)
        OZU_DEBUG(_logger, "Primary PLMN found!");
    else
        OZU_ERROR(_logger, "Primary PLMN NOT FOUND!!! Not populating current group and group list");
    if (_primaryPlmnStatus == PRIMARY_PLMN_FOUND && release11)
        OZU_DEBUG(_logger, "Device is on Release 11 network");
    for (auto& [serviceId, service] : fresh) {
        updatePriortyTable(serviceId, *service.record);
        held_service_list& list = *listHolding(serviceId);
        held_service& entry = list.services.at(serviceId);
        const sd_serviceDescription& record = *service.record;
        if (&list == &_streamingServiceListInfo) {
            OZU_DEBUG(_logger, "Update streaming service list");
            if (!release11)
                _saiLists.serviceSaiMap.clear();
            entry.availabilityState =
                release11 ? release11StreamingState(serviceId, record, entry.availabilityState)
                          : release9State(serviceId, hasUnicastContinuity(record), " into streamingServiceIDs");
        } else {
            OZU_DEBUG(_logger, "Update file delivery service list");
            entry.availabilityState =
                release11 ? release11FdState(serviceId) : release9State(serviceId, false, " into FDServiceIDs");
        }
        entry.listed = std::move(service);
        if (!release11)
            updateRelease9GroupOf(list, serviceId);
    }
    if (release11)
        OZU_DEBUG(_logger, "Release 11");
    else if (_paramsManager->getsendGroupInfoForRel9InJSONResponse())
        OZU_DEBUG(_logger, "Release 9. Populating current group in JSON response.streamingServiceIDs.size: ",
                  _streamingServiceListInfo.currentGroup.serviceIds.size(),
                  " FDServiceIDs.size: ", _fdServiceListInfo.currentGroup.serviceIds.size());
    else
        OZU_DEBUG(_logger, "Release 9. Not populating current group in JSON response");
    sendServiceListUpdate(reason, idsOf(fresh));
}

held_service_list* ServiceManager::listHolding(std::uint32_t serviceId)
{
    for (held_service_list* list : {&_streamingServiceListInfo, &_fdServiceListInfo}) {
        if (list->services.count(serviceId) != 0)
            return list;
    }
    return nullptr;
}

/// A Release 9 current group holds the services that are not on unicast, in order.
void ServiceManager::updateRelease9GroupOf(held_service_list& list, std::uint32_t serviceId)
{
    if (!_paramsManager->getsendGroupInfoForRel9InJSONResponse())
        return;
    auto& ids = list.currentGroup.serviceIds;
    const auto at = std::lower_bound(ids.begin(), ids.end(), serviceId);
    const bool held = at != ids.end() && *at == serviceId;
    const bool belongs = list.services.at(serviceId).availabilityState != AVAILABLE_UC;
    if (belongs && !held)
        ids.insert(at, serviceId);
    else if (!belongs && held)
        ids.erase(at);
}

/// While roaming or without LTE, only Wi-Fi can carry a stream, and the file-delivery list stays as it was. False, with
/// nothing done, at any other time.
bool ServiceManager::updateStreamingServicesOffBroadcast()
{
    if (_plmnRoamingState != OUT_OF_NETWORK && _lteConnected) {
        _offBroadcastList.reset();
        return false;
    }

    // The entries are kept for the streams that stay, as at home; the started MooD streams are told of their states
    // once the list holds them.
    held_service_list::by_id former = std::exchange(_streamingServiceListInfo, {}).services;
    std::vector<std::uint32_t> serviceIds;
    std::vector<std::pair<std::uint32_t, ServiceAvailabilityState>> told;
    refill(_streamingServiceListInfo, former, _catalog.services(SD_STREAMING_SERVICE),
           [&](std::uint32_t serviceId, const sd_serviceDescription& record, ServiceAvailabilityState) {
               serviceIds.push_back(serviceId);
               const ServiceAvailabilityState state = streamStateOffBroadcast(serviceId, record);
               if (record._streamingType == STREAMING_TYPE_MOOD && isStarted(serviceId))
                   told.emplace_back(serviceId, state);
               return state;
           });
    for (const auto& [serviceId, state] : told)
        sendServiceAvailabilityChange(serviceId, state);

    const bool release11 = isRelease11();
    if (release11 || _paramsManager->getsendGroupInfoForRel9InJSONResponse()) {
        const bool withAreas = release11 && _primaryPlmnStatus == PRIMARY_PLMN_FOUND;
        OZU_DEBUG(_logger,
                  withAreas ? "Release 11. Populating current group in JSON response.streamingServiceIDs.size: "
                            : "Release 9. Populating current group in JSON response.streamingServiceIDs.size: ",
                  serviceIds.size(), "plmn status", _primaryPlmnStatus);
        _streamingServiceListInfo.currentGroup = {withAreas ? _currentSAIGroup : SaiList{}, std::move(serviceIds)};
    }
    _offBroadcastList = offBroadcastBasis();
    sendServiceListUpdate(service_list_update_state::availability_changed, nullptr);
    return true;
}

ServiceAvailabilityState ServiceManager::streamStateOffBroadcast(std::uint32_t serviceId,
                                                                 const sd_serviceDescription& record)
{
    const auto state = _wifiConnected && hasUnicastContinuity(record) ? AVAILABLE_UC : VALID;
    OZU_DEBUG(_logger, "Streaming service id", serviceId, " avaialbility state ", state);
    updatePriortyTable(serviceId, record);
    return state;
}

void ServiceManager::decideStreamOffBroadcast(std::uint32_t serviceId, sd_listed_service service)
{
    const bool mood = service.record->_streamingType == STREAMING_TYPE_MOOD;
    const auto state = streamStateOffBroadcast(serviceId, *service.record);
    // A record that stays keeps what the lists built of it.
    held_service& held = _streamingServiceListInfo.services[serviceId];
    held.availabilityState = state;
    held.listed = std::move(service);
    if (mood && isStarted(serviceId))
        sendServiceAvailabilityChange(serviceId, state);
}

ServiceManager::off_broadcast_basis ServiceManager::offBroadcastBasis() const
{
    const bool release11 = isRelease11();
    const bool grouped = release11 || _paramsManager->getsendGroupInfoForRel9InJSONResponse();
    const bool withAreas = release11 && _primaryPlmnStatus == PRIMARY_PLMN_FOUND;
    return {_wifiConnected, grouped, withAreas, withAreas ? _currentSAIGroup : SaiList{}};
}

/// Off broadcast a stream's state rests on its own record and the Wi-Fi alone, and the list holds every stream: a
/// service that stays a stream is decided alone, one that comes or goes changes the group, and takes the whole pass, as
/// does any change of what the last pass rested on. Files are not looked at off broadcast.
bool ServiceManager::updateStreamingServicesOffBroadcastOf(const sd_notice::service_set& named)
{
    if (!_offBroadcastList || !(*_offBroadcastList == offBroadcastBasis()))
        return false;
    std::vector<std::pair<std::uint32_t, sd_listed_service>> fresh;
    for (const std::int32_t handle : named) {
        const auto serviceId = static_cast<std::uint32_t>(handle);
        auto service = _catalog.listed(serviceId, SD_STREAMING_SERVICE);
        const bool listed = _streamingServiceListInfo.services.count(serviceId) != 0;
        if (service.has_value() != listed)
            return false;
        if (service)
            fresh.emplace_back(serviceId, std::move(*service));
    }

    for (auto& [serviceId, service] : fresh)
        decideStreamOffBroadcast(serviceId, std::move(service));
    if (_offBroadcastList->grouped) {
        OZU_DEBUG(_logger,
                  _offBroadcastList->withAreas
                      ? "Release 11. Populating current group in JSON response.streamingServiceIDs.size: "
                      : "Release 9. Populating current group in JSON response.streamingServiceIDs.size: ",
                  _streamingServiceListInfo.services.size(), "plmn status", _primaryPlmnStatus);
    }
    sendServiceListUpdate(service_list_update_state::availability_changed, idsOf(fresh));
    return true;
}

void ServiceManager::fillGroups(held_service_list& list, sd_service_type type) const
{
    const auto asked = [&](const SaiList& areas) {
        const auto serviceIds = _catalog.servicesIn(areas, type);
        return ServiceGroup{areas, {serviceIds.begin(), serviceIds.end()}};
    };
    list.currentGroup = asked(_currentSAIGroup);
    list.groups.clear();
    list.groups.reserve(_allSAIGroups.size());
    list.groupedServiceIds.clear();
    // Groups of the same areas hold the same services: the database is walked once for each list of areas, and one
    // already filled is found at a logarithm of those.
    std::map<std::reference_wrapper<const SaiList>, std::size_t, std::less<SaiList>> filled;
    bool currentListed = false;
    for (const SaiList& areas : _allSAIGroups) {
        if (areas == _currentSAIGroup) {
            list.groups.push_back(list.currentGroup);
            if (!std::exchange(currentListed, true))
                addGroupedServices(list, list.groups.back());
            continue;
        }
        const auto [known, added] = filled.try_emplace(areas, list.groups.size());
        list.groups.push_back(added ? asked(areas) : list.groups[known->second]);
        if (added)
            addGroupedServices(list, list.groups.back());
    }
    // A service is then found in a group at a logarithm of those grouped, not by a walk of every group.
    auto& grouped = list.groupedServiceIds;
    std::sort(grouped.begin(), grouped.end());
    grouped.erase(std::unique(grouped.begin(), grouped.end()), grouped.end());
}

/// A Release 9 network has no groups, so the current one is made up.
void ServiceManager::fillRelease9Groups()
{
    if (!_paramsManager->getsendGroupInfoForRel9InJSONResponse()) {
        OZU_DEBUG(_logger, "Release 9. Not populating current group in JSON response");
        return;
    }
    _streamingServiceListInfo.currentGroup.serviceIds = broadcastServiceIds(_streamingServiceListInfo);
    _fdServiceListInfo.currentGroup.serviceIds = broadcastServiceIds(_fdServiceListInfo);
    OZU_DEBUG(_logger, "Release 9. Populating current group in JSON response.streamingServiceIDs.size: ",
              _streamingServiceListInfo.currentGroup.serviceIds.size(),
              " FDServiceIDs.size: ", _fdServiceListInfo.currentGroup.serviceIds.size());
}

void ServiceManager::updateStreamingServices(bool release11, held_service_list::by_id& former)
{
    OZU_DEBUG(_logger, "Update streaming service list");
    refill(_streamingServiceListInfo, former, _catalog.services(SD_STREAMING_SERVICE),
           [&](std::uint32_t serviceId, const sd_serviceDescription& record, ServiceAvailabilityState before) {
               updatePriortyTable(serviceId, record);
               if (!release11)
                   _saiLists.serviceSaiMap.clear();
               return release11 ? release11StreamingState(serviceId, record, before)
                                : release9State(serviceId, hasUnicastContinuity(record), " into streamingServiceIDs");
           });
}

void ServiceManager::updateFdServices(bool release11, held_service_list::by_id& former)
{
    OZU_DEBUG(_logger, "Update file delivery service list");
    refill(_fdServiceListInfo, former, _catalog.services(SD_FILE_DELIVERY_SERVICE),
           [&](std::uint32_t serviceId, const sd_serviceDescription& record, ServiceAvailabilityState) {
               updatePriortyTable(serviceId, record);
               return release11 ? release11FdState(serviceId) : release9State(serviceId, false, " into FDServiceIDs");
           });
}

ServiceAvailabilityState ServiceManager::release9State(std::uint32_t serviceId, bool unicastCapable,
                                                       const char* intoList) const
{
    OZU_DEBUG(_logger, "Release 9");
    if (isServiceAvailableOnEmbmsForRelease9(serviceId) && _primaryPlmnStatus == PRIMARY_PLMN_FOUND) {
        OZU_DEBUG(_logger, "AVAILABLE ", serviceId);
        OZU_DEBUG(_logger, "Release 9 - Service AVAILABLE. Pushed ", serviceId, intoList);
        return AVAILABLE;
    }
    if (unicastCapable)
        return decided(AVAILABLE_UC, "Release 9 - Service AVAILABLE_UC : ", serviceId);
    return decided(VALID, "Release 9 - Service VALID ", serviceId);
}

bool ServiceManager::isServiceAvailableOnEmbmsForRelease9(std::uint32_t serviceId) const
{
    const auto description = _catalog.describe(
        serviceId,
        "isServiceAvailableOnEmbmsForRelease9: Unable to find service description from service discovery for svc_id");
    if (!description)
        return false;
    const auto carriesService = [&](std::uint64_t tmgi) {
        const bool carries = description->_tmgi_list.count(tmgi) != 0;
        if (carries)
            OZU_DEBUG(_logger, "Found tmgi: ", tmgi, " for service: ", serviceId, "on EMBMS");
        return carries;
    };

    const auto link = modemLink();
    const TmgiList available = link ? link->getAvailableTmgiList() : TmgiList{};
    if (std::any_of(available.begin(), available.end(), carriesService))
        return true;
    OZU_DEBUG(_logger, "Not Found tmgi for service: ", serviceId, "on EMBMS");
    return std::any_of(_activeTmgiList.begin(), _activeTmgiList.end(), carriesService);
}

ServiceAvailabilityState ServiceManager::release11FdState(std::uint32_t serviceId) const
{
    if (isInAnyGroup(_fdServiceListInfo, serviceId))
        return decided(AVAILABLE, "Release 11 - Service AVAILABLE ", serviceId);
    return decided(VALID, "Release 11 - Service VALID ", serviceId);
}

ServiceAvailabilityState ServiceManager::release11StreamingState(std::uint32_t serviceId,
                                                                 const sd_serviceDescription& service,
                                                                 ServiceAvailabilityState previous)
{
    const bool inGroup = isInAnyGroup(_streamingServiceListInfo, serviceId);
    const bool inCoverage = _bcCoverageState == IN_COVERAGE;
    if (service._streamingType == STREAMING_TYPE_MOOD) {
        if (inGroup && inCoverage)
            return moodStateInCoverage(serviceId, service, previous);
        if (inGroup)
            return decided(AVAILABLE_UC, "Release 11 - Service AVAILABLE_UC : No broadcast coverage ", serviceId);
        _saiLists.serviceSaiMap.erase(serviceId);
    }
    if (inGroup && inCoverage)
        return decided(AVAILABLE, "Release 11 - Service AVAILABLE : ", serviceId);
    if (hasUnicastContinuity(service))
        return decided(AVAILABLE_UC, "Release 11 - Service AVAILABLE_UC : ", serviceId);
    return decided(VALID, inGroup ? "Release 11 - Service Not AVAILABLE : " : "Release 11 - Service VALID ", serviceId);
}

/// The network switches a MooD service's bearer on and off by demand, so being in its area does not say enough.
ServiceAvailabilityState ServiceManager::moodStateInCoverage(std::uint32_t serviceId,
                                                             const sd_serviceDescription& service,
                                                             ServiceAvailabilityState previous)
{
    const auto [entry, entering] = _saiLists.serviceSaiMap.try_emplace(serviceId);
    // Worked out beside the recorded intersection and traded with it: the former one is then at hand, and neither is
    // copied.
    SaiList& former = _saiIntersectionScratch;
    intersectWithAreas(service._SAIdSet, _allSAIGroupAreas, former);
    entry->second.swap(former);
    if (entering)
        return moodStateOnEnteringArea(serviceId, previous);
    if (former.empty())
        return decided(AVAILABLE, "Release 11 - Service AVAILABLE as UE moved to BC COVERAGE: ", serviceId);
    OZU_DEBUG(_logger, "Release 11 - Service available state is : ", previous, "for service", serviceId);
    const bool areasChanged = compareSAIGroups(entry->second, former);
    return moodStateWithinArea(serviceId, previous, areasChanged);
}

/// A started service changes over only when its bearer is confirmed.
ServiceAvailabilityState ServiceManager::moodStateOnEnteringArea(std::uint32_t serviceId,
                                                                 ServiceAvailabilityState previous)
{
    if (!isStarted(serviceId))
        return decided(AVAILABLE, "Release 11 - Service AVAILABLE as UE moved to Mood coverage: ", serviceId);
    if (!isLoopback()) {
        OZU_DEBUG(_logger, "Release 11 - Service state is: ", previous, "as UE moved to Mood coverage: ", serviceId);
        retryTmgiActivationForStartedService(serviceId);
    }
    return previous;
}

ServiceAvailabilityState ServiceManager::moodStateWithinArea(std::uint32_t serviceId, ServiceAvailabilityState state,
                                                             bool areasChanged)
{
    if (!areasChanged) {
        if (state != VALID)
            return state;
        OZU_DEBUG(_logger,
                  "UE moved to LTE coverage, setting state to AVAIALBLE and retry activating TMGI : ", serviceId);
        retryTmgiActivationForStartedService(serviceId);
        return AVAILABLE;
    }

    OZU_DEBUG(_logger, "adding intesection sai to the MAP for old service : ", serviceId);
    if (state != AVAILABLE) {
        OZU_DEBUG(_logger, "current service is in unicast consumption and sai changed : ", serviceId);
        retryTmgiActivationForStartedService(serviceId);
    } else if (isStarted(serviceId)) {
        scheduleServiceTimer(serviceId);
    }
    return state;
}

} // namespace ozu
