#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/thread.h"

namespace csw::base {

/// The event loop with a thread of its own. By default it works at most 30 ms in every 120 ms. It logs a unit that
/// runs 20 ms longer than its duty, and one that throws, and goes on.
///
/// A unit may stop its own loop, where `stop` cannot wait and gives VKOSAL_EDEADLK, and may even destroy it: the
/// thread ends when the unit returns. Destroying a running loop stops it first.
class io_service_single_threaded final : public io_service, private thread
{
public:
    io_service_single_threaded();
    ~io_service_single_threaded() override;

    void post(shared_ptr<runnable> work) override;
    uint32_t start() override;
    uint32_t stop() override;
    bool is_stopped() const override;
    void set_duty_cycle(uint64_t duty_ms, uint64_t sleep_ms) override;
    void set_name(const std::string& name) override;
    void set_priority(uint32_t priority_class) override;

    /// The body of the loop's thread; returns once the loop is stopped.
    void run();

private:
    class engine;

    void execute() override { run(); }

    /// Shared with the thread, which may outlive this object by the rest of one unit.
    const shared_ptr<engine> _engine;
};

} // namespace csw::base
