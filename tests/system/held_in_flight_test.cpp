// One file of a service, captured at once through the running middleware by two apps that lend their own temporary
// files (the second rides on the first one's download), a manager's capture to a path on a card, and an app that only
// monitors another path of the service, while an event comes as the file completes, before its first symbol or a few
// packets before its end: an app stops or goes, the path capture is cancelled or its card leaves the mount points, the
// window ends, the middleware stops, or an app asks for its list of captured files, also as it comes back from a
// deregistration, or goes for good and captures the file again at once under the same id. Each capture still there is
// told of the file once (one that came back, at most once more), with the whole file, and none is told at its window's
// end that the file failed, since its FDT came; a gone one is told nothing after it went; a listed file is whole; a
// number that a lender's file had is closed once, and a file of the test that took it keeps its bytes; nothing is left
// open, no thread is left, and nothing is busy once every app has gone.

#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/call_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";

/// An app that keeps its requests for temporary files and its notices of files, each notice also as a line.
class lending_app : public temp_file_app, public call_log
{
public:
    void file_available(const fd_params& params) override
    {
        add("file_available ", params.service_id, ' ', params.uri);
        temp_file_app::file_available(params);
    }
    void file_unavailable(const std::string& app, std::uint32_t service, const std::string& uri) override
    {
        add("file_unavailable ", app, ' ', service, ' ', uri);
    }
    void file_download_failure(const std::string& app, const file_download_failure_params& failure) override
    {
        add("file_download_failure ", app, ' ', failure.service_handle, ' ', failure.source_uri, ' ',
            failure.failure_reason);
    }

    /// Every line so far, in order.
    std::vector<std::string> lines()
    {
        const std::lock_guard lock(_lines_mutex);
        for (std::string& line : take())
            _lines.push_back(std::move(line));
        return _lines;
    }

private:
    std::mutex _lines_mutex;
    std::vector<std::string> _lines;
};

enum class crossing
{
    lender_deregisters,
    lender_stops,
    stored_app_deregisters,
    monitor_deregisters,
    window_ends,
    middleware_stops,
    card_leaves,
    lender_lists,
    lender_returns_and_lists,
    lender_returns_and_captures,
};

struct held_case
{
    crossing event;
    /// Of the file's packets, sent before the event; at 100 the last ones follow the rest after a pause.
    std::size_t sent_percent;
    std::chrono::milliseconds after; ///< from the last packets of a whole file to the event
};

/// Whether the last of the manager's idle or active notices was an idle one.
bool heard_idle(const middleware& ozu)
{
    const auto notices = ozu.reported().notices();
    const auto last = std::find_if(notices.rbegin(), notices.rend(), [](const std::string& notice) {
        return notice == "active" || notice.rfind("idle", 0) == 0;
    });
    return last != notices.rend() && *last != "active";
}

