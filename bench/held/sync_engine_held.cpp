// The delivery client's sync engine, holding the FDT entries of many monitored sessions, each at its 15 entries: an
// FDT instance of 15 new files into one session, the expiry tick of a second with nothing due, a capture's look-up of
// an entry and its record of where its file goes, one session monitored and cancelled, the deletion of one entry, the
// end and start of one session's broadcast window and of every session's, and the clean-up of inactive sessions after a
// restart at which one session held is not monitored again, against every session held. A session holds 15 entries at
// most, so what a day brings is held as sessions: its bound is 1,024 of them, 15,360 entries, each kept across restarts
// as file delivery is.
//
// Then one session read from its stored table with thousands of entries, as a damaged or foreign table holds them, and
// claimed for keeping: a completion, a mount and an FDT's change of one of its files, each of which stores what it
// changed. Its bound is what a session's stored part takes, some 3,000 such entries. Last, that session kept at the
// bytes of its part by a flow of files, each new one left out and each removal bringing it back: by then its first FDT
// change has trimmed it to its 15 entries, and the mount point of one of them fills its part, at every fill alike.
//
// Beside it, one session whose files come faster than their captures end: all but the last instance's 15 have left
// its table and wait out of it, up to the bytes that a session keeps so, and a capture of a new path is monitored and
// cancelled against them: a path that no entry has yet, the folder of one instance held, and the whole session, which
// names every entry.
#include "bench/held/held.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/flute_client/stored_fdt_table.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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
/// The first handle and TOI of the stored session of many entries.
constexpr std::uint32_t stored_handle = 0x7a7a7a7a;
constexpr std::uint32_t stored_toi = 0x7b7b7b7b;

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

    void monitor(std::size_t n, const std::string& node = {})
    {
        engine->monitor(session(n), {channel}, node, true, 0);
        loop->run();
    }

    /// A monitor of `node` in session `n` that is then cancelled, which leaves the session as it was.
    void monitor_and_cancel(std::size_t n, const std::string& node)
    {
        monitor(n, node);
        engine->cancel_monitor(session(n), {channel}, node, true);
        loop->run();
        flute->calls.clear();
    }

    /// The location of the `f`th file of instance `id` into session `n`.
    static std::string location(std::size_t n, std::uint32_t id, std::uint64_t f)
    {
        return folder(n, id) + "/f" + std::to_string(f) + ".bin";
    }

    /// The folder of the files of instance `id` into session `n`, without its final slash.
    static std::string folder(std::size_t n, std::uint32_t id)
    {
        return "http://example.com/s" + std::to_string(n) + "/i" + std::to_string(id);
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
            entry.content_location = location(n, id, f);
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

/// An FDT instance `id` of the file of `stored_session_of` numbered `n`, as that stored it.
fdc::se::fdt_instance stored_file(const sync_engine_held& held, std::size_t n, std::uint32_t id)
{
    fdc::se::fdt_file_entry entry;
    entry.content_location = test::stored_location(n);
    entry.toi = stored_toi - n;
    entry.content_length = entry.transfer_length = 1000;
    entry.fec_info._Encoding_ID = 6;
    entry.fec_info._Encoding_Symbol_Length = 1400;
    return {id, {std::move(entry)}, std::to_string(held.clock.now().seconds + 86'400 + ntp_offset), true};
}

/// Stores the table of session 0 with `count` entries, of handles that count down from `stored_handle`, each of its own
/// location and TOI: the engine's own table of one of them, its entry copied.
void stored_session_of(sync_engine_held& held, std::size_t count)
{
    held.engine->set_ozu_handle(stored_handle - 1);
    held.monitor(0);
    held.engine->process_fdt(held.session(0), {stored_file(held, 0, 1)});
    held.restart(); // which writes the table whole
    auto& storage = csw::base::reliable_data_storage::get_instance();
    std::string table;
    storage.retrieve(fdc::se::FDSyncEngineImpl::_fdt_table_file, table, UINT64_MAX);
    held.engine->stop_timers();
    held.engine.reset();
    std::remove(csw::base::file::map_path(std::string("reliable_data_storage.changes/") +
                                              fdc::se::FDSyncEngineImpl::_fdt_table_file + ".log",
                                          csw::base::file::MOUNT_INTERNAL)
                    .c_str());
    storage.store(fdc::se::FDSyncEngineImpl::_fdt_table_file,
                  test::with_copies_of_its_entry(table, count, stored_handle, stored_toi));
    held.create_engine();
    held.loop->run();
}

/// The element of the stored session's entry numbered `n`.
fdc::el_id stored_element(const sync_engine_held& held, std::size_t n)
{
    fdc::el_id id;
    id._handle = static_cast<std::uint32_t>(stored_handle - n);
    id._session_address = held.channel;
    id._tsi = held.session(0).tsi;
    return id;
}

/// The entry whose mount point keeps the session near its part's bound: the one of the longest, or the newest.
fdc::se::entry_ptr ballast_of(const fdc::se::entry_table& table)
{
    fdc::se::entry_ptr longest = table.back();
    for (const fdc::se::entry_ptr& entry : table) {
        if (entry->_elid._mount_point.size() > longest->_elid._mount_point.size())
            longest = entry;
    }
    return longest;
}

/// The entries that one session keeps out of its table at its bound, as the fill below names them: the bytes that one
/// instance's files take out of it, at the longest instance number of a whole fill.
std::size_t pushed_out_bound()
{
    sync_engine_held held;
    held.monitor(0);
    constexpr std::uint32_t longest = 99'999;
    held.fdt(0, longest);
    held.fdt(0, longest - 1);
    const fdc::se::session_data& session = held.engine->sessions().at(held.session(0));
    return fdc::se::FDSyncEngineImpl::max_pushed_out_bytes / (session._pushed_out_bytes / session._pushed_out.size());
}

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
            // A broadcast window of one session ends, which ends the files that it still announces, and begins
            // again; and one that all the sessions share.
            {"window_end_and_start_of_one_session", false,
             [held, entries](std::size_t i) {
                 const fdc::se::session_set one{held->session(entries - 1 - i % entries)};
                 held->engine->broadcast_window_end(one);
                 held->engine->broadcast_window_start(one, "rmnet0", 1);
                 held->loop->run();
                 held->flute->calls.clear();
             }},
            {"window_end_and_start_of_every_session", true,
             [held, entries](std::size_t) {
                 fdc::se::session_set all;
                 for (std::size_t n = 0; n < entries; ++n)
                     all.insert(all.end(), held->session(n));
                 held->engine->broadcast_window_end(all);
                 held->engine->broadcast_window_start(all, "rmnet0", 1);
                 held->loop->run();
                 held->flute->calls.clear();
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

subject sync_engine_stored_session_subject()
{
    subject s;
    s.bound = 3'000; // at some 340 bytes an entry, what the 1 MiB of a session's stored part holds
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<sync_engine_held>();
        stored_session_of(*held, entries);
        held->monitor(0); // the claim, which keeps it
        held->clock.advance(std::chrono::seconds(2));
        held->loop->run();
        // Each run a second later, so that an FDT's change is written at once, beside one tick of the expiries.
        const auto next_second = [held] {
            held->clock.advance(std::chrono::seconds(1));
            held->loop->run();
        };
        return std::vector<event>{
            {"completion_of_one_stored_entry", false,
             [held, entries](std::size_t i) {
                 benchmark::DoNotOptimize(held->engine->update_entry(stored_element(*held, i % entries)));
                 held->loop->run();
             }},
            {"mount_of_one_stored_entry", false,
             [held, entries](std::size_t i) {
                 fdc::el_id mounted = stored_element(*held, i % entries);
                 mounted._mount_point = "card" + std::to_string(i);
                 benchmark::DoNotOptimize(held->engine->handle_mount_point_update(mounted));
                 held->loop->run();
             }},
            {"fdt_change_of_one_stored_file", false,
             [held, entries](std::size_t i) {
                 const std::size_t n = entries - 1 - i % entries;
                 held->engine->process_fdt(held->session(0),
                                           {stored_file(*held, n, static_cast<std::uint32_t>(2 + i))});
                 held->loop->run();
             },
             [next_second](std::size_t) { next_second(); }},
            // The session kept at its part's bound: the mount of one of its entries takes it to within half an entry
            // of it, and a new file, left out, past it. A removal brings it back, written with a completion.
            {"removal_that_brings_back_the_file_left_out", false,
             [held](std::size_t) {
                 const fdc::se::entry_table& table = held->engine->sessions().at(held->session(0))._fd_entry_list;
                 const fdc::se::entry_ptr ballast = ballast_of(table);
                 const auto oldest = [&] {
                     return *(table.front() == ballast ? std::next(table.begin()) : table.begin());
                 };
                 held->engine->delete_fdt_entry(oldest()->_elid);
                 benchmark::DoNotOptimize(held->engine->update_entry(oldest()->_elid));
                 held->loop->run();
             },
             [held, entries, next_second](std::size_t i) {
                 const fdc::se::entry_table& table = held->engine->sessions().at(held->session(0))._fd_entry_list;
                 fdc::el_id mounted = ballast_of(table)->_elid;
                 const std::uint64_t near =
                     fdc::se::FDSyncEngineImpl::max_session_table_bytes - table.back()->_stored_bytes / 2;
                 mounted._mount_point.resize(mounted._mount_point.size() + near - table.bytes(), 'm');
                 held->engine->handle_mount_point_update(mounted);
                 next_second();
                 held->engine->process_fdt(
                     held->session(0), {stored_file(*held, entries + i, static_cast<std::uint32_t>(1'000'000 + i))});
                 next_second();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(sync_engine_stored_session, sync_engine_stored_session_subject);

subject sync_engine_pushed_out_subject()
{
    subject s;
    s.bound = pushed_out_bound();
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<sync_engine_held>();
        held->monitor(0);
        // Each instance pushes the 15 files of the one before it out of the table, none of them captured yet.
        const auto instances = static_cast<std::uint32_t>(entries / fdc::se::FDSyncEngineImpl::max_entries + 1);
        for (std::uint32_t id = 1; id <= instances; ++id)
            held->fdt(0, id);
        held->clock.advance(std::chrono::seconds(2));
        held->loop->run();
        return std::vector<event>{
            // A capture of a file that is yet to come.
            {"monitor_and_cancel_a_path_of_no_entry", false,
             [held, instances](std::size_t i) {
                 held->monitor_and_cancel(0, sync_engine_held::location(0, instances + 1 + i, 0));
             }},
            // A capture of the folder of one of the oldest instances, whose files wait out of the table.
            {"monitor_and_cancel_a_path_of_15_entries", false,
             [held](std::size_t i) {
                 held->monitor_and_cancel(0, sync_engine_held::folder(0, static_cast<std::uint32_t>(1 + i % 9)));
             }},
            {"monitor_and_cancel_the_whole_session", true, [held](std::size_t) { held->monitor_and_cancel(0, ""); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(sync_engine_pushed_out, sync_engine_pushed_out_subject);

} // namespace
} // namespace ozu::bench::held
