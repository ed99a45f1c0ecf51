/*
 * Accepts the DASH metrics calls and drops their arguments, so callers can report without asking
 * whether anything collects.
 */
#pragma once

#include "manager/interface/ozu_metrics_interface.h"

namespace ozu {

/// Collects nothing.
class ozu_metrics_manager_nullImplementation : public ozu_metrics_interface
{
public:
    void dashFileOpenResult(const std::string&, std::uint32_t, bool) override {}
    void dashServiceStopped(const dash_service_stopped_record&) override {}
};

} // namespace ozu
