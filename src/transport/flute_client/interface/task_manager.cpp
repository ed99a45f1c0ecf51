#include "transport/flute_client/interface/task_manager.h"

namespace fdc::fec {

TaskManager& TaskManager::instance()
{
    static auto* const manager = new TaskManager;
    return *manager;
}

TaskManager::TaskManager()
{
    OZU_DEBUG(_logger, "TaskManager created");
}

TaskManager::~TaskManager()
{
    OZU_ERROR(_logger, "TaskManager Destructor called");
}

bool TaskManager::add_element(const el_id& element)
{
    const std::lock_guard lock(_mutex);
    if (!_tasks_by_handle.emplace(element._handle, 0).second)
        return false;
    OZU_DEBUG(_logger, "el_id: ", element, " added task counting: total entries: ", _tasks_by_handle.size(),
              " count: ", _total);
    return true;
}

bool TaskManager::remove_element(const el_id& element)
{
    const std::lock_guard lock(_mutex);
    const auto entry = _tasks_by_handle.extract(element._handle);
    if (!entry)
        return false;
    if (const std::uint32_t pending = entry.mapped(); pending != 0) {
        _total -= pending;
        OZU_DEBUG(_logger, "el_id: ", element, " removed ignoring pending tasks: ", pending, " count: ", _total);
    }
    OZU_DEBUG(_logger, "el_id: ", element, " removed task counting: total entries: ", _tasks_by_handle.size(),
              " count: ", _total);
    return true;
}

bool TaskManager::has_element(const el_id& element) const
{
    const std::lock_guard lock(_mutex);
    return _tasks_by_handle.count(element._handle) != 0;
}

bool TaskManager::increment_task(const el_id& element)
{
    return count_tasks(element, +1);
}

bool TaskManager::decrement_task(const el_id& element)
{
    return count_tasks(element, -1);
}

std::uint32_t TaskManager::get_task_count(const el_id& element) const
{
    const std::lock_guard lock(_mutex);
    const auto entry = _tasks_by_handle.find(element._handle);
    return entry == _tasks_by_handle.end() ? 0 : entry->second;
}

bool TaskManager::count_tasks(const el_id& element, std::int32_t change)
{
    const std::lock_guard lock(_mutex);
    const auto entry = _tasks_by_handle.find(element._handle);
    if (entry == _tasks_by_handle.end())
        return false;
    entry->second += static_cast<std::uint32_t>(change);
    _total += static_cast<std::uint32_t>(change);
    return true;
}

} // namespace fdc::fec
