#include "control/service_discovery/interface/sd_folder.h"
#include "tests/control/service_manager/service_manager_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <array>
#include <functional>
#include <tuple>

namespace ozu::test {
namespace {

/// The services of `after` whose records were built again since `before`: those with fragments of their own.
std::vector<std::uint32_t> built_again(const ServiceListInfo& before, const ServiceListInfo& after)
{
    const auto fragment = [](const UserServiceInfo& entry) {
        return entry.description._deliveryMethodList.front()._sdp.get();
    };
    std::vector<std::uint32_t> built;
    for (const auto& [id, entry] : after.services) {
        const auto was = before.services.find(id);
        if (was == before.services.end() || fragment(was->second) != fragment(entry))
            built.push_back(id);
    }
    return built;
}

/// One service of each kind in area 1, with the TMGIs 11 to 14.
class availability : public service_manager_fixture
{
protected:
    availability()
    {
        start();
        announce(1, files, {11});
        announce(2, stream, {12});
        announce(3, continuity, {13});
        announce(4, mood, {14});
        forget();
    }

    void report_network(const std::string& mcc, const std::string& mnc)
    {
        report(&modem_says::getPLMNListResponse, {mcc}, {mnc});
    }
};

TEST_F(availability, in_release_9_follows_the_available_and_the_active_tmgis)
{
    EXPECT_EQ(states(), "VVUU");
    EXPECT_THAT(services->getStreamingServiceListInfo()->currentGroup.serviceIds, ElementsAre(2));
    report_areas({1});
    report(&modem_says::availableTMGIListNotification, {11, 13});
    EXPECT_EQ(states(), "AVAU");
    EXPECT_THAT(services->getStreamingServiceListInfo()->groups, IsEmpty());
    SaiListsData areas;
    services->getSaiListsData(areas);
    EXPECT_THAT(areas.allSAIGroups, IsEmpty());
    EXPECT_THAT(areas.serviceSaiMap, IsEmpty());

    report(&modem_says::activeTMGIListNotification, {12});
    params.setsendGroupInfoForRel9InJSONResponse(false);
    discovery->notify(MONITOR_SERVICE_UPDATE);
    EXPECT_EQ(states(), "AAAU");
    EXPECT_THAT(services->getFdServiceListInfo()->currentGroup.serviceIds, IsEmpty());

    report_network("310", "410");
    EXPECT_EQ(states(), "VVUU");
}

TEST_F(availability, in_release_11_follows_the_groups_and_for_streams_the_coverage)
{
    report_areas({2});
    EXPECT_EQ(states(), "VVUU");
    report_areas({2}, {{2}, {1}});
    EXPECT_EQ(states(), "AAAA");
    const auto list = services->getStreamingServiceListInfo();
    EXPECT_THAT(list->currentGroup.serviceAreaIds, ElementsAre(0, 2));
    EXPECT_THAT(list->currentGroup.serviceIds, IsEmpty());
    EXPECT_THAT(list->groups.at(1).serviceAreaIds, ElementsAre(0, 1));
    EXPECT_THAT(list->groups.at(1).serviceIds, ElementsAre(2, 3, 4));
    EXPECT_THAT(services->getFdServiceListInfo()->groups.at(1).serviceIds, ElementsAre(1));

    forget();
    report_coverage(OUT_OF_COVERAGE);
    EXPECT_EQ(states(), "AVUU");
    EXPECT_THAT(first.listener->take(), ElementsAre("coverage 1", "list 2 1"));
    EXPECT_EQ(services->getBroadcastCoverageState(), OUT_OF_COVERAGE);
    report_coverage(IN_COVERAGE);
    EXPECT_EQ(states(), "AAAA");
}

TEST_F(availability, needs_the_primary_plmn_to_be_an_operating_one)
{
    report_areas({1});
    forget();
    report_network("310", "410");
    EXPECT_EQ(states(), "VVUU");
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 1", "areas 0"));

    report_network("31A", "410");
    EXPECT_EQ(states(), "AAAA") << "the SIM's network stands in";
    report(&modem_says::getPLMNListResponse, {}, {});
    EXPECT_EQ(states(), "VVUU");
    report_network("001", "001");
    EXPECT_EQ(states(), "AAAA");
}

TEST_F(availability, only_changed_groups_are_told_but_the_lists_always)
{
    const lines changed = {"list 2 1", "areas 1", "groups 2", "list 2 1"};
    report_areas({1, 2}, {{1, 2}, {3}});
    EXPECT_EQ(first.listener->take(), changed);
    report_areas({2, 1, 1}, {{2, 1}, {3, 3}});
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 1"));
    report_areas({1, 2}, {{3}, {1, 2}});
    EXPECT_EQ(first.listener->take(), changed);

    modem->ignore(request::plmn_list);
    report_areas({1});
    report_areas({1});
    forget();
    report_network("001", "01");
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 1")) << "the change is remembered until the answer";

    modem->refuse(request::plmn_list);
    report_areas({2});
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 1", "list 2 1", "areas 0", "groups 1"));
}

TEST_F(availability, off_the_home_network_only_wifi_carries_streams)
{
    report_areas({1});
    activate(4, first);
    forget();
    services->roamingNotification(IN_NETWORK, OUT_OF_NETWORK, true, true, "310410");
    EXPECT_EQ(states(), "AVUU");
    EXPECT_THAT(first.listener->take(), ElementsAre("availability 4 2", "list 2 1", "roaming 1"));
    EXPECT_THAT(services->getStreamingServiceListInfo()->currentGroup.serviceIds, ElementsAre(2, 3, 4));
    roaming_state by_plmn{}, overall{};
    services->getPlmnStates(by_plmn, overall);
    EXPECT_EQ(std::pair(by_plmn, overall), std::pair(OUT_OF_NETWORK, IN_NETWORK));

    services->roamingNotification(IN_NETWORK, IN_NETWORK, false, true, "");
    EXPECT_EQ(states(), "AVVV");
    services->roamingNotification(IN_NETWORK, IN_NETWORK, false, false, "00101");
    EXPECT_EQ(states(), "AVVV");
    services->roamingNotification(IN_NETWORK, IN_NETWORK, false, true, "00101");
    EXPECT_EQ(states(), "AAAA");

    services->roamingNotification(OUT_OF_NETWORK, OUT_OF_NETWORK, false, false, "");
    report_areas({1});
    EXPECT_EQ(states(), "AAAA") << "hearing service areas means being at home";
}

/// Off the home network the streams' states rest on their own records and the Wi-Fi: a notice that names a stream
/// decides that one alone, as the whole pass would, and one that comes or goes takes the whole pass.
TEST_F(availability, off_the_home_network_a_notice_that_names_a_stream_decides_that_one_alone)
{
    const auto naming = [](std::int32_t id) {
        return sd_notice(MONITOR_SERVICE_UPDATE,
                         std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id}));
    };
    report_areas({1});
    activate(4, first);
    services->roamingNotification(IN_NETWORK, OUT_OF_NETWORK, true, true, "310410");
    ASSERT_EQ(states(), "AVUU");
    forget();
    const std::size_t reads = database->whole_stream_reads;

