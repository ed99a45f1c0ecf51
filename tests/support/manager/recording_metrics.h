#pragma once

#include "manager/interface/ozu_metrics_interface.h"
#include "tests/support/foundation/call_log.h"

#include <cstdint>
#include <string>

namespace ozu::test {

/// Writes down what the metrics object is told: "open service_7/a.m4s 7 1" is an open of that URL for service 7 that
/// succeeded, "stopped 7" the stop of service 7. Any thread may call.
class recording_metrics : public ozu_metrics_interface, public call_log
{
public:
    void dashFileOpenResult(const std::string& url, std::uint32_t service, bool success) override
    {
        add("open ", url, ' ', service, ' ', success);
    }
    void dashServiceStopped(const dash_service_stopped_record& stopped) override { add("stopped ", stopped.service); }
};

} // namespace ozu::test
