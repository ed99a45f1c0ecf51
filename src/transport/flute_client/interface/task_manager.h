#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace fdc::fec {

/// The objects that have an FEC agent, each with the number of its tasks that are still queued. Elements are told apart
/// by their handles alone. Any thread may call.
///
/// Work for an object is posted only if `increment_task` agrees, and done only if `decrement_task` does. So removing an
/// element cancels all its queued work.
class TaskManager
{
public:
    /// The one that the delivery client uses. It is never destroyed.
    static TaskManager& instance();

    TaskManager();
    ~TaskManager();

    /// False when the element is registered already.
    bool add_element(const el_id& element);

    /// These return whether the element is, or was, registered.
    bool remove_element(const el_id& element);
    bool has_element(const el_id& element) const;
    bool increment_task(const el_id& element);
    bool decrement_task(const el_id& element);

    /// 0 for an element that is not registered.
    std::uint32_t get_task_count(const el_id& element) const;

private:
    bool count_tasks(const el_id& element, std::int32_t change);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    mutable std::mutex _mutex;
    std::map<std::uint32_t, std::uint32_t> _tasks_by_handle;
    std::uint32_t _total = 0;
};

} // namespace fdc::fec