std::string lines()
{
    std::string content;
    for (int line = 0; content.size() < 600'000; ++line)
        content += "line " + std::to_string(line) + " of the shared file\n";
    return content;
}

class held_in_flight : public testing::TestWithParam<held_case>
{
protected:
    ~held_in_flight() override
    {
        ozu.stop();
        setLentDescriptorCloser({});
    }

    /// The middleware's close of a lent number: a file of the test takes the number at once, as a busy process's
    /// next open would.
    void close_lent(std::int32_t number)
    {
        const std::lock_guard lock(_mutex);
        struct stat open_file
        {};
        const bool named = ::fstat(number, &open_file) == 0 &&
                           std::any_of(lent.begin(), lent.end(), [&](const std::pair<int, std::string>& file) {
                               struct stat at
                               {};
                               return file.first == number && ::stat(file.second.c_str(), &at) == 0 &&
                                      at.st_ino == open_file.st_ino && at.st_dev == open_file.st_dev;
                           });
        if (!named) {
            // A second close, or one of a number that no lent file holds now: refused, as the kernel would not.
            wrong_closes.push_back(number);
            return;
        }
        closes[number] += 1;
        // The lent file's close and the bystander's open in one step, so that no other open takes the number between.
        const std::string path = ozu.storage.path("bystander" + std::to_string(bystanders.size()));
        write_file(path, "bystander");
        const int opened = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ::dup3(opened, number, O_CLOEXEC);
        ::close(opened);
        bystanders.emplace_back(number, path);
    }

    /// Lends the files of each request that `app` has made so far.
    void lend(const std::string& id, lending_app& app)
    {
        while (const auto asked = app.oldest_request()) {
            TempFilesResponse response;
            response.serviceId = asked->serviceId;
            for (std::uint32_t index = 0; index < asked->count; ++index) {
                const std::string path = ozu.storage.path(id + "-lent" + std::to_string(lent.size()));
                write_file(path, "");
                const int number = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                {
                    const std::lock_guard lock(_mutex);
                    lent.emplace_back(number, path);
                }
                response.freeList.push_back({path, number});
            }
            ASSERT_TRUE(api->temp_file_response(id, response));
        }
    }

    /// The file-available notices of `uri` among the lines of `app`, and the failures and unavailable ones.
    /// The notices of the file at `uri`, and the failures of the downloads of the path `source`, which is all that
    /// a failure told to an app that lends its files names.
    static std::vector<std::string> told_of(const std::vector<std::string>& lines, const std::string& uri,
                                            const std::string& source = {})
    {
        std::vector<std::string> told;
        for (const std::string& line : lines) {
            const bool notice = line.rfind("file_available", 0) == 0 || line.rfind("file_unavailable", 0) == 0;
            const bool failure = line.rfind("file_download_failure", 0) == 0;
            if ((notice && line.find(uri) != std::string::npos) ||
                (failure && !source.empty() && line.find(' ' + source + ' ') != std::string::npos))
                told.push_back(line);
        }
        return told;
    }

    middleware ozu;
    std::mutex _mutex;
    std::map<int, int> closes;
    std::vector<int> wrong_closes;
    std::vector<std::pair<int, std::string>> bystanders;
    std::vector<std::pair<int, std::string>> lent;
    std::shared_ptr<ozu_fd_interface> api;

    /// The app deregisters, and its retention ends at once: it has gone.
    void let_go(const std::string& id)
    {
        api->fd_deregister(id, 0);
        if (const auto gateway =
                std::dynamic_pointer_cast<fd_gateway>(ozu.manager().getGivenOZUComponent(FD_GATEWAY_COMPONENT)))
            gateway->handle_rttl_expiry(id);
    }
};

TEST_P(held_in_flight, every_app_still_there_is_told_once_and_no_lent_number_is_written_after_its_close)
{
    const held_case played = GetParam();
    const std::size_t descriptors_before = open_descriptor_count();
    const std::size_t threads_before = thread_count();
    setLentDescriptorCloser([this](std::int32_t number) { close_lent(number); });
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string uri = news.base_uri + "a.txt";
    const std::string content = lines();
    const broadcaster::flute_session air = text_file_session(news, uri, content);
    const ipaddressport flow{address_of(news.session.group), news.session.port};
    // The bootstrap that an active middleware fetches is served, so that a failed fetch does not leave it failed, and
    // the announcement that it names is looked for past the test.
    ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
    const std::string bootstrap = multipart(broadcaster::fragments_of({broadcaster::file_service("announcement", 9)}));
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
    ozu.web.serve(bootstrap_uri, {200, bootstrap});
    write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    if (const char* levels = std::getenv("OZU_CROSSINGS_LOGS"))
        ozu.set_debug_params(element("LogLevels", levels));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);

    std::map<std::string, std::shared_ptr<lending_app>> apps;
    const std::vector<std::string> lenders{"lender-a", "lender-b"};
    for (const std::string& id : lenders) {
        apps[id] = std::make_shared<lending_app>();
        ASSERT_TRUE(api->fd_register(id, {}, apps[id], 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
        api->start_fd_service(id, news_handle, news.base_uri, 1, false, 1, "");
    }
    // The capture to a path, of a manager of the gateway's own.
    const auto stored_owner = std::make_shared<recording_fdm_owner>();
    std::vector<std::string> stored_told;
    auto stored = ozu.manager().getFdm()->create_fdm("FD_Gateway");
    std::uint64_t stored_handle = 0;
    // On a card, an external mount point of the application's.
    const std::string card_folder = ozu.storage.external_root() + "/card";
    std::filesystem::create_directories(card_folder);
    ozu.manager().updateMountPoints({"card"}, {card_folder});
    ozu.settle();
    stored->init("appRoot", csw::base::file::MOUNT_EXTERNAL, stored_owner, false, "card");
    ASSERT_EQ(stored->auto_capture(news_handle, news.base_uri, stored_handle, 1, {}, false, false, 0),
              fdm_result::success);
    const auto stored_lines = [&] {
        for (std::string& line : stored_owner->take())
            stored_told.push_back(std::move(line));
        std::vector<std::string> told;
        for (const std::string& line : stored_told)
            if (line.rfind("capture_complete", 0) == 0 || line.rfind("file_download_error", 0) == 0)
                told.push_back(line);
        return told;
    };
    apps["monitor"] = std::make_shared<lending_app>();
    ASSERT_TRUE(
        api->fd_register("monitor", {}, apps["monitor"], 100000, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    api->start_fd_service("monitor", news_handle, news.base_uri + "elsewhere/", 1, true, 1, "");
    ozu.settle();
    ozu.skip_time(75s);

    // Each lender is asked for its files once the FDT names the file.
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        for (const std::string& id : lenders)
            lend(id, *apps[id]);
        std::lock_guard lock(_mutex);
        return lent.size() >= 4;
    })) << testing::PrintToString(apps["lender-a"]->lines());
    ozu.settle();

    const broadcaster::packet_list objects = broadcaster::object_packets(air);
    const bool whole = played.sent_percent == 100;
    const std::size_t sent = whole ? objects.size() - 2 : objects.size() * played.sent_percent / 100;
    const broadcaster::packet_list rest(objects.begin() + static_cast<std::ptrdiff_t>(sent), objects.end());
    send_multicast(flow, broadcaster::fdt_packets(air));
    send_multicast(flow,
                   broadcaster::packet_list(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(sent)));
    if (whole) {
        std::this_thread::sleep_for(500ms);
        send_multicast(flow, rest);
        std::this_thread::sleep_for(played.after);
    } else {
        std::this_thread::sleep_for(300ms);
    }
    std::vector<captured_file_entry> listed;

    std::vector<std::string> gone;
    switch (played.event) {
    case crossing::lender_deregisters:
        let_go("lender-a");
        gone.push_back("lender-a");
        break;
    case crossing::lender_stops: {
        fd_request_result result;
        api->stop_fd_service("lender-a", news_handle, news.base_uri, result);
        gone.push_back("lender-a");
        break;
    }
    case crossing::stored_app_deregisters:
        stored->cancel_capture(stored_handle, true);
        gone.push_back("stored");
        break;
    case crossing::monitor_deregisters:
        let_go("monitor");
        break;
    case crossing::window_ends:
        ozu.skip_time(430s);
        break;
    case crossing::middleware_stops:
        ozu.stop();
        break;
    case crossing::card_leaves:
        // The application's mount update leaves the card out: the path capture is told of no file while it is gone.
        ozu.manager().updateMountPoints({}, {});
        stored->resume_or_pause_on_mount_point("appRoot");
        gone.push_back("stored");
        break;
    case crossing::lender_lists:
        send_multicast(flow, rest);
        api->get_captured_file_list("lender-a", listed);
        break;
    case crossing::lender_returns_and_lists:
        // Away while the rest of the file arrives, back and listing as it completes.
        api->fd_deregister("lender-a", 0);
        send_multicast(flow, rest);
        ASSERT_TRUE(
            api->fd_register("lender-a", {}, apps["lender-a"], 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
        api->get_captured_file_list("lender-a", listed);
        break;
    case crossing::lender_returns_and_captures:
        // Gone for good, and back at once under the same id, capturing the file again on files of its own: told of it
        // once, before it went or after it came back.
        let_go("lender-a");
        ASSERT_TRUE(
            api->fd_register("lender-a", {}, apps["lender-a"], 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
        api->start_fd_service("lender-a", news_handle, news.base_uri, 1, false, 1, "");
        break;
    }
    std::map<std::string, std::vector<std::string>> at_the_event;
    for (const auto& [id, app] : apps)
        at_the_event[id] = app->lines();
    const std::size_t stored_at_the_event = stored_lines().size();
    std::size_t closed_at_the_event = 0;
    {
        const std::lock_guard lock(_mutex);
        closed_at_the_event = closes.size();
    }

    const bool running = played.event != crossing::middleware_stops;
    const bool window = played.event != crossing::window_ends && running;
    const std::vector<std::string> capturers{"lender-a", "lender-b"};
    const bool stored_gone = std::count(gone.begin(), gone.end(), "stored") != 0;
    if (window) {
        // The air repeats the file until every capture still there is told of it.
        (void)broadcast_until(news, air, [&] {
            lend("lender-a", *apps["lender-a"]);
            return std::all_of(capturers.begin(), capturers.end(),
                               [&](const std::string& id) {
                                   return std::count(gone.begin(), gone.end(), id) != 0 ||
                                          !told_of(apps[id]->lines(), uri).empty();
                               }) &&
                   (stored_gone || !stored_lines().empty());
        });
    }
    if (running) {
        ozu.settle();
        std::this_thread::sleep_for(1s);
        ozu.settle();
    }

    for (const std::string& id : capturers) {
        const auto told = told_of(apps[id]->lines(), uri, news.base_uri);
        const bool is_gone = std::count(gone.begin(), gone.end(), id) != 0;
        // An app that went for good and came back is a new capture of the file, which may be told it again.
        const bool returned = played.event == crossing::lender_returns_and_captures && id == "lender-a";
        const std::size_t told_before = returned ? told_of(at_the_event[id], uri, news.base_uri).size() : 0;
        EXPECT_LE(told.size() - told_before, 1u) << id << " told twice: " << testing::PrintToString(apps[id]->lines());
        if (window && !is_gone) {
            EXPECT_GE(std::count_if(told.begin(), told.end(),
                                    [](const std::string& line) { return line.rfind("file_available", 0) == 0; }),
                      1)
                << id << " never told: " << testing::PrintToString(apps[id]->lines());
        }
        if (is_gone) {
            EXPECT_EQ(told_of(at_the_event[id], uri, news.base_uri).size(), told.size())
                << id << " told after it went: " << testing::PrintToString(apps[id]->lines()) << "; "
                << closed_at_the_event << " lent numbers closed at the event, " << closes.size() << " now";
        }
        if (played.event == crossing::window_ends) {
            // The FDT came before the window ended, so the download stays pending past it: no capture hears that the
            // file is unavailable or failed.
            for (const std::string& line : told)
                EXPECT_EQ(line.rfind("file_available", 0), 0u)
                    << id << " told at the window's end: " << testing::PrintToString(apps[id]->lines());
        }
        for (const fd_params& file : apps[id]->take_available()) {
            if (file.uri != uri)
                continue;
            const std::string where = file.location.empty() ? file.download_location : file.location;
            const std::string held = where.empty() ? std::string() : read_file(where);
            EXPECT_TRUE(held == content) << id << " told of [" << file.location << "] [" << file.download_location
                                         << "] [" << file.temp_file_root << "], which holds " << held.size()
                                         << " bytes";
        }
    }
    for (const captured_file_entry& entry : listed)
        EXPECT_TRUE(entry.uri != uri || read_file(entry.storage_location) == content)
            << "listed " << entry.uri << " at " << entry.storage_location << ", which is not the whole file";
    EXPECT_TRUE(told_of(apps["monitor"]->lines(), uri).empty()) << testing::PrintToString(apps["monitor"]->lines());
    {
        const auto told = stored_lines();
        EXPECT_LE(told.size(), 1u) << "the path capture told twice: " << testing::PrintToString(stored_told);
        if (window && !stored_gone) {
            EXPECT_EQ(told.size(), 1u) << "the path capture never told: " << testing::PrintToString(stored_told);
        }
        if (stored_gone) {
            // A card that went may fail the capture, but it completes nothing.
            const auto completions = [](const std::vector<std::string>& lines, std::size_t first) {
                return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())),
                                     lines.end(),
                                     [](const std::string& line) { return line.rfind("capture_complete", 0) == 0; });
            };
            if (played.event == crossing::card_leaves) {
                EXPECT_EQ(completions(told, stored_at_the_event), 0)
                    << "a capture complete on a card that went: " << testing::PrintToString(stored_told);
            } else {
                EXPECT_EQ(told.size(), stored_at_the_event)
                    << "told after its cancel: " << testing::PrintToString(stored_told);
            }
        }
        if (played.event == crossing::window_ends) {
            EXPECT_TRUE(std::all_of(told.begin(), told.end(),
                                    [](const std::string& line) { return line.rfind("capture_complete", 0) == 0; }))
                << "the path capture told at the window's end: " << testing::PrintToString(stored_told);
        }
        for (const std::string& line : told) {
            if (line.rfind("capture_complete", 0) != 0)
                continue;
            const std::string location = line.substr(line.find("] ") + 2, line.rfind(' ') - line.find("] ") - 2);
            EXPECT_TRUE(read_file(location) == content) << line;
        }
    }

    if (running) {
        if (!stored_gone)
            stored->cancel_capture(stored_handle, true);
        stored->shutdown();
        for (const auto& [id, app] : apps) {
            fd_request_result result;
            api->stop_fd_service(id, news_handle, id == "monitor" ? news.base_uri + "elsewhere/" : news.base_uri,
                                 result);
            let_go(id);
        }
        ozu.settle();
        EXPECT_TRUE(wait_until([&] { return heard_idle(ozu); }, 20s))
            << testing::PrintToString(ozu.reported().notices());
        ozu.stop();
    }
    stored.reset();
    api.reset();
    setLentDescriptorCloser({});
    {
        const std::lock_guard lock(_mutex);
        EXPECT_TRUE(wrong_closes.empty())
            << "numbers closed that named no lent file: " << testing::PrintToString(wrong_closes);
        for (const auto& [number, count] : closes)
            EXPECT_EQ(count, 1) << "number " << number << " closed " << count << " times";
        for (const auto& [number, path] : bystanders) {
            EXPECT_EQ(read_file(path), "bystander") << "the file that took number " << number << " was written";
            ::close(number);
        }
        // The numbers that the middleware never closed are the test's to close.
        for (const auto& [number, path] : lent) {
            if (closes.count(number) == 0)
                ::close(number);
        }
    }
    EXPECT_EQ(open_descriptor_count(), descriptors_before);
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 10s))
        << thread_count() << " threads where " << threads_before << " were";
}

