#pragma once

#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/shared_ptr.h"

#include <atomic>
#include <cstdint>
#include <map>

namespace csw::patterns {

/// Hears a `Subject` of its value. The subject keeps it alive while it is attached.
template <class Value>
class Observer
{
public:
    virtual ~Observer() = default;

    /// Runs on the notifying thread with the subject's lock held.
    virtual void update(const Value& value) = 0;
};

/// Tells its observers of a value, in the order in which they were attached. Any thread may call. Every operation
/// holds the subject's lock throughout, so once `detach` has returned that observer is not called again.
template <class Value>
class Subject
{
public:
    virtual ~Subject() { detachAll(); }

    /// Keeps the observer alive until it is detached. Handles count from 1, across all subjects of this value type.
    virtual uint32_t attach(base::shared_ptr<Observer<Value>> observer)
    {
        const base::scope_lock lock(_mutex);
        const uint32_t handle = ++_last_handle;
        _observers[handle] = std::move(observer);
        return handle;
    }

    /// An unknown handle changes nothing.
    void detach(uint32_t handle)
    {
        const base::scope_lock lock(_mutex);
        // Released only once it has left the map: an observer's destructor may come back here.
        const auto detached = _observers.extract(handle);
    }

    void detachAll()
    {
        const base::scope_lock lock(_mutex);
        decltype(_observers) detached;
        detached.swap(_observers);
    }

    virtual void notify(const Value& value)
    {
        const base::scope_lock lock(_mutex);
        for (auto next = _observers.begin(); next != _observers.end();) {
            const auto [handle, observer] = *next;
            if (observer) {
                observer->update(value);
            }
            next = _observers.upper_bound(handle);
        }
    }

protected:
    /// With the lock held.
    bool has_observers() const { return !_observers.empty(); }

    base::mutex _mutex;

private:
    static inline std::atomic<uint32_t> _last_handle{0};

    std::map<uint32_t, base::shared_ptr<Observer<Value>>> _observers;
};

} // namespace csw::patterns
