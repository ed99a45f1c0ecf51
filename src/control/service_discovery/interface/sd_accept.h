/*
 * Passes a fragment to a visitor under the fragment's own type, which selects the matching
 * `visit`. A null visitor is logged as an error and the fragment goes unvisited; the caller gets
 * no result.
 */
#pragma once

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

namespace ozu {

/// The body of every fragment's `accept`.
template <typename Fragment>
void show_to_visitor(const char* class_name, const Fragment& fragment, const sd_visitor_ptr& visitor)
{
    OZU_DEBUG(sd_logger(), class_name, "::accept() invoked ");
    if (visitor)
        visitor->visit(fragment);
    else
        OZU_ERROR(sd_logger(), class_name, "::accept() aUSDElementVisitorInterface is nil ");
    OZU_DEBUG(sd_logger(), class_name, "::accept() leaving ");
}

} // namespace ozu
