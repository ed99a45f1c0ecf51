#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/update/sd_update_types.h"
#include "foundation/common/csw/mutex.h"

#include <sys/time.h>

#include <functional>

namespace ozu {

/// Hears the answer to the unicast bootstrap request on the download component's thread, logs it and hands it to the
/// update manager's loop. It may outlive the update manager; what it hands over is then dropped.
class HttpClientCallbackImplServiceDiscovery : public http_client_callback_interface
{
public:
    using handler = std::function<void(const HttpClientCallbackData&)>;

    /// `onAnswer` gets every answer, `onFailure` a request that was not sent. Either may be empty.
    HttpClientCallbackImplServiceDiscovery(handler onAnswer, handler onFailure);

    /// When the request that will be answered next was prepared; any thread.
    void setRequestTime(const timeval& time);

    void http_get_response(const http_response& response, std::uint32_t trials) override;
    void http_post_response(const http_response& response) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t trials) override;

private:
    timeval requestTime() const;

    const handler _onAnswer;
    const handler _onFailure;
    mutable csw::base::mutex _mutex;
    timeval _requestTime{}; ///< under `_mutex`
};

} // namespace ozu
