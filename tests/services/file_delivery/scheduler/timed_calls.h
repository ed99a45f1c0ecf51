#pragma once

#include "foundation/common/csw/concat.h"
#include "tests/support/foundation/manual_clock.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// Calls written down from any thread, each after the time at which it came: "940 start_session 7 0 1".
class timed_calls
{
public:
    explicit timed_calls(const manual_clock& clock) : _clock(clock) {}

    void record(csw::base::text_pieces pieces)
    {
        std::string line = csw::base::concat(_clock.now().seconds, ' ');
        csw::base::append(line, pieces);
        const std::lock_guard lock(_mutex);
        _calls.push_back(std::move(line));
    }

    std::vector<std::string> calls()
    {
        const std::lock_guard lock(_mutex);
        return _calls;
    }

    /// The calls so far, which are then forgotten.
    std::vector<std::string> take()
    {
        const std::lock_guard lock(_mutex);
        return std::exchange(_calls, {});
    }

private:
    const manual_clock& _clock;
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

} // namespace ozu::test
