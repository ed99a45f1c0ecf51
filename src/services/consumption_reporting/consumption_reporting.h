#pragma once

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_manager_types.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/component/ozu_component.h"
#include "services/consumption_reporting/consumption_record.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace ozu {

class FileSessionSchedulerInterface;
class OzuParamsManagerInterface;
class ServiceManagerInterface;
class http_client_manager_interface;
class ozu_manager_component_interface;
class sd_serviceDescription_database_interface;
struct http_response;

namespace consumption {
class CrAdpMonitorImpl;
class CrSvcMgrListener;
class CrHttpClientCallbackIntfImpl;
class sessionScheduleNotificationImpl;
class listeners;
} // namespace consumption

/// The outcome of one post, as the HTTP client's callback hands it over.
struct httpPostResponseEvent
{
    std::uint32_t statusCode = 0;
    std::string entityData;
    std::uint32_t msgId = 0;
    std::vector<std::string> headerNames;
    std::vector<std::string> headerValues;
};

/// A report's file is this, its service, "_", its message id and ".xml", in `persisted::consumption_report_folder`.
inline constexpr char consumption_report_prefix[] = "ConsumptionReport_";

/// Sends the consumption reports of the MooD services in which the device takes part, as sampling decides.
///
/// Every notice (service discovery, service manager, session schedule, file delivery managers, HTTP answers, the
/// report timers) is posted to the component's loop, where all its state lives without locks. Each service has one
/// post out at a time; its later reports queue behind it. Reports live only in memory and in their file under
/// "consumption_report/" while their post is out; `start` deletes the files that an earlier run left there.
/// Registrations are withdrawn at `shutdown`.
class ConsumptionReporting final : public OZUComponent, public FDMNotificationInterface
{
public:
    ConsumptionReporting(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                         ComponentNotificationCallbackInterface* callback);
    ~ConsumptionReporting() override;

    void init() override;
    void start(const corruption_set& corruptions) override;
    /// After the loop has stopped: withdraws the registrations and forgets every report.
    void shutdown() override;
    void reset() override;

    // Of the file delivery managers, only the stop counts: it sends the service's stop report, unless the service
    // manager counts any requester of the service when the stop is taken up on the component's loop (the stopping
    // manager withdrew its request before it stopped).
    void startSession(std::uint32_t, std::uint32_t) override {}
    void stopSession(std::uint32_t serviceId, bool optIn, std::uint32_t requester) override;
    void fileReceivedEvent(std::uint32_t, const std::string&, bool, bool, bool, const std::string&,
                           std::uint32_t) override
    {}

private:
    friend class consumption::CrAdpMonitorImpl;
    friend class consumption::CrSvcMgrListener;
    friend class consumption::CrHttpClientCallbackIntfImpl;
    friend class consumption::sessionScheduleNotificationImpl;
    struct RequestData
    {
        std::uint32_t serviceHandle = 0;
        std::string filePath;
        /// The listed server that the post went to, or whose redirect it followed: its answer speaks for that server
        /// alone, which an announcement may have dropped since.
        std::string server;
    };
    struct startSessionEvent
    {
        std::uint32_t serviceHandle;
        bool noFileSchedule;
        std::uint32_t sessionIndex;
    };
    struct activationFailureEvent
    {
        std::uint32_t serviceHandle;
        std::uint32_t code;
    };
    struct svcAvailabilityChangeEvent
    {
        std::uint32_t serviceHandle;
        ServiceAvailabilityState state;
    };
    void clearInternalData();
    using crMgmtDataQueue = std::deque<ConsumptionReportManagement>;

    // Sessions and participation (consumption_reporting_sessions.cpp).
    void handleStartSession(startSessionEvent event);
    void takeDecision(std::uint32_t h);
    void takeDecisionIfMooDService(std::uint32_t h);
    std::uint64_t scheduleReportTimer(std::uint32_t h, std::uint64_t seconds);
    void unscheduleReportTimer(std::uint64_t id);
    void handleAdpUpdate(const sd_notice& notice);
    /// `named` are the services the update changed, or null when it may have changed any: only their records are
    /// looked at.
    void processAdpUpdate(const std::shared_ptr<const sd_notice::service_set>& named = {});
    /// Calls `visit(h, record)` for the record of each named service, or of every service when `named` is null.
    template <typename Visit>
    void forEachRecord(const sd_notice::service_set* named, Visit visit);
    void stopReportsWithoutAdp(const sd_notice::service_set* named);
    void stopConsumptionReporting(std::uint32_t h);
    void handleStopSession(std::uint32_t h);
    void handleStopSessionFromFdm(std::uint32_t h, std::uint32_t requester);
    /// Of the `named` services alone, or of every MooD service when it is null.
    void registerFileAndSessionSchedulers(const sd_notice::service_set* named = nullptr);
    void registerForSessionsOf(std::uint32_t h);
    /// The service's id, looked up alone in the service database; empty for one that it does not hold.
    std::string getServiceIdText(std::uint32_t h) const;