std::string name_of(const testing::TestParamInfo<held_case>& instance)
{
    constexpr const char* names[] = {"lender_deregisters",
                                     "lender_stops",
                                     "path_capture_cancelled",
                                     "monitor_deregisters",
                                     "window_ends",
                                     "middleware_stops",
                                     "card_leaves",
                                     "lender_lists",
                                     "lender_returns_and_lists",
                                     "lender_returns_and_captures"};
    const held_case& played = instance.param;
    const std::string event = names[static_cast<int>(played.event)];
    if (played.sent_percent != 100)
        return event + "_at_" + std::to_string(played.sent_percent) + "pc";
    return event + "_after_" + std::to_string(played.after.count()) + "ms";
}

std::vector<held_case> every_case()
{
    std::vector<held_case> cases;
    for (const crossing event : {crossing::lender_deregisters, crossing::lender_stops, crossing::stored_app_deregisters,
                                 crossing::monitor_deregisters, crossing::window_ends, crossing::middleware_stops,
                                 crossing::card_leaves, crossing::lender_returns_and_captures})
        for (const auto after : {0ms, 3ms, 15ms, 60ms, 250ms})
            cases.push_back({event, 100, after});
    // The same crossings before the file's first symbol and a few packets before its end, and an app's list request
    // while the rest arrives. The file is one source block, so a step between the two takes the path of the second.
    for (const crossing event : {crossing::lender_deregisters, crossing::lender_stops, crossing::stored_app_deregisters,
                                 crossing::window_ends, crossing::middleware_stops, crossing::lender_lists,
                                 crossing::lender_returns_and_lists, crossing::lender_returns_and_captures})
        for (const std::size_t percent : {std::size_t{0}, std::size_t{97}})
            cases.push_back({event, percent, 0ms});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(crossings, held_in_flight, testing::ValuesIn(every_case()), name_of);

} // namespace
} // namespace ozu::test
