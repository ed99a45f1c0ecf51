#pragma once

#include "manager/interface/ozu_metrics_interface.h"

namespace ozu {

/// Collects nothing.
class ozu_metrics_manager_nullImplementation : public ozu_metrics_interface
{
public:
    void startCollection() override {}
    void record(const std::string&, std::int64_t) override {}
    void stopCollection() override {}
};

} // namespace ozu
