// The capture layer over real FEC agents and their symbol files, holding many running captures, each of one object
// that has had its first packet: a capture's start and its cancel, a look-up of whether one runs, and a packet into
// one agent, against every capture that runs. Its bound is the 1,000 downloads that the delivery client admits at
// once.
#include "bench/held/held.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/loopback.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace ozu::bench::held {
namespace {

struct quiet_receiver final : fdc::ff::notification_interface
{
    void capture_complete(const std::string&, std::uint64_t, const std::string&, const std::string&, const std::string&,
                          const fdc::el_id&, bool, std::uint32_t) override
    {
        ++told;
    }
    void content_description_update(const fdc::el_id&, std::uint64_t, std::uint64_t) override { ++told; }
    void error(std::uint32_t, const fdc::el_id&, bool) override { ++told; }
    void decodingStarted(const fdc::el_id&) override { ++told; }
    std::size_t told = 0;
};

struct capture_held : test::capture_layer_rig<quiet_receiver>
{
    capture_held() : capture_layer_rig(1'000) {}

    static fdc::el_id element(std::size_t handle)
    {
        return test::element_of(static_cast<std::uint32_t>(handle + 1), {test::address_of("239.0.0.1", 4000), 3}, {5});
    }

    void capture(std::size_t handle) { capture_layer_rig::capture(element(handle)); }
    void cancel(std::size_t handle) { capture_layer_rig::cancel(element(handle), fdc::ff::CANCEL_OR_CLEANUP); }

    /// Hands the download of `handle` its packet `index`, as the FLUTE receiver does.
    void deliver(std::size_t handle, std::size_t index)
    {
        const fdc::el_id id = element(handle);
        const auto found = flute->handlers.find(id._handle);
        if (found == flute->handlers.end() || index >= packets.size())
            return;
        datagram_batch batch{std::make_shared<std::string>(packets[index])};
        std::vector<fdc::flute::alc_header> headers(1);
        fdc::flute::parse_alc_packet(headers.back(), reinterpret_cast<const std::uint8_t*>(batch.back()->data()),
                                     batch.back()->size());
        found->second->process_alc_packets(id, batch, headers);
        loop->run();
    }
};

subject capture_subject()
{
    subject s;
    // One short of the admitted downloads, for the one that each start and cancel runs.
    s.bound = 999;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<capture_held>();
        for (std::size_t n = 0; n < entries; ++n) {
            held->capture(n);
            held->deliver(n, 0);
        }
        held->flute->calls.clear();
        return std::vector<event>{
            {"capture_start_and_cancel", false,
             [held, entries](std::size_t i) {
                 held->capture(entries + i);
                 held->deliver(entries + i, 0);
                 held->cancel(entries + i);
                 held->flute->calls.clear();
             }},
            {"check_capture", false,
             [held, entries](std::size_t i) {
                 benchmark::DoNotOptimize(held->layer->check_capture(capture_held::element(entries - 1 - i % entries)));
             }},
            // Each run its own agent, each of them at its second packet.
            {"packet_into_one_agent", false,
             [held, entries](std::size_t i) { held->deliver(entries - 1 - i % entries, 1 + i / entries); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(capture, capture_subject);

} // namespace
} // namespace ozu::bench::held
