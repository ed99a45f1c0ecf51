#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_request_agent.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_fdclientcallback_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

// The one application that the gateway sees of the component.
constexpr char app_id[] = "unicast_broadcast_client";
constexpr char wakeup_id[] = "wakeup_unicast_broadcast_client";
constexpr const char* no_job = "aBroadcastRequestJobSharedPointer is nill";

// What the gateway is given along with the registration and each start. Their meaning is the gateway's.
constexpr std::uint64_t registration_ttl = 0;
constexpr std::uint32_t registration_mount_type = 0;
constexpr std::uint32_t start_subscription = 1;
constexpr std::int32_t start_options = 0;

/// Whether the job is there and in the state; logs under `operation` why not.
bool is_in_state(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job, std::uint32_t state,
                 const char* operation, const char* state_name)
{
    if (!job) {
        OZU_ERROR(logger, operation, " - aBroadcastRequestJobSharedPointer is nil");
        return false;
    }
    if (job->getFileRequestJobState() == state)
        return true;
    OZU_DEBUG(logger, operation, " - State is not ", state_name);
    return false;
}

} // namespace

ozu_ucbc_bc_request_agent::ozu_ucbc_bc_request_agent(
    const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& manager)
    : theBroadcastRequestManagerSharedPointer(manager)
{
    if (!manager) {
        OZU_ERROR(logger, "theBroadcastRequestManagerSharedPointer is nill");
        return;
    }
    theFileDeliveryGatewayInterface = manager->getFileDeliveryGatewayInterface();
    _fdCallback = std::make_shared<ozu_ucbc_bc_fdclientcallback_impl>(manager, manager->getIOService());
    ozu_ucbc_bc_request_agent::registerToFDGateway();
}

ozu_ucbc_bc_request_agent::~ozu_ucbc_bc_request_agent()
{
    _fdCallback.reset();
    theFileDeliveryGatewayInterface.reset();
    theBroadcastRequestManagerSharedPointer.reset();
}

bool ozu_ucbc_bc_request_agent::hasGateway() const
{
    if (!theFileDeliveryGatewayInterface) {
        OZU_ERROR(logger, "theFileDeliveryGatewayInterface is nill");
        return false;
    }
    return true;
}

// The jobs.

void ozu_ucbc_bc_request_agent::processRequest(csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job> job)
{
    OZU_DEBUG(logger, "processRequest() Invoked");
    if (!job) {
        OZU_ERROR(logger, "processRequest() - aBroadcastRequestJobSharedPointer is nil");
        return;
    }
    if (!checkIfRequestStateisBCInitial(job)) {
        OZU_DEBUG(logger, "processRequest() - State is not BCInitial - Hence no processing done");
        return;
    }
    OZU_DEBUG(logger, "processRequest() State is BCInitial");
    initiateBroadcastRequest(job);
    setFileRequestJobStateToBCFileDownloading(job);
}

bool ozu_ucbc_bc_request_agent::checkIfRequestStateisBCInitial(
    const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job)
{
    return is_in_state(job, ozu_ucbc_bc_filerequest_job::BCInitial, "checkIfRequestStateisBCInitial()", "BCInitial");
}

bool ozu_ucbc_bc_request_agent::checkIfRequestStateisBCFileDownloadComplete(
    const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job)
{
    return is_in_state(job, ozu_ucbc_bc_filerequest_job::BCFILEDOWNLOADINGCOMPLETE,
                       "checkIfRequestStateisBCFileDownloadComplete()", "BCFILEDOWNLOADINGCOMPLETE");
}

void ozu_ucbc_bc_request_agent::handOverTheJobToNextHandler(
    const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job)
{
    if (!job) {
        OZU_ERROR(logger, no_job);
        return;
    }
    csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> next;
    if (job->getNextRequestHandler(next) && next) {
        next->processRequest(job);
    }
}

void ozu_ucbc_bc_request_agent::initiateBroadcastRequest(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job)
{
    OZU_DEBUG(logger, "initiateBroadcastRequest() Invoked");
    if (!hasGateway() || !job) {
        return;
    }
    const auto data = job->getTheBcRequestData();
    if (!data) {
        return;
    }
    OZU_DEBUG(logger, "initiateBroadcastRequest() startFileDeliveryGatewayService method called");
    start_service(data->getServiceID(), data->getBroadCastURI(), data->getReportingFileDownloadProgressEnableFlag());
}

