#include "foundation/common/csw/logging/log_tags.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/capturing_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <utility>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

/// A copy that players read whole (an MPD as served, an init segment's copy) on the device's storage, which anyone
/// may change behind the store's back.
class checked_copy_test : public dash_store_test
{
protected:
    /// Writes `content` at `name` in the storage and stores it under `uri`, checked, as the gateway stores such a copy.
    std::string add_checked(const std::string& uri, const std::string& name, const std::string& content, bool mpd)
    {
        const std::string path = storage.path(name);
        write_file(path, content);
        ddf_file_info info(path, mpd);
        info.service = 7;
        info.keep = true;
        info.checked = true;
        store.addFileToStore(uri, info);
        return path;
    }

    capturing_log log{log_tag::ozu_bcdgw, csw::logging::level::error};
};

TEST_F(checked_copy_test, a_copy_changed_from_outside_is_dropped_once_and_never_served)
{
    const std::string whole = "<MPD>the whole manifest, as the gateway wrote it</MPD>";
    struct damage
    {
        const char* name;
        std::function<void(const std::string& path)> apply;
    };
    const damage damages[] = {
        {"cut", [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 12), 0); }},
        {"emptied", [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"removed", [&](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a folder in its place",
         [&](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         }},
        {"replaced whole by rename, the same bytes",
         [&](const std::string& path) {
             write_file(path + ".aside", whole);
             ASSERT_EQ(::rename((path + ".aside").c_str(), path.c_str()), 0);
         }},
        {"other bytes of the same size, its times set back",
         [&](const std::string& path) {
             const auto before = file::look_at(path);
             overwrite_keeping_times(path, std::string(whole.size(), 'x'));
             const auto after = file::look_at(path);
             ASSERT_EQ(after.size, before.size);
             ASSERT_EQ(after.modified, before.modified) << "only the change of its status tells";
         }},
    };
    int round = 0;
    for (const auto& [name, apply] : damages) {
        for (const bool mpd : {true, false}) {
            SCOPED_TRACE(std::string(name) + (mpd ? ", the MPD" : ", the init segment"));
            const std::string id = std::to_string(++round);
            const std::string uri = "service_7/h/" + id + (mpd ? "/m.mpd" : "/init.mp4");
            const std::string path = add_checked(uri, "copy-" + id, whole, mpd);
            ASSERT_EQ(fetch(uri), whole);
            apply(path);
            const std::size_t told = gateway.changed_copies().size();
            const std::size_t lines = log.count("was changed from outside");

            EXPECT_EQ(fetch(uri), std::nullopt) << "answered as a missing copy";
            ASSERT_EQ(gateway.changed_copies().size(), told + 1) << "told at the drop";
            EXPECT_EQ(gateway.changed_copies().back(), std::make_pair(uri, 7u));
            EXPECT_EQ(fetch(uri), std::nullopt) << "the entry is gone until the copy is stored anew";
            ASSERT_EQ(gateway.changed_copies().size(), told + 1) << "not asked again while its making runs";
            // The making ends with no copy stored: the next request asks again.
            store.making_ended(uri, true);
            EXPECT_EQ(fetch(uri), std::nullopt);
            ASSERT_EQ(gateway.changed_copies().size(), told + 2) << "asked again once its making ended unmade";
            EXPECT_EQ(gateway.changed_copies().back(), std::make_pair(uri, 7u));
            EXPECT_EQ(log.count("was changed from outside"), lines + 1) << "one line";
            EXPECT_FALSE(store.location_of(uri));

            // The gateway writes the copy again and stores it anew: served whole.
            file::remove(path);
            ::rmdir(path.c_str());
            add_checked(uri, "copy-" + id, whole, mpd);
            EXPECT_EQ(fetch(uri), whole);
        }
    }
    EXPECT_EQ(http->requests().size(), 0u) << "a dropped copy is no miss to fetch";
}

