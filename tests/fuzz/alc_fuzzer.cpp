// Raw datagrams of one FLUTE session through everything that the delivery client builds below its API: the receiver's
// packet path (LCT and ALC headers, the FDT's packets, FEC payload IDs), the FDT database, the object capture layer,
// and the real FEC agents, symbol storage and Compact No-Code, Raptor and RaptorQ decoders that it makes for the files
// that the FDT announces. So the FDT in the input also sets the FEC parameters of its objects.
//
// Each datagram follows after its length in two bytes, big-endian; one of length 0 ends a batch. Only the network,
// the clock and the pool are fakes, and the client on top starts a capture for each announced file, as it would for an
// application that registered the whole session.

#include "tests/fuzz/alc_objects.h"
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace {

using namespace ozu::test;

constexpr std::size_t max_batch = 64;
/// More files than this in one input are announced but not captured, which keeps an input fast.
constexpr std::size_t max_captures = 4;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// The delivery client's part: it captures every file that the FDT database announces, and ends the capture when the
/// file goes or fails.
struct client final : fdc::se::notification_interface, fdc::ff::notification_interface
{
    void file_available(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id& element) override
    {
        if (layer->refresh_registered_element(element) || captured.size() == max_captures)
            return;
        if (std::none_of(captured.begin(), captured.end(), [&](const auto& other) { return other == element; })) {
            captured.push_back(element);
            layer->capture(element, fdc::ff::capture_data_rate, fdc::ff::capture_fraction, 0);
        }
    }
    void file_removed(const std::string&, const fdc::el_id& element, bool force, std::uint32_t reason) override
    {
        if (force || layer->handle_cancel(element))
            layer->cancel(element, reason);
    }
    void fdt_expiry(const std::string&, const fdc::el_id&) override {}
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>&) override {}
    void monitor_error(std::uint32_t, const fdc::session_id&) override {}

    void capture_complete(const std::string& location, std::uint64_t size, const std::string&, const std::string&,
                          const std::string&, const fdc::el_id& element, bool, std::uint32_t) override
    {
        std::uint64_t stored = 0;
        check(csw::base::file::size(location, &stored) == 0 && stored == size);
        completed.insert(element._handle);
    }
    void content_description_update(const fdc::el_id&, std::uint64_t, std::uint64_t) override {}
    void error(std::uint32_t, const fdc::el_id& element, bool) override { failed.insert(element._handle); }
    void decodingStarted(const fdc::el_id&) override {}

    fdc::ff::ff_interface* layer = nullptr;
    std::vector<fdc::el_id> captured;
    std::set<std::uint32_t> completed;
    std::set<std::uint32_t> failed;
};

struct process_wide
{
    process_wide()
    {
        fdc::ff::resource_manager::set_max_downloads(max_captures);
        fdc::ff::resource_manager::set_max_data_rate(100'000'000);
        std::filesystem::create_directories(scratch);
    }

    temp_storage storage;
    fake_params_manager params;
    const std::string scratch = storage.path("scratch/");
};

process_wide* shared = nullptr;

/// Hands the datagrams over in batches, letting the loop run after each.
void deliver(fake_mcast_source_manager& network, const ipaddressport& channel, manual_loop& loop,
             const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> batch;
    const auto hand_over = [&] {
        if (!batch.empty())
            network.receive(channel, batch_of(batch));
        batch.clear();
        loop.run();
    };
    while (size >= 2) {
        const std::size_t length = std::min<std::size_t>(size - 2, std::size_t{data[0]} << 8 | data[1]);
        data += 2;
        if (length == 0 || batch.size() == max_batch)
            hand_over();
        if (length != 0)
            batch.emplace_back(reinterpret_cast<const char*>(data), length);
        data += length;
        size -= 2 + length;
    }
    hand_over();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static process_wide instance; // its temporary folder goes at exit
    shared = &instance;
    return 0;
}

/// One session on a fresh loop and clock, all of which ends with the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    manual_clock clock;
    const auto loop = manual_loop::create();
    const auto network = std::make_shared<fake_mcast_source_manager>();
    const auto flute = std::make_shared<fdc::flute::FluteManager>(network, loop);
    const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    const auto pool = std::make_shared<counting_allocator>();
    const auto factory = std::make_shared<fdc::fec::AgentFactory>();
    factory->set_handles({std::make_shared<fdc::ff::resource_manager>(), pool, flute, engine, loop});
    auto layer = std::make_unique<fdc::ff::ff_impl>(
        fdc::ff::ff_handles{loop, flute, {{{csw::base::file::MOUNT_INTERNAL, ""}, shared->scratch}}, factory}, 180);
    const auto above = std::make_shared<client>();
    above->layer = layer.get();
    layer->register_notification(above);
    engine->register_notification(above);

    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, ozu::fuzz::alc_tsi};
    engine->monitor(session, {channel}, "", false, 0);
    engine->broadcast_window_start({session}, "embms0", 3);
    loop->run();

    deliver(*network, channel, *loop, data, size);
    clock.advance(std::chrono::seconds(2)); // an object that can be decoded resolves after a quiet period

    for (const fdc::el_id& element : above->captured) {
        const bool completed = above->completed.count(element._handle) != 0;
        layer->cancel(element, completed ? fdc::ff::CANCEL_AFTER_CAPTURE_COMPLETE : fdc::ff::CANCEL_OR_CLEANUP);
    }
    loop->run();
    for (const fdc::el_id& element : above->captured)
        check(!fdc::fec::TaskManager::instance().has_element(element)); // its agent has gone
    engine->unregister_notification();
    layer->unregister_notification();
    engine->cancel_monitor(session, {channel}, "", false);
    loop->run();
    layer.reset();
    loop->run();
    factory->set_handles({});
    flute->stop();
    loop->run();
    check(pool->blocks_held() == 0);
    std::filesystem::remove_all(shared->scratch);
    std::filesystem::create_directories(shared->scratch);
    return 0;
}
