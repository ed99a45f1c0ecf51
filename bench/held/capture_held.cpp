// The capture layer over real FEC agents and their symbol files, holding many running captures, each of one object
// that has had its first packet: a capture's start and its cancel, a look-up of whether one runs, and a packet into
// one agent, against every capture that runs. Its bound is the 1,000 downloads that the delivery client admits at
// once.
#include "bench/held/held.h"
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace ozu::bench::held {
namespace {

namespace bc = broadcaster;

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

struct capture_held
{
    capture_held()
    {
        std::filesystem::create_directories(scratch);
        fdc::ff::resource_manager::set_max_downloads(1'000);
        factory->set_handles({admission, pool, flute, info, loop});
        sent.toi = 5;
        sent.uri = "http://example.com/object.bin";
        sent.content = bc::sample_content(10'000, 7);
        sent.fec.scheme = bc::fec_scheme::no_code;
        sent.fec.symbol_length = 100;
        sent.fec.max_block_length = 40;
        const bc::object_layout layout(sent);
        auto& entry = info->entry;
        entry.content_location = sent.uri;
        entry.transfer_length = entry.content_length = sent.content.size();
        entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(layout.scheme);
        entry.fec_info._Encoding_Symbol_Length = layout.T;
        entry.fec_info._Maximum_Source_Block_Length = layout.B;
        entry.fec_info._Scheme_Specific_Info = layout.scheme_specific_info();
        session.objects = {sent};
        packets = bc::object_packets(session);
        layer->register_notification(receiver);
    }

    ~capture_held()
    {
        layer.reset();
        loop->run();
        factory->set_handles({});
    }

    static fdc::el_id element(std::size_t handle)
    {
        return test::element_of(static_cast<std::uint32_t>(handle + 1), {test::address_of("239.0.0.1", 4000), 3}, {5});
    }

    void capture(std::size_t handle)
    {
        layer->capture(element(handle), fdc::ff::capture_data_rate, fdc::ff::capture_fraction, 0);
        loop->run();
    }

    void cancel(std::size_t handle)
    {
        layer->cancel(element(handle), fdc::ff::CANCEL_OR_CLEANUP);
        loop->run();
    }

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

    test::manual_clock clock;
    test::fake_params_manager params;
    test::temp_storage storage;
    const std::string scratch = storage.path("scratch/");
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<test::counting_allocator> pool = std::make_shared<test::counting_allocator>();
    const std::shared_ptr<fdc::ff::resource_manager> admission = std::make_shared<fdc::ff::resource_manager>();
    const std::shared_ptr<test::fake_flute_manager> flute = std::make_shared<test::fake_flute_manager>();
    const std::shared_ptr<test::fake_file_info> info = std::make_shared<test::fake_file_info>();
    const std::shared_ptr<fdc::fec::AgentFactory> factory = std::make_shared<fdc::fec::AgentFactory>();
    const std::shared_ptr<quiet_receiver> receiver = std::make_shared<quiet_receiver>();
    bc::object sent;
    bc::flute_session session;
    bc::packet_list packets;
    std::unique_ptr<fdc::ff::ff_interface> layer = std::make_unique<fdc::ff::ff_impl>(
        fdc::ff::ff_handles{loop, flute, {{{csw::base::file::MOUNT_INTERNAL, ""}, scratch}}, factory}, 180);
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
