#pragma once

#include "control/platform_services/http_client_manager.h"

namespace ozu {

/// Stands in for the HTTP client manager while unicast must not be used. It sends nothing: each request returns true
/// and is answered on the loop with a not-initiated notice. Without a loop it returns false, and nothing follows.
class http_client_manager_nullObject : public http_client_manager
{
public:
    using http_client_manager::http_client_manager;

    bool get(const http_request& request, callback_ptr callback) override;
    bool post(const http_request& request, callback_ptr callback) override;

private:
    bool handleUnicastGetRequest(std::uint32_t messageId, const callback_ptr& callback);
    bool handleUnicastPostRequest(std::uint32_t messageId, const callback_ptr& callback, const std::string& body);

    template <class Notice>
    bool queue_notice(const char* no_loop, std::uint32_t messageId, Notice notice);
};

} // namespace ozu
