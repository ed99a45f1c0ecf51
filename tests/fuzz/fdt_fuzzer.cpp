// An FDT instance, as the packets of TOI 0 of a session that the sync engine monitors, through the receiver's
// defragmenter, the parsers of the three schema generations and their conversion into the engine's FDT database, which
// then lets its entries expire. Only the network and the clock are fakes.

#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <chrono>
#include <memory>

namespace {

using namespace ozu::test;

constexpr std::uint64_t tsi = 7;
constexpr std::uint16_t symbol_length = 512;

/// Hears what the engine reports, and forgets it.
struct ignored_notes final : fdc::se::notification_interface
{
    void file_available(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id&) override
    {}
    void file_removed(const std::string&, const fdc::el_id&, bool, std::uint32_t) override {}
    void fdt_expiry(const std::string&, const fdc::el_id&) override {}
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>&) override {}
    void monitor_error(std::uint32_t, const fdc::session_id&) override {}
};

struct process_wide
{
    temp_storage storage;
    fake_params_manager params;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static process_wide shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string document(reinterpret_cast<const char*>(data), size);
    if (document.empty())
        return 0;

    manual_clock clock;
    const auto loop = manual_loop::create();
    const auto network = std::make_shared<fake_mcast_source_manager>();
    const auto flute = std::make_shared<fdc::flute::FluteManager>(network, loop);
    const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    engine->register_notification(std::make_shared<ignored_notes>());

    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, tsi};
    engine->monitor(session, {channel}, "", false, 0);
    engine->broadcast_window_start({session}, "embms0", 3);
    loop->run();

    network->receive(channel, batch_of(fdt_packets(tsi, 1, document, symbol_length)));
    loop->run();
    // The engine looks at its entries once a second: let it do so now, and again past what the seeds announce.
    clock.advance(std::chrono::seconds(2));
    clock.jump(std::chrono::hours(1));
    clock.advance(std::chrono::seconds(2));

    engine->cancel_monitor(session, {channel}, "", false);
    loop->run();
    engine->unregister_notification();
    flute->stop();
    loop->run();
    return 0;
}
