#include "foundation/common/csw/thread.h"

#include "foundation/vkosal/debug.h"

namespace csw::base {

thread::thread()
{
    vkosal_thread_attr_init(&_attributes);
    set_priority(VKOSAL_THREAD_DEFAULT_PRIORITY);
    vkosal_thread_attr_set_suspended(&_attributes, 1);
}

thread::~thread()
{
    vkosal_thread_attr_destroy(&_attributes);
}

uint32_t thread::set_priority(uint32_t priority_class)
{
    return vkosal_thread_attr_set_priority(&_attributes, priority_class);
}

uint32_t thread::set_name(const std::string& name)
{
    return vkosal_thread_attr_set_name(&_attributes, name.c_str(), name.size());
}

uint32_t thread::start()
{
    vkosal_thread_t created = 0;
    if (const uint32_t error = vkosal_thread_create(&created, &_attributes, entry, this)) {
        return error;
    }
    // The thread waits suspended until its handle is stored.
    _handle = created;
    return vkosal_thread_resume(created);
}

uint32_t thread::join(void** result)
{
    return vkosal_thread_join(_handle.exchange(0), result);
}

void thread::resume()
{
    vkosal_thread_resume(_handle);
}

void thread::signal(vkosal_signals bits)
{
    vkosal_signal_set(_handle, bits);
}

vkosal_signals thread::get_signals() const
{
    return vkosal_get_signals(_handle);
}

void thread::suspend()
{
    vkosal_thread_suspend();
}

void thread::yield()
{
    constexpr vkosal_timespec one_nanosecond{0, 1};
    vkosal_thread_sleep(&one_nanosecond);
}

vkosal_signals thread::wait_signals(vkosal_signals bits)
{
    return vkosal_signal_wait(bits);
}

void thread::execute()
{
    VKOSAL_PRINT(LOW, "thread::execute.");
    // The copy keeps the work alive should it destroy this object.
    if (const shared_ptr<runnable> work = _work) {
        work->run();
    }
}

void thread::entry(void* self)
{
    VKOSAL_PRINT(LOW, "thread::RUN .");
    static_cast<thread*>(self)->execute();
}

} // namespace csw::base
