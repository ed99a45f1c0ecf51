/*
 * Checks the filter that stands between the service manager and its listeners: which notices it
 * passes on, how it hands out listener handles, and what happens when listeners or the filter
 * itself go away in the middle of a notice. A fake service manager tells the filter something, and
 * scribes registered with the filter write what reaches them into one shared list. The order of
 * that list therefore shows both the content and the sequence of delivery.
 */
#include "control/service_manager/interface/service_list_info.h"
#include "manager/features/ozu_feature_factory.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>

#include <set>
#include <string>

namespace ozu::test {
namespace {

using csw::base::concat;
using testing::ElementsAre;
using testing::IsEmpty;
using notices = ServiceManagerListenerInterface;

/// Writes what it hears, after its name, into a list that it shares with the others.
struct scribe : ServiceManagerListenerInterface
{
    // Keeps only a reference to the list, which must outlive every scribe.
    scribe(std::string own_name, std::vector<std::string>& list) : name(std::move(own_name)), heard(list) {}

    void broadcastCoverageNotification(bc_coverage_state_enum state) override { note("coverage ", state); }
    void roamingNotification(roaming_state state) override { note("roaming ", state); }
    void serviceListUpdate(ServiceTypeEnum type, service_list_update_state why, const named_service_ids& named) override
    {
        note("list ", type, " ", why, named ? " of " + std::to_string(named->size()) : std::string());
    }
    void mpdUpdate(mpd_update_enum kind) override { note("mpd ", kind); }
    void stalledNotification(uint32_t id, bool stalled, uint32_t why) override
    {
        note("stall ", id, " ", stalled, " ", why);
    }
    // Reads service 7 only; at() throws if the map has no entry for it.
    void signalLevelNotification(const signal_level_map& levels) override { note("level ", levels.at(7)); }
    void activationConfirmation(uint32_t) override { note("confirmed"); }
    void activationFailure(uint32_t, uint32_t) override { note("failed"); }
    void interfaceUpdate(const std::string&, uint32_t) override { note("interface"); }
    void saiChangeNotification(const SaiListsData&) override { note("areas"); }

    template <typename... Pieces>
    void note(const Pieces&... pieces)
    {
        heard.push_back(concat(name, " ", pieces...));
        // The action is moved out of the member before it runs, so it runs once even if it causes
        // another notice. It may also drop the last owner of this scribe, as nothing here touches
        // a member afterwards.
        if (on_notice) {
            std::exchange(on_notice, nullptr)();
        }
    }

    std::string name;
    std::vector<std::string>& heard;
    std::function<void()> on_notice;
};

struct hysteresis : testing::Test
{
    // Runs after all the members are set up, so the filter already has its service manager when
    // init() is called.
    hysteresis() { filter->init(); }

    std::shared_ptr<scribe> listener(const char* name) { return std::make_shared<scribe>(name, heard); }

    // Declared first and so destroyed last, after the filter that may still own scribes writing
    // into it.
    std::vector<std::string> heard;
    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    std::shared_ptr<hysteresis_interface> filter = ozu_feature_factory::create_hysteresis(services, nullptr);
};

TEST_F(hysteresis, passes_on_six_notices_two_of_them_with_fixed_values)
{
    filter->registerListener(listener("a"));

    services->tell(&notices::broadcastCoverageNotification, OUT_OF_COVERAGE);
    services->tell(&notices::roamingNotification, OUT_OF_NETWORK);
    // One update for all types arrives as two, for type 0 and type 1, each with the same reason
    // and the one named service.
    services->tell(&notices::serviceListUpdate, ServiceTypeEnum::all, service_list_update_state::availability_changed,
                   std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{7}));
    services->tell(&notices::mpdUpdate, mpd_update_enum::inband);
    // The reason goes in as 7 but comes out as 1004, while the id and the stalled flag stay as
    // they are.
    services->tell(&notices::stalledNotification, 7U, true, 7U);
    services->tell(&notices::signalLevelNotification, signal_level_map{{7, -1}});
    // The last four are not passed on. The scribe has an entry for each of them, so a notice let
    // through would show up in the list.
    services->tell(&notices::activationConfirmation, 7U);
    services->tell(&notices::activationFailure, 7U, 8U);
    services->tell(&notices::interfaceUpdate, std::string("lo"), 1U);
    services->tell(&notices::saiChangeNotification, SaiListsData{});

