#pragma once

#include "foundation/common/csw/runnable.h"
#include "foundation/vkosal/thread.h"

#include <atomic>

namespace csw::base {

/// A thread of the OS layer. Operations that return a uint32_t give 0 or an error code of that layer.
/// Destruction neither stops nor joins the thread: its owner joins it first.
class thread
{
public:
    /// For subclasses that override `execute`.
    thread();

    /// The thread will call `run` on the handler, which is anything that has `run` and `name`.
    template <class Handler>
    explicit thread(shared_ptr<Handler> handler) : thread()
    {
        _work = std::make_shared<handler_wrapper<shared_ptr<Handler>>>(std::move(handler));
    }

    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;
    virtual ~thread();

    /// Both count only before `start`. Priority classes run from 0, the most urgent, to 5; the default is 3.
    uint32_t set_priority(uint32_t priority_class);
    uint32_t set_name(const std::string& name);

    uint32_t start();

    /// VKOSAL_EINVAL when the thread was not started or is joined already, VKOSAL_EDEADLK on the thread itself.
    uint32_t join(void** result = nullptr);

    void resume();
    void signal(vkosal_signals bits);
    vkosal_signals get_signals() const;

    /// These three act on the calling thread.
    static void suspend();
    static void yield();
    static vkosal_signals wait_signals(vkosal_signals bits);

protected:
    /// The body of the thread.
    virtual void execute();

private:
    static void entry(void* self);

    std::atomic<vkosal_thread_t> _handle{0};
    vkosal_thread_attr_t _attributes = nullptr;
    shared_ptr<runnable> _work;
};

} // namespace csw::base
