#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_fileDownload_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_component_factory.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_fileDownload_impl.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

constexpr const char* no_front = "theUnicastFileDownloadInterface is nil";
constexpr const char* no_broadcast_front = "theBroadcastFileDownloadInterface is nil";

} // namespace

// The lifecycle.

void ozu_ucbc_ozucomponent_impl::init()
{
    OZU_DEBUG(logger, "ucbc component set to COMPONENT_INITIALIZED");
    setStateInitialized(corruptionDetectionEnum::none);
}

void ozu_ucbc_ozucomponent_impl::start(const corruption_set& /*corruptions*/)
{
    OZU_DEBUG(logger, "ucbc component set to COMPONENT_START");
    setStateStarted();
}

void ozu_ucbc_ozucomponent_impl::shutdown()
{
    OZU_DEBUG(logger, "ucbc component set to COMPONENT_SHUT");
    setStateShut();
}

// The facade.

ozu_ucbc_unicast_broadcast_fileDownload::ozu_ucbc_unicast_broadcast_fileDownload(
    ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> ioservice,
    ComponentNotificationCallbackInterface* callback)
    : _ioservice(std::move(ioservice)),
      theOZUManagerComponentInterface(manager),
      theOZUComponent(std::make_unique<ozu_ucbc_ozucomponent_impl>(callback))
{}

ozu_ucbc_unicast_broadcast_fileDownload::~ozu_ucbc_unicast_broadcast_fileDownload()
{
    theUnicastFileDownloadInterface.reset();
    theBroadcastFileDownloadInterface.reset();
    theOZUComponent.reset();
}

void ozu_ucbc_unicast_broadcast_fileDownload::init()
{
    _componentFactory = std::make_shared<ozu_ucbc_component_factory>(_ioservice, theOZUManagerComponentInterface);
    _unicastFactory = _componentFactory;
    _broadcastFactory = _componentFactory;
    theUnicastFileDownloadInterface = std::make_unique<ozu_ucbc_unicast_fileDownload_impl>(
        theOZUManagerComponentInterface, _ioservice, _unicastFactory);
    theBroadcastFileDownloadInterface = std::make_unique<ozu_ucbc_broadcast_fileDownload_impl>(
        theOZUManagerComponentInterface, _ioservice, _broadcastFactory);
    theOZUComponent->init();
}

void ozu_ucbc_unicast_broadcast_fileDownload::start(const corruption_set& corruptions)
{
    theOZUComponent->start(corruptions);
}

void ozu_ucbc_unicast_broadcast_fileDownload::shutdown()
{
    if (_componentFactory) {
        if (const auto agent = _componentFactory->getBCRequestAgent()) {
            agent->deregisterFromFDGateway();
        }
        _componentFactory->releaseAllJobs();
    }
    theOZUComponent->shutdown();
}

void ozu_ucbc_unicast_broadcast_fileDownload::reset()
{
    _componentFactory.reset();
    _unicastFactory.reset();
    _broadcastFactory.reset();
    theOZUComponent->reset();
}

ComponentState ozu_ucbc_unicast_broadcast_fileDownload::getState() const
{
    return theOZUComponent->getState();
}

std::uint32_t ozu_ucbc_unicast_broadcast_fileDownload::getComponentId() const
{
    return theOZUComponent->getComponentId();
}

void ozu_ucbc_unicast_broadcast_fileDownload::setComponentId(std::uint32_t id)
{
    theOZUComponent->setComponentId(id);
}

corruptionDetectionEnum ozu_ucbc_unicast_broadcast_fileDownload::getInitializedValue() const
{
    return theOZUComponent->getInitializedValue();
}

std::uint32_t ozu_ucbc_unicast_broadcast_fileDownload::getFailedReason() const
{
    return theOZUComponent->getFailedReason();
}

void ozu_ucbc_unicast_broadcast_fileDownload::OZUInActiveState()
{
    theOZUComponent->OZUInActiveState();
}

void ozu_ucbc_unicast_broadcast_fileDownload::OZUInIdleState()
{
    theOZUComponent->OZUInIdleState();
}

void ozu_ucbc_unicast_broadcast_fileDownload::getNextScheduledEvent(NextScheduledEvent& /*event*/) {}

// The unicast face.

bool ozu_ucbc_unicast_broadcast_fileDownload::get(
    const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
    std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
    csw::base::shared_ptr<http_client_callback_interface> callback, const std::list<std::int32_t>& networkCapabilities,
    const std::string& apnName, std::int32_t profileIndex, const std::string& apnFeatureName,
    const std::string& networkConstraint)
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return false;
    }
    return theUnicastFileDownloadInterface->get(
        uri, headers, parameters, storeInFile, requestMessageId, connectionTimeOut, dataTimeOut, std::move(callback),
        networkCapabilities, apnName, profileIndex, apnFeatureName, networkConstraint);
}

