// Seeded random runs through the running middleware in which a MooD stream's consumption reports are out, or wait
// behind one that is, while the app stops its consumption, the coverage goes and comes back, and the announcement
// drops the service's procedure or the service itself, or brings them back; the report servers answer late, fail or
// are busy. A procedure that has left comes back before it leaves again. No report is posted for a service whose
// procedure has left the announcement. Once the procedure has gone and the late answers have come: no report file is
// left, no answer is awaited, a report posted after a new activation reaches the server, and once the middleware has
// stopped the process holds no descriptor more than before its start. OZU_CROSSINGS_SEED plays
// one seed of one's own.

#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/concat.h"
#include "over_the_air.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/service_manager/recording_service_listener.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>
#include <random>

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;

constexpr std::uint32_t tv_handle = 1;
constexpr std::uint64_t tv_tmgi = 0x00002200F110;
const std::vector<std::string> report_urls{"http://report-a.example.com/cr", "http://report-b.example.com/cr"};
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";
constexpr char report_folder[] = "drv/consumption_report/";

class crossings_services : public testing::TestWithParam<std::uint64_t>
{
protected:
    crossings_services()
    {
        tv.procedures->consumption.interval = 20;
        listen_for_announcements(ozu, carrier, {tv}, bootstrap_uri);
        if (const char* levels = std::getenv("OZU_CROSSINGS_LOGS"))
            ozu.set_debug_params(element("LogLevels", levels)); // such as "ozu_cr=5"
        for (const std::string& url : report_urls)
            ozu.web.serve_with(url, [this](const fake_web::request& asked) { return arrival(asked); });
    }

    /// How a report server takes a report that has just come: at once, with 200, 500 or 503, or later.
    fake_web::reply arrival(const fake_web::request& asked)
    {
        const std::lock_guard lock(_mutex);
        if (!_procedure_announced && !_announcing)
            strays.push_back("a report of a procedure that has left: " + asked.url);
        if (_settling)
            return {200};
        // Held half the time, else failed, busy or taken.
        static const fake_web::reply answers[] = {
            {0, {}, {}, true}, {0, {}, {}, true}, {0, {}, {}, true}, {500}, {503, {}, {{"Retry-After", "2"}}}, {200}};
        return answers[_servers() % std::size(answers)];
    }

    /// A late answer for one of the held reports.
    void answer_late()
    {
        const std::size_t held = ozu.web.held_count();
        if (held == 0)
            return;
        const std::uint32_t status = std::array<std::uint32_t, 3>{200, 500, 503}[random() % 3];
        ozu.web.answer_held(random() % held, [&](const fake_web::request&) { return fake_web::reply{status}; });
    }

    /// A new version of the announcement: the service as it began, without its consumption reporting, or gone.
    std::string announce(std::optional<int> chosen = std::nullopt)
    {
        // A procedure that has left comes back before it leaves again.
        const int kind = chosen.value_or(procedure_announced() ? static_cast<int>(random() % 3) : 0);
        bc::service changed = tv;
        changed.version = ++_version;
        // The name tells which version the middleware holds.
        changed.name = csw::base::concat(tv.name, " ", _version);
        if (kind == 1)
            changed.procedures->consumption.servers.clear();
        {
            const std::lock_guard lock(_mutex);
            _announcing = true;
        }
        const std::vector<bc::service> announced = kind == 2 ? std::vector{carrier} : std::vector{carrier, changed};
        const auto pass = [this](std::chrono::seconds span) { ozu.skip_time(span); };
        send_announcement(carrier, _version, announced, 13, pass);
        // After a coverage return the middleware may plan its next capture of the announcement for just after that:
        // the version stays on the air until the middleware holds it, for at most four minutes more (its wake-up is a
        // minute). An announcement without the service leaves the version held as it was.
        if (kind != 2) {
            ozu.settle();
            for (int round = 0; round < 48 && !holds_the_name(changed.name); ++round) {
                send_announcement(carrier, _version, announced, 1, pass);
                ozu.settle();
            }
            EXPECT_TRUE(holds_the_name(changed.name))
                << "the middleware did not take version " << _version << " of the announcement";
        }
        {
            const std::lock_guard lock(_mutex);
            _announcing = false;
            // A service that has left the announcement stays, with its procedure, until its validity runs out.
            _procedure_announced = kind != 1;
        }
        return kind == 0 ? "as it began" : kind == 1 ? "without consumption reporting" : "without the service";
    }