TEST_F(checked_copy_test, a_copy_written_again_through_the_store_is_served_and_an_unchecked_entry_is_not_looked_at)
{
    const std::string path = add_checked("service_7/m.mpd", "m.mpd", "<MPD>first</MPD>", true);
    for (const char* content : {"<MPD>second, longer</MPD>", "<MPD>third</MPD>"}) {
        EXPECT_TRUE(store.rewrite_checked("service_7/m.mpd", path, [&] {
            write_file(path, content);
            return true;
        }));
        EXPECT_EQ(fetch("service_7/m.mpd"), content);
    }
    EXPECT_FALSE(store.rewrite_checked("service_7/m.mpd", path, [] { return false; })) << "the write's own result";
    EXPECT_EQ(fetch("service_7/m.mpd"), "<MPD>third</MPD>");

    // A segment, or any entry not checked, is served as it stands, as before.
    const std::string segment = storage.path("a.m4s");
    write_file(segment, "segment");
    ddf_file_info info(segment, false);
    info.service = 7;
    store.addFileToStore("service_7/a.m4s", info);
    write_file(segment, "segment, written again");
    EXPECT_EQ(fetch("service_7/a.m4s"), "segment, written again");
    EXPECT_TRUE(gateway.changed_copies().empty());
}

TEST_F(checked_copy_test, a_dropped_copy_is_asked_for_once_a_making_and_not_after_its_service_stops)
{
    const std::string whole = "<MPD>the whole manifest</MPD>";
    for (const bool cleanup : {false, true}) {
        SCOPED_TRACE(cleanup ? "a stop with the clean-up" : "a stop without it");
        const std::string uri = std::string("service_7/h/storm") + (cleanup ? "1" : "0") + "/init.mp4";
        const std::string path = add_checked(uri, cleanup ? "storm-1" : "storm-0", whole, false);
        ASSERT_EQ(fetch(uri), whole);
        ASSERT_EQ(::truncate(path.c_str(), 3), 0);
        const std::size_t told = gateway.changed_copies().size();
        EXPECT_EQ(fetch(uri), std::nullopt);
        ASSERT_EQ(gateway.changed_copies().size(), told + 1) << "told at the drop";

        // A player that retries at once, while the gateway's making of the copy is still queued.
        for (int request = 0; request < 50; ++request)
            EXPECT_EQ(fetch(uri), std::nullopt);
        EXPECT_LE(gateway.changed_copies().size(), told + 2) << "each request of the dropped copy posts a remake";

        const std::size_t before_stop = gateway.changed_copies().size();
        if (cleanup)
            store.storage_cleanup_onstopservice(7);
        else
            store.serviceStopped(7);
        EXPECT_EQ(fetch(uri), std::nullopt);
        EXPECT_EQ(gateway.changed_copies().size(), before_stop)
            << "the stopped service's dropped copy is still asked for";
    }
}

TEST_F(checked_copy_test, a_copy_dropped_by_a_request_that_a_stop_overtook_is_not_kept_for_the_stopped_service)
{
    const std::string whole = "<MPD>the whole manifest</MPD>";
    const std::string uri = "service_7/h/overtaken/init.mp4";
    const std::string path = add_checked(uri, "overtaken", whole, false);
    ASSERT_EQ(fetch(uri), whole);
    ASSERT_EQ(::truncate(path.c_str(), 3), 0);
    // The request finds the service running; the gateway stops it, without the clean-up, before the open.
    gateway.after_next_check([&] {
        gateway.stop(7);
        store.serviceStopped(7);
    });
    EXPECT_EQ(fetch(uri), std::nullopt);

    // The service starts again, its new MPD naming other init segments, and the making posted at the drop then ends
    // with nothing stored.
    gateway.run(7);
    store.making_ended(uri, true);
    const std::size_t told = gateway.changed_copies().size();
    EXPECT_EQ(fetch(uri), std::nullopt);
    EXPECT_EQ(gateway.changed_copies().size(), told) << "the copy of the last life is asked for again";
}

TEST_F(checked_copy_test, a_drop_of_the_copy_that_a_making_stored_outlives_the_end_of_that_making)
{
    const std::string whole = "<MPD>the whole manifest</MPD>";
    const std::string uri = "service_7/h/remade/m.mpd";
    const std::string first = add_checked(uri, "remade-1", whole, true);
    ASSERT_EQ(fetch(uri), whole);
    ASSERT_EQ(::truncate(first.c_str(), 3), 0);
    EXPECT_EQ(fetch(uri), std::nullopt);
    // The making stores the copy again; a request drops that new copy before the making tells its end, which a making
    // that stored the copy tells as one to ask again. The making asked at the second drop then fails.
    const std::string second = add_checked(uri, "remade-2", whole, true);
    ASSERT_EQ(::truncate(second.c_str(), 3), 0);
    EXPECT_EQ(fetch(uri), std::nullopt);
    store.making_ended(uri, true);
    store.making_ended(uri, true);
    const std::size_t told = gateway.changed_copies().size();
    EXPECT_EQ(fetch(uri), std::nullopt);
    EXPECT_EQ(gateway.changed_copies().size(), told + 1) << "the copy dropped second is asked for again";
}

