#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// The steps that the app's requests share.
class request_message : public base_message
{
protected:
    /// `name` is the class's, for the trace.
    explicit request_message(const char* name);

    /// Reads the envelope; false unless the typeId is `first` or `second`.
    bool read_request(const envelope& received, std::int32_t first, std::int32_t second);

    /// Reads the envelope of a request that needs a header and a body: false, logged, without either.
    bool read_header_and_body(const envelope& received);

    /// The refusals of the list requests: 27 and 1000 without a body, 1001 the standard one; 1000 and 1001 record a
    /// service-error event. Null for any other code, logged.
    csw::base::shared_ptr<std::string> error_reply_without_body(std::int32_t code);

    /// Writes `text`, when there is one, as the DEBUG line that every refusal of these requests logs, and returns it.
    csw::base::shared_ptr<std::string> logged(csw::base::shared_ptr<std::string> text) const;
};

} // namespace adp