    /// Whether the service database holds the service by `name`.
    bool holds_the_name(const std::string& name)
    {
        const auto database = ozu.manager().get_sd_manager()->getServiceDescriptionDatabase();
        sd_serviceDescription held;
        if (!database || !database->get_service(tv_handle, SD_STREAMING_SERVICE, held))
            return false;
        return std::any_of(held._nameLangList.begin(), held._nameLangList.end(),
                           [&](const auto& named) { return named.first == name; });
    }

    bool procedure_announced()
    {
        const std::lock_guard lock(_mutex);
        return _procedure_announced;
    }

    /// The report files on disk.
    std::vector<std::string> report_files() const
    {
        std::vector<std::string> left;
        for (const std::string& name : files_below(ozu.storage.internal_root()))
            if (name.rfind(report_folder, 0) == 0)
                left.push_back(name);
        return left;
    }

    void settle_the_servers()
    {
        const std::lock_guard lock(_mutex);
        _settling = true;
    }

    /// Starts the middleware, camps on the stream's service and registers an app, so that the middleware takes the
    /// announcement.
    void begin()
    {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.stop_the_clocks();
        ASSERT_TRUE(camp_for_mood(ozu, tv_handle));
        gateway = std::make_shared<recording_service_listener>();
        listener = ozu.manager().getServiceManagerInterface()->addListener(gateway);
        consumption = ozu.manager().getConsumptionReportingFDMNotificationInterface();
        ASSERT_TRUE(consumption);
        // With an app registered, the active middleware reads the bootstrap and looks for the announcement service.
        const auto api = ozu.manager().getFDAPI();
        ASSERT_TRUE(api);
        api->fd_register("com.example.a", {}, std::make_shared<temp_file_app>(), 10, csw::base::file::MOUNT_INTERNAL,
                         true, true, {});
        const auto sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
        ASSERT_TRUE(wait_until([&] { return sd && sd->isAnnouncementServiceExists(); }));
    }

    /// Plays the seed's steps, and returns what they played.
    std::string play_the_steps(int steps)
    {
        std::string played;
        ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
        for (int step = 0; step < steps; ++step) {
            // By weight: activate 2, deactivate 1, the app stops 2, coverage lost and back 1, time 4, a late answer 3,
            // an announcement 1.
            static constexpr int kinds[] = {0, 0, 1, 2, 2, 3, 4, 4, 4, 4, 5, 5, 5, 6};
            switch (kinds[random() % std::size(kinds)]) {
            case 0:
                played += "activate\n";
                services.activate(tv_handle, listener);
                break;
            case 1:
                played += "deactivate\n";
                services.deactivate(tv_handle, listener);
                break;
            case 2:
                played += "the app stops\n";
                consumption->stopSession(tv_handle, false, FDMNotificationInterface::no_requester);
                break;
            case 3:
                played += "coverage lost and back\n";
                ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
                ozu.settle();
                ozu.modem->link()->broadcastCoverageNotification(IN_COVERAGE);
                break;
            case 4: {
                const auto span = std::chrono::seconds(1 + random() % 25);
                played += csw::base::concat(span.count(), " s pass\n");
                ozu.skip_time(span);
                break;
            }
            case 5:
                played += "a late answer\n";
                answer_late();
                break;
            default:
                played += "the announcement " + announce() + "\n";
                break;
            }
            ozu.settle();
        }
        return played;
    }

    /// The listener stands for the DASH gateway that starts the stream; the file delivery managers' notices for the
    /// app that stops consuming it.
    std::shared_ptr<recording_service_listener> gateway;
    std::uint32_t listener = 0;
    csw::base::shared_ptr<FDMNotificationInterface> consumption;

    std::mt19937_64 random{chosen_seed(GetParam())};
    middleware ozu;
    const bc::service carrier = bc::file_service("announcement", 9);
    bc::service tv = mood_stream(tv_tmgi, report_urls);
    std::vector<std::string> strays; ///< the reports posted for a procedure that had left

private:
    std::mutex _mutex;
    bool _procedure_announced = true;
    bool _announcing = false; ///< while on the air, the middleware may have either version
    bool _settling = false;   ///< the servers answer every report at once, and well
    std::minstd_rand _servers{static_cast<std::uint32_t>(chosen_seed(GetParam()))};
    std::uint64_t _version = 1;
};

