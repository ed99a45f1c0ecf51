#pragma once

#include "foundation/common/csw/concat.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// Collects calls as lines of text, for any thread.
class call_log
{
public:
    /// The calls since the last look.
    std::vector<std::string> take()
    {
        const std::lock_guard lock(_mutex);
        return std::exchange(_calls, {});
    }

protected:
    template <typename... Parts>
    void add(const Parts&... parts)
    {
        const std::lock_guard lock(_mutex);
        _calls.push_back(csw::base::concat(parts...));
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

} // namespace ozu::test
