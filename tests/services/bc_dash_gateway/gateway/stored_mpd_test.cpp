#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/service_discovery/parsed_announcement.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <tuple>

namespace ozu::test {
namespace {

using refusal = sd_serviceDescriptionDatabase::fragment_file_refusal;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

/// The gateway over the real service description database, on real storage, so that its stored MPD and init segments
/// can be damaged.
/// What service discovery does with a refusal, the test does by hand.
class stored_mpd_test : public dash_gateway_fixture
{
protected:
    stored_mpd_test() : dash_gateway_fixture([] { return std::make_shared<sd_serviceDescriptionDatabase>(); })
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        described->setFragmentFileRefusalListener([this](const std::string& file, const std::string& uri, refusal why) {
            refusals.emplace_back(file, uri, why);
        });
        register_app("player");
    }
    ~stored_mpd_test() override
    {
        csw::base::file::set_read_fault(0);
        csw::base::file::set_open_fault(0);
    }

    bool announce_tv()
    {
        NotificationFlags flags;
        return described->update_service_description(parsed_announcement(broadcaster::fragments_of({tv})), flags);
    }

    /// Announces tv, available over broadcast, and lets a start wait long for its segments: its handle, or -1.
    std::int32_t announce_available_tv()
    {
        if (!announce_tv())
            return -1;
        const std::int32_t handle = described->getServiceHandle(tv.id);
        services->streaming_services->services[static_cast<std::uint32_t>(handle)].availabilityState = AVAILABLE;
        params.setTimeoutForDsyncStartup(100.0F);
        return handle;
    }

    /// The service started for the player, and stopped again: the MPD that it served, or "none".
    std::string served_mpd(std::int32_t handle)
    {
        const auto service = start("player", handle);
        if (!service)
            return "none";
        const std::string text = read_file(service->mpd_location);
        gateway->stopService("player", handle, true);
        loop->run();
        return text;
    }

    const broadcaster::service tv = broadcaster::dash_service("tv", 2);
    const std::shared_ptr<sd_serviceDescriptionDatabase> described =
        std::dynamic_pointer_cast<sd_serviceDescriptionDatabase>(sd->getServiceDescriptionDatabase());
    std::vector<std::tuple<std::string, std::string, refusal>> refusals;
};

TEST_F(stored_mpd_test, a_stored_mpd_damaged_during_a_life_fails_each_start_told_once_until_announced_again)
{
    ASSERT_TRUE(announce_tv());
    const std::int32_t handle = described->getServiceHandle(tv.id);
    ASSERT_THAT(served_mpd(handle), HasSubstr("minBufferTime=\"PT2S\""));
    const std::pair<refusal, std::function<void(const std::string&)>> damages[] = {
        {refusal::damaged, [](const std::string& item) { write_file(item, std::string(read_file(item).size(), 'x')); }},
        {refusal::missing, [](const std::string& item) { std::filesystem::remove(item); }},
    };
    for (const auto& [why, damage] : damages) {
        sd_serviceDescription record;
        ASSERT_TRUE(described->getServiceDescription(handle, record));
        const std::string file = record._mpd->_physical_location;
        damage(csw::base::reliable_data_storage::path_of(file));
        refusals.clear();
        store->take();

        // The start fails, and the refusal is told once however often the player asks again.
        EXPECT_EQ(served_mpd(handle), "none");
        EXPECT_EQ(served_mpd(handle), "none");
        ASSERT_EQ(refusals.size(), 1U);
        EXPECT_EQ(refusals[0], std::make_tuple(file, tv.mpd_uri(), why));
        EXPECT_THAT(store->take(), Not(Contains(HasSubstr("manifest.mpd"))));

        // Dropped as service discovery drops it, the announcement at the same version stores and serves it again.
        EXPECT_TRUE(described->dropRefusedFragmentFile(file, tv.mpd_uri(), why));
        ASSERT_TRUE(announce_tv());
        EXPECT_THAT(served_mpd(handle), HasSubstr("minBufferTime=\"PT2S\""));
        EXPECT_EQ(refusals.size(), 1U);
    }
}

// A sound item of another store in the MPD's place, as a hard link leaves it, reads whole but is no MPD: whoever
// meets it, a start or the refresh of the running service, refuses it as damaged, told once, so that the announcement
// is taken again, and the other store keeps its bytes.
TEST_F(stored_mpd_test, another_stores_item_in_the_stored_mpds_place_is_refused_and_the_other_store_kept)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "a refresh" : "a start");
        refusals.clear();
        const std::int32_t handle = announce_available_tv();
        ASSERT_GE(handle, 0);
        std::shared_ptr<dash_service_info> started;
        if (running) {
            started = start("player", handle);
            ASSERT_TRUE(started);
        } else {
            ASSERT_THAT(served_mpd(handle), HasSubstr("minBufferTime=\"PT2S\""));
        }
        auto& storage = csw::base::reliable_data_storage::get_instance();
        const std::string other = "Provisioning_params.xml";
        ASSERT_TRUE(storage.store(other, "<provisioning/>"));
        sd_serviceDescription record;
        ASSERT_TRUE(described->getServiceDescription(handle, record));
        const std::string file = record._mpd->_physical_location;
        const std::string item = csw::base::reliable_data_storage::path_of(file);
        std::filesystem::remove(item);
        std::filesystem::create_hard_link(csw::base::reliable_data_storage::path_of(other), item);
        store->take();

        if (running) {
            for (int again = 0; again < 2; ++again) {
                gateway->mpdUpdateNotification(mpd_update_enum::announcement);
                loop->run();
            }
            // The running service keeps serving the MPD that it parsed.
            EXPECT_THAT(read_file(started->mpd_location), HasSubstr("minBufferTime=\"PT2S\""));
            gateway->stopService("player", handle, true);
            loop->run();
        } else {
            EXPECT_EQ(served_mpd(handle), "none");
            EXPECT_EQ(served_mpd(handle), "none");
        }
        ASSERT_EQ(refusals.size(), 1U);
        EXPECT_EQ(refusals[0], std::make_tuple(file, tv.mpd_uri(), refusal::damaged));
        std::string kept;
        EXPECT_EQ(storage.retrieve(other, kept, 1 << 20), csw::base::retrieve_result::ok);
        EXPECT_EQ(kept, "<provisioning/>");

        // Dropped as service discovery drops it, the announcement at the same version stores and serves it again.
        EXPECT_TRUE(described->dropRefusedFragmentFile(file, tv.mpd_uri(), refusal::damaged));
        EXPECT_EQ(storage.retrieve(other, kept, 1 << 20), csw::base::retrieve_result::ok);
        ASSERT_TRUE(announce_tv());
        EXPECT_THAT(served_mpd(handle), HasSubstr("minBufferTime=\"PT2S\""));
        EXPECT_EQ(refusals.size(), 1U);
    }
}

