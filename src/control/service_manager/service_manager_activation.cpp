// Starting a service, and getting it a bearer.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_manager/sai_lists.h"
#include "control/service_manager/service_manager.h"
#include "control/service_manager/session_log_events.h"

#include <algorithm>

namespace ozu {
namespace {

// Appends the item unless an equal one is present, keeping the order. With {3}, adding 3 leaves
// {3} and adding 5 gives {3, 5}.
template <typename Item>
void addOnce(std::vector<Item>& items, const Item& item)
{
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
}

// Builds the description of a group call from the caller's own values, so that it can take the
// same path as a service described by service discovery.
download_service_description_type describeGroupCall(std::uint32_t serviceId, std::uint64_t tmgi)
{
    download_service_description_type description;
    description._service_id = static_cast<std::int32_t>(serviceId);
    description._tmgi_list = {tmgi};
    description._serviceType = tmgi_service_type::group_call;
    return description;
}

constexpr char unknown_service[] =
    "Service activation failure: Unable to find service description from service discovery for svc_id";

} // namespace

// The result is true only when a bearer was asked for or joined. False covers two outcomes: a
// refusal, which is undone, and a service without a TMGI, whose record and requester stay in the
// table.
bool ServiceManager::activate(std::uint32_t serviceId, std::uint32_t listenerHandle)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "activate service id: ", serviceId);
    if (!isRegistered(listenerHandle))
        return false;
    // Looked up before the priority table is touched, so an unknown service leaves no record
    // behind.
    const auto description = _catalog.describe(serviceId, unknown_service);
    if (!description)
        return false;
    OZU_DEBUG(_logger, "service id from service discovery using get_download_service_description() is : ",
              description->_service_id);

    record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!record) {
        record = create_record(serviceId, *description);
        OZU_DEBUG(_logger, " Add entry from priority table : ", _priorityTable.size());
        OZU_DEBUG(_logger, " size of the set : ", _priorityTable.size());
    }
    // Copied after a new record is created but before the requester is added. For a new service
    // the copy therefore has no requesters, which is how undoRequest knows to remove it.
    const record_type before = *record;
    // A listener that activates the same service twice is listed once.
    addOnce(record->requesters, listenerHandle);

    const bearer_request outcome = requestServiceBearer(record, *description);
    // A missing TMGI is not undone: the service counts as started and waits, and signal monitoring
    // starts for it as well.
    if (outcome == bearer_request::refused)
        undoRequest(record, before);
    else
        startSignalMonitoring();
    return outcome == bearer_request::accepted;
}

// Starts a group call with the areas and frequencies that the caller supplies, where activate
// takes them from the catalog.
bool ServiceManager::activateGroupCallService(std::uint32_t serviceId, std::uint64_t tmgi, const SaiList& sais,
                                              const FrequencyList& frequencies, std::uint32_t listenerHandle)
{
    const state_lock lock = lockState();
    OZU_DEBUG(_logger, "activate GCSE service id: ", serviceId);
    if (!isRegistered(listenerHandle))
        return false;

    record_ptr record = _priorityTable.findRecordByServiceId(serviceId);
    if (!record) {
        record = create_record(serviceId, describeGroupCall(serviceId, tmgi));
        OZU_DEBUG(_logger, " Add entry to priority table : ", _priorityTable.size(),
                  " size of the _p_set : ", _priorityTable.size());
    }
    const record_type before = *record;
    // The new listener replaces the earlier ones instead of joining them. If 5 asks while {3} is
    // recorded, the record holds {5}, and a refusal brings back {3}.
    record->requesters = {listenerHandle};

    const bearer_request outcome = requestGroupCallBearer(record, sais, frequencies);
    if (outcome == bearer_request::refused)
        undoRequest(record, before);
    return outcome == bearer_request::accepted;
}

bool ServiceManager::isRegistered(std::uint32_t listenerHandle) const
{
    if (_listenerMap.find(listenerHandle))
        return true;
    OZU_ERROR(_logger, "activate failure: Unable to find handle with id ", listenerHandle);
    return false;
}

