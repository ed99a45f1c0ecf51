#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/observer.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <functional>

/// The objects through which other components reach consumption reporting. Each logs the notice on the caller's
/// thread and posts it to the component's loop; a notice for a component that has gone is dropped.
namespace ozu::consumption {

class CrAdpMonitorImpl final : public csw::patterns::Observer<sd_notice>
{
public:
    explicit CrAdpMonitorImpl(const csw::base::inbox<ConsumptionReporting>& inbox);
    /// The notice is posted as it came: its services are shared, not copied.
    void update(const sd_notice& notice) override;

private:
    std::function<void(sd_notice)> _post;
};

class CrSvcMgrListener final : public ServiceManagerListenerInterface
{
public:
    explicit CrSvcMgrListener(const csw::base::inbox<ConsumptionReporting>& inbox);

    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void activationConfirmation(std::uint32_t serviceId) override;
    void activationFailure(std::uint32_t serviceId, std::uint32_t reason) override;
    void saiChangeNotification(const SaiListsData& areas) override;
    void serviceAvailabilityChangeNotification(std::uint32_t serviceId, ServiceAvailabilityState state) override;

private:
    std::function<void(bc_coverage_state_enum)> _coverage;
    std::function<void(std::uint32_t)> _confirmation;
    std::function<void(ConsumptionReporting::activationFailureEvent)> _failure;
    std::function<void(const SaiListsData&)> _sai_change;
    std::function<void(ConsumptionReporting::svcAvailabilityChangeEvent)> _availability;
};

class CrHttpClientCallbackIntfImpl final : public http_client_callback_interface
{
public:
    explicit CrHttpClientCallbackIntfImpl(const csw::base::inbox<ConsumptionReporting>& inbox);

    void http_get_response(const http_response& response, std::uint32_t status) override;
    void http_post_response(const http_response& response) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override;
    void http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text, std::uint32_t status) override;

private:
    std::function<void(const httpPostResponseEvent&)> _response;
    std::function<void(const httpPostResponseEvent&)> _not_initiated;
};

/// Consumption reporting's subscriber to the session schedule; reception reporting has one of the same name.
class sessionScheduleNotificationImpl final : public SessionScheduleNotificationInterface
{
public:
    explicit sessionScheduleNotificationImpl(const csw::base::inbox<ConsumptionReporting>& inbox);

    void startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t index) override;
    void stopSession(std::int32_t serviceId) override;
    void deleteSession(std::int32_t, std::uint32_t) override {}

private:
    std::function<void(ConsumptionReporting::startSessionEvent)> _start;
    std::function<void(std::uint32_t)> _stop;
};

/// The four, made together by `init`.
class listeners
{
public:
    explicit listeners(const csw::base::inbox<ConsumptionReporting>& inbox)
        : _adpMonitor(std::make_shared<CrAdpMonitorImpl>(inbox)),
          _svcMgrListener(std::make_shared<CrSvcMgrListener>(inbox)),
          _httpClientCallback(std::make_shared<CrHttpClientCallbackIntfImpl>(inbox)),
          _sessionScheduleNotification(std::make_shared<sessionScheduleNotificationImpl>(inbox))
    {}

    const csw::base::shared_ptr<CrAdpMonitorImpl> _adpMonitor;
    const csw::base::shared_ptr<CrSvcMgrListener> _svcMgrListener;
    const csw::base::shared_ptr<CrHttpClientCallbackIntfImpl> _httpClientCallback;
    const csw::base::shared_ptr<sessionScheduleNotificationImpl> _sessionScheduleNotification;
};

} // namespace ozu::consumption