// An MPD that the announcement itself carries unusable is taken again once: the same bytes stored again are kept, as
// taking them once more would bring them back.
TEST_F(stored_mpd_test, an_announced_mpd_that_does_not_parse_is_taken_again_once)
{
    broadcaster::service broken = tv;
    broken.mpd = "<provisioning/>";
    const auto announce = [&] {
        NotificationFlags flags;
        return described->update_service_description(parsed_announcement(broadcaster::fragments_of({broken})), flags);
    };
    ASSERT_TRUE(announce());
    const std::int32_t handle = described->getServiceHandle(tv.id);
    EXPECT_EQ(served_mpd(handle), "none");
    ASSERT_EQ(refusals.size(), 1U);
    const std::string file = std::get<0>(refusals[0]);
    EXPECT_TRUE(described->dropRefusedFragmentFile(file, tv.mpd_uri(), refusal::damaged));
    ASSERT_TRUE(announce());
    sd_serviceDescription record;
    ASSERT_TRUE(described->getServiceDescription(handle, record));
    EXPECT_NE(record._mpd->_physical_location, file);
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(served_mpd(handle), "none");
    EXPECT_EQ(refusals.size(), 1U);
    EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().exists(record._mpd->_physical_location));
}

// The gateway's own copy of a sound stored MPD cannot be opened for want of a descriptor, at a start or at the refresh
// of the running service: the stored file is not to blame, so it is not refused, the announcement is not taken again,
// and the next start serves it.
TEST_F(stored_mpd_test, a_copy_that_cannot_be_opened_for_now_refuses_no_stored_mpd)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "a refresh" : "a start");
        refusals.clear();
        const std::int32_t handle = announce_available_tv();
        ASSERT_GE(handle, 0);
        std::string uri;
        std::string location;
        ASSERT_TRUE(described->get_mpd(handle, uri, location, MPD_VERSION_R9));
        std::shared_ptr<dash_service_info> started;
        if (running) {
            started = start("player", handle);
            ASSERT_TRUE(started);
        }
        // The copy that a start parses, and every temporary copy that a refresh parses.
        const std::string copy = "DashRoot/service_" + std::to_string(handle) + "/" + location;
        std::vector<std::string> copies = {copy};
        for (int suffix = 0; suffix < 10000; ++suffix)
            copies.push_back(copy + std::to_string(suffix));
        csw::base::file::set_open_fault(VKOSAL_EMFILE, copies);
        if (running) {
            gateway->mpdUpdateNotification(mpd_update_enum::announcement);
            loop->run();
            EXPECT_THAT(read_file(started->mpd_location), HasSubstr("minBufferTime=\"PT2S\""));
        } else {
            EXPECT_EQ(served_mpd(handle), "none");
        }
        csw::base::file::set_open_fault(0);
        if (running) {
            gateway->stopService("player", handle, true);
            loop->run();
        }
        EXPECT_TRUE(refusals.empty());
        EXPECT_THAT(served_mpd(handle), HasSubstr("minBufferTime=\"PT2S\""));
    }
}