void ozu_ucbc_bc_request_agent::setFileRequestJobStateToBCFileDownloading(
    const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job)
{
    OZU_DEBUG(logger, "setFileRequestJobStateToBCFileDownloading() Invoked");
    if (!job) {
        OZU_ERROR(logger, "setFileRequestJobStateToBCFileDownloading() - aBroadcastRequestJobSharedPointer is nil");
        return;
    }
    job->setFileRequestJobState(ozu_ucbc_bc_filerequest_job::BCFILEDOWNLOADING);
}

// The gateway.

void ozu_ucbc_bc_request_agent::registerToFDGateway()
{
    OZU_DEBUG(logger, "registerToFDGateway() Invoked");
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "fd_register() Invoked");
    theFileDeliveryGatewayInterface->fd_register(app_id, wakeup_id, _fdCallback, registration_ttl,
                                                 registration_mount_type, true, true, "");
}

void ozu_ucbc_bc_request_agent::deregisterFromFDGateway()
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "fd_deregister() Invoked");
    theFileDeliveryGatewayInterface->fd_deregister(app_id, 0);
}

bool ozu_ucbc_bc_request_agent::set_service_class_filter(const std::set<std::string>& classes)
{
    if (!hasGateway()) {
        return false;
    }
    OZU_DEBUG(logger, "set_service_class_filter() Invoked ");
    for (const auto& name : classes) {
        OZU_DEBUG(logger, "set_service_class_filter() Invoked with service class ", name);
    }
    return theFileDeliveryGatewayInterface->set_service_class_filter(app_id, classes);
}

void ozu_ucbc_bc_request_agent::setOptInOptOut(const std::int32_t& optIn)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "setOptInOptOut() Invoked with optIn ", optIn);
    theFileDeliveryGatewayInterface->setOptInOptOut(app_id, optIn);
}

void ozu_ucbc_bc_request_agent::get_fd_services(const std::string& /*app*/,
                                                csw::base::shared_ptr<ServiceListInfo>& services)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "get_fd_services() Invoked ");
    theFileDeliveryGatewayInterface->get_fd_services(app_id, services);
}

void ozu_ucbc_bc_request_agent::stop_service(const std::uint32_t& serviceId, const std::string& uri)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "stop_service() Invoked for service id ", serviceId, " URI ", uri);
    theFileDeliveryGatewayInterface->stop_fd_service_no_path(app_id, serviceId, uri);
}

void ozu_ucbc_bc_request_agent::stopFileDeliveryGatewayService(const std::uint32_t& serviceId, const std::string& uri)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "stop_service() Invoked for serviceID ", serviceId, " aURI ", uri);
    theFileDeliveryGatewayInterface->stop_fd_service_no_path(app_id, serviceId, uri);
}

void ozu_ucbc_bc_request_agent::get_captured_file_list(std::vector<captured_file_entry>& files)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "get_captured_file_list() Invoked");
    theFileDeliveryGatewayInterface->get_captured_file_list(app_id, files);
}

void ozu_ucbc_bc_request_agent::get_captured_files_on_path(std::uint32_t serviceId, const std::string& uri,
                                                           std::vector<captured_file_entry>& files)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "get_captured_files_on_path() Invoked for serviceID ", serviceId, " aURI ", uri);
    theFileDeliveryGatewayInterface->get_captured_files_on_path(app_id, serviceId, uri, files);
}

void ozu_ucbc_bc_request_agent::return_captured_files(std::uint32_t serviceId,
                                                      const std::vector<captured_file_entry>& files)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "return_captured_files() Invoked for serviceID ", serviceId, " files ", files.size());
    theFileDeliveryGatewayInterface->return_captured_files(app_id, serviceId, files);
}

void ozu_ucbc_bc_request_agent::start_service(const std::uint32_t& serviceId, const std::string& uri,
                                              const bool& reportProgress)
{
    if (!hasGateway()) {
        return;
    }
    OZU_DEBUG(logger, "start_service() Invoked for serviceID ", serviceId, " aURI ", uri);
    theFileDeliveryGatewayInterface->start_fd_service(app_id, serviceId, uri, start_options, reportProgress,
                                                      start_subscription, "");
}

} // namespace ozu
