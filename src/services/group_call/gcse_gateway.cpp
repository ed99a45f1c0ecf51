// The component, its listener and the service table.

#include "services/group_call/gcse_gateway.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

// Takes the service manager's notices onto the gateway's loop, and keeps the gateway's start-up,
// its tear-down and its table of group-call services. Each listener method packs its arguments by
// value and posts a gateway handler to the inbox through a gate, which `detach` closes. `init`
// registers the listener, and `shutdown`, `reset` and a repeated `init` withdraw it. The table is
// two maps, id to record and TMGI to id, which `addService`, `eraseService` and `reset` change
// together under `serviceMapMutex`.
template <typename Member, typename Params>
void GroupCallGatewayServiceManagerListener::post(Member member, Params params)
{
    _entrance.pass([&] { _owner->inbox().post(member, std::move(params)); });
}

void GroupCallGatewayServiceManagerListener::stalledNotification(std::uint32_t serviceId, bool stalled,
                                                                 std::uint32_t reason)
{
    post(&GroupCallGateway::handleStalledNotification, GcseStalledNotificationParams{serviceId, stalled, reason});
}

void GroupCallGatewayServiceManagerListener::activationConfirmation(std::uint32_t serviceId)
{
    post(&GroupCallGateway::handleActivationConfirmation, serviceId);
}

void GroupCallGatewayServiceManagerListener::activationFailure(std::uint32_t serviceId, std::uint32_t reason)
{
    static const auto* const logger = csw::logging::get_logger(log_tag::ozu_gcse);
    // Enters the gate itself instead of calling `post`, so that the log line too is written only
    // while the listener is attached.
    _entrance.pass([&] {
        OZU_INFO(logger, "activation Failure for service id : ", serviceId);
        _owner->inbox().post(&GroupCallGateway::handleActivationFailure,
                             GcseActivationFailureParams{serviceId, reason});
    });
}

void GroupCallGatewayServiceManagerListener::interfaceUpdate(const std::string& name, std::uint32_t index)
{
    post(&GroupCallGateway::sendInterfaceIndicationNotification, GcseInterfaceIndicationParams{name, index});
}

void GroupCallGatewayServiceManagerListener::saiListUpdate(const SaiList& currentGroup, const SaiGroups& allGroups)
{
    // The handler runs later on the loop, when the caller's references may be gone, so the
    // parameters hold the lists by value.
    post(&GroupCallGateway::sendSaiListUpdateNotification, GcseSaiListUpdateParams{currentGroup, allGroups});
}

// The listener gets `this` before construction ends, but only stores it; no notice can come before
// `init` registers it.
GroupCallGateway::GroupCallGateway(ozu_manager_component_interface* manager,
                                   csw::base::shared_ptr<csw::base::io_service> loop,
                                   ComponentNotificationCallbackInterface* reports)
    : OZUComponent(reports),
      _logger(csw::logging::get_logger(log_tag::ozu_gcse)),
      _serviceManagerListener(std::make_shared<GroupCallGatewayServiceManagerListener>(this)),
      _componentManager(manager),
      _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "GroupCallGateway constructor... ");
}

GroupCallGateway::~GroupCallGateway()
{
    _inbox.close();
    // The listener is shared and may outlive the gateway, while its `_owner` is a plain pointer.
    // Once `detach` returns, no notice is still using that pointer.
    _serviceManagerListener->detach();
    OZU_ERROR(_logger, "GroupCallGateway destructor... ");
}

void GroupCallGateway::init()
{
    const csw::base::scope_lock lock(_gatewayMutex);
    _paramsManager = OzuParamsManager::getInstance();
    OZU_DEBUG(_logger, "track:: Inside the GroupCallGateway init");
    _serviceManager = _componentManager->getServiceManagerInterface();
    if (!_serviceManager) {
        OZU_ERROR(_logger, "getServiceManager Failed inside GroupCallGateway :");
        return;
    }
    OZU_DEBUG(_logger, "track:: Done getServiceManager");
    // Directly, not through the filter, which would hold back the activation results, interfaces and SAI lists.
    withdrawListener();
    _listenerHandle = _serviceManager->addListener(_serviceManagerListener);
    _listenerAdded = true;
    // Back to the values of the member initialisers, so that nothing reported before this `init`
    // carries over.
    _networkInterfaceName.clear();
    _networkInterfaceIndex = no_service;
    _currentSAIGroup.clear();
    _allSAIGroups.clear();
    setStateInitialized(corruptionDetectionEnum::none);
}

void GroupCallGateway::start(const corruption_set& /*corruptions*/)
{
    setStateStarted();
    sendIdleNotification();
}

void GroupCallGateway::shutdown()
{
    // Detached before the mutex is taken: `detach` may wait for a notice on another thread, and
    // that wait should hold up nobody who needs `_gatewayMutex`.
    _serviceManagerListener->detach();
    {
        const csw::base::scope_lock lock(_gatewayMutex);
        withdrawListener();
    }
    setStateShut();
}

// Clearing the flag makes a second call do nothing, so one registration is removed once.
void GroupCallGateway::withdrawListener()
{
    if (_listenerAdded && _serviceManager)
        _serviceManager->removeListener(_listenerHandle);
    _listenerAdded = false;
}

