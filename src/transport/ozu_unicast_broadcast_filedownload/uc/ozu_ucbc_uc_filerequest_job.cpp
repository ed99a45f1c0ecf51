#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_filerequest_job.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_uc_request_handler_interface.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

void split(const std::map<std::string, std::string>& map, std::vector<std::string>& names,
           std::vector<std::string>& values)
{
    for (const auto& [name, value] : map) {
        names.push_back(name);
        values.push_back(value);
    }
}

} // namespace

ozu_ucbc_uc_filerequest_job::ozu_ucbc_uc_filerequest_job() : _request(std::make_unique<ozu_ucbc_uc_request_data>()) {}

ozu_ucbc_uc_filerequest_job::~ozu_ucbc_uc_filerequest_job() = default;

bool ozu_ucbc_uc_filerequest_job::getNextRequestHandler(handler_ptr& handler)
{
    if (!hasRequestHandler()) {
        return false;
    }
    handler = takeFirstRequestHandler();
    return true;
}

ozu_ucbc_uc_filerequest_job::handler_ptr ozu_ucbc_uc_filerequest_job::takeFirstRequestHandler()
{
    handler_ptr first = _chain.front();
    _chain.pop_front();
    return first;
}

void ozu_ucbc_uc_filerequest_job::setTheUcRequestData(
    const std::string& uri, const std::vector<std::string>& headerNames, const std::vector<std::string>& headerValues,
    const std::vector<std::string>& paramNames, const std::vector<std::string>& paramValues, bool storeInFile,
    std::uint32_t requesterMessageId, std::uint32_t connectionTimeOut, std::uint32_t dataTimeOut,
    const csw::base::shared_ptr<http_client_callback_interface>& callback,
    const std::list<std::int32_t>& networkCapabilities, const std::string& apnName, std::int32_t profileIndex,
    const std::string& apnFeatureName, const std::string& networkConstraintForADP, bool persistSuccessful,
    bool persistUnsuccessful, const std::list<http_status_code>& nonRetryCodes, std::uint32_t jobMessageId)
{
    _request->setURI(uri);
    _request->setHeaderNames(headerNames);
    _request->setHeaderValues(headerValues);
    _request->setParamNames(paramNames);
    _request->setParamValues(paramValues);
    _request->setStoreDownloadedContentInAFileOption(storeInFile);
    _request->setConnectionTimeOutInSeconds(connectionTimeOut);
    _request->setDataTimeOutInSeconds(dataTimeOut);
    _request->setNetworkCapabilities(networkCapabilities);
    _request->setAPNName(apnName);
    _request->setProfileIndex(profileIndex);
    _request->setAPNFeatureName(apnFeatureName);
    _request->setNetworkConstraintForADP(networkConstraintForADP);
    _request->setPersistSuccessfulResponseOption(persistSuccessful);
    _request->setPersistUnSuccessfulResponseOption(persistUnsuccessful);
    _request->setNonRetryHttpCodes(nonRetryCodes);
    _request->setMessageID(jobMessageId);
    _request->addCallbackToMap(requesterMessageId, callback);
}

void ozu_ucbc_uc_filerequest_job::setTheUcRequestData(
    const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
    std::uint32_t requesterMessageId, std::uint32_t connectionTimeOut, std::uint32_t dataTimeOut,
    const csw::base::shared_ptr<http_client_callback_interface>& callback,
    const std::list<std::int32_t>& networkCapabilities, const std::string& apnName, std::int32_t profileIndex,
    const std::string& apnFeatureName, const std::string& networkConstraintForADP, bool persistSuccessful,
    bool persistUnsuccessful, const std::list<http_status_code>& nonRetryCodes, std::uint32_t jobMessageId)
{
    std::vector<std::string> headerNames, headerValues, paramNames, paramValues;
    split(headers, headerNames, headerValues);
    split(parameters, paramNames, paramValues);
    setTheUcRequestData(uri, headerNames, headerValues, paramNames, paramValues, storeInFile, requesterMessageId,
                        connectionTimeOut, dataTimeOut, callback, networkCapabilities, apnName, profileIndex,
                        apnFeatureName, networkConstraintForADP, persistSuccessful, persistUnsuccessful, nonRetryCodes,
                        jobMessageId);
}

void ozu_ucbc_uc_filerequest_job::addCallbackToMap(
    std::uint32_t messageId, const csw::base::shared_ptr<http_client_callback_interface>& callback)
{
    _request->addCallbackToMap(messageId, callback);
}

void ozu_ucbc_uc_filerequest_job::removeCallbackFromMap(std::uint32_t messageId)
{
    _request->removeCallbackFromMap(messageId);
}

void ozu_ucbc_uc_filerequest_job::setTheUcResponseData(const ozu_ucbc_uc_response_data& response)
{
    _request->setUCResponseData(response);
}

ozu_ucbc_uc_response_data ozu_ucbc_uc_filerequest_job::getTheUcResponseData() const
{
    return _request->getUCResponseData();
}

bool ozu_ucbc_uc_filerequest_job::isSameUCRequest(const ozu_ucbc_uc_filerequest_job& other) const
{
    if (_request->isSameUCRequestData(*other._request)) {
        return true;
    }
    OZU_DEBUG(logger, "The UCRequest objects are different");
    return false;
}

std::string ozu_ucbc_uc_filerequest_job::getTheURI() const
{
    return _request->getURI();
}

std::uint32_t ozu_ucbc_uc_filerequest_job::getMessageID() const
{
    return _request->getMessageID();
}

void ozu_ucbc_uc_filerequest_job::getTheUcRequestData(ozu_ucbc_uc_request_data& out)
{
    out.setAPNName(_request->getAPNName());
    out.setProfileIndex(_request->getProfileIndex());
    out.setNetworkCapabilities(_request->getNetworkCapabilities());
    out.setAPNFeatureName(_request->getAPNFeatureName());
    out.setConnectionTimeOutInSeconds(_request->getConnectionTimeOutInSeconds());
    out.setDataTimeOutInSeconds(_request->getDataTimeOutInSeconds());
    out.setHeaderNames(_request->getHeaderNames());
    out.setHeaderValues(_request->getHeaderValues());
    out.setStoreDownloadedContentInAFileOption(_request->getStoreDownloadedContentInAFileOption());
    out.setMessageID(_request->getMessageID());
    out.setNetworkConstraintForADP(_request->getNetworkConstraintForADP());
    out.setParamNames(_request->getParamNames());
    out.setParamValues(_request->getParamValues());
    out.setUCResponseData(_request->getUCResponseData());
    out.setURI(_request->getURI());
    ucbc_callback_map callbacks;
    _request->getCallbackMap(callbacks);
    out.setCallbackMap(callbacks);
    out.setPersistSuccessfulResponseOption(_request->getPersistSuccessfulResponseOption());
    out.setPersistUnSuccessfulResponseOption(_request->getPersistUnSuccessfulResponseOption());
    out.setNonRetryHttpCodes(_request->getNonRetryHttpCodes());
}

void ozu_ucbc_uc_filerequest_job::increaseRetryAttempt()
{
    const std::uint32_t attempt = _request->getRetryAttempt() + 1;
    _request->setRetryAttempt(attempt);
    OZU_DEBUG(logger, "increaseRetryAttempt() retry attempt is ", attempt);
}

std::uint32_t ozu_ucbc_uc_filerequest_job::getRetryAttempt() const
{
    return _request->getRetryAttempt();
}

void ozu_ucbc_uc_filerequest_job::getCallbackMap(ucbc_callback_map& out)
{
    _request->getCallbackMap(out);
}

} // namespace ozu
