#pragma once

#include <string>
#include <utility>

namespace ozu {

inline constexpr const char* service_event_name = "ff_service_event";

/// A call of one of the owner's members with a copy of its argument, for `csw::base::post_handler`.
/// The owner must outlive the event; a `csw::base::inbox` posts the same call without that condition.
template <class Owner, class Arg>
class service_event
{
public:
    using handler = void (Owner::*)(const Arg&);

    service_event(Owner* owner, handler member, Arg argument)
        : _owner(owner), _argument(std::move(argument)), _handler(member)
    {}

    void run()
    {
        if (_valid) {
            (_owner->*_handler)(_argument);
        }
    }

    std::string name() const { return service_event_name; }

    /// Turns `run` into a no-op. For the thread that would run the event.
    void invalidate() { _valid = false; }

private:
    Owner* _owner;
    Arg _argument;
    handler _handler;
    bool _valid = true;
};

} // namespace ozu
