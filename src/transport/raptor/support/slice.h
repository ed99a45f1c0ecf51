#pragma once

#include "transport/raptor/support/numbers.h"

#include <algorithm>

namespace tu {

constexpr int whole_task = 100; ///< per cent

constexpr bool is_budget(int percent)
{
    return in_range(percent, 1, whole_task);
}

/// Where a long task stands between two calls.
struct progress
{
    u8 percent = 0;
    u8 phase = 0; ///< the number of phases finished
    u8 phase_percent = 0;
    u32 steps = 0; ///< finished in the current phase

    bool started() const { return percent > 0; }
    bool finished() const { return percent == whole_task; }
    void finish() { percent = whole_task; }
};

/// One call's share of a task. Every call names the same phases in the same order, each with the per cent at which it
/// ends; the slice passes over those that are done, and runs the next ones for as long as the budget lasts.
class slice
{
public:
    slice(progress& task, int budget) : _task(task), _budget(budget) {}

    /// A phase of one step.
    template <class Step>
    void once(int end, Step step)
    {
        if (!enter(end))
            return;
        step();
        complete();
    }

    /// A phase of `step(0)` to `step(count - 1)`, which all cost about the same.
    template <class Step>
    void each(int end, u32 count, Step step)
    {
        if (!enter(end))
            return;
        run_up_to(std::min(count, _task.steps + quota(count)), step);
        report(_task.steps, count);
    }

    /// A phase whose first p per cent are `steps_for(p)` steps, and which takes a budget of `cost` in all.
    template <class Curve, class Step>
    void paced(int end, int cost, Curve steps_for, Step step)
    {
        if (!enter(end))
            return;
        _task.phase_percent = std::min<u32>(whole_task, _task.phase_percent + ceil_div(whole_task * _budget, cost));
        run_up_to(steps_for(_task.phase_percent), step);
        report(_task.phase_percent, whole_task);
    }

    /// Opens a phase that the caller runs itself. If it is this phase's turn, the caller does its `quota` and reports.
    bool enter(int end)
    {
        _begin = _end;
        _end = end;
        return _phase++ == _task.phase && _budget > 0 && !_task.finished();
    }

    u32 quota(u32 count) const { return ceil_div(_budget * count, _end - _begin); }

    void report(u32 done, u32 count)
    {
        if (done == count)
            return complete();
        _task.percent = _begin + (_end - _begin) * done / count;
        _budget = 0;
    }

    void complete()
    {
        _budget -= _end - _task.percent;
        _task = {static_cast<u8>(_end), static_cast<u8>(_phase)};
    }

    int remaining() const { return whole_task - _task.percent; }

    /// For a task that needs no more phases than those named so far. Returns the per cent still to do.
    int end_here()
    {
        if (_task.phase >= _phase)
            _task.finish();
        return remaining();
    }

private:
    template <class Step>
    void run_up_to(u32 limit, Step step)
    {
        for (u32 index = _task.steps; index < limit; ++index)
            step(index);
        _task.steps = limit;
    }

    progress& _task;
    int _budget;
    int _phase = 0;
    int _begin = 0;
    int _end = 0;
};

} // namespace tu