    // Records (consumption_reporting_records.cpp).
    bool getConsumptionRecord(std::uint32_t h, ConsumptionReportManagement& record) const;
    void updateConsumptionRecord(std::uint32_t h, const ConsumptionReportManagement& record);
    bool isFirstReportSentForService(std::uint32_t h) const;
    bool decisionForService(std::uint32_t h) const;
    void removeDecision(std::uint32_t h);
    /// Null when the service's procedure has no consumption report; a null entry counts as such a procedure.
    const ConsumptionReport* reportParams(std::uint32_t h) const;
    bool hasConsumptionReportParams(std::uint32_t h) const;
    void setClientId(std::uint32_t h, ConsumptionReportManagement& record) const;
    bool setStopType(std::uint32_t h, ConsumptionReportManagement& record, bool clearIntersection = false) const;
    bool setSaiChangeType(std::uint32_t h, ConsumptionReportManagement& record, const SaiList& intersection,
                          const SaiGroups& groups, const SaiList& camped) const;
    bool updateTypeForAvailability(ConsumptionReportManagement& record, std::uint32_t state) const;
    void reselectUrisAfterAdpUpdate(const sd_notice::service_set* named);
    /// Gives the reports that the service's queue holds the record's servers, kept once for them all.
    void updateUriInfoInQueue(std::uint32_t h, const ConsumptionReportManagement& record);
    /// The report as it goes out: with the servers that its queue was given after it was queued, if any.
    ConsumptionReportManagement routed(std::uint32_t h, const ConsumptionReportManagement& report) const;
    /// Forgets the service's queue, and the servers that it was given.
    void eraseQueue(std::uint32_t h);
    std::uint64_t now() const;

    // Service manager events and report timers (consumption_reporting_events.cpp).
    void handleActivationConfirmation(std::uint32_t h);
    void handleActivationFailure(activationFailureEvent event);
    void handleActivationStatus(std::uint32_t h);
    void startReportingForFirstTime(std::uint32_t h, const ConsumptionReport& params);
    bool prepareNextReport(std::uint32_t h, ConsumptionReportManagement& record);
    std::uint32_t getServiceAvailabilityState(std::uint32_t h) const;
    void processReportTimer(std::uint64_t id);
    void handleBroadcastCoverageNotification(bc_coverage_state_enum state);
    void handleSaiChangeNotification(const SaiListsData& areas);
    void handleServiceAvailabilityChange(svcAvailabilityChangeEvent event);

    // Upload and answers (consumption_reporting_upload.cpp, consumption_reporting_responses.cpp).
    void checkAndUploadConsumptionReport(std::uint32_t h, ConsumptionReportManagement report);
    void uploadConsumptionReport(std::uint32_t h, const ConsumptionReportManagement& report);
    void handlePostResponse(const httpPostResponseEvent& event);
    void handlePostResponseNotInitiated(const httpPostResponseEvent& event);
    /// The service of an answer that acts on its queue, after its file has gone; none for a late answer.
    bool takeRequest(const httpPostResponseEvent& event, RequestData& request);
    void handlePostSuccess(const RequestData& request);
    /// Follows the redirect of a server still listed; the report of a server that the announcement dropped goes again
    /// to the record's choice instead.
    void handleRedirectResponse(const std::string& body, const RequestData& request, ConsumptionReportManagement r,
                                const httpPostResponseEvent& event);
    /// Crosses the post's server off the record's list, if the list still holds it, and sends the report to another.
    void handleErrorResponse(const RequestData& request, ConsumptionReportManagement r);
    void processNextQueuedReport(std::uint32_t h);
    /// Stores the record, gives the queued reports its URIs and posts the front one again.
    void resendFrontReport(std::uint32_t h, const ConsumptionReportManagement& r);

    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    const csw::logging::logger_iface* const _logger;
    ozu_manager_component_interface* const _ozuMgr;
    OzuParamsManagerInterface* _paramsManager = nullptr;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    csw::base::shared_ptr<ServiceManagerInterface> _serviceManager;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _fileSessionScheduler;
    csw::base::shared_ptr<http_client_manager_interface> _http_client_service;
    csw::base::shared_ptr<consumption::listeners> _listeners;
    std::uint32_t _svcMgrListenerHandle = 0;
    std::uint32_t _sdMonitorHandle = 0;
    std::string _clientId;

    std::map<std::uint32_t, ConsumptionReportManagement> consumptionMap;
    std::map<std::uint32_t, bool> decisionMap;
    std::map<std::int32_t, csw::base::shared_ptr<sd_adp>> serviceAdpMap;
    std::map<std::uint32_t, std::uint32_t> sessionHandleMap;
    std::map<std::uint32_t, RequestData> requestDataMap;
    std::map<std::uint32_t, crMgmtDataQueue> CrPostQueueMap;
    /// The servers that a service's queue was given last, for the reports queued before that: each report would
    /// otherwise be given them one by one, at every error and redirect.
    struct queue_route
    {
        std::uint64_t before = 0; ///< taken by the reports whose `queuedAs` is below this
        std::list<std::string> serviceUriList;
        std::string selectedUri;
        std::string redirectedUri;
    };
    std::map<std::uint32_t, queue_route> _queueRoutes;
    std::uint64_t _queuedReports = 0; ///< counts every report queued, for `queuedAs`
    /// By service: the message id of the post of its front report, while one is out.
    std::map<std::uint32_t, std::uint32_t> frontMessageId;
    /// Redirects followed in a row by the front report of each service.
    std::map<std::uint32_t, unsigned> redirectCount;

    /// A pending report timer, with the service whose record it was started for, so that its expiry finds that record
    /// at once.
    struct report_timer
    {
        csw::base::loop_timer timer;
        std::uint32_t service = 0;
    };
    std::map<std::uint64_t, report_timer> _reportTimers; ///< by timer id
    std::uint64_t _lastTimerId = 0;
    csw::base::inbox<ConsumptionReporting> _inbox; ///< last, so that it closes first
};

template <typename Visit>
void ConsumptionReporting::forEachRecord(const sd_notice::service_set* named, Visit visit)
{
    if (!named) {
        for (auto& [h, record] : consumptionMap)
            visit(h, record);
        return;
    }
    for (const std::int32_t handle : *named) {
        const auto found = consumptionMap.find(static_cast<std::uint32_t>(handle));
        if (found != consumptionMap.end())
            visit(found->first, found->second);
    }
}

} // namespace ozu
