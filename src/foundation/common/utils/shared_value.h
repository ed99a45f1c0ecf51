#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace ozu {

/// A value, usually a large container, that its copies share until one of them is written: a copy costs a pointer,
/// and `write` copies the value only while another copy still holds it. So a record that holds it can be copied at
/// the cost of its small members, and a copy that a reader keeps never changes under it.
///
/// One object is written from one thread at a time, as any value, and not read meanwhile; copies of it may live on
/// other threads, and each is read and written there as a value of its own. It never asks another copy whether it
/// still lives: a value once shared is copied at its next write, and no later one.
template <typename T>
class shared_value
{
public:
    using value_type = typename T::value_type;
    using const_iterator = typename T::const_iterator;
    using iterator = const_iterator;
    using size_type = typename T::size_type;

    shared_value() = default;
    shared_value(const T& value) : _value(std::make_shared<T>(value)) {}
    shared_value(T&& value) : _value(std::make_shared<T>(std::move(value))) {}

    /// Shares the value of `other`, which from then on copies it before it is written, as this does.
    shared_value(const shared_value& other) : _value(other.share()), _shared(true) {}
    shared_value(shared_value&& other) noexcept
        : _value(std::move(other._value)), _shared(other._shared.exchange(false, std::memory_order_relaxed))
    {}
    shared_value& operator=(const shared_value& other)
    {
        if (this != &other) {
            _value = other.share();
            _shared.store(true, std::memory_order_relaxed);
        }
        return *this;
    }
    shared_value& operator=(shared_value&& other) noexcept
    {
        if (this != &other) {
            _value = std::move(other._value);
            _shared.store(other._shared.exchange(false, std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }
    ~shared_value() = default;

    const T& get() const { return _value ? *_value : none(); }
    operator const T&() const { return get(); }
    const T* operator->() const { return &get(); }

    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    size_type size() const { return get().size(); }
    bool empty() const { return get().empty(); }

    /// The value to change in place. Copies it first where it has been shared with a copy since this last copied it,
    /// whether or not that copy still lives; costs nothing more otherwise.
    T& write()
    {
        if (!_value)
            _value = std::make_shared<T>();
        else if (_shared.load(std::memory_order_relaxed))
            _value = std::make_shared<T>(*_value);
        _shared.store(false, std::memory_order_relaxed);
        return *_value;
    }

    /// Whether the two hold one value, so that they are equal without comparing it. Costs nothing.
    bool shares(const shared_value& other) const { return _value == other._value; }

    friend bool operator==(const shared_value& a, const shared_value& b) { return a.shares(b) || a.get() == b.get(); }
    friend bool operator!=(const shared_value& a, const shared_value& b) { return !(a == b); }

private:
    static const T& none()
    {
        static const T value;
        return value;
    }

    /// Marks the value as held by another copy. Copies of one object may be taken on several threads at once.
    std::shared_ptr<T> share() const
    {
        _shared.store(true, std::memory_order_relaxed);
        return _value;
    }

    std::shared_ptr<T> _value; ///< Null while empty and never written.
    /// Whether another copy may hold `_value`. Only `write` clears it, and then `_value` is its own.
    mutable std::atomic<bool> _shared{false};
};

} // namespace ozu