    for (const std::int32_t id : {3, 4}) {
        auto plain = *database->getServiceMapRef().find(id);
        plain._streamingType = database->getServiceMapRef().find(2)->_streamingType;
        database->getServiceMapRef().putServiceDescription(id, plain);
    }
    discovery->notify(naming(3));
    EXPECT_EQ(states(), "AVVU") << "service 4 waits for a notice of its own";
    discovery->notify(naming(4));
    EXPECT_EQ(states(), "AVVV");
    ASSERT_TRUE(first.listener->last_named());
    EXPECT_THAT(*first.listener->last_named(), ElementsAre(4)) << "the update names what it decided";
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 1", "list 2 1"));
    EXPECT_EQ(database->whole_stream_reads, reads);
    EXPECT_THAT(services->getStreamingServiceListInfo()->currentGroup.serviceIds, ElementsAre(2, 3, 4));

    database->getServiceMapRef().erase(3);
    discovery->notify(naming(3));
    EXPECT_GT(database->whole_stream_reads, reads) << "one that goes changes the group";
    EXPECT_THAT(services->getStreamingServiceListInfo()->currentGroup.serviceIds, ElementsAre(2, 4));
}

/// Off the home network a pass over every stream keeps, as the pass at home does, what the lists built of each record
/// that it leaves as it was, and tells a started MooD stream of its state once its entry is in place.
TEST_F(availability, off_the_home_network_a_pass_builds_again_only_the_records_that_it_changed)
{
    report_areas({1});
    activate(4, first);
    services->roamingNotification(IN_NETWORK, OUT_OF_NETWORK, true, true, "310410");
    forget();
    const auto before = services->getStreamingServiceListInfo();
    put(2, stream, {22});
    std::optional<ServiceAvailabilityState> told;
    first.listener->on_notice = [&](const std::string& line) {
        if (line == "availability 4 2")
            told = services->getStreamingAvailabilityState(4);
    };
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const auto after = services->getStreamingServiceListInfo();
    EXPECT_THAT(built_again(*before, *after), ElementsAre(2));
    EXPECT_THAT(after->services.at(2).description._TMGISet, ElementsAre(22));
    EXPECT_EQ(states(), "AVUU");
    EXPECT_THAT(first.listener->take(), ElementsAre("availability 4 2", "list 2 1"));
    EXPECT_EQ(told, AVAILABLE_UC);
}

/// A window's end or an in-band update names its service: that one is decided again from its own record and schedule,
/// as the whole pass would decide it, and no other service is read.
TEST_F(availability, a_notice_that_names_a_service_decides_that_one_alone_as_the_whole_pass_would)
{
    const auto naming = [](std::int32_t id) {
        return sd_notice(MONITOR_SERVICE_UPDATE,
                         std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id}));
    };
    report_areas({1});
    report(&modem_says::availableTMGIListNotification, {11, 13});
    ASSERT_EQ(states(), "AVAU");
    forget();
    const std::size_t reads = scheduler->whole_info_reads;

    scheduler->service_info[1] = {100, 200, {"http://a/b"}};
    auto moved = *database->getServiceMapRef().find(2);
    moved._TMGISet = {13};
    moved._deliveryMethodList.front()._sdp->_downloadSrvDesc._tmgi_list = {13};
    database->getServiceMapRef().putServiceDescription(2, moved);
    const std::size_t service_reads = scheduler->service_info_reads;
    discovery->notify(naming(1));
    EXPECT_EQ(states(), "AVAU"); // service 2 waits for a notice of its own
    discovery->notify(naming(2));
    EXPECT_EQ(states(), "AAAU");
    ASSERT_TRUE(first.listener->last_named());
    EXPECT_THAT(*first.listener->last_named(), ElementsAre(2)) << "the update names what it decided";
    EXPECT_EQ(scheduler->whole_info_reads, reads);
    EXPECT_EQ(scheduler->service_info_reads - service_reads, 2U); // each notice reads its own service's schedule
    const sd_serviceDescription listed = services->getFdServiceListInfo()->services.at(1).description;
    EXPECT_EQ(std::pair(listed._startTime, listed._stopTime), (std::pair<std::uint64_t, std::uint64_t>(100, 200)));
    EXPECT_THAT(listed._fileUriList, ElementsAre("http://a/b"));
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 0", "list 2 0"));

    // One that moves to other areas changes the groups, and takes the whole pass.
    moved._SAIdSet = {2};
    database->getServiceMapRef().putServiceDescription(2, moved);
    const std::size_t named_reads = scheduler->service_info_reads;
    discovery->notify(naming(2));
    EXPECT_GT(scheduler->service_info_reads - named_reads, 1U); // the whole pass reads every listed service's
    EXPECT_EQ(states(), "AAAU");
    EXPECT_FALSE(first.listener->last_named()) << "the whole pass names every service";
}

