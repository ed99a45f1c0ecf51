#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace ozu {

/// Application instance id to the callback through which that application hears of its files, under a lock of its
/// own or one that it shares with other registries. Each operation is atomic, takes no other lock and calls nothing
/// outside, so any lock of the owner's may be held around it, and registries that share a lock never wait on each
/// other's. An empty callback is kept like any other.
class fd_client_callback_registry
{
public:
    using callback_map = std::map<std::string, csw::base::shared_ptr<fd_callback_interface>>;

    fd_client_callback_registry() : _own(std::make_unique<csw::base::mutex>()), _mutex(*_own) {}
    /// Locks `shared`, which must outlive the registry, instead of a lock of its own: many small registries then
    /// take no memory for a lock each.
    explicit fd_client_callback_registry(csw::base::mutex& shared) : _mutex(shared) {}
    fd_client_callback_registry(const fd_client_callback_registry&) = delete;
    fd_client_callback_registry& operator=(const fd_client_callback_registry&) = delete;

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

    /// The registry's own text of `app`, valid until its entry is erased; null when `app` is absent.
    const std::string* name_of(const std::string& app) const
    {
        const csw::base::scope_lock lock(_mutex);
        const auto found = _entries.find(app);
        return found == _entries.end() ? nullptr : &found->first;
    }

    bool empty() const
    {
        const csw::base::scope_lock lock(_mutex);
        return _entries.empty();
    }

    /// Replaces the content of `out` with every entry, in order of instance id.
    void copy_to(callback_map& out) const
    {
        const csw::base::scope_lock lock(_mutex);
        out = _entries;
    }

private:
    callback_map _entries;
    const std::unique_ptr<csw::base::mutex> _own;
    csw::base::mutex& _mutex;
};

} // namespace ozu
