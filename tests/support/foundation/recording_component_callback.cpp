/*
 * Files each notification twice, as a typed value in the list of its kind and as text in one list
 * common to all, through a single helper. One mutex guards the lists, and each new entry wakes the
 * threads in `wait_for`. Readers get copies, so they may inspect them while components go on
 * reporting.
 */
#include "tests/support/foundation/recording_component_callback.h"

#include "foundation/common/csw/concat.h"

#include <algorithm>

namespace ozu::test {

using csw::base::concat;

template <typename T>
void recording_component_callback::record(std::vector<T>& values, T value, std::string report)
{
    // One lock covers both lists, so a reader never finds the value of a report without its text
    // once both are added, and each list keeps the same order of arrival.
    const std::lock_guard lock(_mutex);
    values.push_back(value);
    _reports.push_back(std::move(report));
    _changed.notify_all();
}

void recording_component_callback::componentStateNotification(std::uint32_t componentId, ComponentState state)
{
    record(_states, state, concat(componentId, " state ", state));
}

void recording_component_callback::warningNotification(std::uint32_t componentId, std::uint32_t warning)
{
    record(_warnings, warning, concat(componentId, " warning ", warning));
}

void recording_component_callback::activeNotification(std::uint32_t componentId)
{
    record(_activity, true, concat(componentId, " active"));
}

void recording_component_callback::idleNotification(std::uint32_t componentId)
{
    record(_activity, false, concat(componentId, " idle"));
}

std::vector<std::string> recording_component_callback::reports() const
{
    // The copy is made before the guard is released.
    const std::lock_guard lock(_mutex);
    return _reports;
}

std::vector<ComponentState> recording_component_callback::states() const
{
    const std::lock_guard lock(_mutex);
    return _states;
}

std::vector<std::uint32_t> recording_component_callback::warnings() const
{
    const std::lock_guard lock(_mutex);
    return _warnings;
}

std::vector<bool> recording_component_callback::activity() const
{
    const std::lock_guard lock(_mutex);
    return _activity;
}

bool recording_component_callback::wait_for(ComponentState state) const
{
    std::unique_lock lock(_mutex);
    // Searches the whole list, not its last entry: after states 1 and 2, waiting for 1 succeeds at
    // once. The wait gives up after 60 seconds.
    return _changed.wait_for(lock, std::chrono::seconds(60),
                             [&] { return std::find(_states.begin(), _states.end(), state) != _states.end(); });
}

void recording_component_callback::clear()
{
    // Empties the lists in one step; `wait_for` then needs a fresh report of a state seen before.
    const std::lock_guard lock(_mutex);
    _reports.clear();
    _states.clear();
    _warnings.clear();
    _activity.clear();
}

} // namespace ozu::test
