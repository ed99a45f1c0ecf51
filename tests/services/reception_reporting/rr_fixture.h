#pragma once

#include "foundation/vkosal/utilities.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/reception_reporting/rr_harness.h"

#include <gtest/gtest.h>

namespace ozu::test {

/// Reception reporting on a manual loop between fakes. Service 7 reports STAR-ALL to A or B, always, after an offset
/// of 10 s and a back-off of up to 5 s.
class rr_fixture : public ::testing::Test, protected rr_harness
{
protected:
    static constexpr std::int32_t service = 7;

    rr_fixture()
    {
        vkosal_srand(7);
        database->ids[service] = "urn:svc:7";
        auto& p = *procedure();
        p._serviceUriList = {"http://a.example/rr", "http://b.example/rr"};
        p._samplePercentage = 100;
        p._offsetTime = 10;
        p._randomTimePeriod = 5;
        p._reportType = "STAR-all";
    }

    /// The procedure of a service, made on first use.
    PostReceptionReporting* procedure(std::int32_t h = service) { return rr_harness::procedure(h); }

    /// Advances the clock and runs what falls due.
    void wait(std::chrono::seconds span)
    {
        clock.advance(span);
        run();
    }

    capturing_binary_logger packets;
};

} // namespace ozu::test
