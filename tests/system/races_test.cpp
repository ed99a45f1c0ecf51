#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "socket_app.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"
#include "tests/system/loopback_http.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

// Races through the whole middleware, for ThreadSanitizer: apps that come and go on the socket, coverage that flaps,
// announcements that change and a restart, each at random moments while a file downloads and a stream plays. After the
// storm the file and the stream's newest segment must still arrive. OZU_RACE_SEED and OZU_RACE_MILLISECONDS set a run's
// seed and the length of its storm; scripts/race-run repeats the tests with new seeds.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

std::uint64_t from_environment(const char* name, std::uint64_t otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

const std::uint64_t seed = from_environment("OZU_RACE_SEED", 24);
const std::chrono::milliseconds storm_length{from_environment("OZU_RACE_MILLISECONDS", 2500)};

/// Longer than any step takes on a loaded machine under the sanitizer, and than the middleware's own waits.
constexpr std::chrono::seconds stuck_limit{120};

/// Knows what each actor of a run is doing. When one has been at a step for longer than the limit, it names every
/// actor's step and aborts the run.
class watchdog
{
public:
    watchdog() : _thread([this] { watch(); }) {}
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;
    ~watchdog()
    {
        {
            const std::lock_guard lock(_mutex);
            _ended = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    void at(const std::string& actor, const std::string& step)
    {
        const std::lock_guard lock(_mutex);
        _steps[actor] = {step, steady::now()};
    }

    void left(const std::string& actor)
    {
        const std::lock_guard lock(_mutex);
        _steps.erase(actor);
    }

private:
    struct step
    {
        std::string what;
        steady::time_point since;
    };

    void watch()
    {
        std::unique_lock lock(_mutex);
        while (!_wake.wait_for(lock, 200ms, [&] { return _ended; })) {
            const auto stuck = std::find_if(_steps.begin(), _steps.end(), [](const auto& at) {
                return steady::now() - at.second.since > stuck_limit;
            });
            if (stuck == _steps.end())
                continue;
            std::fprintf(stderr, "DEADLOCK? %s has been at \"%s\" for more than %lld s (seed %llu). Every actor:\n",
                         stuck->first.c_str(), stuck->second.what.c_str(), static_cast<long long>(stuck_limit.count()),
                         static_cast<unsigned long long>(seed));
            for (const auto& [actor, at] : _steps)
                std::fprintf(stderr, "  %s: \"%s\" for %lld s\n", actor.c_str(), at.what.c_str(),
                             static_cast<long long>(
                                 std::chrono::duration_cast<std::chrono::seconds>(steady::now() - at.since).count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::map<std::string, step> _steps;
    bool _ended = false;
    std::thread _thread; ///< last: it reads the others
};

using say = std::function<void(const std::string&)>;

/// One kind of trouble: each call does one random thing and returns.
struct actor
{
    std::string name;
    std::function<void(std::mt19937_64&, const say&)> act;
};

void pause_up_to(std::mt19937_64& random, int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (milliseconds + 1)));
}

/// The actors, each on a thread of its own with a seed of its own, until `end`. What an actor throws is kept.
class storm
{
public:
    storm(watchdog& dog, const std::vector<actor>& actors) : _dog(dog)
    {
        for (std::size_t index = 0; index < actors.size(); ++index)
            _threads.emplace_back([this, index, chosen = actors[index]] { run(chosen, seed * 7919 + index); });
    }
    storm(const storm&) = delete;
    storm& operator=(const storm&) = delete;
    ~storm() { end(); }

    /// Stops the actors after their current act. Returns what they threw.
    std::vector<std::string> end()
    {
        _over = true;
        for (std::thread& thread : _threads) {
            if (thread.joinable())
                thread.join();
        }
        const std::lock_guard lock(_mutex);
        return _failures;
    }

private:
    void run(const actor& chosen, std::uint64_t own_seed)
    {
        std::mt19937_64 random(own_seed);
        const say step = [&](const std::string& what) { _dog.at(chosen.name, what); };
        try {
            while (!_over)
                chosen.act(random, step);
        } catch (const std::exception& failure) {
            const std::lock_guard lock(_mutex);
            _failures.push_back(chosen.name + ": " + failure.what());
        }
        _dog.left(chosen.name);
    }

    watchdog& _dog;
    std::atomic<bool> _over = false;
    std::mutex _mutex;
    std::vector<std::string> _failures;
    std::vector<std::thread> _threads;
};

constexpr std::size_t files = 40;
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";
constexpr std::uint64_t file_rate = 2'000'000; ///< bits a second

/// Service "news" with files "a1.txt" to "a40.txt" due from 70 s after `now` for more than a day.
bc::service news_service(std::uint64_t now, std::uint64_t version)
{
    bc::service news = bc::file_service("news", 1);
    news.schedule = bc::schedule_description{{{now + 60, now + 100'000}}, {}, {}};
    for (std::size_t file = 1; file <= files; ++file)
        news.schedule->files.push_back(
            {csw::base::concat(news.base_uri, 'a', file, ".txt"), {{now + 70, now + 99'000}}});
    news.version = version;
    news.name = csw::base::concat("news ", version);
    return news;
}

/// The middleware with a file service and a streaming service announced, and an announcement service to change them
/// over the air. Each run captures a file of its own of the first, and plays the second.
class races : public testing::Test
{
protected:
    races()
    {
        // The announcement is looked for every minute, each time for up to an hour.
        ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "PT1M") +
                                                         element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
        if (const char* levels = std::getenv("OZU_RACE_LOGS"))
            ozu.set_debug_params(element("LogLevels", levels)); // such as "ozu_fdm=5;ozu_sd=5"
        // The bootstrap file is side-loaded, and served for the fetch that many failed captures of the announcement
        // lead to.
        const std::string bootstrap = multipart(bc::fragments_of({carrier}));
        ozu.provision(element("ServiceAnnouncement",
                              element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
        ozu.web.serve(bootstrap_uri, {200, bootstrap});
        write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
        write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({news_service(now, 1), tv})));
        _stream = std::thread([this] { play(); });
    }

    ~races() override
    {
        _playing = false;
        _stream.join();
        close();
    }

    /// Starts the middleware, asks for the capture of the run's file, and starts the stream; then sends the file.
    void open()
    {
        const std::unique_lock lock(_restart);
        ++_run;
        dog.at("middleware", csw::base::concat("starting run ", _run));
        if (ozu.start() != OzuStateEnum::STARTED)
            throw std::runtime_error("the middleware has not started");
        if (const auto link = ozu.modem->link())
            link->broadcastCoverageNotification(IN_COVERAGE);
        ozu.settle();
        // A registered app makes the middleware active, which then reads the bootstrap file.
        ozu.manager().getFDAPI()->fd_register("com.example.news", {}, _registered, 10, csw::base::file::MOUNT_INTERNAL,
                                              true, true, {});
        if (!wait_until([&] { return announcement_service_known(); }))
            throw std::runtime_error("the announcement service is unknown");
        const auto database = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager())
                                  ->getServiceDescriptionDatabase();
        if (!wait_until([&] {
                return database->getServiceHandle(news.id) == static_cast<std::int32_t>(news_handle) &&
                       database->getServiceHandle(tv.id) == tv_handle;
            }))
            throw std::runtime_error(
                csw::base::concat("the services have other handles: ", database->getServiceHandle(news.id), ' ',
                                  database->getServiceHandle(tv.id)));
        dog.at("middleware", csw::base::concat("capturing in run ", _run));
        _capture = std::make_unique<service_capture>();
        _capture->fdm = ozu.manager().getFdm()->create_fdm("FD_Gateway");
        if (_capture->fdm->init("appRoot", csw::base::file::MOUNT_INTERNAL, _capture->owner, false, {}) !=
                fdm_result::success ||
            _capture->fdm->auto_capture(news_handle, news.base_uri, _capture->handle, 1, {}, false, false, 0) !=
                fdm_result::success)
            throw std::runtime_error("the capture has been refused");
        ozu.skip_time(_run == 1 ? 75s : 2s);

        dog.at("middleware", csw::base::concat("starting the stream in run ", _run));
        const auto gateway = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
            ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
        if (!gateway)
            throw std::runtime_error("there is no DASH gateway");
        gateway->registerDashService("player", player, "1.9.0");
        gateway->startService("player", tv_handle);
        _dash_port = ozu.manager().getDASHHTTPServerListeningPort();
        _socket_port = static_cast<std::uint16_t>(ozu.manager().get_ozi_port());
        _file = std::make_unique<bc::carousel>(file_session(), news.session.group, news.session.port, file_rate);
        dog.left("middleware");
    }

    /// Shuts the middleware down in the middle of whatever it does.
    void close()
    {
        const std::unique_lock lock(_restart);
        dog.at("middleware", csw::base::concat("stopping run ", _run));
        ozu.stop();
        _capture.reset();
        _dash_port = 0;
        dog.left("middleware");
    }

    /// Runs the actors for the storm's length, ends them, brings coverage back and expects the run's file, the stream's
    /// newest segment, a last version of the announcement and a new app's service list to arrive.
    void weather(const std::vector<actor>& actors)
    {
        storm trouble(dog, actors);
        std::this_thread::sleep_for(storm_length);
        dog.at("main", "ending the storm");
        const std::vector<std::string> failures = trouble.end();
        EXPECT_THAT(failures, testing::IsEmpty());
        const std::unique_lock lock(_restart);
        if (const auto link = ozu.modem->link())
            link->broadcastCoverageNotification(IN_COVERAGE);
        if (!_capture)
            FAIL() << "the last run has not started";
        dog.at("main", csw::base::concat("awaiting the file of run ", _run));
        EXPECT_TRUE(file_arrived()) << told_besides_starts();
        dog.at("main", "awaiting the stream");
        EXPECT_TRUE(segment_arrived());
        dog.at("main", "awaiting the last announcement");
        EXPECT_TRUE(last_announcement_arrived());
        dog.at("main", "awaiting an app's service list");
        EXPECT_TRUE(an_app_is_served());
        dog.left("main");
    }

    // The actors.

    /// An app that connects, registers, asks for the file service's capture or the stream, and leaves by
    /// deregistering, by stopping or by dropping its connection, each step at a random moment.
    actor apps(int number)
    {
        return {csw::base::concat("app ", number), [this](std::mt19937_64& random, const say& step) {
                    step("connecting");
                    app_client app(_socket_port);
                    if (!app.connected()) {
                        pause_up_to(random, 20); // while the middleware restarts
                        return;
                    }
                    const std::string id = csw::base::concat("app", random() % 3);
                    const bool streaming = random() % 2 == 0;
                    if (random() % 8 == 0) {
                        step("leaving in the middle of a message");
                        const std::string request = app_client::request(3, id, object({{"timeToLive", 3600}}));
                        app.send(request.substr(0, random() % request.size()));
                        return;
                    }
                    step("registering " + id);
                    app.send(app_client::request(streaming ? 1 : 3, id, object({{"timeToLive", 3600}})));
                    maybe_listen(random, app);
                    if (random() % 4 == 0)
                        return; // dropped at once
                    step("starting " + id);
                    if (streaming) {
                        app.send(app_client::request(5, id));
                        app.send(app_client::request(6, id, object({{"serviceHandle", tv_handle}}),
                                                     object({{"type", "startStreamingService"}})));
                    } else {
                        app.send(app_client::request(8, id));
                        app.send(app_client::request(9, id,
                                                     object({{"serviceHandle", news_handle}, {"uri", news.base_uri}})));
                    }
                    maybe_listen(random, app);
                    step("leaving " + id);
                    switch (random() % 3) {
                    case 0:
                        app.send(app_client::request(streaming ? 2 : 4, id, object({{"timeToLive", 0}})));
                        break;
                    case 1:
                        app.send(streaming
                                     ? app_client::request(7, id, object({{"serviceHandle", tv_handle}}),
                                                           object({{"type", "stopStreamingService"}}))
                                     : app_client::request(
                                           10, id, object({{"serviceHandle", news_handle}, {"uri", news.base_uri}}),
                                           object({{"type", "stopCapture"}})));
                        break;
                    default:
                        break; // the connection drops
                    }
                    maybe_listen(random, app);
                }};
    }

    /// The modem's coverage and service-area notices, quickly in and out.
    actor coverage()
    {
        return {"coverage", [this](std::mt19937_64& random, const say& step) {
                    const auto link = ozu.modem->link();
                    if (!link) {
                        pause_up_to(random, 20); // while the middleware restarts
                        return;
                    }
                    switch (random() % 3) {
                    case 0:
                        step("out of coverage");
                        link->broadcastCoverageNotification(OUT_OF_COVERAGE);
                        break;
                    case 1:
                        step("in coverage");
                        link->broadcastCoverageNotification(IN_COVERAGE);
                        break;
                    default: {
                        step("areas");
                        const auto area = static_cast<std::uint32_t>(random() % 4 + 10);
                        link->saiNotification({area}, {1, 1}, {area, area + 10});
                    }
                    }
                    pause_up_to(random, 15);
                }};
    }

    /// A player of the local DASH server that asks for the MPD or a segment and reads all of the answer, part of it or
    /// none before it hangs up.
    actor viewers()
    {
        return {
            "viewers", [this](std::mt19937_64& random, const say& step) {
                const std::uint32_t port = _dash_port;
                const int connection = port ? connect_to(static_cast<std::uint16_t>(port)) : -1;
                if (connection < 0) {
                    pause_up_to(random, 20); // while the middleware restarts
                    return;
                }
                const std::uint64_t newest = _segment;
                const std::string path =
                    random() % 3 == 0
                        ? "manifest.mpd"
                        : csw::base::concat("seg-", newest - std::min<std::uint64_t>(newest - 1, random() % 4), ".m4s");
                step("asking for " + path);
                const std::string request =
                    csw::base::concat("GET /service_2/example.com/tv/", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                (void)::send(connection, request.data(), request.size(), MSG_NOSIGNAL);
                std::size_t wanted = random() % 3 == 0 ? 0 : random() % 30'000;
                char buffer[4096];
                pollfd readable{connection, POLLIN, 0};
                while (wanted > 0 && ::poll(&readable, 1, 2000) == 1) {
                    const ssize_t got = ::recv(connection, buffer, std::min(wanted, sizeof buffer), 0);
                    if (got <= 0)
                        break;
                    wanted -= std::min(wanted, static_cast<std::size_t>(got));
                }
                ::close(connection);
                pause_up_to(random, 10);
            }};
    }

    /// New versions of the announcement over the air: the file service changed, and other services added and removed.
    actor announcements()
    {
        return {"announcements", [this](std::mt19937_64& random, const say& step) {
                    const std::uint64_t version = ++_announced;
                    step(csw::base::concat("announcing version ", version));
                    std::vector<bc::service> services = {carrier, news_service(now, version), tv};
                    services[2].version = version;
                    for (std::uint16_t extra = 0; extra < 3; ++extra) {
                        if (random() % 2 == 0)
                            services.push_back(bc::file_service(csw::base::concat("extra", extra), 100 + extra));
                    }
                    send_announcement(carrier, version, services, 2);
                    if (random() % 4 == 0) {
                        // The announcement service is looked at once a wake-up, a minute apart.
                        step("waking up for version " + std::to_string(version));
                        const std::lock_guard lock(_restart);
                        if (_capture)
                            ozu.skip_time(61s);
                    }
                    pause_up_to(random, 100);
                }};
    }

    /// Stops and starts the middleware at a random moment.
    actor restarts()
    {
        return {"restarts", [this](std::mt19937_64& random, const say&) {
                    pause_up_to(random, static_cast<int>(storm_length.count() / 2));
                    close();
                    open();
                }};
    }

    middleware ozu;
    watchdog dog;
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    const bc::service carrier = bc::file_service("announcement", 9);
    const bc::service news = news_service(now, 1);
    const bc::service tv = bc::dash_service("tv", 2);
    static constexpr std::uint32_t news_handle = 1;
    static constexpr std::int32_t tv_handle = 2;
    const std::shared_ptr<recording_dash_callback> player = std::make_shared<recording_dash_callback>();

private:
    static void maybe_listen(std::mt19937_64& random, app_client& app)
    {
        if (random() % 2 == 0)
            (void)app.receive(std::chrono::milliseconds(random() % 30));
    }

    bool announcement_service_known()
    {
        const auto sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
        return sd && sd->isAnnouncementServiceExists();
    }

    std::string file_uri() const { return csw::base::concat(news.base_uri, 'a', _run, ".txt"); }
    /// As long as the storm takes to send, at the carousel's rate.
    std::string file_content() const
    {
        return bc::sample_content(static_cast<std::size_t>(storm_length.count()) * file_rate / 8000, _run);
    }

    /// The run's file, with Raptor, over the air again and again.
    bc::flute_session file_session() const
    {
        bc::flute_session air;
        air.tsi = news.session.tsi;
        air.objects.push_back({_run, file_uri(), file_content()});
        air.objects.back().content_type = "text/plain";
        air.objects.back().fec.scheme = bc::fec_scheme::raptor;
        air.objects.back().fec.symbol_length = 1000;
        air.objects.back().fec.max_block_length = 100;
        air.fdt.instance_id = static_cast<std::uint32_t>(_run);
        air.air = {0.03, 0.01, 8, static_cast<std::uint32_t>(_run)};
        return air;
    }

    /// What the capture's owner has been told, but for the start of each file.
    std::string told_besides_starts() const
    {
        std::string told;
        for (const std::string& line : _capture->told) {
            if (line != "file_started 1")
                told += line + "\n";
        }
        return told;
    }

    bool file_arrived()
    {
        const std::string stored = csw::base::file::map_path(
            csw::base::concat("FDRoot/service_1/example_com/news/a", _run, ".txt"), csw::base::file::MOUNT_INTERNAL);
        const auto completed = [&] {
            for (const std::string& line : _capture->owner->take())
                _capture->told.push_back(line);
            return std::any_of(_capture->told.begin(), _capture->told.end(), [&](const std::string& line) {
                return line.rfind("capture_complete 1 [" + file_uri() + "]", 0) == 0;
            });
        };
        // A download that the storm restarted late takes a round or two more.
        return wait_until(completed, generous_limit + 4 * storm_length) && read_file(stored) == file_content();
    }

    std::string segment_uri(std::uint64_t number) const
    {
        return csw::base::concat(tv.base_uri, "seg-", number, ".m4s");
    }
    static std::string segment_content(std::uint64_t number) { return bc::sample_content(20'000, number); }

    /// Whether a new app registers on the socket and is given the list of file services.
    bool an_app_is_served()
    {
        app_client app(_socket_port);
        app.send(app_client::request(3, "after", object({{"timeToLive", 3600}})));
        if (!app.receive_type(30))
            return false;
        app.send(app_client::request(8, "after"));
        return app.receive_type(17).has_value();
    }

    /// Whether a new version of the announcement, with a service of its own, comes into the database.
    bool last_announcement_arrived()
    {
        const std::uint64_t version = ++_announced;
        const bc::service last = bc::file_service("last", 200);
        bc::flute_session air;
        air.tsi = carrier.session.tsi;
        air.fdt.instance_id = static_cast<std::uint32_t>(version);
        air.objects.push_back({version, carrier.base_uri + "sa.multipart",
                               multipart(bc::fragments_of({carrier, news_service(now, version), tv, last}))});
        const auto database = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager())
                                  ->getServiceDescriptionDatabase();
        // The announcement service is looked at once a wake-up, a minute apart, and one that the storm has cut short
        // may wait for the next.
        return broadcast_until(carrier, air, [&] {
            ozu.skip_time(5s);
            return database->getServiceHandle(last.id) >= 0;
        });
    }

    /// Whether the local server serves, within the limit, one of the segments on the air from now on. A segment that
    /// the middleware missed under load is not sent again, so the one on the air now may never come; what must hold is
    /// that the stream goes on, and its newest segments are served.
    testing::AssertionResult segment_arrived()
    {
        const std::uint64_t since = _segment;
        const auto served = [&](std::uint64_t number) {
            const std::string url = csw::base::concat("http://127.0.0.1:", _dash_port.load(),
                                                      "/service_2/example.com/tv/seg-", number, ".m4s");
            return loopback_get(url) == segment_content(number);
        };
        const auto a_newest_served = [&] {
            const std::uint64_t newest = _segment;
            for (std::uint64_t back = 0; back < on_the_air && back < newest && newest - back >= since; ++back) {
                if (served(newest - back))
                    return true;
            }
            return false;
        };
        if (wait_until(a_newest_served))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "none of segments " << since << " to " << _segment.load() << " has been served";
    }

    /// How many segments the stream sends at once: the newest and the ones before it.
    static constexpr std::uint64_t on_the_air = 3;

    /// The stream: a new segment every tenth of a second, each sent a few times with the two before it.
    void play()
    {
        const ipaddressport flow{address_of(tv.session.group), tv.session.port};
        for (int tick = 0; _playing; ++tick) {
            if (tick % 5 == 0)
                ++_segment;
            bc::flute_session air;
            air.tsi = tv.session.tsi;
            air.fdt.instance_id = static_cast<std::uint32_t>(_segment.load());
            for (std::uint64_t number = _segment >= on_the_air ? _segment - on_the_air + 1 : 1; number <= _segment;
                 ++number) {
                air.objects.push_back(
                    {number, segment_uri(number), segment_content(number), {bc::fec_scheme::raptorq}});
                air.objects.back().content_type = "video/mp4";
            }
            send_multicast(flow, bc::fdt_packets(air));
            send_multicast(flow, bc::object_packets(air));
            std::this_thread::sleep_for(20ms);
        }
    }

    std::mutex _restart;
    std::uint64_t _run = 0;
    std::atomic<std::uint64_t> _announced = 1;
    std::atomic<std::uint16_t> _socket_port = 0;
    std::atomic<std::uint32_t> _dash_port = 0;
    const std::shared_ptr<recording_fd_app> _registered = std::make_shared<recording_fd_app>();
    std::unique_ptr<service_capture> _capture;
    std::unique_ptr<bc::carousel> _file;
    std::atomic<bool> _playing = true;
    std::atomic<std::uint64_t> _segment = 0;
    std::thread _stream;
};

TEST_F(races, apps_come_and_go_over_the_socket_during_a_download_and_a_stream)
{
    open();
    weather({apps(1), apps(2), apps(3), viewers()});
}

TEST_F(races, coverage_flaps_during_a_download_and_a_stream)
{
    open();
    weather({coverage(), viewers()});
}

TEST_F(races, announcements_change_while_their_files_download)
{
    open();
    weather({announcements()});
}

TEST_F(races, apps_coverage_and_announcements_together)
{
    open();
    weather({apps(1), apps(2), viewers(), coverage(), announcements()});
}

TEST_F(races, a_restart_in_the_middle_of_all_of_it)
{
    open();
    weather({restarts(), apps(1), apps(2), viewers(), coverage(), announcements()});
}

} // namespace
} // namespace ozu::test
