// What the middleware manager's idle decision asks of the components with timed work, when every other component has
// gone idle: the earliest event of each. The file-delivery gateway's answer is timed with its apps
// (fd_gateway_apps_held.cpp) and file repair's is one look-up in its deadlines; here reception reporting answers,
// holding a report that waits for its window's end in each of as many services as the service database holds.
#include "bench/held/held.h"
#include "tests/support/reception_reporting/rr_harness.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace ozu::bench::held {
namespace {

constexpr std::int32_t first_service = 7;

/// Each of `services` services from 7 on reports STAR-ALL to one server a day after its window's first stop, and has
/// had one session of one file.
std::shared_ptr<test::rr_harness> waiting_reports(std::int32_t services)
{
    auto held = std::make_shared<test::rr_harness>();
    for (std::int32_t h = first_service; h < first_service + services; ++h) {
        held->database->ids[h] = "urn:svc:" + std::to_string(h);
        PostReceptionReporting& reporting = *held->procedure(h);
        reporting._serviceUriList = {"http://a.example/rr"};
        reporting._samplePercentage = 100;
        reporting._offsetTime = 86'400;
        reporting._reportType = "STAR-ALL";
    }
    held->start();
    for (std::int32_t h = first_service; h < first_service + services; ++h) {
        const auto session = static_cast<std::uint32_t>(h);
        held->rr->startSession(h, session);
        held->rr->fileReceivedEvent(h, "http://f/" + std::to_string(h) + "/file.bin", true, false, false, "", session);
        held->run();
        held->rr->stopSession(h, true, FDMNotificationInterface::no_requester);
    }
    test::manual_loop::run_all();
    return held;
}

subject reception_reporting_idle_question_subject()
{
    // The service database's bound.
    return {announced_services, [](std::size_t entries) {
                auto held = waiting_reports(static_cast<std::int32_t>(entries));
                const auto ask = [held](std::size_t) {
                    NextScheduledEvent next;
                    held->rr->getNextScheduledEvent(next);
                    benchmark::DoNotOptimize(next.eventTime);
                };
                return std::vector<event>{{"idle_question", false, ask}};
            }};
}

OZU_HELD_SUBJECT(reception_reporting_idle_question, reception_reporting_idle_question_subject);

} // namespace
} // namespace ozu::bench::held