TEST_F(availability, notices_of_service_discovery_are_passed_on)
{
    for (const auto type : {MONITOR_ADP_UPDATE, MONITOR_SCHEDULE_UPDATE, MONITOR_SERVICE_UPDATE,
                            MONITOR_MPD_CHANGED_IN_SA, MONITOR_MPD_CHANGED_IN_INBAND})
        discovery->notify(type);
    EXPECT_THAT(first.listener->take(), ElementsAre("list 2 0", "list 2 0", "mpd 0", "mpd 1"));
}

TEST_F(availability, a_list_is_the_callers_own_and_carries_the_session_times)
{
    scheduler->service_info[1] = {100, 200, {"http://a/b"}};
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const sd_serviceDescription listed = services->getFdServiceListInfo()->services.at(1).description;
    EXPECT_EQ(std::pair(listed._startTime, listed._stopTime), (std::pair<std::uint64_t, std::uint64_t>(100, 200)));
    EXPECT_THAT(listed._fileUriList, ElementsAre("http://a/b"));

    // The map is the caller's own; the fragments are shared with the lists handed out since the record changed, and
    // with no record of the database.
    const auto first = services->getStreamingServiceListInfo();
    first->services.erase(4);
    std::map<std::uint32_t, UserServiceInfo> moods = {{9, {}}};
    services->getMoodServices(moods);
    EXPECT_THAT(moods, ElementsAre(testing::Key(4), testing::Key(9)));
    const auto second = services->getStreamingServiceListInfo();
    EXPECT_EQ(moods[4].description._mpd, second->services.at(4).description._mpd);
    EXPECT_NE(moods[4].description._mpd, database->getServiceMapRef().find_record(4)->_mpd);
    EXPECT_EQ(second->services.at(4).description._mpd->_physical_location, getServiceDiscoveryFolderPath());

    // A record replaced is handed out anew.
    put(4, mood, {15});
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const sd_serviceDescription replaced = services->getStreamingServiceListInfo()->services.at(4).description;
    EXPECT_THAT(replaced._TMGISet, ElementsAre(15));
    EXPECT_NE(replaced._mpd, moods[4].description._mpd);
    put(4, mood, {14});
    discovery->notify(MONITOR_SERVICE_UPDATE);
    std::vector<std::uint32_t> ids;
    services->getMoodServiceIds(ids);
    EXPECT_THAT(ids, ElementsAre(4));
    EXPECT_TRUE(services->isMoodService(4));
    EXPECT_FALSE(services->isMoodService(3) || services->isMoodService(9));

    // One service's entry, looked up.
    EXPECT_EQ(services->getMoodAvailabilityState(4), moods[4].availabilityState);
    EXPECT_EQ(services->getMoodAvailabilityState(3), std::nullopt) << "not a MooD stream";
    EXPECT_EQ(services->getMoodAvailabilityState(9), std::nullopt) << "not listed";
    const auto streams = services->getStreamingServiceListInfo();
    EXPECT_EQ(services->getStreamingAvailabilityState(3), streams->services.at(3).availabilityState);
    EXPECT_EQ(services->getStreamingAvailabilityState(1), std::nullopt) << "a file-delivery service";
    EXPECT_FALSE(services->isFdServiceListed(1)) << "without a filter the apps are shown no list";
}

