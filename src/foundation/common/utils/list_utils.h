#pragma once

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>

namespace ozu {

/// Whether an element of the list equals the value. Traces the search on "ozu_mgr".
template <typename List>
bool isGivenValueAvailableInGivenList(const typename List::value_type& value, const List& list)
{
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);
    OZU_DEBUG(logger, "isGivenValueAvailableInGivenList() invoked with value ");
    const bool found = std::find(list.begin(), list.end(), value) != list.end();
    if (!found)
        OZU_DEBUG(logger, "isGivenValueAvailableInGivenList() value not found in the list ");
    OZU_DEBUG(logger, "isGivenValueAvailableInGivenList() leaving with value ", found);
    return found;
}

} // namespace ozu
