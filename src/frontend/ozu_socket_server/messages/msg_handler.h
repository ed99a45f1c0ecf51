#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>

namespace Json {
class Value;
}

namespace csw::logging {
class logger_iface;
}

namespace adp {

class base_message;

/// What owns a parser of messages.
class parse_mgr_interface
{
public:
    virtual ~parse_mgr_interface() = default;
};

/// Turns a received envelope into the message object of its header's typeId. Keeps no state, so any thread may
/// call; each object it makes belongs to the caller.
class msg_handler : public parse_mgr_interface
{
public:
    msg_handler();

    /// Places the new object in `out` and returns its `unpack(root)`. For a typeId that no class serves, or one
    /// that is no number in range, it returns false and leaves `out` as it was. Never throws.
    bool handle_message(const Json::Value& root, csw::base::shared_ptr<base_message>& out) const;

    /// The object that serves `typeId`, empty for none.
    static csw::base::shared_ptr<base_message> create(std::int32_t typeId);

private:
    const csw::logging::logger_iface* const _logger;
};

} // namespace adp