void GroupCallGateway::reset()
{
    OZU_DEBUG(_logger, "reset() called ");
    const csw::base::scope_lock lock(_gatewayMutex);
    {
        const csw::base::scope_lock table_lock(serviceMapMutex);
        serviceMap.clear();
        serviceIdByTmgi.clear();
    }
    // Must come before `_serviceManager` is released, since the removal goes through that pointer.
    withdrawListener();
    _serviceManager.reset();
    _appMap.clear();
    OZU_DEBUG(_logger, "reset() leaving ");
}

// Ids run from 0xF001 to 0x7FFFFFFE. With 0x7FFFFFFD as the last id the next is 0x7FFFFFFE; the
// call after that starts again at 0xF001, so the signed counter never overflows. `reset` leaves
// the counter alone, so ids go on from where they were.
std::uint32_t GroupCallGateway::generateGroupCallServiceId()
{
    if (_lastServiceId > 0x7FFFFFFD)
        _lastServiceId = first_service_id - 1;
    OZU_DEBUG(_logger, "generateGroupCallServiceId :", _lastServiceId + 1);
    return static_cast<std::uint32_t>(++_lastServiceId);
}

// The record's `tmgi` must be set beforehand, as it becomes the index key. False when the id is
// taken, which can happen after the ids wrap; the table is then unchanged, though the record's
// state is already set.
bool GroupCallGateway::addService(const service_ptr& record, std::uint32_t serviceId)
{
    record->state = GCSE_SERVICE_ACTIVATING;
    {
        const csw::base::scope_lock lock(serviceMapMutex);
        if (!serviceMap.emplace(static_cast<std::int32_t>(serviceId), record).second)
            return false;
        serviceIdByTmgi.emplace(record->tmgi, serviceId);
    }
    // Outside the scope above, because it takes `serviceMapMutex` itself through `findService`. A
    // new record's count goes from 0 to 1.
    incrementRefCount(serviceId);
    OZU_DEBUG(_logger, "Adding a service ", serviceId);
    return true;
}

// The shared pointer keeps the record alive after an erase, but the lock covers the look-up alone;
// changes to the record's fields rely on `_gatewayMutex`.
GroupCallGateway::service_ptr GroupCallGateway::findService(std::uint32_t serviceId) const
{
    const csw::base::scope_lock lock(serviceMapMutex);
    const auto found = serviceMap.find(static_cast<std::int32_t>(serviceId));
    return found == serviceMap.end() ? nullptr : found->second;
}

void GroupCallGateway::eraseService(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(serviceMapMutex);
    const auto found = serviceMap.find(static_cast<std::int32_t>(serviceId));
    if (found == serviceMap.end())
        return;
    // `addService` leaves an existing index entry in place, so the TMGI may belong to another id.
    // If 0xF001 and 0xF002 share a TMGI, the index names 0xF001, and erasing 0xF002 must not
    // remove that entry.
    if (const auto indexed = serviceIdByTmgi.find(found->second->tmgi);
        indexed != serviceIdByTmgi.end() && indexed->second == serviceId)
        serviceIdByTmgi.erase(indexed);
    serviceMap.erase(found);
}

void GroupCallGateway::incrementRefCount(std::uint32_t serviceId)
{
    if (const auto record = findService(serviceId)) {
        OZU_DEBUG(_logger, "Increment the reference count for service ", serviceId);
        ++record->refCount;
        OZU_DEBUG(_logger, "Ref count : ", record->refCount);
    }
}

std::uint64_t GroupCallGateway::getTmgiForServiceId(std::uint32_t serviceId) const
{
    if (serviceId == no_service)
        return no_tmgi;
    if (const auto record = findService(serviceId)) {
        OZU_DEBUG(_logger, "Found TMGI: ", record->tmgi, "for serviceId: ", serviceId);
        return record->tmgi;
    }
    OZU_DEBUG(_logger, "No TMGI found for serviceId: ", serviceId);
    return no_tmgi;
}

std::uint32_t GroupCallGateway::getServiceIdForTmgi(std::uint64_t tmgi) const
{
    const csw::base::scope_lock lock(serviceMapMutex);
    const auto found = serviceIdByTmgi.find(tmgi);
    if (found == serviceIdByTmgi.end())
        return no_service;
    OZU_DEBUG(_logger, "Found ServiceId  ", found->second, "For TMGI ", tmgi);
    return found->second;
}

// Needs `init` to have run, which sets `_paramsManager`. The priority is read anew at each call,
// so a changed setting reaches the next update.
void GroupCallGateway::sendContentDescriptionUpdate(std::uint64_t tmgi)
{
    const auto priority = _paramsManager->getGroupCommunicationTuneAwayPriority();
    constexpr std::int32_t group_call_service_type = 3;
    const ContentDescriptionParameters parameters{{EMBMS_CONTENT_DESC_SERVICE_TYPE, group_call_service_type},
                                                  {EMBMS_CONTENT_DESC_PRIORITY, static_cast<std::int32_t>(priority)}};
    OZU_DEBUG(_logger, "Sending GCSE ContentDescriptionUpdate Msg for TMGI: ", tmgi, " with priority: ", priority);
    // Null after `reset` or an `init` that found no service manager; the update is then dropped.
    if (_serviceManager)
        _serviceManager->contentDescriptionUpdate(tmgi, parameters, 0);
}

} // namespace ozu
