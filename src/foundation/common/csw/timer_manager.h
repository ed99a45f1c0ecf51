#pragma once

#include "foundation/common/csw/gate.h"
#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/timer.h"

#include <map>
#include <optional>

namespace csw::base {

/// Stands behind every `timer`, its only user: arms one OS timer for each expiry and delivers it on its own loop.
class timer_manager : public std::enable_shared_from_this<timer_manager>
{
public:
    struct registration
    {
        timer* instance; ///< valid inside `entrance` only
        shared_ptr<gate> entrance;
    };

    struct request
    {
        uint32_t handle;
        timer_callback* callback;
        timer_id id;
        uint64_t seconds;
        uint64_t milliseconds;
    };

    explicit timer_manager(shared_ptr<io_service> loop) : _loop(std::move(loop)) {}
    ~timer_manager();

    /// The process-wide manager; may be empty.
    static shared_ptr<timer_manager> current();

    /// Both count on across managers, so that a timer that survives a restart cannot disturb a new one.
    static uint32_t next_handle();
    static timer_id next_timer_id();

    void register_timer(uint32_t handle, registration entry);
    void unregister_timer(uint32_t handle);

    /// Both only post.
    void schedule(const request& wanted);
    void unschedule(uint32_t handle, timer_id id);

    /// Deletes every armed OS timer. Only once the loop has stopped, which alone touches them otherwise.
    void disarm_all();

private:
    struct armed_expiry
    {
        timer_callback* callback;
        uint32_t handle;
        vkosal_timer_t os_timer;
    };

    /// Called by the OS layer.
    static void on_expiry(timer_id id);

    template <class Work>
    void post(const char* name, Work work);

    std::optional<registration> find_timer(uint32_t handle);

    void handle_schedule(const request& wanted);
    bool may_arm(const request& wanted);
    void arm(const request& wanted);
    void handle_unschedule(uint32_t handle, timer_id id);
    void handle_expiry(timer_id id);
    std::optional<armed_expiry> disarm(timer_id id);

    const shared_ptr<io_service> _loop;
    mutex _mutex;
    std::map<uint32_t, registration> _timers;    ///< guarded by `_mutex`
    std::map<timer_id, armed_expiry> _callbacks; ///< the loop's alone
};

} // namespace csw::base
