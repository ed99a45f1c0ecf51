// File repair, holding requests that wait for their deadlines, to the most that its stored table of deadlines keeps:
// one request handed in (its deadline drawn and stored), one cancelled, one deadline that passes and sends its repair,
// an ADP update naming another service, and service discovery's questions of the services that have repairs waiting,
// against every request that waits.
#include "bench/held/held.h"
#include "bench/held/pending_activity.h"
#include "tests/support/file_repair/repair_neighbours.h"
#include "transport/file_repair/repair/file_repair.h"

#include <chrono>
#include <memory>
#include <vector>

namespace ozu::bench::held {
namespace {

/// File repair started between its fakes. The file of element `n` leaves the FDT `first_expiry + n` seconds from
/// the start, so that its deadline comes a second after the one before.
struct repair_held : test::repair_neighbours
{
    static constexpr std::uint64_t first_expiry = 1'000;

    /// A service with one repair waiting, whose procedure the named updates touch.
    static constexpr std::int32_t other_service = 6;

    repair_held()
    {
        procedure()._randomTimePeriod = 1;
        procedure(other_service)._serviceUriList = {"http://six.example/fr"};
        auto other = make_agent(0xFFFF'FFFF, start + first_expiry + 1'000'000); // due after every fill
        other->element._tsi = 10;
        database->sdps[other_service] = sdp_of(other->element);
        repair->seedRandom(7);
        repair->init();
        repair->start({});
        test::manual_loop::run_all();
        auto message = std::make_shared<FileRepairRequestMessage>();
        message->fec_agent = other;
        repair->requestFileRepair({message, callback});
        test::manual_loop::run_all();
    }
    ~repair_held() { repair->shutdown(); }

    void request(std::uint32_t n) { request(n, start + first_expiry + n); }
    void request(std::uint32_t n, std::uint64_t fdt_expiry)
    {
        auto message = std::make_shared<FileRepairRequestMessage>();
        message->fec_agent = make_agent(n, fdt_expiry);
        repair->requestFileRepair({message, callback});
        test::manual_loop::run_all();
    }

    const std::uint64_t start = now();
    const std::shared_ptr<FileRepair> repair = std::make_shared<FileRepair>(&access, loop, &reports);
    const csw::base::shared_ptr<test::recording_repair_callback> callback =
        std::make_shared<test::recording_repair_callback>();
    const std::shared_ptr<const sd_notice::service_set> named =
        std::make_shared<const sd_notice::service_set>(sd_notice::service_set{other_service});
};

subject file_repair_subject()
{
    subject s;
    // The most deadlines that its stored table keeps: past them, a change is still one record of the table's log.
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<repair_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->request(static_cast<std::uint32_t>(n));
        // The idle check that each request arms a second ahead runs before the events, not in the first of them.
        held->clock.advance(std::chrono::seconds(1));
        const auto last = static_cast<std::uint32_t>(entries);
        std::vector<event> events{
            {"request_one", false,
             [held, last](std::size_t i) { held->request(last + static_cast<std::uint32_t>(i)); }},
            {"cancel_one", false,
             [held, last](std::size_t i) {
                 const auto n = static_cast<std::uint32_t>(last / 2 + i);
                 held->repair->cancelFileRepair(held->make_agent(n, 0)->content_location, n);
                 test::manual_loop::run_all();
             }},
            // A second passes, and with it the deadline of one request: its repair is sent.
            {"deadline_of_one", false,
             [held](std::size_t i) {
                 const auto first_deadline = static_cast<std::int64_t>(held->start + repair_held::first_expiry) +
                                             static_cast<std::int64_t>(held->procedure()._offsetTime);
                 const std::int64_t now = held->clock.now().seconds;
                 held->clock.advance(i == 0 ? std::chrono::seconds(first_deadline + 1 - now) : std::chrono::seconds(1));
             }},
            // Its procedure as it was: the update reads the one ADP and looks at that service's one repair.
            {"adp_update_naming_another", false,
             [held](std::size_t) {
                 held->sd->notify(sd_notice(MONITOR_ADP_UPDATE, held->named));
                 test::manual_loop::run_all();
             }},
        };
        // Two services have repairs waiting, whatever the number of requests.
        for (event& each : pending_activity_events(held, held->repair.get(), repair_held::other_service))
            events.push_back(std::move(each));
        return events;
    };
    return s;
}

subject file_repair_under_way_subject()
{
    subject s;
    // As many repairs as deadlines: every one of them under way at once, its GET out.
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<repair_held>();
        const std::uint64_t expiry = held->now() + 10; // each due 62 s after it: offset, a drawn second, a second
        for (std::size_t n = 0; n < entries; ++n)
            held->request(static_cast<std::uint32_t>(n), expiry);
        held->clock.advance(std::chrono::seconds(expiry + 62 - held->now()));
        std::vector<std::uint32_t> messages;
        for (const auto& sent : held->http->requests())
            messages.push_back(sent.messageId);
        const auto half = static_cast<std::uint32_t>(entries / 2);
        return std::vector<event>{
            {"cancel_one_under_way", false,
             [held, half](std::size_t i) {
                 const auto n = static_cast<std::uint32_t>(half + i);
                 held->repair->cancelFileRepair(held->make_agent(n, 0)->content_location, n);
                 test::manual_loop::run_all();
             }},
            // Not found: its repair fails, and goes with its GET's message id.
            {"answer_ending_one", false,
             [held, messages](std::size_t i) {
                 const std::string body = held->storage.path("http/answer" + std::to_string(i));
                 test::write_file(body, {});
                 held->http->answer_request(messages.at(i), 404, body);
                 test::manual_loop::run_all();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(file_repair, file_repair_subject);
OZU_HELD_SUBJECT(file_repair_under_way, file_repair_under_way_subject);

} // namespace
} // namespace ozu::bench::held