// Two stores of one URI at once, the gateway's checked copy and a capture of a file under the same name: the capture
// reaches the map last, after a request has dropped the copy as changed. Its entry is a store since that drop, so once
// the entry has had its time, a request of the URI is one for a missing file, not for the dropped copy.
TEST_F(checked_copy_test, a_store_that_reaches_the_map_after_a_drop_of_the_copy_it_crossed_forgets_the_drop)
{
    const std::string uri = "service_7/h/crossed/init.mp4";
    bool crossed = false;
    store.set_store_hook([&](const std::string&) {
        if (std::exchange(crossed, true))
            return;
        const std::string copy = add_checked(uri, "crossed-copy", "the init segment, as the gateway wrote it", false);
        ASSERT_EQ(::truncate(copy.c_str(), 3), 0);
        EXPECT_EQ(fetch(uri), std::nullopt);
    });
    add_segment(uri, "the init segment, as captured");
    store.set_store_hook(nullptr);
    ASSERT_TRUE(crossed);
    const std::size_t told = gateway.changed_copies().size();
    ASSERT_EQ(told, 1u) << "told at the drop";
    EXPECT_EQ(fetch(uri), "the init segment, as captured");

    // The making asked at the drop ends with nothing stored, as it would for a running service; the captured entry
    // then expires.
    store.making_ended(uri, true);
    clock.advance(std::chrono::seconds(25));
    ASSERT_FALSE(store.location_of(uri));
    EXPECT_EQ(fetch(uri), std::nullopt);
    EXPECT_EQ(gateway.changed_copies().size(), told) << "the copy dropped before the capture was stored is asked for";
}

// An init segment captured again into the place of its entry, while the gateway stores its checked copy of the same URI
// and so replaces that entry: the replaced file goes only while it is still the one in the place, as the file delivery
// manager counts the captures into it. Whether the capture's store crosses the copy's or comes after it, what is served
// is the capture, whole, and the copy that it replaced goes.
TEST_F(checked_copy_test, a_capture_put_again_into_the_place_that_a_crossing_store_replaces_is_served)
{
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    for (const bool crossing : {true, false}) {
        SCOPED_TRACE(crossing ? "the capture's store crosses the copy's" : "the copy's store comes between");
        const std::string id = crossing ? "crossing" : "between";
        const std::string uri = "service_7/h/" + id + "/init.mp4";
        const ddf_file_info captured =
            add_captured(uri, id + "-init.mp4", "the init segment, captured first", 1, fdm->placed);
        ASSERT_EQ(fetch(uri), "the init segment, captured first");

        // Captured again into the same place, which the manager counts anew.
        ASSERT_EQ(stored_file(id + "-init.mp4", "the init segment, captured again"), captured.location);
        fdm->placed[captured.location] = 2;
        std::string copy;
        const auto store_copy = [&] {
            copy = add_checked(uri, id + "-copy", "the init segment, as the gateway wrote it", false);
        };
        bool crossed = false;
        if (crossing) {
            store.set_store_hook([&](const std::string&) {
                if (!std::exchange(crossed, true))
                    store_copy();
            });
        } else {
            store_copy();
        }
        ddf_file_info again = captured;
        again.store_sequence = 2;
        store.addFileToStore(uri, again);
        store.set_store_hook(nullptr);
        EXPECT_EQ(crossed, crossing);
        EXPECT_EQ(store.location_of(uri), captured.location);
        EXPECT_TRUE(exists(captured.location)) << "the place of the entry that the map holds keeps its file";
        EXPECT_EQ(fetch(uri), "the init segment, captured again");
        EXPECT_FALSE(exists(copy)) << "the replaced copy goes";
    }
}

} // namespace
} // namespace ozu::test
