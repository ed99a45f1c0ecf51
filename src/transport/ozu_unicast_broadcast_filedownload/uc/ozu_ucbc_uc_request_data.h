/*
 * Carries one download's options in and its answer out. The options are set before the job runs,
 * the chain's agents read them, and the answer is stored back beside them. Values go in and out by
 * copy, so changing a returned list or answer does nothing to the request until it is set again.
 * Requesters can join later, when a second request for the same URI meets the running one, which
 * is why their map has a lock of its own.
 */
#pragma once

#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/shared_ptr.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"

#include <list>
#include <map>

namespace ozu {

class http_client_callback_interface;

using http_status_code = std::uint32_t;
using ucbc_callback_map = std::map<std::uint32_t, csw::base::shared_ptr<http_client_callback_interface>>;

/// The request of one unicast download: its options, the requesters waiting for it, its answer and the attempts made.
/// Only the callback map is guarded; every other field is written before the job is posted and then on the download
/// loop alone.
class ozu_ucbc_uc_request_data
{
public:
    virtual ~ozu_ucbc_uc_request_data() = default;

    virtual std::string getNetworkConstraintForADP() const { return _networkConstraintForADP; }
    virtual void setNetworkConstraintForADP(const std::string& value) { _networkConstraintForADP = value; }
    virtual void setNetworkCapabilities(const std::list<std::int32_t>& value) { _networkCapabilities = value; }
    virtual std::list<std::int32_t> getNetworkCapabilities() const { return _networkCapabilities; }
    virtual std::string getAPNFeatureName() const { return _apnFeatureName; }
    virtual void setAPNFeatureName(const std::string& value) { _apnFeatureName = value; }
    virtual std::string getAPNName() const { return _apnName; }
    virtual void setAPNName(const std::string& value) { _apnName = value; }
    virtual std::int32_t getProfileIndex() const { return _profileIndex; }
    virtual void setProfileIndex(std::int32_t value) { _profileIndex = value; }
    virtual std::uint32_t getConnectionTimeOutInSeconds() const { return _connectionTimeOut; }
    virtual void setConnectionTimeOutInSeconds(std::uint32_t value) { _connectionTimeOut = value; }
    virtual std::uint32_t getDataTimeOutInSeconds() const { return _dataTimeOut; }
    virtual void setDataTimeOutInSeconds(std::uint32_t value) { _dataTimeOut = value; }
    // Names and values are kept in separate vectors, and neither setter looks at the length of the
    // other; whoever sets them keeps the two in step.
    virtual std::vector<std::string> getHeaderNames() const { return _headerNames; }
    virtual void setHeaderNames(const std::vector<std::string>& value) { _headerNames = value; }
    virtual std::vector<std::string> getHeaderValues() const { return _headerValues; }
    virtual void setHeaderValues(const std::vector<std::string>& value) { _headerValues = value; }
    virtual bool getStoreDownloadedContentInAFileOption() const { return _storeInFile; }
    virtual void setStoreDownloadedContentInAFileOption(bool value) { _storeInFile = value; }
    virtual std::uint32_t getMessageID() const { return _messageId; }
    virtual void setMessageID(std::uint32_t value) { _messageId = value; }
    virtual std::vector<std::string> getParamNames() const { return _paramNames; }
    virtual void setParamNames(const std::vector<std::string>& value) { _paramNames = value; }
    virtual std::vector<std::string> getParamValues() const { return _paramValues; }
    virtual void setParamValues(const std::vector<std::string>& value) { _paramValues = value; }
    // Returns a copy: to change one field of the answer, take it, change it and pass it to
    // setUCResponseData.
    virtual ozu_ucbc_uc_response_data getUCResponseData() const { return _response; }
    virtual void setUCResponseData(const ozu_ucbc_uc_response_data& value) { _response = value; }
    virtual std::string getURI() const { return _uri; }
    virtual void setURI(const std::string& value) { _uri = value; }
    virtual void setRetryAttempt(std::uint32_t value) { _retryAttempt = value; }
    // Nothing in this class counts attempts; the number is what setRetryAttempt last stored.
    virtual std::uint32_t getRetryAttempt() const { return _retryAttempt; }

    /// Clears `out`, then copies every requester into it in ascending message id.
    virtual void getCallbackMap(ucbc_callback_map& out);
    // Replaces the whole map, so requesters that joined before are dropped without being called.
    // Use addCallbackToMap to keep them.
    virtual void setCallbackMap(const ucbc_callback_map& callbacks);
    /// One callback a message id: a second add under the same id replaces the first.
    virtual void addCallbackToMap(std::uint32_t messageId,
                                  const csw::base::shared_ptr<http_client_callback_interface>& callback);
    /// The callback is released outside the lock.
    virtual void removeCallbackFromMap(std::uint32_t messageId);

    virtual bool getPersistUnSuccessfulResponseOption() const { return _persistUnsuccessful; }
    virtual void setPersistUnSuccessfulResponseOption(bool value) { _persistUnsuccessful = value; }
    virtual bool getPersistSuccessfulResponseOption() const { return _persistSuccessful; }
    virtual void setPersistSuccessfulResponseOption(bool value) { _persistSuccessful = value; }
    virtual std::list<http_status_code> getNonRetryHttpCodes() const { return _nonRetryCodes; }
    virtual void setNonRetryHttpCodes(const std::list<http_status_code>& value) { _nonRetryCodes = value; }

    /// The same request exactly when the URIs are equal byte for byte; nothing else takes part.
    virtual bool isSameUCRequestData(const ozu_ucbc_uc_request_data& other) const;

private:
    std::string _uri;
    std::vector<std::string> _headerNames;
    std::vector<std::string> _headerValues;
    std::vector<std::string> _paramNames;
    std::vector<std::string> _paramValues;
    // On unless switched off, unlike the two persist options below.
    bool _storeInFile = true;
    // Stays 0 until set; the manager's job table takes no job whose message id is 0.
    std::uint32_t _messageId = 0;
    std::uint32_t _connectionTimeOut = 0;
    std::uint32_t _dataTimeOut = 0;
    std::list<std::int32_t> _networkCapabilities;
    std::string _apnFeatureName;
    std::string _networkConstraintForADP;
    std::string _apnName;
    std::int32_t _profileIndex = -1;
    // With both persist options left off, the storage agent caches neither a 200 nor any other
    // status.
    bool _persistUnsuccessful = false;
    bool _persistSuccessful = false;
    // Holds the 200 status from the start. setNonRetryHttpCodes replaces the list and does not add
    // to it, so a caller that still wants 200 in it must pass it too.
    std::list<http_status_code> _nonRetryCodes{http_response::ok};
    ucbc_callback_map _callbacks;
    // Not mutable, so the methods that lock it, getCallbackMap among them, cannot be const.
    csw::base::mutex _callbacksMutex;
    // A fresh record has status 404 and no entity data, so a request without an answer yet reads
    // as not found.
    ozu_ucbc_uc_response_data _response;
    std::uint32_t _retryAttempt = 0;
};

} // namespace ozu