/// A pass over every service keeps, for each record that it leaves as it was, what the lists built of it: the lists
/// after it build none again, however many services are listed. A record replaced is built again, a service gone
/// leaves the list, and a kept record is handed out with its session as it is now.
TEST_F(availability, a_list_after_a_pass_builds_again_only_the_records_that_it_changed)
{
    const auto lists = [&] {
        return std::array{services->getFdServiceListInfo(), services->getStreamingServiceListInfo()};
    };
    std::int32_t next = 100;
    for (const std::int32_t count : {256, 512}) {
        for (; next < 100 + count; ++next)
            put(next, next % 2 == 0 ? files : stream, {static_cast<std::uint64_t>(next)});
        discovery->notify(MONITOR_SERVICE_UPDATE);
        const auto before = lists();
        discovery->notify(MONITOR_SERVICE_UPDATE);
        const auto after = lists();
        for (std::size_t list = 0; list < after.size(); ++list) {
            EXPECT_EQ(after[list]->services.size(), before[list]->services.size());
            EXPECT_THAT(built_again(*before[list], *after[list]), IsEmpty()) << count << " services, list " << list;
        }
    }

    const auto before = lists();
    put(100, files, {7});
    put(101, stream, {8});
    database->getServiceMapRef().erase(102);
    database->getServiceMapRef().erase(103);
    scheduler->service_info[104] = {100, 200, {"http://a/b"}};
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const auto after = lists();
    EXPECT_THAT(built_again(*before[0], *after[0]), ElementsAre(100));
    EXPECT_THAT(built_again(*before[1], *after[1]), ElementsAre(101));
    EXPECT_THAT(after[0]->services.at(100).description._TMGISet, ElementsAre(7));
    EXPECT_THAT(after[1]->services.at(101).description._TMGISet, ElementsAre(8));
    EXPECT_EQ(after[0]->services.count(102) + after[1]->services.count(103), 0U);
    const sd_serviceDescription& kept = after[0]->services.at(104).description;
    EXPECT_EQ(std::pair(kept._startTime, kept._stopTime), (std::pair<std::uint64_t, std::uint64_t>(100, 200)));
    EXPECT_THAT(kept._fileUriList, ElementsAre("http://a/b"));
    EXPECT_THAT(built_again(*before[0], *after[0]), testing::Not(testing::Contains(104)))
        << "its session is not its record";
}

/// Whatever changed since the lists last built a record, each list after a pass over every service holds what a list
/// built anew from the database's records and sessions would hold.
TEST_F(availability, a_list_after_a_pass_holds_what_one_built_anew_from_the_database_would)
{
    // Each service as a list built anew gives it, with what the comparison of records leaves out.
    const auto anew = [&](sd_service_type type) {
        sd_service_list listing;
        type == SD_STREAMING_SERVICE ? database->get_dash_services(listing) : database->get_fd_services(listing);
        std::map<std::uint32_t, sd_serviceDescription> built;
        for (const auto& [handle, service] : listing)
            sd_serviceDescription::copyServiceDescription(service.description(), built[handle]);
        return built;
    };
    const auto beside = [](const sd_serviceDescription& description) {
        const auto& report = description._consumptionReportAdp;
        return std::tuple(description._streamingType, description._FECRedundancyLevel,
                          report ? report->_consumptionReport->_reportIntervalInSeconds : 0U,
                          description._mpd ? description._mpd->_physical_location : "", description._startTime,
                          description._stopTime, description._fileUriList);
    };
    const auto holds_anew = [&](const ServiceListInfo& list, sd_service_type type) {
        const auto built = anew(type);
        if (list.services.size() != built.size())
            return false;
        return std::all_of(list.services.begin(), list.services.end(), [&](const auto& entry) {
            const auto expected = built.find(entry.first);
            return expected != built.end() && entry.second.description == expected->second &&
                   beside(entry.second.description) == beside(expected->second);
        });
    };
    // A record of the service as it is held now, with fragments of its own, changed by `change`.
    const auto rewrite = [&](std::int32_t id, const std::function<void(sd_serviceDescription&)>& change) {
        sd_serviceDescription record;
        sd_serviceDescription::copyServiceDescription(*database->getServiceMapRef().find_record(id), record);
        change(record);
        database->getServiceMapRef().putServiceDescription(id, record);
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a name", [&] { rewrite(1, [](auto& record) {
                             record._nameLangList = {{"news", "en"}};
                         }); }},
        {"the FEC",
         [&] {
             rewrite(1, [](auto& record) { record._deliveryMethodList.front()._sdp->_fecData._redundancyLevel = 30; });
         }},
        {"the TMGIs", [&] { put(1, files, {21}); }},
        {"the MPD's file",
         [&] { rewrite(2, [](auto& record) { record._mpd->_physical_location = "/elsewhere/two.mpd"; }); }},
        {"the consumption report",
         [&] {
             rewrite(4, [](auto& record) {
                 record._consumptionReportAdp = std::make_shared<sd_adp>();
                 record._consumptionReportAdp->_consumptionReport = std::make_shared<ConsumptionReport>();
                 record._consumptionReportAdp->_consumptionReport->_reportIntervalInSeconds = 60;
             });
         }},
        {"the streaming type", [&] { rewrite(3, [](auto& record) { record._streamingType = stream; }); }},
        {"a session",
         [&] {
             scheduler->service_info[1] = {100, 200, {"http://a/b"}};
         }},
        {"gone and back as a stream", [&] { database->getServiceMapRef().erase(1), put(1, stream, {11}); }},
        {"back as files", [&] { database->getServiceMapRef().erase(1), put(1, files, {11}); }},
        {"gone", [&] { database->getServiceMapRef().erase(2); }},
        {"nothing", [] {}},
    };
    for (const auto& [what, change] : changes) {
        services->getFdServiceListInfo(), services->getStreamingServiceListInfo();
        change();
        discovery->notify(MONITOR_SERVICE_UPDATE);
        EXPECT_TRUE(holds_anew(*services->getFdServiceListInfo(), SD_FILE_DELIVERY_SERVICE)) << what;
        EXPECT_TRUE(holds_anew(*services->getStreamingServiceListInfo(), SD_STREAMING_SERVICE)) << what;
    }
}

