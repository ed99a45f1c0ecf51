#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/gate.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/component/ozu_component.h"
#include "services/group_call/interface/group_call_service_callback_interface.h"
#include "services/group_call/interface/group_call_service_interface.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

namespace ozu {

class ozu_manager_component_interface;
class OzuParamsManager;
class ServiceManagerInterface;
class GroupCallGateway;

enum GcseServiceState : std::uint32_t
{
    GCSE_SERVICE_INITIAL = 0,
    GCSE_SERVICE_ACTIVATING = 1,
    GCSE_SERVICE_STOPPED = 2,
    GCSE_SERVICE_STARTED = 3,
    GCSE_SERVICE_STALLED = 4,
};

/// Ids in the order added, each once. Finding or removing one costs a look-up, not a walk of the list, so that many of
/// them cost in proportion to their number.
template <typename Id>
class GcseOrderedIds
{
public:
    using const_iterator = typename std::list<Id>::const_iterator;

    GcseOrderedIds() = default;
    // The index points into the list, which a move keeps and a copy would not.
    GcseOrderedIds(GcseOrderedIds&&) noexcept = default;
    GcseOrderedIds& operator=(GcseOrderedIds&&) noexcept = default;
    GcseOrderedIds(const GcseOrderedIds&) = delete;
    GcseOrderedIds& operator=(const GcseOrderedIds&) = delete;

    /// False, and nothing added, when the id is listed already.
    bool push_back(const Id& id)
    {
        if (contains(id))
            return false;
        _where.emplace(id, _order.insert(_order.end(), id));
        return true;
    }

    /// False when the id was not listed. An iterator to another id stays valid.
    bool erase(const Id& id)
    {
        const auto found = _where.find(id);
        if (found == _where.end())
            return false;
        _order.erase(found->second);
        _where.erase(found);
        return true;
    }

    bool contains(const Id& id) const { return _where.count(id) != 0; }
    std::size_t size() const { return _order.size(); }
    const_iterator begin() const { return _order.begin(); }
    const_iterator end() const { return _order.end(); }

private:
    std::list<Id> _order;
    std::unordered_map<Id, typename std::list<Id>::iterator> _where;
};

/// The services that one app has started, in the order started.
using GcseServiceIds = GcseOrderedIds<std::uint32_t>;

/// One group-call service. `appList` holds each app that started it, in the order started; `refCount` is its length.
struct GcseServiceData
{
    std::uint32_t serviceId = GroupCallServiceInterface::no_service;
    std::uint64_t tmgi = GroupCallServiceInterface::no_tmgi;
    std::uint32_t state = GCSE_SERVICE_INITIAL;
    std::uint32_t refCount = 0;
    GcseOrderedIds<std::string> appList;
};

struct GcseAppData
{
    GcseServiceIds serviceList;
    csw::base::shared_ptr<GroupCallServiceCallbackInterface> callback;
};

struct GcseActivationFailureParams
{
    std::uint32_t _service_id = 0;
    std::uint32_t _reason_code = 0;
};

struct GcseStalledNotificationParams
{
    std::uint32_t _service_id = 0;
    bool _stalled = false;
    std::uint32_t _error_code = 0;
};

struct GcseInterfaceIndicationParams
{
    std::string _network_interface_name;
    std::uint32_t _network_interface_index = 0;
};

struct GcseSaiListUpdateParams
{
    SaiList _current_sai_group;
    SaiGroups _all_sai_groups;
};

/// The gateway's ear at the service manager: posts each notice onto the gateway's loop. Inert once `detach` has
/// returned.
class GroupCallGatewayServiceManagerListener : public ServiceManagerListenerInterface
{
public:
    explicit GroupCallGatewayServiceManagerListener(GroupCallGateway* owner) : _owner(owner) {}

    /// Waits for a notice that is reaching the gateway on another thread, so that the gateway may then go.
    void detach() { _entrance.close(); }

    void stalledNotification(std::uint32_t serviceId, bool stalled, std::uint32_t reason) override;
    void activationConfirmation(std::uint32_t serviceId) override;
    void activationFailure(std::uint32_t serviceId, std::uint32_t reason) override;
    void interfaceUpdate(const std::string& name, std::uint32_t index) override;
    void saiListUpdate(const SaiList& currentGroup, const SaiGroups& allGroups) override;

private:
    /// Posts `member` with the notice onto the gateway's loop, unless detached.
    template <typename Member, typename Params>
    void post(Member member, Params params);

    GroupCallGateway* const _owner;
    csw::base::gate _entrance;
};

/// Runs group-call services for apps: one activation per TMGI, however many apps hold it. Built by the middleware
/// manager for its own loop.
///
/// Requests run on the caller's thread, the service manager's reports on the gateway's loop; both hold
/// `_gatewayMutex` throughout, and call the apps and the service manager with it held. `serviceMapMutex` comes after
/// it and guards only the table's structure.
class GroupCallGateway : public GroupCallServiceInterface, public OZUComponent
{
public:
    /// `manager` is not owned and must outlive the gateway.
    GroupCallGateway(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                     ComponentNotificationCallbackInterface* reports);
    ~GroupCallGateway() override;

