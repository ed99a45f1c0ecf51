#pragma once

#include "control/platform_services/interface/http_client_interface.h"

namespace ozu::jni {

/// The application's HTTP client, in Java. It is not told a request's APN name and profile index. Its answers come
/// through the natives of `LTEHTTPClientService`.
class http_client_interface_impl : public http_client_interface
{
public:
    bool get(const http_request& request) override;
    bool post(const http_request& request) override;
};

} // namespace ozu::jni
