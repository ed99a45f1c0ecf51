// The readers of file delivery: a schedule document, as it is parsed and turned by the file session scheduler into the
// timeline of every service, with what is due by now started at once.

#include "bench/cost/cost.h"
#include "control/service_discovery/interface/download_service_description_type.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "foundation/common/csw/concat.h"
#include "foundation/xml_binding/bounds.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ozu::bench::cost {
namespace {

// Schedule documents -------------------------------------------------------------------------------------------------

constexpr std::int64_t now = 1'900'000'000;

std::string date_of(std::int64_t seconds)
{
    const std::time_t time = seconds;
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string window(std::int64_t start, std::int64_t stop)
{
    return csw::base::concat("<start>", date_of(start), "</start><stop>", date_of(stop), "</stop>");
}

std::string session(std::int64_t start, std::int64_t stop, std::size_t index, const std::string& monitoring = "")
{
    return csw::base::concat("<sessionSchedule>", window(start, stop), "<index>", index,
                             "</index><sv:delimiter>0</sv:delimiter>", monitoring,
                             "<sv:delimiter>0</sv:delimiter></sessionSchedule>");
}

std::string moved(std::size_t index, std::int64_t start, std::int64_t stop)
{
    return csw::base::concat(R"(<sessionScheduleOverride index=")", index, R"(">)", window(start, stop),
                             "</sessionScheduleOverride>");
}

std::string cancelled(std::size_t index)
{
    return csw::base::concat(R"(<sessionScheduleOverride index=")", index, R"(" cancelled="true"/>)");
}

std::string file(const std::string& uri, std::int64_t start, std::int64_t stop)
{
    return csw::base::concat("<fileSchedule><fileURI>", uri, R"(</fileURI><deliveryInfo start=")", date_of(start),
                             R"(" end=")", date_of(stop), R"("/><sv:delimiter>0</sv:delimiter></fileSchedule>)");
}

constexpr char head[] = R"(<scheduleDescription xmlns="urn:3gpp:metadata:2011:MBMS:scheduleDescription")"
                        R"( xmlns:r11="urn:3gpp:metadata:2012:MBMS:scheduleDescription")"
                        R"( xmlns:r12="urn:3gpp:metadata:2013:MBMS:scheduleDescription")"
                        R"( xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion">)"
                        "<sv:schemaVersion>1</sv:schemaVersion>";
constexpr char tail[] = "</scheduleDescription>";

/// A document of the service schedules that `service` makes, numbered from 0, until it has about `bytes`.
std::string document(std::size_t bytes, const std::function<std::string(std::size_t)>& service)
{
    std::string text = head;
    for (std::size_t number = 0;; ++number) {
        const std::string next = service(number);
        if (text.size() + next.size() + sizeof tail > bytes)
            break;
        text += next;
    }
    return text + tail;
}

/// One service schedule: the session schedules that `sessions` makes until they have `share` of `bytes`, then the
/// rest of `bytes` in what `rest` makes (overrides or files), each numbered from 0.
std::string one_service(std::size_t bytes, double share, const std::function<std::string(std::size_t)>& sessions,
                        const std::function<std::string(std::size_t, std::size_t)>& rest)
{
    const std::size_t room = bytes - sizeof head - sizeof tail - 64;
    std::string text = csw::base::concat(head, "<serviceSchedule>");
    std::size_t count = 0;
    while (text.size() < room * share)
        text += sessions(count++);
    for (std::size_t number = 0;; ++number) {
        const std::string next = rest(number, count);
        if (text.size() + next.size() > room)
            break;
        text += next;
    }
    return csw::base::concat(text, "</serviceSchedule>", tail);
}

/// What a well-meaning sender announces: services of one session ahead each, with a file in it.
std::string plain(std::size_t bytes)
{
    return document(bytes, [](std::size_t number) {
        const std::int64_t start = now + 3600 + static_cast<std::int64_t>(number % 1000) * 60;
        return csw::base::concat(
            "<serviceSchedule>", session(start, start + 1800, 1),
            file(csw::base::concat("http://example.com/files/", number, ".bin"), start + 60, start + 600),
            "</serviceSchedule>");
    });
}

std::string ahead(std::size_t index)
{
    const std::int64_t start = now + 3600 + static_cast<std::int64_t>(index) * 60;
    return session(start, start + 30, index);
}

/// One service of many sessions ahead, and overrides that move them.
std::string overrides_moved(std::size_t bytes)
{
    return one_service(bytes, 0.5, ahead, [](std::size_t number, std::size_t sessions) {
        const std::size_t index = number % sessions;
        const std::int64_t start = now + 7200 + static_cast<std::int64_t>(index) * 60;
        return moved(index, start, start + 20);
    });
}

/// One service of many sessions ahead, and overrides that cancel them.
std::string overrides_cancelled(std::size_t bytes)
{
    return one_service(bytes, 0.5, ahead,
                       [](std::size_t number, std::size_t sessions) { return cancelled(number % sessions); });
}

/// Many services, each moving and cancelling sessions of its own.
std::string services_overriding(std::size_t bytes)
{
    return document(bytes, [](std::size_t) {
        return csw::base::concat("<serviceSchedule>", ahead(1), ahead(2), moved(1, now + 9000, now + 9100),
                                 cancelled(2), "</serviceSchedule>");
    });
}

