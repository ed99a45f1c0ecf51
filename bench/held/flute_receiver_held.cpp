// The delivery client's FLUTE receiver over a played network, beside the delivery client's bound of 4,096 monitored
// sessions. Two fills: sessions told apart by their TSI on one shared channel, against which a batch of 64 packets of
// one session (the one started first) and a batch of a TSI that none has are timed; and sessions each on a channel of
// its own, against which one session's stop and start and the receiver's once-a-second deletion pass, with nothing
// waiting, are timed. Last, one session whose FDT lists many files, up to the element table's 16,384 delivered files:
// a packet of an instance that is still being collected, and a whole instance, a second after the last, in which one
// file is new and the oldest has left, which names every file.
#include "bench/held/held.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

/// What the sync engine, the FEC agents and the client's API would be: each counts what it is told.
struct quiet_layers final : fdc::se::fdt_processor_interface,
                            fdc::flute::ALCCallbackInterface,
                            fdc::flute::flute_notification_interface
{
    void process_fdt(const fdc::session_id&, const std::vector<fdc::se::fdt_instance>&) override { ++told; }
    void process_alc_packets(const fdc::el_id&, const datagram_batch& packets,
                             const std::vector<fdc::flute::alc_header>&) override
    {
        told += packets.size();
    }
    void flute_error(std::uint32_t, const fdc::session_id&, std::uint64_t) override { ++told; }
    std::size_t told = 0;
};

constexpr std::size_t packets_a_batch = 64;
constexpr std::uint64_t first_tsi = 100;
constexpr std::uint64_t toi = 5;

struct receiver_held
{
    explicit receiver_held() { manager->register_notification(above); }

    ~receiver_held()
    {
        manager->stop();
        if (downloading)
            fdc::fec::TaskManager::instance().remove_element(*downloading);
    }

    void tune(const fdc::session_id& key, const fdc::flute::channel_list& channels)
    {
        manager->start_session(key, channels, fdc::se::SessionMgr::make(above, loop));
        manager->session_transmission_start(key, "embms0", 3);
    }

    void download(const fdc::session_id& key)
    {
        downloading = test::element_of(1, key, {toi});
        fdc::fec::TaskManager::instance().add_element(*downloading);
        manager->start_object_download(*downloading, above);
    }

    datagram_batch batch_of_tsi(std::uint64_t tsi) const
    {
        std::vector<std::string> datagrams;
        for (std::size_t n = 0; n < packets_a_batch; ++n)
            datagrams.push_back(test::object_packet(tsi, toi, static_cast<std::uint16_t>(n), "a"));
        return test::batch_of(datagrams);
    }

    void receive(const ipaddressport& flow, const datagram_batch& batch)
    {
        network->receive(flow, batch);
        loop->run();
    }

    test::fake_params_manager params;
    test::manual_clock clock;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<test::fake_mcast_source_manager> network =
        std::make_shared<test::fake_mcast_source_manager>();
    const std::shared_ptr<quiet_layers> above = std::make_shared<quiet_layers>();
    const std::unique_ptr<fdc::flute::FluteManager> manager = std::make_unique<fdc::flute::FluteManager>(network, loop);
    std::optional<fdc::el_id> downloading;
};

subject shared_channel_subject()
{
    subject s;
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<receiver_held>();
        const ipaddressport channel = test::address_of("239.1.1.1", 4000);
        for (std::size_t n = 0; n < entries; ++n)
            held->tune({channel, first_tsi + n}, {channel});
        held->download({channel, first_tsi});
        const auto own = std::make_shared<datagram_batch>(held->batch_of_tsi(first_tsi));
        const auto foreign = std::make_shared<datagram_batch>(held->batch_of_tsi(first_tsi + entries + 1));
        return std::vector<event>{
            {"batch_of_the_first_session", false, [held, own, channel](std::size_t) { held->receive(channel, *own); }},
            {"batch_of_an_unknown_tsi", false,
             [held, foreign, channel](std::size_t) { held->receive(channel, *foreign); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(flute_receiver_shared_channel, shared_channel_subject);

fdc::session_id own_channel_session(std::size_t n)
{
    return {test::address_of(csw::base::concat("239.2.", n / 250, '.', n % 250 + 1), 5000), 9};
}

subject sessions_subject()
{
    subject s;
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<receiver_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->tune(own_channel_session(n), {own_channel_session(n).address});
        const auto stopped = std::make_shared<std::set<std::size_t>>();
        return std::vector<event>{
            {"stop_one_session", false,
             [held, stopped, entries](std::size_t i) {
                 const std::size_t n = i % entries;
                 held->manager->stop_session(own_channel_session(n));
                 stopped->insert(n);
             },
             [held, stopped, entries](std::size_t i) {
                 const std::size_t n = i % entries;
                 if (stopped->erase(n) != 0)
                     held->tune(own_channel_session(n), {own_channel_session(n).address});
             }},
            {"start_one_session", false,
             [held, entries](std::size_t i) {
                 const fdc::session_id key = own_channel_session(entries + i);
                 held->tune(key, {key.address});
             }},
            {"idle_deletion_pass", false, [held](std::size_t) { held->clock.advance(std::chrono::seconds(1)); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(flute_receiver_sessions, sessions_subject);

/// An FDT instance that lists files `first` to `last` (not included), each of its own TOI.
std::string long_fdt(std::size_t first, std::size_t last)
{
    std::string document = R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT" Expires="3908988800">)";
    for (std::size_t n = first; n < last; ++n)
        document += csw::base::concat(R"(<File Content-Location="http://example.com/files/)", n, R"(.bin" TOI=")",
                                      n + 1, R"(" Content-Length="1000"/>)");
    return document + "</FDT-Instance>";
}

subject long_fdt_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<receiver_held>();
        const ipaddressport channel = test::address_of("239.3.1.1", 6000);
        const fdc::session_id key{channel, first_tsi};
        held->tune(key, {channel});
        held->receive(channel, test::batch_of(test::fdt_packets(first_tsi, 1, long_fdt(0, entries))));
        if (held->above->told != 1)
            throw std::runtime_error("the long FDT instance was not taken");
        // An instance of the same files beside one more, of which the runs hand over all but the last packet.
        const auto collected =
            std::make_shared<std::vector<std::string>>(test::fdt_packets(first_tsi, 2, long_fdt(0, entries + 1)));
        const auto next = std::make_shared<datagram_batch>();
        return std::vector<event>{
            {"packet_of_an_instance_being_collected", false,
             [held, collected, channel](std::size_t i) {
                 held->receive(channel, test::batch_of({collected->at(i % (collected->size() - 1))}));
             }},
            {"instance_of_one_new_file", true, [held, next, channel](std::size_t) { held->receive(channel, *next); },
             [held, next, entries](std::size_t i) {
                 if (held->above->told != 1 + i)
                     throw std::runtime_error("an instance of one new file was not taken");
                 // A second apart, as the instances of a long FDT come, within what a session parses a second.
                 held->clock.advance(std::chrono::seconds(1));
                 *next = test::batch_of(
                     test::fdt_packets(first_tsi, static_cast<std::uint32_t>(3 + i), long_fdt(i, entries + i + 1)));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(flute_receiver_long_fdt, long_fdt_subject);

} // namespace
} // namespace ozu::bench::held