/// Enters the service in the priority table, as yet without a requester.
record_ptr ServiceManager::create_record(std::uint32_t serviceId, const service_description& description)
{
    plmn_tmgi_map tmgis;
    // The selection also fills the map of TMGIs by network, which goes into the record along with
    // the chosen TMGI.
    const std::uint64_t tmgi = selectTMGIForCurrentCellPLMN(description._tmgi_list, _currentCellPlmn, tmgis);
    auto record = csw::base::make_shared<record_type>(
        serviceId, PriorityTable::getPriorityForServiceType(description._serviceType), tmgi);
    record->_plmnTmgiMap = std::move(tmgis);
    _priorityTable.add_to_priority_table(record);
    return record;
}

// Takes back a refused request. A service that others had started keeps its record with its former
// requesters, say {3} after 5 was refused; one created for this request has none and leaves the
// table.
void ServiceManager::undoRequest(const record_ptr& record, const record_type& before)
{
    _priorityTable.restore(record, before);
    // Must follow the restore, since until then the refused listener is still among the
    // requesters.
    if (record->requesters.empty())
        _priorityTable.removeFromPriorityTable(record->serviceId);
}

ServiceManager::bearer_request ServiceManager::requestServiceBearer(const record_ptr& record,
                                                                    const service_description& description)
{
    // 0 stands for no TMGI. Returning here keeps it from becoming a key of the activation map,
    // where unrelated services would appear to share a bearer.
    if (record->tmgi() == 0)
        return notifyStalledOnActivation(record);
    // The entry may belong to another service on the same TMGI, and may still be unconfirmed.
    // Either way this service joins it and the modem is not asked again.
    if (_activationMap.count(record->tmgi()) != 0) {
        handleActivateAlreadyReceived(record);
        return bearer_request::accepted;
    }
    const SaiList sais = serviceAreasForActivation(record->serviceId);
    return activateBearer(record, description, sais, frequenciesForActivation(record->serviceId));
}

/// A group call that has its bearer already is sent again, with the new lists.
ServiceManager::bearer_request ServiceManager::requestGroupCallBearer(const record_ptr& record, const SaiList& sais,
                                                                      const FrequencyList& frequencies)
{
    if (record->tmgi() == 0)
        return notifyStalledOnActivation(record);
    return activateBearer(record, describeGroupCall(record->serviceId, record->tmgi()), sais, frequencies);
}

ServiceManager::bearer_request ServiceManager::notifyStalledOnActivation(const record_ptr& record)
{
    // Set before the listeners are told, because they are called with the recursive mutex held and
    // may call back into this class.
    _priorityTable.setState(record, record_type::no_tmgi);
    // Goes to every registered listener, not just to those that requested the service.
    tellListeners(&Listener::stalledNotification, record->serviceId, true, stall_reason::unspecified);
    return bearer_request::no_tmgi;
}

/// While the bearer is not up, the request waits for the modem's next result like the first one.
void ServiceManager::handleActivateAlreadyReceived(const record_ptr& record)
{
    OZU_ERROR(_logger, "Service activation failure: activate is already received for svc_id", record->serviceId);
    OZU_ERROR(_logger, "activate is already received for svc_id");
    joinBearer(record);
    // One local copy serves both the null check and the call, as the member can be replaced by
    // another thread in between.
    const auto link = modemLink();
    if (isLoopback() || (link && link->isTmgiActivated(record->tmgi())))
        confirmLocally(record->tmgi());
}

// On Release 9 the areas go out as the database lists them. On Release 11 they are ordered by the
// current cell's group and all reported groups, so the result depends on the latest area
// notification.
SaiList ServiceManager::serviceAreasForActivation(std::uint32_t serviceId) const
{
    const bool release11 = isRelease11();
    OZU_DEBUG(_logger, "Activating the service with service id ", serviceId,
              release11 ? ". Network is Release 11" : ". Network is Release 9");
    const auto areas = _catalog.serviceAreasOf(serviceId);
    if (!release11)
        return {areas.begin(), areas.end()};
    if (areas.empty())
        OZU_DEBUG(_logger, "No SAIs found in database for service with service id ", serviceId);
    else
        OZU_DEBUG(_logger, "SAIs found in database for service with service id ", serviceId);
    return orderSaisForActivation(areas, _currentSAIGroup, _allSAIGroups);
}

