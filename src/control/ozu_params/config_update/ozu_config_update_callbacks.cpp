#include "control/ozu_params/config_update/ozu_config_update_callbacks.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

void HttpClientCallbackImplConfigUpdate::http_get_response(const http_response& response, std::uint32_t /*status*/)
{
    OZU_DEBUG(logger, "HttpClientCallbackImplConfigUpdate::http_get_response() entering");
    _deliver(response);
    OZU_DEBUG(logger, "HttpClientCallbackImplConfigUpdate::http_get_response() leaving");
}

void HttpClientCallbackImplConfigUpdate::http_post_response(const http_response& /*response*/)
{
    OZU_SCOPE_TRACE(logger, "http_post_response");
}

void ozu_fd_callback::file_available(const fd_params& params)
{
    OZU_DEBUG(logger, "Config file OTA FILE AVAILABLE ", params.location, "PATH ", params.uri);
    _deliver(params.location);
}

void ozu_fd_callback::service_update_available(const std::string& /*appInstanceId*/)
{
    OZU_INFO(logger, "Config file OTA Serive Class available ");
    _update();
}

void ozu_fd_callback::service_error(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                    std::uint32_t /*errorCode*/, const std::string& /*text*/)
{
    OZU_INFO(logger, "service_error");
}

void ozu_fd_callback::file_download_state_updates_available(const std::string& /*appInstanceId*/,
                                                            const DwnldStatusRspParams& /*status*/)
{
    OZU_INFO(logger, "file download state updates available");
}

} // namespace ozu
