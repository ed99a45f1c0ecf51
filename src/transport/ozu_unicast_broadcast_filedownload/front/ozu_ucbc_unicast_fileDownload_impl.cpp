#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_fileDownload_impl.h"

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/logging/logger.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_factory_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

unicast_download_options
plainOptions(const std::string& uri, const ozu_ucbc_unicast_fileDownload_interface::text_map& headers,
             const ozu_ucbc_unicast_fileDownload_interface::text_map& parameters, bool storeInFile,
             std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
             csw::base::shared_ptr<http_client_callback_interface> callback,
             const std::list<std::int32_t>& networkCapabilities, const std::string& apnName, std::int32_t profileIndex,
             const std::string& apnFeatureName, const std::string& networkConstraint)
{
    unicast_download_options options;
    options.theURI = uri;
    options.theHeaders = headers;
    options.theParameters = parameters;
    options.theStoreDownloadedContentInAFileOption = storeInFile;
    options.theUnicastRequestMessageId = requestMessageId;
    options.theConnectionTimeOutInSeconds = connectionTimeOut;
    options.theDataTimeOutInSeconds = dataTimeOut;
    options.theHttpClientCallback = std::move(callback);
    options.theNetworkCapabilities = networkCapabilities;
    options.theAPNName = apnName;
    options.theProfileIndex = profileIndex;
    options.theAPNFeatureName = apnFeatureName;
    options.theNetworkConstraintForADP = networkConstraint;
    options.thePersistSuccessfulResponseOption = true;
    options.thePersistUnSuccessfulResponseOption = false;
    options.theListOfHTTPResponseCodeForNonRetry = {http_response::ok};
    return options;
}

/// One DEBUG line a field, composed only when DEBUG is on.
void logOptions(const unicast_download_options& options)
{
    constexpr const char* prefix = "get(unicast_download_options) aUnicastDownloadOptions.";
    OZU_DEBUG(logger, prefix, "theURI ", options.theURI);
    OZU_DEBUG(logger, prefix, "theHeaders.size() ", options.theHeaders.size());
    OZU_DEBUG(logger, prefix, "theParameters.size() ", options.theParameters.size());
    OZU_DEBUG(logger, prefix, "theStoreDownloadedContentInAFileOption ",
              options.theStoreDownloadedContentInAFileOption ? 1 : 0);
    OZU_DEBUG(logger, prefix, "theUnicastRequestMessageId ", options.theUnicastRequestMessageId);
    OZU_DEBUG(logger, prefix, "theConnectionTimeOutInSeconds ", options.theConnectionTimeOutInSeconds);
    OZU_DEBUG(logger, prefix, "theDataTimeOutInSeconds ", options.theDataTimeOutInSeconds);
    OZU_DEBUG(logger, prefix, "theAPNFeatureName ", options.theAPNFeatureName);
    OZU_DEBUG(logger, prefix, "theAPNName ", options.theAPNName);
    OZU_DEBUG(logger, prefix, "theProfileIndex ", options.theProfileIndex);
    OZU_DEBUG(logger, prefix, "theNetworkConstraintForADP ", options.theNetworkConstraintForADP);
    OZU_DEBUG(logger, prefix, "theNetworkCapabilities.size() ", options.theNetworkCapabilities.size());
    OZU_DEBUG(logger, prefix, "thePersistSuccessfulResponseOption ",
              options.thePersistSuccessfulResponseOption ? 1 : 0);
    OZU_DEBUG(logger, prefix, "thePersistUnSuccessfulResponseOption ",
              options.thePersistUnSuccessfulResponseOption ? 1 : 0);
    OZU_DEBUG(logger, prefix, "theFreshDownloadOption ", options.theFreshDownloadOption ? 1 : 0);
    OZU_DEBUG(logger, prefix, "theListOfHTTPResponseCodeForNonRetry.size() ",
              options.theListOfHTTPResponseCodeForNonRetry.size());
}

} // namespace

