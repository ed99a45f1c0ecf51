// Files served over the local HTTP server: their URLs and their records in the file store.

#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/encoding_utils.h"
#include "foundation/common/utils/uri_utils.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"

namespace ozu {

namespace {

constexpr std::size_t hash_length = 5;

} // namespace

std::string fd_gateway::create_httpurl(const std::string& fileUri, std::uint32_t serviceId, std::uint32_t port,
                                       std::string& mapping, const std::string& appInstanceId,
                                       const std::string& location)
{
    OZU_DEBUG(_logger, "create_httpurl Invoked   fileURI ", fileUri, " serviceID ", serviceId, " portnum ", port,
              " aAPPInstanceID ", appInstanceId, " aFileLocation ", location);
    if (fileUri.empty()) {
        OZU_ERROR(_logger, "FD: Error FILE URI is NULL !!! ");
        return {};
    }
    std::string uri = fileUri;
    ozu_utils::stripHttpScheme(fileUri, uri);
    mapping += appInstanceId + "/" + std::to_string(serviceId);
    std::string hash;
    if (generate_unique_hashString_forGivenFile(location, hash))
        mapping += "/" + hash;
    else
        OZU_ERROR(_logger, "create_httpurl() The method generate_unique_hashString_forGivenFile returned false ");
    mapping += uri; // no "/" between the hash and the host: served URLs already have this form
    auto url = "http://" + get_FDOverHTTP_HostServerName(appInstanceId) + ":" + std::to_string(port) + "/" + mapping;
    OZU_DEBUG(_logger, "create_httpurl: HTTP URL:  ", url);
    OZU_DEBUG(_logger, "create_httpurl: httpuri_mapping:  ", mapping);
    return url;
}

bool fd_gateway::generate_unique_hashString_forGivenFile(const std::string& location, std::string& hash) const
{
    OZU_DEBUG(_logger, "generate_unique_hashString_forGivenFile invoked for File ", location);
    std::uint64_t bytes = 0;
    if (csw::base::file::size(location, &bytes) != 0) {
        OZU_ERROR(_logger, "generate_unique_hashString_forGivenFile: File is not present ", location);
        return false;
    }
    const auto digest = ozu_utils::md5Hex(location); // of the location's text, so that a URL stays put
    if (digest.size() >= hash_length)
        hash = digest.substr(digest.size() - hash_length);
    OZU_DEBUG(_logger, "generate_unique_hashString_forGivenFile leaving with value  ", hash);
    return true;
}

std::string fd_gateway::get_FDOverHTTP_HostServerName(const std::string& appInstanceId)
{
    OZU_DEBUG(_logger, "get_FDOverHTTP_HostServerName Invoked");
    std::string host;
    if (_theParamsMgr) {
        host = _theParamsMgr->getFDServerHostname();
        OZU_DEBUG(_logger, "FD Http Server Host address obtained from provisioned configuration: ", host);
    } else {
        OZU_ERROR(_logger, "get_FDOverHTTP_HostServerName() _theParamsMgr is Nil");
    }
    if (host.empty() && _mgr) {
        if (const auto server = socket_server()) {
            host = server->getLocalAddressForConnection(appInstanceId);
            OZU_DEBUG(_logger, "FD Http Server Host address composed from connection endpoint is: ", host);
        } else {
            OZU_ERROR(_logger, "Failed to compose HTTP Server Host address for FD service");
        }
    }
    if (host.empty()) {
        host = _fd_http_host_cache;
        OZU_DEBUG(_logger, "Falling back to cached value for FD Http Server Host address: ", host);
    }
    _fd_http_host_cache = host;
    OZU_DEBUG(_logger, "get_FDOverHTTP_HostServerName leaving with value  ", host);
    return host;
}

csw::base::shared_ptr<adp::ozs_manager_interface> fd_gateway::socket_server() const
{
    return _mgr ? _mgr->get_ozs_mgr_interface() : nullptr;
}

std::uint32_t fd_gateway::getFDHTTPServerListeningPortNumber() const
{
    if (_mgr)
        return _mgr->getFDHTTPServerListeningPort();
    OZU_ERROR(_logger, "getFDHTTPServerListeningPortNumber()  _mgr is empty ");
    return 0;
}

fd_file_info fd_gateway::make_fd_file_info(const captured_file_entry& entry, const std::string& appInstanceId) const
{
    fd_file_info info;
    getCurrentTime(info.last_modified); // seconds and the part below them
    info.fd_content_type = entry.content_type;
    info.file_size = static_cast<double>(entry.file_size);
    info.serviceId = entry.service_id;
    info.path = entry.uri;
    info.location = entry.storage_location;
    info.lent_file = entry.lent_file;
    info.fdt_uri = entry.uri;
    info.theAPPInstanceID = appInstanceId;
    return info;
}

} // namespace ozu
