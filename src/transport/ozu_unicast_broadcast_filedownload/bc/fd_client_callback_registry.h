#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <map>
#include <string>
#include <utility>

namespace ozu {

/// Application instance id to the callback through which that application hears of its files, under a lock of its
/// own. Each operation is atomic and calls nothing outside, so any lock of the owner's may be held around it. An
/// empty callback is kept like any other.
class fd_client_callback_registry
{
public:
    using callback_map = std::map<std::string, csw::base::shared_ptr<fd_callback_interface>>;

    /// (true, the callback) when `app` is present, else (false, empty).
    std::pair<bool, csw::base::shared_ptr<fd_callback_interface>> find(const std::string& app) const
    {
        const csw::base::scope_lock lock(_mutex);
        const auto found = _entries.find(app);
        if (found == _entries.end()) {
            return {false, nullptr};
        }
        return {true, found->second};
    }

    /// Replaces an entry of `app` that is there already.
    void insert(const std::string& app, csw::base::shared_ptr<fd_callback_interface> callback)
    {
        const csw::base::scope_lock lock(_mutex);
        _entries[app] = std::move(callback);
    }

    void erase(const std::string& app)
    {
        const csw::base::scope_lock lock(_mutex);
        _entries.erase(app);
    }

    /// Replaces the content of `out` with every entry, in order of instance id.
    bool empty() const
    {
        const csw::base::scope_lock lock(_mutex);
        return _entries.empty();
    }

    void copy_to(callback_map& out) const
    {
        const csw::base::scope_lock lock(_mutex);
        out = _entries;
    }

private:
    callback_map _entries;
    mutable csw::base::mutex _mutex;
};

} // namespace ozu
