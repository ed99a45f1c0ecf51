#pragma once

#include "foundation/common/csw/runnable.h"

#include <cstdint>

namespace csw::base {

/// An event loop: it runs the units posted to it one at a time, in posting order. Components post to their own loop
/// through an `inbox`.
class io_service
{
public:
    virtual ~io_service() = default;

    /// Any thread may post, also before `start`. After `stop` the work is dropped.
    virtual void post(shared_ptr<runnable> work) = 0;

    /// Both return 0 or an error code of the OS layer. A loop is started once, and never after it was stopped.
    virtual uint32_t start() = 0;

    /// Lets the running unit finish, drops the rest and waits for the loop to end. What is dropped is destroyed by the
    /// time it returns, so that nothing that a unit holds outlives the stop; a unit that stops its own loop returns
    /// first, and the rest goes as the loop ends.
    virtual uint32_t stop() = 0;

    /// True once the loop has ended; false before `start`.
    virtual bool is_stopped() const = 0;

    /// After `duty_ms` of work within one period of both together, the loop sleeps for `sleep_ms`; 0 means never.
    virtual void set_duty_cycle(uint64_t /*duty_ms*/, uint64_t /*sleep_ms*/) {}

    /// Both count only before `start`.
    virtual void set_name(const std::string& /*name*/) {}
    virtual void set_priority(uint32_t /*priority_class*/) {}
};

/// Posts anything that has `run` and `name`.
template <class Handler>
void post_handler(const shared_ptr<io_service>& loop, shared_ptr<Handler> handler)
{
    loop->post(std::make_shared<handler_wrapper<shared_ptr<Handler>>>(std::move(handler)));
}

} // namespace csw::base
