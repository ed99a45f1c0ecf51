#pragma once

#include "control/platform_services/interface/http_messages.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace ozu {

class http_client_callback_interface;

/// Every option of one unicast download. The caller fills and owns it; the download component copies what it needs
/// before the request returns.
struct unicast_download_options
{
    std::string theURI;
    std::map<std::string, std::string> theHeaders;
    std::map<std::string, std::string> theParameters;
    bool theStoreDownloadedContentInAFileOption = true;
    std::int32_t theUnicastRequestMessageId = 0;
    std::int32_t theConnectionTimeOutInSeconds = 0;
    std::int32_t theDataTimeOutInSeconds = 0;
    std::list<std::int32_t> theNetworkCapabilities;
    std::string theAPNFeatureName;
    std::string theAPNName;
    std::int32_t theProfileIndex = 0;
    std::string theNetworkConstraintForADP;
    bool thePersistUnSuccessfulResponseOption = false;
    bool thePersistSuccessfulResponseOption = true;
    /// Never answered from the response cache.
    bool theFreshDownloadOption = false;
    /// Statuses after which a request is not sent again; an empty list retries every status.
    std::vector<std::uint32_t> theListOfHTTPResponseCodeForNonRetry{http_response::ok};
    csw::base::shared_ptr<http_client_callback_interface> theHttpClientCallback;
};

/// How components fetch a file by unicast HTTP. Any thread may call. A request that returns true is answered later,
/// once, through its callback under the caller's own message id, on the download component's loop, unless the
/// component stops first, which drops it unanswered; one that returns false is never answered. A request for a URI
/// that is being fetched joins that fetch, and is answered with it.
class ozu_ucbc_unicast_fileDownload_interface
{
public:
    using text_map = std::map<std::string, std::string>;

    virtual ~ozu_ucbc_unicast_fileDownload_interface() = default;

    /// May be answered from the response cache. Keeps a 200 answer, retries every other status.
    virtual bool get(const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
                     std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
                     csw::base::shared_ptr<http_client_callback_interface> callback,
                     const std::list<std::int32_t>& networkCapabilities, const std::string& apnName,
                     std::int32_t profileIndex, const std::string& apnFeatureName,
                     const std::string& networkConstraint) = 0;
    /// The same, always fetched from the network.
    virtual bool get_forceDownload(const std::string& uri, const text_map& headers, const text_map& parameters,
                                   bool storeInFile, std::int32_t requestMessageId, std::int32_t connectionTimeOut,
                                   std::int32_t dataTimeOut,
                                   csw::base::shared_ptr<http_client_callback_interface> callback,
                                   const std::list<std::int32_t>& networkCapabilities, const std::string& apnName,
                                   std::int32_t profileIndex, const std::string& apnFeatureName,
                                   const std::string& networkConstraint) = 0;
    virtual bool get(const unicast_download_options& options) = 0;
    /// Drops the cached answer of `uri` later, on the download loop, unless that URI is being fetched then.
    virtual void clearStoredCacheDataForGivenURI(const std::string& uri) = 0;
    /// False, leaving `seconds` as it was, when nothing is cached for `uri`.
    virtual bool getFileDownloadedTimeForGivenURI(const std::string& uri, std::uint64_t& seconds) = 0;
    /// A fresh transport message id; 0 when none can be drawn.
    virtual std::uint32_t getMessageID() = 0;
    /// Makes a cached answer of `uri` a 200 with the content of `filePath`. Creates no entry.
    virtual void updateUCCacheWithGivenFileForGivenURI(const std::string& uri, const std::string& filePath) = 0;
};

} // namespace ozu