/// Many services, each with a session and files that run now: every one of them starts at once.
std::string running_files(std::size_t bytes)
{
    return document(bytes, [](std::size_t number) {
        return csw::base::concat(
            "<serviceSchedule>", session(now - 600, now + 3600, 1),
            file(csw::base::concat("http://example.com/files/", number, "-a.bin"), now - 60, now + 600),
            file(csw::base::concat("http://example.com/files/", number, "-b.bin"), now - 60, now + 600),
            "</serviceSchedule>");
    });
}

/// The same, every file under one URI.
std::string running_same_uri(std::size_t bytes)
{
    return document(bytes, [](std::size_t) {
        return csw::base::concat("<serviceSchedule>", session(now - 600, now + 3600, 1),
                                 file("http://example.com/files/one.bin", now - 60, now + 600),
                                 file("http://example.com/files/one.bin", now - 30, now + 600), "</serviceSchedule>");
    });
}

/// Many services of a session each that runs now.
std::string running_sessions(std::size_t bytes)
{
    return document(bytes, [](std::size_t) {
        return csw::base::concat("<serviceSchedule>", session(now - 600, now + 3600, 1), "</serviceSchedule>");
    });
}

/// Many download services of a carousel session each, of a few intervals.
std::string carousels(std::size_t bytes)
{
    return document(bytes, [](std::size_t) {
        return csw::base::concat(
            "<serviceSchedule>",
            session(now + 600, now + 1200, 1,
                    R"(<r12:recurrenceAndMonitoring mode="false"><r12:interval>PT120S</r12:interval>)"
                    "</r12:recurrenceAndMonitoring>"),
            "</serviceSchedule>");
    });
}

/// Many files of one service, each delivered in a window of its own that runs now.
std::string one_service_files(std::size_t bytes)
{
    return one_service(
        bytes, 0.0, [](std::size_t) { return std::string(); },
        [](std::size_t number, std::size_t) {
            if (number == 0)
                return session(now - 600, now + 3600, 1);
            return file(csw::base::concat("http://example.com/files/", number, ".bin"), now - 60, now + 600);
        });
}

/// Answers with the schedules it holds, as the service description database does; every service is a download one.
class schedule_database : public test::null_sd_database
{
public:
    void get_schedule_params(fragment_map<sd_schedule>& out) const override
    {
        out.insert(schedules.begin(), schedules.end());
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        for (const auto& [id, schedule] : schedules)
            out.emplace(id, csw::base::concat("service-", id));
    }
    bool get_download_service_description(std::int32_t, download_service_description_type& description) const override
    {
        description._serviceType = 1;
        return true;
    }

    fragment_map<sd_schedule> schedules;
};

/// Parses the document, gives each of its service schedules to a service of its own, and lets the scheduler build
/// the timeline of all of them, with a subscriber for all services and one of each, to which what runs is replayed.
void read_schedule(const std::string& input)
{
    const auto parser = sd_parser_factory::createParser(sd_schedule().getType());
    const auto parsed = std::dynamic_pointer_cast<sd_schedule>(
        parser->parse({parser->getContentType(), "http://example.com/schedule.xml", "", input}));
    if (!parsed) {
        std::fputs("the schedule document was refused\n", stderr);
        std::abort();
    }

    test::manual_clock clock(now);
    test::fake_params_manager params;
    params.setAdvanceWakeupForFiles(0);
    params.setSupressReceptionTime(10);
    const auto loop = test::manual_loop::create();
    const auto database = std::make_shared<schedule_database>();
    std::int32_t id = 0;
    for (const auto& record : parsed->_serviceScheduleList) {
        auto schedule = std::make_shared<sd_schedule>();
        schedule->setServiceScheduleList({record});
        database->schedules[++id] = std::move(schedule);
    }
    const auto sd = std::make_shared<test::fake_sd_manager>();
    sd->database = database;
    test::fake_component_access manager;
    manager.sd_manager = sd;
    test::recording_component_callback reports;

    struct silent : SessionScheduleNotificationInterface, FileScheduleNotificationInterface
    {
        void startSession(std::int32_t, bool, std::uint32_t) override {}
        void stopSession(std::int32_t) override {}
        void deleteSession(std::int32_t, std::uint32_t) override {}
        void startFile(std::int32_t, const std::string&, const std::string&) override {}
        void stopFile(std::int32_t, const std::string&) override {}
        void deleteFile(std::int32_t, const std::string&) override {}
        void hintFile(std::int32_t, const std::string&) override {}
    };
    const auto subscriber = std::make_shared<silent>();
    FileSessionScheduler scheduler(&manager, loop, &reports);
    scheduler.registerForAllSessionUpdates(subscriber);
    scheduler.registerForAllFileUpdates(subscriber);
    // And one of every service, as the file delivery managers register for each service that an app captures.
    for (const auto& [service, schedule] : database->schedules) {
        scheduler.registerForSessionUpdates(static_cast<std::uint32_t>(service), subscriber);
        scheduler.registerForFileUpdates(static_cast<std::uint32_t>(service), subscriber);
    }
    scheduler.init();
    scheduler.start({});
    loop->run();
    scheduler.shutdown();
}

reader schedule_document()
{
    return {xml::bounds::size,
            plain,
            {{"overrides_moved", overrides_moved},
             {"overrides_cancelled", overrides_cancelled},
             {"services_overriding", services_overriding},
             {"running_files", running_files},
             {"running_same_uri", running_same_uri},
             {"running_sessions", running_sessions},
             {"carousels", carousels},
             {"one_service_files", one_service_files}},
            read_schedule};
}

} // namespace

OZU_COST_READER(schedule, schedule_document);

} // namespace ozu::bench::cost
