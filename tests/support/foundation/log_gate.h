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
/// meanwhile. While one waits, nothing is logged at all, so that no other thread waits for the log.
class log_gate
{
public:
    log_gate(std::string text, std::string_view tag)
        : _text(std::move(text)),
          _logger(csw::logging::get_logger(tag)),
          _former_level(_logger->get_level()),
          _former_mask(vkosal_dbg_mask.exchange(VKOSAL_MSG_TYPE_FATAL))
    {
        _logger->set_level(csw::logging::level::debug);
        _former_sink = platform::set_log_sink([this](int, std::string_view, std::string_view line) {
            if (line.find(_text) == std::string_view::npos)
                return;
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
        platform::set_log_sink(std::move(_former_sink));
        _logger->set_level(static_cast<std::uint32_t>(_former_level));
        vkosal_dbg_mask = _former_mask;
    }

    /// True once a thread waits at the gate.
    bool closed()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, generous_limit, [this] { return _closed; });
    }

    void open()
    {
        const std::lock_guard lock(_mutex);
        _opened = true;
        _changed.notify_all();
    }

private:
    const std::string _text;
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
