// The unicast download's event scheduler, holding the retries and fetches of a day: one event added, one removed, and
// the earliest coming due, against every event that waits. Its bound is a day's worth of events at one a second.
// Beside it, the unicast requests' table of jobs, through the download component: a request of a new URI added, a
// request joining one that waits for the same URI, and a job ended by its answer, against every request that waits.
#include "bench/held/held.h"
#include "bench/held/unicast_component_held.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/utils/file_utils.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/manual_clock_time.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

class counted_event : public ozu_ucbc_cb_event_callback_interface
{
public:
    void handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& /*event*/) override { ++fired; }
    std::size_t fired = 0;
};

struct scheduler_held
{
    test::manual_clock clock;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    ozu_ucbc_event_scheduler scheduler{loop};
    std::shared_ptr<counted_event> callback = std::make_shared<counted_event>();
};

subject event_scheduler_subject()
{
    subject s;
    s.bound = 86'400;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<scheduler_held>();
        held->scheduler.setCoordinatedTimeService(std::make_shared<test::manual_clock_time>(held->clock));
        // One event a second, from a second on; the ids run from 1 in the same order.
        for (std::size_t n = 1; n <= entries; ++n)
            held->scheduler.addNewEvent("unicast_request_retry", static_cast<std::uint32_t>(n),
                                        static_cast<std::uint32_t>(n), held->callback);
        const auto count = static_cast<std::uint32_t>(entries);
        return std::vector<event>{
            {"add_one", false,
             [held, count](std::size_t i) {
                 held->scheduler.addNewEvent("unicast_request_retry", 0, count + 10 + static_cast<std::uint32_t>(i),
                                             held->callback);
             }},
            // From the far end, which the expiries below never reach.
            {"remove_one", false,
             [held, count](std::size_t i) { held->scheduler.removeEvent(count - static_cast<std::uint32_t>(i)); }},
            {"earliest_comes_due", false, [held](std::size_t) { held->clock.advance(std::chrono::seconds(1)); }},
            {"count_waiting", false,
             [held](std::size_t) { benchmark::DoNotOptimize(held->scheduler.pendingEvents()); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(event_scheduler, event_scheduler_subject);

/// The HTTP client, which keeps every request that waits until it is told to answer one.
class waiting_client : public http_client_manager_interface
{
public:
    bool get(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override
    {
        _waiting[request.messageId] = std::move(callback);
        last = request.messageId;
        return true;
    }
    bool post(const http_request& /*request*/, csw::base::shared_ptr<http_client_callback_interface> /*c*/) override
    {
        return false;
    }
    std::uint32_t getMessageID() override { return ++_next; }

    /// Answers the request `id` with a 200 whose content is the file `path`.
    void answer(std::uint32_t id, const std::string& path)
    {
        const auto found = _waiting.find(id);
        if (found == _waiting.end())
            std::abort();
        const auto callback = std::move(found->second);
        _waiting.erase(found);
        http_response response;
        response.statusCode = http_response::ok;
        response.text = path;
        response.messageId = id;
        callback->http_get_response(response, http_callback_status);
    }

    std::uint32_t last = 0;

private:
    std::map<std::uint32_t, csw::base::shared_ptr<http_client_callback_interface>> _waiting;
    std::uint32_t _next = 100;
};

class no_answer : public http_client_callback_interface
{
public:
    void http_get_response(const http_response& /*response*/, std::uint32_t /*status*/) override {}
};

struct jobs_held : unicast_component_held<waiting_client>
{
    csw::base::shared_ptr<no_answer> callback = std::make_shared<no_answer>();

    void request(const std::string& uri)
    {
        component->get("http://files.example.com/service/files/" + uri, {}, {}, true, ++requester, 5, 6, callback, {},
                       "apn", 0, "feature", "ANY");
        loop->run();
    }
};

subject unicast_jobs_subject()
{
    subject s;
    // No bound of its own: the downloads of a day's busiest moments that wait for their answers at once.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<jobs_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->request("w" + std::to_string(n));
        const std::string body = held->downloads.path("answer");
        return std::vector<event>{
            {"add_one", false, [held](std::size_t i) { held->request("new" + std::to_string(i)); }},
            {"join_one", false, [held, entries](std::size_t i) { held->request("w" + std::to_string(i % entries)); }},
            // Its answer comes, the body is stored and the job leaves the table.
            {"answer_ends_one", false,
             [held, body](std::size_t) {
                 held->http->answer(held->http->last, body);
                 held->loop->run();
             },
             [held, body](std::size_t i) {
                 if (!ozu_utils::writeGivenStringtoGivenFileLocation(body, "<body of a service file/>"))
                     std::abort();
                 held->request("ended" + std::to_string(i));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(unicast_jobs, unicast_jobs_subject);

} // namespace
} // namespace ozu::bench::held
