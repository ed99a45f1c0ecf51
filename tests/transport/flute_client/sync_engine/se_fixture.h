/*
 * Puts a sync engine on a manual loop and clock, over fakes that turn its effects into text that
 * tests can compare. Tests feed it through monitor() and fdt(), name entries with element(), and
 * read the results from the notes, the fake manager's calls or state_of(). The engine stays null
 * until create_engine() is called, which must come before any of these helpers except element().
 * monitor() runs the loop itself, while fdt() leaves that to the test.
 */
#pragma once

#include "foundation/common/utils/file_utils.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <gtest/gtest.h>

#include <functional>

namespace ozu::test {

/// Writes every report of the sync engine as a line, as in "available a.txt 1" or "removed a.txt 1 0 2".
struct recording_se_notification : fdc::se::notification_interface
{
    std::vector<std::string> notes;
    // Optional: when set, it runs inside the engine's report, after the note is written, so a test
    // can act at that very moment.
    std::function<void(const fdc::el_id&, std::uint32_t)> on_removed;

    void file_available(const std::string& location, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id& element) override
    {
        notes.push_back(csw::base::concat("available ", location, ' ', element));
    }
    void file_removed(const std::string& location, const fdc::el_id& element, bool force, std::uint32_t reason) override
    {
        notes.push_back(csw::base::concat("removed ", location, ' ', element, ' ', force ? 1 : 0, ' ', reason));
        if (on_removed)
            on_removed(element, reason);
    }
    void fdt_expiry(const std::string& location, const fdc::el_id& element) override
    {
        notes.push_back(csw::base::concat("expiry ", location, ' ', element));
    }
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>& sessions) override
    {
        // One note for each dropped session, so an empty list leaves no trace.
        for (const auto& dropped : sessions)
            notes.push_back(csw::base::concat("cleanup ", dropped.session, ' ', dropped.mount_type));
    }
    void monitor_error(std::uint32_t code, const fdc::session_id& session) override
    {
        notes.push_back(csw::base::concat("error ", code, ' ', session));
    }

    /// Returns the notes so far, and forgets them.
    std::vector<std::string> take() { return std::exchange(notes, {}); }
};

/// A sync engine on a manual loop, over a fake FLUTE manager, with a session of TSI 7 on 239.1.1.1:4000.
class se_fixture : public ::testing::Test
{
protected:
    static constexpr std::int64_t start = 1'700'000'000;
    // Seconds between the NTP epoch of 1900 and the Unix epoch of 1970.
    static constexpr std::int64_t ntp_offset = 2'208'988'800;

    // Set before a derived constructor or a test can create the engine, so the engine finds it in
    // place from the start.
    se_fixture() { params.setEnableFDAcrossRestarts(true); }

    void create_engine()
    {
        // A second call replaces the engine but keeps the loop, manager and notes, so earlier
        // notes stay until they are taken.
        engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
        engine->register_notification(notes);
    }

    void monitor(const std::string& node = "", bool persist = true, std::uint32_t mount = 0)
    {
        engine->monitor(session, {channel}, node, persist, mount);
        loop->run();
    }

    /// A File entry of RaptorQ, without the repair data.
    static fdc::se::fdt_file_entry file(const std::string& location, std::uint64_t toi, const std::string& md5 = "")
    {
        fdc::se::fdt_file_entry entry;
        entry.content_location = location;
        entry.toi = toi;
        entry.md5 = md5;
        // Both lengths are 1000 bytes, below the symbol length of 1400, so the object fits into a
        // single symbol.
        entry.content_length = entry.transfer_length = 1000;
        entry.fec_info._Encoding_ID = 6;
        entry.fec_info._Encoding_Symbol_Length = 1400;
        return entry;
    }

    /// NTP seconds, `lifetime` from now.
    std::string expires_in(std::int64_t lifetime) const
    {
        // Counts from the clock at the time of the call. At the start, a lifetime of 5 gives
        // 1700000000 + 5 + 2208988800 = 3908988805.
        return std::to_string(clock.now().seconds + lifetime + ntp_offset);
    }

    void fdt(std::uint32_t id, std::vector<fdc::se::fdt_file_entry> files, std::int64_t lifetime = 60)
    {
        engine->process_fdt(session, {{id, std::move(files), expires_in(lifetime), true}});
    }

    fdc::el_id element(std::uint32_t handle) const
    {
        // Fills in only what identifies the element. Mount and descriptor fields keep their
        // defaults, and tests set them where they matter.
        fdc::el_id id;
        id._handle = handle;
        id._session_address = channel;
        id._tsi = session.tsi;
        return id;
    }

    std::uint32_t state_of(std::uint32_t handle) const
    {
        const fdc::se::entry_ptr entry = engine->find_entry(element(handle));
        // 99 means that no entry was found, so a test compares a number instead of following a
        // null pointer.
        return entry ? entry->_state : 99;
    }

    temp_storage storage;
    fake_params_manager params;
    manual_clock clock{start};
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_flute_manager> flute = std::make_shared<fake_flute_manager>();
    const std::shared_ptr<recording_se_notification> notes = std::make_shared<recording_se_notification>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    // Built from channel, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    const fdc::session_id session{channel, 7};
    // Declared last, so the fixture lets go of it before the loop, clock and storage are
    // destroyed.
    std::shared_ptr<fdc::se::FDSyncEngineImpl> engine;
};

} // namespace ozu::test
