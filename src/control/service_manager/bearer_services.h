#pragma once

#include "control/service_manager/priority_table.h"

#include <list>
#include <map>

namespace ozu {

/// The services on one bearer, each once, in the order in which they joined it. A join, a leave and a look-up of one
/// cost a logarithm of the services on the bearer; a walk takes them in the order of their joins. Its owner does the
/// locking.
class bearer_services
{
public:
    using const_iterator = std::list<record_ptr>::const_iterator;

    bearer_services() = default;
    /// A copy's places would name the original's entries; a move keeps them.
    bearer_services(const bearer_services&) = delete;
    bearer_services& operator=(const bearer_services&) = delete;
    bearer_services(bearer_services&&) = default;
    bearer_services& operator=(bearer_services&&) = default;

    /// False for a service on the bearer already, which keeps its place.
    bool join(const record_ptr& record);
    /// False for a service that was not on it.
    bool leave(const record_ptr& record);
    bool contains(const record_ptr& record) const { return _places.count(record.get()) != 0; }
    bool empty() const { return _order.empty(); }
    std::size_t size() const { return _order.size(); }
    const_iterator begin() const { return _order.begin(); }
    const_iterator end() const { return _order.end(); }

private:
    std::list<record_ptr> _order;
    std::map<const record_type*, std::list<record_ptr>::iterator> _places;
};

} // namespace ozu