TEST_F(availability, the_mood_services_cost_what_is_handed_back_however_many_other_streams_are_listed)
{
    const auto allocations_of_mood_services = [&] {
        std::map<std::uint32_t, UserServiceInfo> moods;
        const std::size_t before = allocations();
        services->getMoodServices(moods);
        const std::size_t taken = allocations() - before;
        EXPECT_THAT(moods, ElementsAre(testing::Key(4)));
        return taken;
    };
    allocations_of_mood_services(); // builds the stream's entry as the lists hand it out, once
    const std::size_t beside_few = allocations_of_mood_services();
    for (std::int32_t id = 100; id < 612; ++id)
        put(id, stream, {static_cast<std::uint64_t>(id)});
    discovery->notify(MONITOR_SERVICE_UPDATE);
    ASSERT_EQ(services->getStreamingServiceListInfo()->services.size(), 515U);
    EXPECT_EQ(allocations_of_mood_services(), beside_few) << "no copy of the streams that are not MooD";
}

/// A pass over every service shares the database's records: only a list handed out copies them.
TEST_F(availability, a_pass_over_every_service_copies_none_of_their_records)
{
    const auto allocations_of_a_pass = [&] {
        const std::size_t before = allocations();
        discovery->notify(MONITOR_SERVICE_UPDATE);
        return allocations() - before;
    };
    const std::size_t beside_few = allocations_of_a_pass();
    constexpr std::int32_t more = 256;
    for (std::int32_t id = 100; id < 100 + more; ++id) {
        put(id, stream, {static_cast<std::uint64_t>(id)});
        // A record of many names, each of its own heap block, as a copy of it would be.
        auto named = *database->getServiceMapRef().find(id);
        for (int name = 0; name < 32; ++name)
            named._nameLangList.emplace_back("a name too long to fit in place " + std::to_string(name), "en");
        database->getServiceMapRef().putServiceDescription(id, named);
    }
    const std::size_t copy_of_one = [&] {
        const auto record = database->getServiceMapRef().find(100);
        const std::size_t before = allocations();
        const sd_serviceDescription copy = *record;
        return allocations() - before - (copy._serviceId.empty() ? 1 : 0);
    }();
    ASSERT_GT(copy_of_one, 64U);
    allocations_of_a_pass();
    ASSERT_EQ(services->getStreamingServiceListInfo()->services.size(), more + 3U);
    const std::size_t each = (allocations_of_a_pass() - beside_few) / more;
    EXPECT_LT(each, copy_of_one / 2) << each << " allocations a service, " << copy_of_one << " for a copy of one";
}

/// A started service's TMGIs are read from the record the pass shares, not from a copy of its download description.
TEST_F(availability, a_pass_over_started_services_copies_none_of_their_download_descriptions)
{
    report_areas({1}); // Release 11: the state rests on the groups, not on the description's TMGIs
    constexpr std::int32_t more = 64;
    constexpr std::size_t channels = 64;
    for (std::int32_t id = 100; id < 100 + more; ++id) {
        put(id, stream, {static_cast<std::uint64_t>(id)});
        auto wide = *database->getServiceMapRef().find(id);
        for (std::size_t channel = 1; channel < channels; ++channel)
            wide._deliveryMethodList.front()._sdp->_downloadSrvDesc._channel_list.emplace_back(ipaddress(), 4000);
        database->getServiceMapRef().putServiceDescription(id, wide);
    }
    discovery->notify(MONITOR_SERVICE_UPDATE);
    for (std::uint32_t id = 100; id < 100 + more; ++id)
        ASSERT_TRUE(activate(id, first));
    settle();
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const std::size_t before = allocations();
    discovery->notify(MONITOR_SERVICE_UPDATE);
    const std::size_t each = (allocations() - before) / more;
    EXPECT_LT(each, channels / 2) << each << " allocations a started service";
}

/// A change of areas decides each MooD stream again against the intersection that the last pass recorded for it: it
/// copies no stream's areas, walks the database once for groups of the same areas, and hands the listeners the
/// intersections as they stand.
TEST_F(availability, a_change_of_areas_copies_the_areas_of_no_stream)
{
    report_areas({1});
    constexpr std::int32_t more = 256;
    for (std::int32_t id = 100; id < 100 + more; ++id)
        put(id, mood, {static_cast<std::uint64_t>(id)}, {1, 2});
    discovery->notify(MONITOR_SERVICE_UPDATE);
    report_areas({1, 3});
    const std::size_t before = allocations();
    report_areas({1, 4}); // the intersection of each stays {1}
    const std::size_t each = (allocations() - before) / more;
    EXPECT_LT(each, 6U) << each << " allocations a stream";
    SaiListsData areas;
    services->getSaiListsData(areas);
    EXPECT_EQ(areas.serviceSaiMap.size(), more + 1U);
    EXPECT_THAT(areas.serviceSaiMap.at(100), ElementsAre(1));
}

