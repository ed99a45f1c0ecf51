#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/service_discovery/parsed_announcement.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <tuple>

namespace ozu::test {
namespace {

using refusal = sd_serviceDescriptionDatabase::fragment_file_refusal;
using ::testing::Contains;
using ::testing::HasSubstr;

/// The gateway over the real service description database, on real storage, so that its stored MPD can be damaged.
/// What service discovery does with a refusal, the test does by hand.
class stored_mpd_test : public dash_gateway_fixture
{
protected:
    stored_mpd_test() : dash_gateway_fixture(std::make_shared<sd_serviceDescriptionDatabase>())
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        described->setFragmentFileRefusalListener([this](const std::string& file, const std::string& uri, refusal why) {
            refusals.emplace_back(file, uri, why);
        });
        register_app("player");
    }

    bool announce_tv()
    {
        NotificationFlags flags;
        return described->update_service_description(parsed_announcement(broadcaster::fragments_of({tv})), flags);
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

} // namespace
} // namespace ozu::test