ozu_ucbc_unicast_fileDownload_impl::ozu_ucbc_unicast_fileDownload_impl(
    ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> ioservice,
    csw::base::shared_ptr<ozu_ucbc_unicast_factory_interface> factory)
    : theOZUManagerComponentInterface(manager),
      _ioservice(std::move(ioservice)),
      _unicastFactory(std::move(factory)),
      _inbox(this, _ioservice)
{}

ozu_ucbc_unicast_fileDownload_impl::~ozu_ucbc_unicast_fileDownload_impl()
{
    _inbox.close();
}

bool ozu_ucbc_unicast_fileDownload_impl::get(const std::string& uri, const text_map& headers,
                                             const text_map& parameters, bool storeInFile,
                                             std::int32_t requestMessageId, std::int32_t connectionTimeOut,
                                             std::int32_t dataTimeOut,
                                             csw::base::shared_ptr<http_client_callback_interface> callback,
                                             const std::list<std::int32_t>& networkCapabilities,
                                             const std::string& apnName, std::int32_t profileIndex,
                                             const std::string& apnFeatureName, const std::string& networkConstraint)
{
    OZU_DEBUG(logger, "get() Invoked with URI ", uri, " and message Id ", requestMessageId);
    return post(plainOptions(uri, headers, parameters, storeInFile, requestMessageId, connectionTimeOut, dataTimeOut,
                             std::move(callback), networkCapabilities, apnName, profileIndex, apnFeatureName,
                             networkConstraint),
                false, "myTransportMessageID is zero");
}

bool ozu_ucbc_unicast_fileDownload_impl::get_forceDownload(
    const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
    std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
    csw::base::shared_ptr<http_client_callback_interface> callback, const std::list<std::int32_t>& networkCapabilities,
    const std::string& apnName, std::int32_t profileIndex, const std::string& apnFeatureName,
    const std::string& networkConstraint)
{
    OZU_DEBUG(logger, "get_forceDownload() Invoked with URI ", uri, " and message Id ", requestMessageId);
    return post(plainOptions(uri, headers, parameters, storeInFile, requestMessageId, connectionTimeOut, dataTimeOut,
                             std::move(callback), networkCapabilities, apnName, profileIndex, apnFeatureName,
                             networkConstraint),
                true, "myTransportMessageID is zero");
}

bool ozu_ucbc_unicast_fileDownload_impl::get(const unicast_download_options& options)
{
    OZU_DEBUG(logger, "get(unicast_download_options) Invoked with URI ", options.theURI, " and message Id ",
              options.theUnicastRequestMessageId);
    logOptions(options);
    const bool posted =
        post(options, options.theFreshDownloadOption, "get(unicast_download_options) myTransportMessageID is zero");
    OZU_DEBUG(logger, "get(unicast_download_options) leaving");
    return posted;
}

bool ozu_ucbc_unicast_fileDownload_impl::post(const unicast_download_options& options, bool forced,
                                              const char* zeroIdLine)
{
    const std::uint32_t transportId = getMessageID();
    if (transportId == 0) {
        OZU_ERROR(logger, zeroIdLine);
        return false;
    }
    OZU_DEBUG(logger, "Transport message Id: ", transportId, " and message Id ", options.theUnicastRequestMessageId);
    auto job = std::make_shared<ozu_ucbc_uc_filerequest_job>();
    const std::list<http_status_code> nonRetry(options.theListOfHTTPResponseCodeForNonRetry.begin(),
                                               options.theListOfHTTPResponseCodeForNonRetry.end());
    job->setTheUcRequestData(
        options.theURI, options.theHeaders, options.theParameters, options.theStoreDownloadedContentInAFileOption,
        static_cast<std::uint32_t>(options.theUnicastRequestMessageId),
        static_cast<std::uint32_t>(options.theConnectionTimeOutInSeconds),
        static_cast<std::uint32_t>(options.theDataTimeOutInSeconds), options.theHttpClientCallback,
        options.theNetworkCapabilities, options.theAPNName, options.theProfileIndex, options.theAPNFeatureName,
        options.theNetworkConstraintForADP, options.thePersistSuccessfulResponseOption,
        options.thePersistUnSuccessfulResponseOption, nonRetry, transportId);
    if (forced) {
        OZU_DEBUG(logger, "Invoking the handleForceUnicastRequest method on UCBC IOService");
        _inbox.post(&ozu_ucbc_unicast_fileDownload_impl::handleForceUnicastRequest, std::move(job));
    } else {
        OZU_DEBUG(logger, "Invoking the handleUnicastRequest method on UCBC IOService");
        _inbox.post(&ozu_ucbc_unicast_fileDownload_impl::handleUnicastRequest, std::move(job));
    }
    return true;
}