TEST_P(crossings_services, a_gone_procedure_leaves_no_report_behind)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    const std::size_t descriptors_before = open_descriptor_count();
    ASSERT_NO_FATAL_FAILURE(begin());
    played += play_the_steps(30);
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();

    // The procedure goes while reports are out, or wait behind one that is; then the late answers come.
    consumption->stopSession(tv_handle, false, FDMNotificationInterface::no_requester);
    ozu.settle();
    if (procedure_announced())
        played += "the announcement " + announce(1) + "\n";
    SCOPED_TRACE(played);
    settle_the_servers();
    while (ozu.web.answer_held(0, [](const fake_web::request&) { return fake_web::reply{500}; }))
        ozu.skip_time(1s);
    ozu.skip_time(120s);

    std::string asked;
    for (const auto& request : ozu.web.requests("http://report"))
        asked += "POST " + request.url + "\n";
    SCOPED_TRACE("asked:\n" + asked);
    EXPECT_EQ(ozu.manager().getCurrentState(), OzuStateEnum::STARTED);
    EXPECT_EQ(ozu.web.held_count(), 0U);
    EXPECT_THAT(strays, testing::IsEmpty());
    EXPECT_THAT(report_files(), testing::IsEmpty());

    // The procedure comes back: a new activation reports again, and its answer leaves nothing.
    played += "the announcement " + announce(0) + "\n";
    const std::size_t posted = ozu.web.requests("http://report").size();
    services.deactivate(tv_handle, listener);
    ozu.settle();
    services.activate(tv_handle, listener);
    ozu.settle();
    EXPECT_TRUE(wait_until([&] { return ozu.web.requests("http://report").size() > posted; }));
    ozu.skip_time(1s);
    EXPECT_THAT(report_files(), testing::IsEmpty());

    ozu.stop();
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors that the run left open";
    std::printf("%s posted %zu reports\n", played.substr(0, played.find('\n')).c_str(),
                ozu.web.requests("http://report").size());
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

/// The same steps, and then the middleware stops while a report's POST is out, or waits behind one that is, whose
/// answers come during the stop and after it, to no one; the next run, which holds the procedure still, leaves no
/// report file and awaits no answer once it has settled, and a report that it posts is of a new activation.
TEST_P(crossings_services, a_stop_with_reports_out_leaves_nothing_to_the_next_run)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    const std::size_t descriptors_before = open_descriptor_count();
    ASSERT_NO_FATAL_FAILURE(begin());
    played += play_the_steps(20);
    if (!procedure_announced())
        played += "the announcement " + announce(0) + "\n";
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
    services.activate(tv_handle, listener);
    ozu.settle();
    for (int round = 0; round < 10 && ozu.web.held_count() == 0; ++round)
        ozu.skip_time(21s);
    const std::size_t held = ozu.web.held_count();
    played += csw::base::concat("the middleware stops with ", held, " reports held\n");
    SCOPED_TRACE(played);
    // At times one answer comes as the stop begins; the others come after it.
    if (held > 1 || random() % 2 == 0) {
        played += "one answer comes as the stop begins\n";
        ozu.web.answer_held(0, [](const fake_web::request&) { return fake_web::reply{200}; });
    }
    const std::size_t out = ozu.web.held_count();
    ozu.stop();
    const std::size_t kept = report_files().size();
    settle_the_servers();
    while (ozu.web.answer_held(0, [](const fake_web::request&) { return fake_web::reply{200}; })) {
    }

    const std::size_t posted = ozu.web.requests("http://report").size();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop_the_clocks();
    ozu.skip_time(120s);
    EXPECT_EQ(ozu.web.held_count(), 0U);
    EXPECT_THAT(strays, testing::IsEmpty());
    EXPECT_THAT(report_files(), testing::IsEmpty());
    std::printf("%s held %zu reports through the stop, which kept %zu report files; the next run posted %zu\n",
                played.substr(0, played.find('\n')).c_str(), out, kept,
                ozu.web.requests("http://report").size() - posted);
    ozu.stop();
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors that the two runs left open";
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_services, testing::Values(1, 2, 6, 7, 8, 14, 23, 1011));

} // namespace
} // namespace ozu::test
