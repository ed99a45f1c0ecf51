#pragma once

#include "control/platform_services/interface/http_messages.h"

namespace ozu {

/// The application's HTTP client, called on the requester's thread. It answers every request that it takes, through
/// `http_client_manager_callback_interface`, and returns false for one that it could not take.
class http_client_interface
{
public:
    virtual ~http_client_interface() = default;

    virtual bool get(const http_request& request) = 0;
    virtual bool post(const http_request& request) = 0;
};

/// Where the application hands in its answers, on any thread. One for an id that is not pending is dropped.
class http_client_manager_callback_interface
{
public:
    virtual ~http_client_manager_callback_interface() = default;

    virtual void get_response(const http_response& response) = 0;
    virtual void post_response(const http_response& response) = 0;
};

} // namespace ozu
