#include "foundation/vkosal/md5.h"
#include "tests/support/file_repair/fake_file_repair.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/client/fdc_service_manager.h"

#include <gmock/gmock.h>

// The whole delivery client, with its real capture layer and FEC agents, on the hand-driven loop and clock: a flood of
// objects that no FDT names, under the TOIs that the session's next objects take, must not hold those objects back
// once it ends.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::uint64_t tsi = 7;
constexpr std::uint64_t flooded_tois = 4096; ///< round and round, four times what the session's queues take
constexpr std::size_t flood_batch = 512;

class flooded_session : public ::testing::Test
{
protected:
    flooded_session()
    {
        params.setScratchSpacePath("scratch");
        params.setFileSystemWriteSpeed(1 << 20);
        manager.mcast_source_manager = network;
        manager.file_repair = repair;
        makers.capture_layer = [](fdc::ff::ff_handles handles, std::uint32_t ttl) {
            return std::make_shared<fdc::ff::ff_impl>(std::move(handles), ttl);
        };
        makers.agent_factory = [] { return std::make_shared<fdc::fec::AgentFactory>(); };
        component = std::make_unique<fdc::fdc_service_manager>(&manager, loop, &reports, init, makers);
        component->init();
        api = component->get_fdc_interface();
        monitor = api->monitor({channel, tsi}, {channel}, "", user, false, 0);
        api->broadcast_window_start({monitor}, "embms0", 3);
        loop->run();
    }

    ~flooded_session() override { component->shutdown(); }

    void receive(const bc::packet_list& datagrams)
    {
        network->receive(channel, batch_of(datagrams));
        loop->run();
    }

    /// Packets of source block 0, symbol 0, of objects that no FDT names, under TOIs 1 to `flooded_tois` and round
    /// again, for `span` on the clock.
    void flood(std::chrono::milliseconds span)
    {
        const std::string symbol(1000, 'f');
        const auto end = clock.now().seconds * 1000 + clock.now().nanoseconds / 1'000'000 + span.count();
        for (std::uint64_t toi = 1; clock.now().seconds * 1000 + clock.now().nanoseconds / 1'000'000 < end;) {
            bc::packet_list packets;
            for (std::size_t i = 0; i < flood_batch; ++i, toi = toi % flooded_tois + 1)
                packets.push_back(object_packet(tsi, toi, 0, symbol));
            receive(packets);
            clock.advance(50ms);
        }
    }

    /// Sends the FDT and the object, as a carousel does, every half second until its capture completes or `limit`
    /// passes. Captures it when it is offered. Returns the line of its completion, or nothing.
    std::string carousel_until_complete(const bc::flute_session& air, std::chrono::milliseconds limit)
    {
        const auto start = clock.now();
        std::optional<std::uint32_t> capture;
        for (;;) {
            receive(bc::fdt_packets(air));
            if (!capture && !user->offered.empty())
                capture = api->capture(user->offered.back(), 0, user);
            loop->run();
            receive(bc::object_packets(air));
            for (const std::string& line : user->take()) {
                if (line.find(" complete ") != std::string::npos)
                    return line;
            }
            if (clock.now().seconds - start.seconds >= limit.count() / 1000)
                return {};
            clock.advance(500ms);
        }
    }

    temp_storage storage;
    fake_params_manager params;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_mcast_source_manager> network = std::make_shared<fake_mcast_source_manager>();
    fake_component_access manager;
    recording_component_callback reports;
    init_params init;
    const std::shared_ptr<fake_file_repair> repair = std::make_shared<fake_file_repair>();
    fdc::sm::layer_makers makers;
    std::unique_ptr<fdc::fdc_service_manager> component;
    std::shared_ptr<fdc::fdc_interface> api;
    const std::shared_ptr<recording_fdc_callback> user = std::make_shared<recording_fdc_callback>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    std::uint32_t monitor = 0;
};

TEST_F(flooded_session, the_next_named_object_is_delivered_within_five_seconds_of_the_floods_end)
{
    flood(2s);
    const csw::base::time_spec ended = clock.now();

    bc::flute_session air;
    air.tsi = tsi;
    air.objects.push_back({7, "http://example.com/segment-7.m4s", bc::sample_content(20'000, 7)});
    air.objects.back().fec.symbol_length = 1000;
    const std::string md5 = md5_to_hex(md5_of(air.objects.back().content));
    const std::string completed = carousel_until_complete(air, 10s);
    ASSERT_THAT(completed, HasSubstr(" complete ")) << "the object never came through";
    EXPECT_THAT(completed, HasSubstr(md5)) << "the flood's packets under its TOI went into it";
    EXPECT_LE(clock.now().seconds - ended.seconds, 5) << "after the flood's end, on the clock";
}

} // namespace
} // namespace ozu::test