// Finding no frequencies is no error: the empty list is passed on to the modem link.
FrequencyList ServiceManager::frequenciesForActivation(std::uint32_t serviceId) const
{
    const auto frequencies = _catalog.frequenciesOf(serviceId);
    if (frequencies.empty())
        OZU_DEBUG(_logger, "Radio frequencies were not found in database for service with service id ", serviceId);
    else
        OZU_DEBUG(_logger, "Radio frequencies were found in database for service with service id ", serviceId);
    return {frequencies.begin(), frequencies.end()};
}

/// A refusal leaves the activation map as it was.
ServiceManager::bearer_request ServiceManager::activateBearer(const record_ptr& record,
                                                              const service_description& description,
                                                              const SaiList& sais, const FrequencyList& frequencies)
{
    OZU_DEBUG(_logger, "Printing the final list of SAIs and frequencies to be sent to modem for activation");
    for (const std::uint32_t sai : sais)
        OZU_DEBUG(_logger, "SAI List = ", sai);
    for (const std::uint32_t frequency : frequencies)
        OZU_DEBUG(_logger, "Frequency List = ", frequency);
    // Logged before the outcome is known, so a refused attempt leaves a session start too.
    log_event(ServiceManagerSessionStartLogEvent(CoordinatedTimeService::now(), description, record->tmgi()));

    // Recorded first, and the handle written in place, because the link may report before it returns.
    const bool hadBearer = hasBearer(record);
    activation_record& activation = joinBearer(record);
    if (isLoopback()) {
        confirmLocally(record->tmgi());
        return bearer_request::accepted;
    }
    const auto link = modemLink();
    const std::vector<ipaddressport> channels(description._channel_list.begin(), description._channel_list.end());
    // The handle is written straight into the map entry. Adding other entries to a std::map does
    // not move this one, so the reference survives activations made from within the call.
    if (link && link->activateTmgi(record->serviceId, record->tmgi(), this, activation.embmsHandle,
                                   description._serviceType, sais, frequencies, channels))
        return bearer_request::accepted;

    // Only a join made by this call is taken back. A group call sent again with new lists keeps
    // the bearer it had when the modem link refuses.
    if (!hadBearer)
        leaveBearer(record);
    return bearer_request::refused;
}

ServiceManager::activation_record& ServiceManager::joinBearer(const record_ptr& record)
{
    // A record already on the bearer keeps its state, so sending a group call again does not turn
    // it back to pending. The check has to precede the join below.
    if (!hasBearer(record))
        _priorityTable.setState(record, record_type::pending);
    // Finds the entry that another service made for this TMGI, or creates one with handle 0. The
    // join that follows at once keeps the entry from staying without services.
    activation_record& activation = _activationMap[record->tmgi()];
    activation.services.join(record);
    return activation;
}

// Reports success through the same callback that the modem link uses, so loopback and late joiners
// follow the normal confirmation path. The answer in keep is not used here.
void ServiceManager::confirmLocally(std::uint64_t tmgi)
{
    bool keep = true;
    activation_confirmation(tmgi, true, EMBMS_SUCCESS, keep);
}

/// Gets a started service a bearer again, on the TMGI that it has in the current cell. If that fails, the service
/// counts as suspended, and so is tried again at the next confirmation.
void ServiceManager::reactivate(const record_ptr& record)
{
    if (record->requesters.empty() || hasBearer(record))
        return; // A listener has ended or restarted it meanwhile.
    const auto description = _catalog.describe(record->serviceId, unknown_service);
    if (description) {
        // Emptied so that the selection starts afresh, as it does for a new record. The TMGI must
        // be set before the request below, which reads it from the record.
        record->_plmnTmgiMap.clear();
        _priorityTable.setTmgi(
            record, selectTMGIForCurrentCellPLMN(description->_tmgi_list, _currentCellPlmn, record->_plmnTmgiMap));
    }
    // Unlike in activate, a refusal leaves the requesters in place. A service that has no TMGI in
    // this cell is not marked suspended but keeps the no_tmgi state.
    if (!description || requestServiceBearer(record, *description) == bearer_request::refused)
        _priorityTable.setState(record, record_type::suspended);
}

} // namespace ozu
