// The delivery client's sync engine, holding the FDT entries of many monitored sessions, each at its 15 entries: an
// FDT instance of 15 new files into one session, the expiry tick of a second with nothing due, a capture's look-up of
// an entry and its record of where its file goes, one session monitored and cancelled, the deletion of one entry, and
// the clean-up of inactive sessions after a restart at which one session held is not monitored again, against every
// session held. A session holds 15 entries at most, so what a day brings is held as sessions: its bound is 1,024 of
// them, 15,360 entries, each kept across restarts as file delivery is.
#include "bench/held/held.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

struct quiet_notification : fdc::se::notification_interface
{
    void file_available(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id&) override
    {
        ++told;
    }
    void file_removed(const std::string&, const fdc::el_id&, bool, std::uint32_t) override { ++told; }
    void fdt_expiry(const std::string&, const fdc::el_id&) override { ++told; }
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>&) override { ++told; }
    void monitor_error(std::uint32_t, const fdc::session_id&) override { ++told; }
    std::size_t told = 0;
};

constexpr std::int64_t start = 1'700'000'000;
constexpr std::int64_t ntp_offset = 2'208'988'800;
/// When the clean-up of the sessions that a start restored and no monitor took again comes.
constexpr auto cleanup_delay = std::chrono::seconds(25);
/// The instances that give the session that the clean-up drops its entries again, past those of the other rows.
constexpr std::uint32_t refill_instances = 500'000;

struct sync_engine_held
{
    sync_engine_held()
    {
        params.setEnableFDAcrossRestarts(true);
        // As the middleware stores its tables, so that a restart reads them back.
        csw::base::reliable_data_storage::get_instance().set_versions(persisted::minor_version,
                                                                      persisted::major_version);
        create_engine();
    }

    void create_engine()
    {
        engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
        engine->register_notification(notes);
    }

    /// Stops the engine and makes a new one from the stored table, whose sessions wait inactive for their monitors.
    void restart()
    {
        engine->stop_timers();
        engine.reset();
        loop->run();
        create_engine();
        loop->run();
    }

    /// Sessions of TSI n on one channel.
    fdc::session_id session(std::size_t n) const { return {channel, static_cast<std::uint32_t>(n + 1)}; }

    void monitor(std::size_t n)
    {
        engine->monitor(session(n), {channel}, "", true, 0);
        loop->run();
    }

    /// An instance `id` of 15 new files into session `n`, each named by the instance, that live a day.
    void fdt(std::size_t n, std::uint32_t id)
    {
        fdc::se::fdt_instance instance;
        instance.instance_id = id;
        instance.complete = true;
        instance.expires = std::to_string(clock.now().seconds + 86'400 + ntp_offset);
        for (std::uint64_t f = 0; f < fdc::se::FDSyncEngineImpl::max_entries; ++f) {
            fdc::se::fdt_file_entry entry;
            entry.content_location = "http://example.com/s" + std::to_string(n) + "/i" + std::to_string(id) + "/f" +
                                     std::to_string(f) + ".bin";
            entry.toi = f + 1;
            entry.content_length = entry.transfer_length = 1000;
            entry.fec_info._Encoding_ID = 6;
            entry.fec_info._Encoding_Symbol_Length = 1400;
            instance.files.push_back(std::move(entry));
        }
        engine->process_fdt(session(n), {instance});
        loop->run();
    }

    /// The element of the `f`th file of the last instance into session `n`.
    fdc::el_id element(std::size_t n, std::size_t f) const
    {
        const auto& sessions = engine->sessions();
        const auto found = sessions.find(session(n));
        fdc::el_id id;
        if (found == sessions.end() || found->second._fd_entry_list.empty())
            return id;
        auto entry = found->second._fd_entry_list.begin();
        std::advance(entry, static_cast<std::ptrdiff_t>(f % found->second._fd_entry_list.size()));
        return (*entry)->_elid;
    }

    test::temp_storage storage;
    test::manual_clock clock{start};
    test::fake_params_manager params;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::fake_flute_manager> flute = std::make_shared<test::fake_flute_manager>();
    std::shared_ptr<quiet_notification> notes = std::make_shared<quiet_notification>();
    const ipaddressport channel = test::address_of("239.1.1.1", 4000);
    std::shared_ptr<fdc::se::FDSyncEngineImpl> engine;
};

subject sync_engine_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<sync_engine_held>();
        for (std::size_t n = 0; n < entries; ++n) {
            held->monitor(n);
            held->fdt(n, 1);
        }
        // What the first instances wrote waits no longer.
        held->clock.advance(std::chrono::seconds(2));
        held->loop->run();
        return std::vector<event>{
            {"fdt_instance_of_15_files", false,
             [held, entries](std::size_t i) {
                 held->fdt(i % entries, static_cast<std::uint32_t>(i + 2));
                 held->flute->calls.clear();
             }},
            {"expiry_tick", false,
             [held](std::size_t) {
                 held->clock.advance(std::chrono::seconds(1));
                 held->loop->run();
             }},
            {"look_up_entry", false,
             [held, entries](std::size_t i) {
                 const fdc::el_id element = held->element(entries - 1 - i % entries, i);
                 std::string location;
                 benchmark::DoNotOptimize(held->engine->get_content_location(element, location));
                 benchmark::DoNotOptimize(held->engine->find_entry(element));
             }},
            {"capture_records_its_file", false,
             [held, entries](std::size_t i) {
                 fdc::el_id element = held->element(entries - 1 - i % entries, i);
                 element._temp_uri = "/scratch/" + std::to_string(i);
                 benchmark::DoNotOptimize(held->engine->update_uri(element));
             }},
            {"monitor_and_cancel_one_session", false,
             [held, entries](std::size_t i) {
                 const std::size_t n = entries + i;
                 held->monitor(n);
                 held->engine->cancel_monitor(held->session(n), {held->channel}, "", true);
                 held->loop->run();
                 held->flute->calls.clear();
             }},
            {"delete_one_entry", false,
             [held, entries](std::size_t i) {
                 held->engine->delete_fdt_entry(held->element(i % entries, 0));
                 held->loop->run();
             }},
            // After a restart every session but one is monitored again; the clean-up's timer drops that one.
            {"cleanup_of_inactive_sessions", false,
             [held](std::size_t) {
                 held->clock.advance(std::chrono::seconds(1));
                 held->loop->run();
             },
             [held, entries](std::size_t i) {
                 // The rows before delete entries, and each run drops a session that a later run monitors anew
                 // without its entries: the session dropped is given its 15 entries again, so that the clean-up
                 // drops as much at every scale.
                 const std::size_t dropped = i % entries;
                 if (held->engine->sessions().count(held->session(dropped)) == 0)
                     held->monitor(dropped);
                 held->fdt(dropped, static_cast<std::uint32_t>(refill_instances + i));
                 held->restart();
                 for (std::size_t n = 0; n < entries; ++n)
                     if (n != dropped)
                         held->monitor(n);
                 held->flute->calls.clear();
                 // Up to the last second before the clean-up's timer, so that the run times its expiry, beside
                 // one tick of the expiries' timer, and not the ticks of the seconds before it.
                 held->clock.advance(cleanup_delay - std::chrono::seconds(1));
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(sync_engine, sync_engine_subject);

} // namespace
} // namespace ozu::bench::held
