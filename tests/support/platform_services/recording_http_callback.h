#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/concat.h"

#include <mutex>

namespace ozu::test {

/// Stands for a component that has made HTTP requests. Any thread may call.
class recording_http_callback : public http_client_callback_interface
{
public:
    /// In order, each with its id and any status: "get 101 1", "post 102", "no get 103 1", "no post 104 'body' 1".
    std::vector<std::string> outcomes() const
    {
        const std::lock_guard lock(_mutex);
        return _outcomes;
    }

    http_response last_response() const
    {
        const std::lock_guard lock(_mutex);
        return _last_response;
    }

    void http_get_response(const http_response& response, std::uint32_t status) override
    {
        note(response, "get ", response.messageId, " ", status);
    }

    void http_post_response(const http_response& response) override { note(response, "post ", response.messageId); }

    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override
    {
        note({}, "no get ", messageId, " ", status);
    }

    void http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text, std::uint32_t status) override
    {
        note({}, "no post ", messageId, " '", text, "' ", status);
    }

private:
    template <typename... Pieces>
    void note(const http_response& response, const Pieces&... pieces)
    {
        const std::lock_guard lock(_mutex);
        _last_response = response;
        _outcomes.push_back(csw::base::concat(pieces...));
    }

    mutable std::mutex _mutex;
    std::vector<std::string> _outcomes;
    http_response _last_response;
};

} // namespace ozu::test