bool ozu_ucbc_unicast_broadcast_fileDownload::get_forceDownload(
    const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
    std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
    csw::base::shared_ptr<http_client_callback_interface> callback, const std::list<std::int32_t>& networkCapabilities,
    const std::string& apnName, std::int32_t profileIndex, const std::string& apnFeatureName,
    const std::string& networkConstraint)
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return false;
    }
    return theUnicastFileDownloadInterface->get_forceDownload(
        uri, headers, parameters, storeInFile, requestMessageId, connectionTimeOut, dataTimeOut, std::move(callback),
        networkCapabilities, apnName, profileIndex, apnFeatureName, networkConstraint);
}

bool ozu_ucbc_unicast_broadcast_fileDownload::get(const unicast_download_options& options)
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return false;
    }
    return theUnicastFileDownloadInterface->get(options);
}

void ozu_ucbc_unicast_broadcast_fileDownload::clearStoredCacheDataForGivenURI(const std::string& uri)
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return;
    }
    theUnicastFileDownloadInterface->clearStoredCacheDataForGivenURI(uri);
}

bool ozu_ucbc_unicast_broadcast_fileDownload::getFileDownloadedTimeForGivenURI(const std::string& uri,
                                                                               std::uint64_t& seconds)
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return false;
    }
    return theUnicastFileDownloadInterface->getFileDownloadedTimeForGivenURI(uri, seconds);
}

std::uint32_t ozu_ucbc_unicast_broadcast_fileDownload::getMessageID()
{
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
        return 0;
    }
    return theUnicastFileDownloadInterface->getMessageID();
}

void ozu_ucbc_unicast_broadcast_fileDownload::updateUCCacheWithGivenFileForGivenURI(const std::string& uri,
                                                                                    const std::string& filePath)
{
    OZU_DEBUG(logger, "updateUCCacheWithGivenFileForGivenURI() Invoked");
    if (!theUnicastFileDownloadInterface) {
        OZU_ERROR(logger, no_front);
    } else {
        theUnicastFileDownloadInterface->updateUCCacheWithGivenFileForGivenURI(uri, filePath);
    }
    OZU_DEBUG(logger, "updateUCCacheWithGivenFileForGivenURI() Leaving");
}

// The broadcast face.

bool ozu_ucbc_unicast_broadcast_fileDownload::fd_register(const std::string& appInstanceId,
                                                          const std::string& wakeupDestination,
                                                          csw::base::shared_ptr<fd_callback_interface> callback,
                                                          std::uint64_t rttl, std::uint32_t mountType,
                                                          bool monitorOption, bool flagB, const std::string& mountPoint)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return false;
    }
    return theBroadcastFileDownloadInterface->fd_register(appInstanceId, wakeupDestination, std::move(callback), rttl,
                                                          mountType, monitorOption, flagB, mountPoint);
}

void ozu_ucbc_unicast_broadcast_fileDownload::fd_deregister(const std::string& appInstanceId, std::int64_t ttl)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return;
    }
    theBroadcastFileDownloadInterface->fd_deregister(appInstanceId, ttl);
}

void ozu_ucbc_unicast_broadcast_fileDownload::start_fd_service(const std::string& appInstanceId,
                                                               std::uint32_t serviceId, const std::string& path,
                                                               std::int32_t optIn, bool reportProgress,
                                                               std::uint32_t subId, const std::string& opaqueData)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return;
    }
    theBroadcastFileDownloadInterface->start_fd_service(appInstanceId, serviceId, path, optIn, reportProgress, subId,
                                                        opaqueData);
}

void ozu_ucbc_unicast_broadcast_fileDownload::stop_fd_service_no_path(const std::string& appInstanceId,
                                                                      std::uint32_t serviceId, const std::string& path)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return;
    }
    theBroadcastFileDownloadInterface->stop_fd_service_no_path(appInstanceId, serviceId, path);
}

void ozu_ucbc_unicast_broadcast_fileDownload::get_fd_services(const std::string& appInstanceId,
                                                              csw::base::shared_ptr<ServiceListInfo>& services)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return;
    }
    theBroadcastFileDownloadInterface->get_fd_services(appInstanceId, services);
}

void ozu_ucbc_unicast_broadcast_fileDownload::setOptInOptOut(const std::string& appInstanceId, std::int32_t option)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return;
    }
    theBroadcastFileDownloadInterface->setOptInOptOut(appInstanceId, option);
}

bool ozu_ucbc_unicast_broadcast_fileDownload::set_service_class_filter(const std::string& appInstanceId,
                                                                       const std::set<std::string>& classes)
{
    if (!theBroadcastFileDownloadInterface) {
        OZU_ERROR(logger, no_broadcast_front);
        return false;
    }
    return theBroadcastFileDownloadInterface->set_service_class_filter(appInstanceId, classes);
}

} // namespace ozu