    EXPECT_THAT(heard, ElementsAre("a coverage 1", "a roaming 2", "a list 0 2 of 1", "a list 1 2 of 1", "a mpd 1",
                                   "a stall 7 1 1004", "a level -1"));
}

TEST_F(hysteresis, gives_each_handle_once_and_refuses_what_it_does_not_know)
{
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    EXPECT_EQ(filter->registerListener(listener("a")), 1U);
    // A refused null pointer gets the highest 32-bit value and uses up no handle: the next
    // listener gets 2.
    EXPECT_EQ(filter->registerListener(nullptr), 0xFFFFFFFFU);
    EXPECT_EQ(filter->registerListener(listener("b")), 2U);
    filter->unregisterListener(1);
    // The second removal finds nothing and only logs an error. Handle 1 is not given out again, so
    // the next listener gets 3.
    filter->unregisterListener(1);
    EXPECT_EQ(filter->registerListener(listener("c")), 3U);

    services->tell(&notices::roamingNotification, IN_NETWORK);
    EXPECT_THAT(heard, ElementsAre("b roaming 1", "c roaming 1"));
    EXPECT_THAT(log.messages(), ElementsAre("[ERROR] registerListener failure: Null pointer passed",
                                            "[ERROR] unregisterListener failure: Unable to find handle with id 1"));
}

TEST_F(hysteresis, a_change_of_listeners_during_a_notice_counts_from_the_next)
{
    const auto first = listener("a");
    filter->registerListener(first);
    filter->registerListener(listener("b"));
    // Runs inside the delivery to "a", before "b" has had its turn. The notice under way still
    // reaches "b" and not yet "c"; the next one reaches "c" alone.
    first->on_notice = [&] {
        filter->unregisterListener(1);
        filter->unregisterListener(2);
        filter->registerListener(listener("c"));
    };

    services->tell(&notices::roamingNotification, IN_NETWORK);
    services->tell(&notices::roamingNotification, OUT_OF_NETWORK);
    EXPECT_THAT(heard, ElementsAre("a roaming 1", "b roaming 1", "c roaming 2"));
}

TEST_F(hysteresis, may_be_destroyed_during_a_notice_and_then_leaves_the_service_manager)
{
    auto first = listener("a");
    // Destroys the filter while it is still delivering a notice to this scribe.
    first->on_notice = [&] { filter.reset(); };
    const std::weak_ptr<scribe> watched = first;
    // Moved, not copied: a pointer left in the test would keep the scribe alive, and the check for
    // expiry below could not hold.
    filter->registerListener(std::move(first));

    services->tell(&notices::roamingNotification, IN_NETWORK);
    EXPECT_THAT(services->listeners.snapshot(), IsEmpty());
    EXPECT_TRUE(watched.expired());
}

TEST_F(hysteresis, answers_with_the_lists_of_the_service_manager_and_does_not_keep_it_alive)
{
    services->streaming_services = std::make_shared<ServiceListInfo>();
    // The subscript creates the entry. The two lists get different keys, 1 and 2, so that mixed-up
    // getters would be noticed.
    services->streaming_services->services[1];
    services->fd_services = std::make_shared<ServiceListInfo>();
    services->fd_services->services[2];
    EXPECT_EQ(filter->getStreamingServiceGroup()->services.count(1), 1U);
    EXPECT_EQ(filter->getSecondServiceGroup()->services.count(2), 1U);

    services->hysteresis = filter;
    // Gives up the test's own pointer. A filter that owned the service manager would still return
    // the streaming list here instead of null.
    services.reset();
    EXPECT_FALSE(filter->getStreamingServiceGroup());
}

} // namespace
} // namespace ozu::test
