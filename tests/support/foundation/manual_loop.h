#pragma once

#include "foundation/common/csw/io_service.h"

#include <deque>
#include <functional>
#include <mutex>

namespace ozu::test {

/// An event loop without a thread: any thread may post, and the test's thread runs the work when it chooses.
class manual_loop final : public csw::base::io_service
{
public:
    static std::shared_ptr<manual_loop> create();

    /// Runs every manual loop of the process, in the order of their creation, until all are idle.
    static void run_all();

    /// Runs the oldest unit; false if there is none.
    bool run_one();

    /// Runs units, those posted meanwhile too, until none is left. Returns how many.
    size_t run();

    /// Runs work as other threads post it, until `condition` holds. False if it never does.
    [[nodiscard]] bool run_until(const std::function<bool()>& condition);

    size_t pending() const;

    void post(std::shared_ptr<csw::base::runnable> work) override;
    uint32_t start() override { return 0; }
    /// As the middleware's loops do, a stopped loop runs nothing more, and what waited is destroyed before it returns.
    uint32_t stop() override;
    bool is_stopped() const override;

private:
    manual_loop() = default;

    mutable std::mutex _mutex;
    std::deque<std::shared_ptr<csw::base::runnable>> _queue;
    bool _stopped = false;
};

} // namespace ozu::test