TEST_F(stored_mpd_test, an_init_segment_refused_while_every_one_is_served_is_asked_for_no_more_until_stored_anew)
{
    // The MPD names no init segment: every one held is served, radio's as well, whichever service it is of.
    broadcaster::service unnamed = tv;
    const std::string named = " initialization=\"init.mp4\"";
    unnamed.mpd.erase(unnamed.mpd.find(named), named.size());
    const broadcaster::service radio = broadcaster::dash_service("radio", 3);
    const auto announce = [this](const std::vector<broadcaster::service>& announced) {
        NotificationFlags flags;
        return described->update_service_description(parsed_announcement(broadcaster::fragments_of(announced)), flags);
    };
    ASSERT_TRUE(announce({unnamed, radio}));
    const std::int32_t handle = described->getServiceHandle(tv.id);
    services->streaming_services->services[static_cast<std::uint32_t>(handle)].availabilityState = AVAILABLE;
    const std::string radio_item = described->findInitSegment(radio.init_segment_uri())->_physical_location;
    const std::string tv_item = described->findInitSegment(tv.init_segment_uri())->_physical_location;
    const auto key = [handle](const broadcaster::service& of) {
        return "service_" + std::to_string(handle) + "/" + of.init_segment_uri().substr(std::strlen("http://"));
    };
    // Radio's stored item cannot be read for a cause that may pass. Every other path is spared: by its last
    // character, and tv's item, which ends as radio's does, by its name.
    std::vector<std::string> spared = {std::filesystem::path(tv_item).filename().string()};
    for (int last = 1; last < 256; ++last)
        if (last != radio_item.back())
            spared.emplace_back(1, static_cast<char>(last));
    csw::base::file::set_read_fault(VKOSAL_EIO, spared);

    // No segment comes: the service is not taken as stalled meanwhile.
    params.setTimeoutForDsyncStartup(100.0F);

    // The start serves tv's segment, leaves radio's out, and the next refreshes ask again while radio's is kept.
    ASSERT_TRUE(start("player", handle));
    const std::optional<std::string> served = store->location_of(key(tv));
    ASSERT_TRUE(served);
    EXPECT_EQ(read_file(*served), tv.init_segment);
    EXPECT_FALSE(store->location_of(key(radio)));
    const auto refresh = [this] {
        store->take();
        gateway->mpdUpdateNotification(mpd_update_enum::announcement);
        loop->run();
        return store->take();
    };
    EXPECT_THAT(refresh(), Contains("add " + key(tv)));
    EXPECT_TRUE(refusals.empty());
    // Three lookups over 5 s: refused, at a refresh that asks for the last time.
    clock.advance(5s);
    EXPECT_THAT(refresh(), Contains("add " + key(tv)));
    ASSERT_EQ(refusals.size(), 1U);
    EXPECT_EQ(refusals[0], std::make_tuple(radio_item, radio.init_segment_uri(), refusal::lasting));

    // While it waits for its announcement, refreshes of the unchanged MPD leave the served copy as it is.
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(*served) - 1h;
    std::filesystem::last_write_time(*served, written);
    struct stat before = {};
    ASSERT_EQ(::stat(served->c_str(), &before), 0);
    for (int again = 0; again < 3; ++again) {
        clock.advance(5s);
        EXPECT_THAT(refresh(), Not(Contains(HasSubstr("init.mp4")))) << again;
        struct stat after = {};
        ASSERT_EQ(::stat(served->c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << again;
        EXPECT_EQ(std::filesystem::last_write_time(*served), written) << again;
    }
    EXPECT_EQ(refusals.size(), 1U);

    // Dropped and announced again, as service discovery does it, radio's segment is served at the next refresh.
    csw::base::file::set_read_fault(0);
    EXPECT_TRUE(described->dropRefusedFragmentFile(radio_item, radio.init_segment_uri(), refusal::lasting));
    ASSERT_TRUE(announce({unnamed, radio}));
    EXPECT_THAT(refresh(), Contains("add " + key(radio)));
    const std::optional<std::string> radio_served = store->location_of(key(radio));
    ASSERT_TRUE(radio_served);
    EXPECT_EQ(read_file(*radio_served), radio.init_segment);
}

} // namespace
} // namespace ozu::test
