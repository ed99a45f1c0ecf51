#pragma once

#include "foundation/common/csw/concat.h"

#include <mutex>
#include <string>
#include <string_view>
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
    /// The calls since the last look that begin with `kind`; the others are dropped with them.
    std::vector<std::string> take_of(std::string_view kind)
    {
        std::vector<std::string> of_kind;
        for (std::string& call : take()) {
            if (call.rfind(kind, 0) == 0)
                of_kind.push_back(std::move(call));
        }
        return of_kind;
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