/// Each MooD stream's areas are looked up among those of the groups at a logarithm: a change of areas costs the streams
/// and the areas, not the one times the other. Each size doubles both: a cost of the streams times a logarithm of the
/// areas grows about 2.2 times at each, and their product 4 times, so the bound lies between. Timed on the debug
/// build only: on an optimised one a change reads so little a stream that the caches a busy machine shares decide its
/// time, and the larger of two sizes alone spilling them grows past the bound with no cost of its own.
#ifndef NDEBUG
TEST_F(availability, a_change_of_areas_costs_the_streams_and_the_areas_not_their_product)
{
    std::set<std::uint32_t> own; // of which the groups hold 1 alone
    for (std::uint32_t sai = 1; sai <= 32; ++sai)
        own.insert(sai);
    std::int32_t next = 100;
    SaiList group{1};
    const auto change_beside = [&](unsigned count) {
        for (; next < 100 + static_cast<std::int32_t>(count); ++next)
            put(next, mood, {static_cast<std::uint64_t>(next)}, own);
        discovery->notify(MONITOR_SERVICE_UPDATE);
        while (group.size() < count)
            group.push_back(100'000 + static_cast<std::uint32_t>(group.size()));
        report_areas(group);
        bool more = false;
        return test::least_thread_seconds(3, [&] {
            SaiList areas = group;
            if ((more = !more))
                areas.push_back(99'999);
            report_areas(areas);
        });
    };
    EXPECT_EQ(test::first_growing_size({256, 512, 1024, 2048}, 0.002, change_beside, 3), "");
    SaiListsData areas;
    services->getSaiListsData(areas);
    EXPECT_THAT(areas.serviceSaiMap.at(100), ElementsAre(1));
}
#endif

/// Groups of the same areas are filled once, and each group finds one filled already at a logarithm of them: a change
/// of many groups costs the groups (times that logarithm, so the bound of the test above).
TEST_F(availability, a_change_of_many_groups_costs_the_groups)
{
    // A third of the groups are the current one, a third another one again and again, and a third each its own.
    const SaiList current{3};
    const auto group_at = [](std::uint32_t index) {
        const SaiList kinds[] = {{100'000 + index}, {1}, {3}};
        return kinds[index % 3];
    };
    SaiGroups groups;
    const auto change_of = [&](unsigned count) {
        while (groups.size() < count)
            groups.push_back(group_at(static_cast<std::uint32_t>(groups.size())));
        report_areas(current, groups);
        bool more = false;
        return test::least_thread_seconds(3, [&] {
            SaiGroups changed = groups;
            if ((more = !more))
                changed.front().push_back(99'999);
            report_areas(current, changed);
        });
    };
    EXPECT_EQ(test::first_growing_size({1024, 2048, 4096}, 0.002, change_of, 3), "");
    const auto list = services->getStreamingServiceListInfo();
    ASSERT_EQ(list->groups.size(), 4096U);
    EXPECT_THAT(list->groups.at(4093).serviceAreaIds, ElementsAre(0, 1));
    EXPECT_THAT(list->groups.at(4093).serviceIds, ElementsAre(2, 3, 4));
    EXPECT_THAT(services->getFdServiceListInfo()->groups.at(4093).serviceIds, ElementsAre(1));
    EXPECT_THAT(list->groups.at(4094).serviceAreaIds, ElementsAre(0, 3));
    EXPECT_THAT(list->groups.at(4094).serviceIds, IsEmpty());
    EXPECT_THAT(list->groups.at(4095).serviceIds, IsEmpty());
}

/// Whether a stream is in a group is looked up among the services of all groups at a logarithm: many streams beside
/// many groups of the same few services cost the streams and the groups (times that logarithm: the bound above).
TEST_F(availability, a_change_of_groups_finds_each_stream_among_the_grouped_at_a_logarithm)
{
    put(5, stream, {5}, {5});
    std::int32_t next = 100;
    SaiGroups groups;
    const auto change_beside = [&](unsigned count) {
        for (; next < 100 + static_cast<std::int32_t>(count); ++next)
            put(next, stream, {static_cast<std::uint64_t>(next)}, {1});
        discovery->notify(MONITOR_SERVICE_UPDATE);
        groups.resize(count, SaiList{5});
        report_areas({5}, groups);
        bool more = false;
        return test::least_thread_seconds(3, [&] {
            SaiGroups changed = groups;
            if ((more = !more))
                changed.front().push_back(99'999);
            report_areas({5}, changed);
        });
    };
    EXPECT_EQ(test::first_growing_size({1024, 2048, 4096}, 0.002, change_beside, 3), "");
    EXPECT_EQ(services->getStreamingAvailabilityState(5), AVAILABLE);
    EXPECT_EQ(services->getStreamingAvailabilityState(100), VALID);
    EXPECT_EQ(services->getStreamingAvailabilityState(3), AVAILABLE_UC);
}

/// A MooD stream in the areas 1 and 2, of which 1 is heard. The second listener is consumption reporting.
class mood_stream : public service_manager_fixture
{
protected:
    mood_stream()
    {
        start();
        services->setCRHandle(second.handle);
        announce(1, mood, {11}, {1, 2});
        report_areas({1});
        forget();
    }
};

TEST_F(mood_stream, a_success_that_means_off_the_air_moves_it_to_unicast)
{
    for (const std::int32_t code : {100, 101}) {
        modem->answer(request::activate, code);
        ASSERT_TRUE(activate(1, first));
        EXPECT_EQ(states(), "U");
        EXPECT_THAT(first.listener->take(),
                    ElementsAre("running 1", "availability 1 2", "list 2 1", "confirmed 1", "stalled 1"));
        ASSERT_TRUE(first.listener->last_named());
        EXPECT_THAT(*first.listener->last_named(), ElementsAre(1));
        EXPECT_EQ(services->getMoodAvailabilityState(1), AVAILABLE_UC);
        EXPECT_THAT(second.results(), ElementsAre("failed 1 0"));

        modem->answer(request::activate);
        clock.advance(1s);
        EXPECT_THAT(deactivations(), ElementsAre(11)) << "in place of the first retry";
        clock.advance(11s);
        EXPECT_EQ(states(), "A");
        EXPECT_THAT(second.results(), ElementsAre("confirmed 1"));
        deactivate(1, first);
        forget();
    }
}

TEST_F(mood_stream, already_activated_is_a_failure_only_after_another)
{
    modem->ignore(request::activate);
    activate(1, first);
    answer(11, 100);
    answer(11, 2);
    EXPECT_EQ(states(), "U");
    deactivate(1, first);
    activate(1, first);
    answer(11, 2);
    EXPECT_EQ(states(), "A");
}

TEST_F(mood_stream, other_streams_take_those_codes_as_success)
{
    announce(2, continuity, {12});
    modem->answer(request::activate, 100);
    activate(2, first);
    EXPECT_EQ(states(), "AA");

    modem->ignore(request::activate);
    report(&modem_says::activeTMGIListNotification, {});
    EXPECT_EQ(states(), "AU");
    services->roamingNotification(IN_NETWORK, IN_NETWORK, false, false, "");
    forget();
    answer(12, 3);
    EXPECT_THAT(second.listener->take({"availability", "failed"}), ElementsAre("availability 2 1", "failed 2 3"));
}

TEST_F(mood_stream, half_a_minute_without_data_in_new_areas_moves_it_to_unicast_until_data_comes)
{
    activate(1, first);
    report_areas({1, 2});
    clock.advance(20s);
    report_areas({2});
    clock.advance(29s);
    EXPECT_EQ(states(), "A");
    clock.advance(1s);
    EXPECT_EQ(states(), "U");

    services->broadcastDataStarted(1);
    EXPECT_EQ(states(), "U");
    settle();
    EXPECT_EQ(states(), "A");
}

/// The modem link reports to the service manager until its reset: a change of areas in between starts no wait.
TEST_F(mood_stream, a_change_of_areas_after_shutdown_arms_no_timer)
{
    activate(1, first);
    services->shutdown();
    forget();
    report_areas({1, 2});
    report_areas({2});
    clock.advance(31s);
    EXPECT_EQ(states(), "A");
    EXPECT_THAT(second.results(), IsEmpty());
}

/// Between shutdown and reset whatever the modem link still reports is dropped with a line: it changes no list, tells
/// no listener, asks the modem nothing of its own and arms no timer.
TEST_F(mood_stream, the_modems_notices_after_shutdown_are_dropped)
{
    const struct
    {
        const char* notice;
        std::function<void()> send;
    } notices[] = {
        {"areas left and back",
         [&] {
             report_areas({2});
             report_areas({1});
         }},
        {"areas grown",
         [&] {
             report_areas({1, 2});
         }},
        {"coverage lost and back",
         [&] {
             report_coverage(OUT_OF_COVERAGE);
             report_coverage(IN_COVERAGE);
         }},
        {"bearer gone", [&] { report(&modem_says::activeTMGIListNotification, {}); }},
        {"available list", [&] { report(&modem_says::availableTMGIListNotification, {11}); }},
        {"another network", [&] { report(&modem_says::getPLMNListResponse, {"002"}, {"02"}); }},
        {"another interface", [&] { report(&modem_says::enableResponse, 0, "eth9", 7); }},
        {"bearer gone, its retry refused",
         [&] {
             modem->answer(request::activate, 3);
             report(&modem_says::activeTMGIListNotification, {});
         }},
        {"signal levels",
         [&] {
             report(&modem_says::signalStrengthResponse, SignalStrengthResponseParams{0, {1}, {9}, {9}, {1}, {11}});
         }},
        // Not the link's, but as late: the middleware manager passes on the platform's network from its caller's
        // thread until the reset.
        {"roaming", [&] { services->roamingNotification(IN_NETWORK, OUT_OF_NETWORK, false, true, "310410"); }},
    };
    activate(1, first);
    services->shutdown();
    forget();
    const auto areas = [&] {
        SaiListsData data;
        services->getSaiListsData(data);
        return std::tuple(data.currentSAIGroup, data.allSAIGroups, data.serviceSaiMap);
    };
    const auto before = areas();
    const auto snrs = services->getLastExcessSNRs();
    for (const auto& each : notices) {
        SCOPED_TRACE(each.notice);
        const test::capturing_log log(log_tag::ozu_service_mgr, csw::logging::level::info);
        each.send();
        clock.advance(61s);
        EXPECT_EQ(states(), "A");
        EXPECT_TRUE(areas() == before);
        EXPECT_EQ(services->getLastExcessSNRs(), snrs);
        EXPECT_THAT(first.listener->take(), IsEmpty());
        EXPECT_THAT(second.listener->take(), IsEmpty());
        // The link itself may still ask again for the bearer, which the manager holds until it goes.
        EXPECT_THAT(modem->seen().requests, testing::Each(request::activate));
        EXPECT_TRUE(log.contains("Service manager is shut: dropping the ")) << "dropped without a word";
        forget();
    }
}

/// Its retry check too: a stream that the lists moved to unicast keeps its place in the failed list, and its bearer is
/// not deactivated at the modem for it.
TEST_F(mood_stream, a_retry_check_after_shutdown_is_dropped)
{
    modem->answer(request::activate, 100);
    activate(1, first);
    services->shutdown();
    forget();
    const test::capturing_log log(log_tag::ozu_service_mgr, csw::logging::level::info);
    clock.advance(1s);
    EXPECT_THAT(deactivations(), IsEmpty());
    EXPECT_TRUE(log.contains("Service manager is shut: dropping the TMGI retry check"));
}

/// A new try of the bearer that broadcast data asked for before the shutdown, and that the loop runs after it, asks the
/// modem for nothing.
TEST_F(mood_stream, a_bearer_retry_that_runs_after_shutdown_is_dropped)
{
    modem->answer(request::activate, 100);
    activate(1, first);
    ASSERT_EQ(states(), "U");
    services->broadcastDataStarted(1);
    services->shutdown();
    modem->forget();
    settle();
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

TEST_F(mood_stream, data_or_its_end_calls_the_wait_off_even_when_it_has_just_expired)
{
    activate(1, first);
    report_areas({2});
    clock.jump(30s);
    services->broadcastDataStarted(1);
    settle();
    EXPECT_EQ(states(), "A");

    report_areas({1});
    deactivate(1, first);
    clock.advance(31s);
    EXPECT_EQ(states(), "A");
}

/// The expiry decides on the record that the stream's list shares with the database, and copies none.
TEST_F(mood_stream, its_expiry_copies_no_description)
{
    // A record of many names, each of its own heap block, as a copy of it would be.
    auto named = *database->getServiceMapRef().find(1);
    constexpr std::size_t names = 64;
    for (std::size_t name = 0; name < names; ++name)
        named._nameLangList.emplace_back("a name too long to fit in place " + std::to_string(name), "en");
    database->getServiceMapRef().putServiceDescription(1, named);
    discovery->notify(MONITOR_SERVICE_UPDATE);
    activate(1, first);
    report_areas({2});
    clock.advance(29s);
    forget();
    const std::size_t before = allocations();
    clock.advance(1s);
    const std::size_t taken = allocations() - before;
    EXPECT_EQ(states(), "U");
    EXPECT_LT(taken, names) << taken << " allocations";
}

// Whatever path changes the groups, the areas that the stream is heard in are its own among the groups' areas now.
TEST_F(mood_stream, its_heard_areas_follow_the_groups_by_every_path_that_changes_them)
{
    const struct
    {
        const char* path;
        std::function<void()> change;
        bool heard; ///< whether the stream has heard areas after it
    } steps[] = {
        {"two groups",
         [&] {
             report_areas({2}, {{2}, {1}});
         },
         true},
        {"a notice that empties the groups", [&] { report_areas({}, {}); }, false},
        {"one group again", [&] { report_areas({2}); }, true},
        {"the available TMGIs of a network without groups",
         [&] { report(&modem_says::availableTMGIListNotification, {11}); }, false},
        {"groups after it",
         [&] {
             report_areas({1}, {{3}, {1}});
         },
         true},
        {"another carrier", [&] { report(&modem_says::getPLMNListResponse, {"310"}, {"410"}); }, false},
        {"groups on it", [&] { report_areas({3}, {{3}}); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        step.change();
        SaiListsData areas;
        services->getSaiListsData(areas);
        const auto heard = areas.serviceSaiMap.find(1);
        ASSERT_EQ(heard != areas.serviceSaiMap.end(), step.heard);
        if (!step.heard)
            continue;
        SaiList expected;
        for (const std::uint32_t sai : {1U, 2U}) {
            if (std::any_of(areas.allSAIGroups.begin(), areas.allSAIGroups.end(), [&](const SaiList& group) {
                    return std::find(group.begin(), group.end(), sai) != group.end();
                }))
                expected.push_back(sai);
        }
        EXPECT_EQ(heard->second, expected);
        EXPECT_FALSE(expected.empty());
    }
}

TEST_F(mood_stream, watched_over_unicast_it_tries_its_bearer_again_when_its_heard_areas_change)
{
    modem->answer(request::activate, 3);
    activate(1, first);
    EXPECT_EQ(states(), "U");
    modem->ignore(request::activate);
    forget();
    report_areas({1});
    EXPECT_THAT(activations(), IsEmpty()) << "nothing has changed";
    report_areas({1, 2});
    EXPECT_EQ(states(), "U");
    EXPECT_THAT(activations(), ElementsAre(11)) << "tried at once";
    answer(11, 0);
    EXPECT_EQ(states(), "A");
}

TEST_F(mood_stream, once_started_it_returns_to_broadcast_only_with_its_bearer)
{
    report_areas({3});
    modem->answer(request::activate, 3);
    activate(1, first);
    modem->ignore(request::activate);
    forget();
    report_areas({2});
    EXPECT_EQ(states(), "U");
    EXPECT_THAT(activations(), ElementsAre(11)) << "tried at once";
    SaiListsData areas;
    services->getSaiListsData(areas);
    EXPECT_THAT(areas.serviceSaiMap, ElementsAre(Pair(1, ElementsAre(2))));
    // Of one service: the same groups, and that service's areas alone, or none for a service without areas.
    for (const std::uint32_t serviceId : {1U, 9U}) {
        SaiListsData of;
        services->getSaiListsDataOf(serviceId, of);
        EXPECT_EQ(of.currentSAIGroup, areas.currentSAIGroup);
        EXPECT_EQ(of.allSAIGroups, areas.allSAIGroups);
        EXPECT_EQ(of.serviceSaiMap.size(), serviceId == 1 ? 1U : 0U) << serviceId;
    }
    answer(11, 0);
    EXPECT_EQ(states(), "A");
}

} // namespace
} // namespace ozu::test
