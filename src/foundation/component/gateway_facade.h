#pragma once

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/component/ozu_component.h"

#include <cstdint>
#include <memory>

namespace ozu {

/// What the facades of the gateways share: a component without a loop that finds its gateway at `init`, through the
/// manager's getter, and lets it go at `reset`. Calls forward to the gateway on the caller's thread; the gateway
/// serialises the work. Initialisation is reported as complete also when there is no gateway, which each call then
/// reports with an ERROR line, or skips in silence where the facade has no such line.
///
/// `Manager` outlives the facade. `init`, `reset` and destruction are the manager's; any thread may forward, also while
/// the manager resets the facade: a call takes the gateway once, into a local that keeps it alive until the call ends,
/// and so either runs against a live gateway or finds none.
template <typename Gateway, typename Manager>
class gateway_facade : public OZUComponent
{
public:
    using getter = csw::base::shared_ptr<Gateway> (Manager::*)();

    /// The facade's own log lines.
    struct texts
    {
        std::int32_t constructed_level;
        const char* constructed;
        const char* missing_at_init; ///< an ERROR line, as is the next
        const char* missing_at_call; ///< null: a call without a gateway logs nothing
    };

    gateway_facade(Manager* manager, ComponentNotificationCallbackInterface* callback, getter find, const texts& lines)
        : OZUComponent(callback),
          _logger(csw::logging::get_logger(log_tag::ozu_mgr)),
          _manager(manager),
          _find(find),
          _missing_at_init(lines.missing_at_init),
          _missing_at_call(lines.missing_at_call)
    {
        OZU_LOG(_logger, lines.constructed_level, lines.constructed);
    }

    void init() override
    {
        if (!_manager) {
            OZU_ERROR(_logger, "init() - OZUManager pointer is nil");
        } else {
            std::atomic_store(&_gateway, (_manager->*_find)());
            if (!std::atomic_load(&_gateway))
                OZU_ERROR(_logger, _missing_at_init);
        }
        setStateInitialized(corruptionDetectionEnum::none);
    }

    void start(const corruption_set& /*corruptions*/) override { setStateStarted(); }
    void shutdown() override { setStateShut(); }
    void reset() override { std::atomic_store(&_gateway, csw::base::shared_ptr<Gateway>()); }

protected:
    /// The gateway to forward to; null, with the ERROR line, before `init`, after `reset` or without one.
    csw::base::shared_ptr<Gateway> gateway() const
    {
        csw::base::shared_ptr<Gateway> found = std::atomic_load(&_gateway);
        if (!found && _missing_at_call)
            OZU_ERROR(_logger, _missing_at_call);
        return found;
    }

    Manager* manager() const { return _manager; }

    const csw::logging::logger_iface* const _logger;

private:
    Manager* const _manager;
    const getter _find;
    const char* const _missing_at_init;
    const char* const _missing_at_call;
    csw::base::shared_ptr<Gateway> _gateway; ///< read and written atomically
};

} // namespace ozu