void ozu_ucbc_unicast_fileDownload_impl::handleUnicastRequest(const job_ptr& job)
{
    const auto manager = getUnicastRequestManager();
    if (!manager) {
        OZU_ERROR(logger, "myUnicastRequestManager is nil");
        return;
    }
    manager->handleUnicastRequest(job);
}

void ozu_ucbc_unicast_fileDownload_impl::handleForceUnicastRequest(const job_ptr& job)
{
    const auto manager = getUnicastRequestManager();
    if (!manager) {
        OZU_ERROR(logger, "myUnicastRequestManager is nil");
        return;
    }
    manager->handleForceUnicastRequest(job);
}

void ozu_ucbc_unicast_fileDownload_impl::clearStoredCacheDataForGivenURI(const std::string& uri)
{
    if (!_ioservice) {
        OZU_ERROR(logger, "clearStoredCacheDataForGivenURI() _ioservice is nil");
        return;
    }
    _inbox.post(&ozu_ucbc_unicast_fileDownload_impl::handleClearStoredCacheDataForGivenURI, uri);
}

void ozu_ucbc_unicast_fileDownload_impl::handleClearStoredCacheDataForGivenURI(const std::string& uri)
{
    const auto manager = getUnicastRequestManager();
    if (!manager) {
        OZU_ERROR(logger, "myUnicastRequestManager is nil");
        return;
    }
    OZU_DEBUG(logger, "handleClearStoredCacheDataForGivenURI clearUCResponseDataForGivenURI() is invoked ", uri);
    manager->clearUCResponseDataForGivenURI(uri);
}

bool ozu_ucbc_unicast_fileDownload_impl::getFileDownloadedTimeForGivenURI(const std::string& uri,
                                                                          std::uint64_t& seconds)
{
    const csw::base::scope_lock guard(_lock);
    const auto manager = getUnicastRequestManager();
    if (!manager) {
        OZU_ERROR(logger, "myUnicastRequestManager is nil");
        return false;
    }
    return manager->getFileDownloadedTimeForGivenURI(uri, seconds);
}

std::uint32_t ozu_ucbc_unicast_fileDownload_impl::getMessageID()
{
    OZU_DEBUG(logger, "getMessageID() Invoked");
    if (!theOZUManagerComponentInterface) {
        OZU_ERROR(logger, "theOZUManagerComponentInterface is nil");
        return 0;
    }
    const auto http = theOZUManagerComponentInterface->getHttpClient();
    return http ? http->getMessageID() : 0;
}

void ozu_ucbc_unicast_fileDownload_impl::updateUCCacheWithGivenFileForGivenURI(const std::string& uri,
                                                                               const std::string& filePath)
{
    OZU_DEBUG(logger, "updateUCCacheWithGivenFileForGivenURI() Invoked");
    {
        const csw::base::scope_lock guard(_lock);
        const auto manager = getUnicastRequestManager();
        if (!manager) {
            OZU_ERROR(logger, "myUnicastRequestManager is nil");
        } else {
            manager->updateUCCacheWithGivenFileForGivenURI(uri, filePath);
        }
    }
    OZU_DEBUG(logger, "updateUCCacheWithGivenFileForGivenURI() Leaving");
}

csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> ozu_ucbc_unicast_fileDownload_impl::getUnicastRequestManager()
{
    if (!_unicastFactory) {
        OZU_ERROR(logger, "myUnicastRequestManager is nil");
        return {};
    }
    return _unicastFactory->getUnicastRequestManager();
}

} // namespace ozu