    bool registerGroupCall(const std::string& appInstanceId,
                           const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                           const std::string& version) override;
    bool deregisterGroupCall(const std::string& appInstanceId) override;
    bool startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                               const FrequencyList& frequencies) override;
    bool updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle, const SaiList& sais,
                                const FrequencyList& frequencies) override;
    bool stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                              std::uint32_t serviceHandle) override;

    /// Without a service manager the gateway stays uninitialised.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Afterwards no report of the service manager reaches an app.
    void shutdown() override;
    /// Forgets every app and service, and tells nobody.
    void reset() override;

    // Posted by the listener.
    void handleActivationConfirmation(std::uint32_t serviceId);
    void handleStalledNotification(const GcseStalledNotificationParams& params);
    void handleActivationFailure(const GcseActivationFailureParams& params);
    void sendInterfaceIndicationNotification(const GcseInterfaceIndicationParams& params);
    void sendSaiListUpdateNotification(const GcseSaiListUpdateParams& params);

    const csw::base::inbox<GroupCallGateway>& inbox() const { return _inbox; }

private:
    using service_ptr = csw::base::shared_ptr<GcseServiceData>;

    /// Withdraws the listener from the service manager, if it is there. Under `_gatewayMutex`.
    void withdrawListener();

    // The service table.
    std::uint32_t generateGroupCallServiceId();
    bool addService(const service_ptr& record, std::uint32_t serviceId);
    service_ptr findService(std::uint32_t serviceId) const;
    void eraseService(std::uint32_t serviceId);
    void incrementRefCount(std::uint32_t serviceId);
    std::uint64_t getTmgiForServiceId(std::uint32_t serviceId) const;
    std::uint32_t getServiceIdForTmgi(std::uint64_t tmgi) const;
    void sendContentDescriptionUpdate(std::uint64_t tmgi);

    // The apps.
    GcseAppData* findApp(const std::string& appInstanceId);
    bool isAppRegistered(const std::string& appInstanceId);
    void removeAppFromMap(const std::string& appInstanceId);
    void linkAppAndService(const std::string& appInstanceId, std::uint32_t serviceId);
    void unlinkAppAndService(const std::string& appInstanceId, std::uint32_t serviceId);
    bool isServiceInAppServiceList(const std::string& appInstanceId, std::uint32_t serviceId);
    /// `stoppedHandle` is the handle of the app's `serviceStopped`.
    void stopServiceForApp(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t stoppedHandle);

    // The notices.
    /// The app, when it is registered and the service exists; an unknown service is logged for `operation`.
    GcseAppData* recipientFor(const char* operation, const std::string& appInstanceId, std::uint32_t serviceId);
    void sendServiceStartedNotification(std::uint32_t serviceId);
    void sendServiceStalledNotification(std::uint32_t serviceId, std::uint32_t errorCode, const std::string& text);
    void sendServiceStartedNotificationToSingleApp(const std::string& appInstanceId, std::uint32_t serviceId);
    void sendServiceStoppedNotificationToSingleApp(const std::string& appInstanceId, std::uint32_t serviceId);
    void sendServiceStalledNotificationToSingleApp(const std::string& appInstanceId, std::uint32_t serviceId,
                                                   std::uint32_t errorCode);
    void sendUpdateHandleNotificationToSingleApp(const std::string& appInstanceId, std::uint64_t tmgi,
                                                 std::uint32_t serviceId);
    void sendInterfaceIndicationNotificationToSingleApp(const std::string& appInstanceId);
    void sendSaiListUpdateNotificationToSingleApp(const std::string& appInstanceId);

    const csw::logging::logger_iface* const _logger;
    const csw::base::shared_ptr<GroupCallGatewayServiceManagerListener> _serviceManagerListener;
    OzuParamsManager* _paramsManager = nullptr;
    ozu_manager_component_interface* const _componentManager;
    csw::base::shared_ptr<ServiceManagerInterface> _serviceManager;
    std::uint32_t _listenerHandle = 0;
    bool _listenerAdded = false; ///< whether `_listenerHandle` names a listener at `_serviceManager`
    csw::base::mutex _gatewayMutex;
    std::map<std::string, GcseAppData> _appMap;
    std::int32_t _lastServiceId = first_service_id - 1;
    std::string _networkInterfaceName;
    std::uint32_t _networkInterfaceIndex = no_service;
    SaiList _currentSAIGroup;
    SaiGroups _allSAIGroups;

    /// Ordered as signed numbers, as the ids are.
    std::map<std::int32_t, service_ptr> serviceMap;
    /// The id of each service's TMGI, kept beside `serviceMap`, so that a start finds its service without a walk.
    std::map<std::uint64_t, std::uint32_t> serviceIdByTmgi;
    mutable csw::base::mutex serviceMapMutex;

    /// The service manager counts every id above 0xF000 as a group call.
    static constexpr std::int32_t first_service_id = 0xF001;

    csw::base::inbox<GroupCallGateway> _inbox; // last, so that it closes first
};

} // namespace ozu
