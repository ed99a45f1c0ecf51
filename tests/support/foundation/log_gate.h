#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/platform/android_log.h"
#include "foundation/vkosal/debug.h"
#include "tests/support/foundation/wait_until.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace ozu::test {

/// Holds a thread that logs a line holding `text` there until `open`; the logger of `tag` logs at its debug level
/// meanwhile. While one waits, nothing is logged at all, so that no other thread waits for the log. With `pass_on`, the
/// lines logged once the gate is open reach the sink that was there before it, a capture of the log among them.
class log_gate
{
public:
    log_gate(std::string text, std::string_view tag, bool pass_on = false)
        : _text(std::move(text)),
          _pass_on(pass_on),
          _logger(csw::logging::get_logger(tag)),
          _former_level(_logger->get_level()),
          _former_mask(vkosal_dbg_mask.exchange(VKOSAL_MSG_TYPE_FATAL))
    {
        _logger->set_level(csw::logging::level::debug);
        _former_sink = platform::set_log_sink([this](int priority, std::string_view tag_of, std::string_view line) {
            if (line.find(_text) == std::string_view::npos) {
                // Called under the log's own lock, as the sink is put back: the former one is still this gate's.
                if (_pass_on && _former_sink && is_open())
                    _former_sink(priority, tag_of, line);
                return;
            }
            vkosal_dbg_mask = 0;
            std::unique_lock lock(_mutex);
            _closed = true;
            _changed.notify_all();
            _changed.wait(lock, [this] { return _opened; });
        });
    }
    ~log_gate()
    {
        open();
        // A copy: until the former sink is back, lines that this gate passes on still reach it.
        platform::set_log_sink(_former_sink);
        _logger->set_level(static_cast<std::uint32_t>(_former_level));
        vkosal_dbg_mask = _former_mask;
    }

    /// True once a thread waits at the gate.
    bool closed()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, generous_limit, [this] { return _closed; });
    }

    bool is_open()
    {
        const std::lock_guard lock(_mutex);
        return _opened;
    }

    void open()
    {
        const std::lock_guard lock(_mutex);
        _opened = true;
        if (_pass_on)
            vkosal_dbg_mask = _former_mask;
        _changed.notify_all();
    }

private:
    const std::string _text;
    const bool _pass_on;
    csw::logging::logger_iface* const _logger;
    const std::int32_t _former_level;
    const std::uint64_t _former_mask;
    platform::log_sink _former_sink;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _closed = false;
    bool _opened = false;
};

} // namespace ozu::test
