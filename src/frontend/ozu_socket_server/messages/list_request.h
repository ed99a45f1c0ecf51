#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// A request for one of the app's file-delivery lists. Its refusals 27 and 1000 carry no body.
class list_request : public base_message
{
protected:
    /// 27 and 1000 without a body, 1001 the standard one; 1000 and 1001 record a service-error event. Null for any
    /// other code, logged.
    csw::base::shared_ptr<std::string> error_reply(std::int32_t code);

    /// Reads the envelope; false unless the typeId is `first` or `second`.
    bool read_request(const envelope& received, std::int32_t first, std::int32_t second);
};

} // namespace adp
