// Seeded random runs through the running middleware in which players start and stop a DASH service, deregister, and
// read its MPD and segments from the local server, while segments come over the air, the announcement drops the
// service or brings it back, time passes, and the middleware restarts while the store's clean-up has expired segments
// to take. The device leaves the service's areas and comes back, so that the service's MPD is fetched over unicast,
// and a read of a segment that has not come is fetched from the service's origin, while the origin's server answers,
// fails, is busy or holds its answers, which it gives late at random points. An announcement update moves the service,
// its MPD and its origin, to another server, also while a fetch from the one it leaves is out, and that server still
// answers what it was asked, at once or late; or it drops the service while such a fetch is out; or every player goes
// while one is out, and no answer of it, at once or late, writes a file. An MPD update drops
// the service's second representation while a player reads one of its segments or its initialisation segment, and a
// later one brings it back; once the MPD served no longer lists it, a read of its newest segment, with a query of the
// player's or without, is refused. Every read is answered, with the data or an error, and none with what a server that
// the service no longer lists sent; every segment read whole is the whole of one of its own representation; no answer
// for the dropped representation writes any of its files, and its clean-up leaves none. A drop sent while the
// middleware has no app takes hold once it takes a later announcement that keeps the service: until then it serves and
// fetches the representation as before, and one without the service leaves its MPD as it was. Once every player has
// gone and every held answer has come: the gateway is idle, no file of the service is left in the DASH store, on the
// device or in memory, no late answer has written an MPD or a fetched body, and a new player's start serves the MPD and
// a new segment again, and once it has stopped the process holds no descriptor more than before its start. Players read
// the dropped representation's segments while it is gone too, and its fetches that are out are answered with 200s,
// which nothing stores. A middleware without an app looks for no announcement: what is announced then is taken once an
// app comes back, from the air, which still carries it. OZU_CROSSINGS_SEED plays one seed of one's own.

#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string_view>

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;

constexpr std::uint32_t tv_handle = 1;
constexpr std::array<const char*, 2> players{"player-a", "player-b"};
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";
/// The service is on broadcast in this area only.
constexpr std::uint32_t tv_area = 20;
constexpr std::uint32_t elsewhere = 9;

/// How the service's origin answers a request as it comes.
enum class origin_mood
{
    answers,
    fails,
    busy,
    holds
};
constexpr std::array<const char*, 4> moods{"answers", "fails", "is busy", "holds its answers"};

/// The servers of the service, its MPD and its segments, between which an announcement update moves it.
constexpr std::array<const char*, 2> servers{"example.com", "mirror.example.com"};
/// The sizes of what the origin serves: a segment on the air has an even size, one fetched from the origin 20'001
/// bytes, and one that a server the service no longer lists sends 20'005. A segment of the low representation has a
/// size below 20'000 on the air and of 20'003 from the origin, so that a read's size tells what it was served.
constexpr std::size_t fetched_size = 20'001;
constexpr std::size_t fetched_low_size = 20'003;
constexpr std::size_t dropped_size = 20'005;
constexpr char dropped_mark[] = "sent by a server the service left";

std::string base_at(std::size_t server)
{
    return csw::base::concat("http://", servers[server], "/tv/");
}

/// The second representation of tv, which an MPD update may drop and bring back.
constexpr char low_prefix[] = "low-";
constexpr std::string_view low_init = "initialisation segment of tv's low representation";
constexpr char low_representation[] =
    R"(<Representation id="low" bandwidth="250000" codecs="avc1.42c01e"><SegmentTemplate timescale="1" duration="1")"
    R"( startNumber="1" initialization="low-init.mp4" media="low-segment-$Number$.m4s"/></Representation>)";

/// A Release-12 tv on `server`, on broadcast in its area only, whose segments and MPD its origin serves over unicast
/// too; its MPD lists the low representation beside the first one when `low`.
bc::service release12_tv(std::size_t server = 0, bool low = true)
{
    bc::service tv = bc::dash_service("tv", 1);
    const std::string base = base_at(server);
    for (std::size_t at = tv.mpd.find(tv.base_uri); at != std::string::npos;
         at = tv.mpd.find(tv.base_uri, at + base.size()))
        tv.mpd.replace(at, tv.base_uri.size(), base);
    tv.base_uri = base;
    if (low)
        tv.mpd.insert(tv.mpd.find("</AdaptationSet>"), low_representation);
    tv.service_areas = {tv_area};
    tv.frequencies = {1300};
    tv.broadcast_patterns = {base};
    tv.unicast_patterns = {"http://cdn.example.com/tv/"};
    return tv;
}

/// The MPD that `server` serves over unicast, marked as fetched, and as sent by a dropped server when it is one.
std::string unicast_mpd(std::size_t server, bool dropped, bool low)
{
    std::string mpd = release12_tv(server, low).mpd;
    return mpd.insert(
        mpd.find("<MPD ") + 5,
        csw::base::concat("id=\"fetched over unicast", dropped ? csw::base::concat(", ", dropped_mark) : "", "\" "));
}

/// What a player's read gave: the status and curl's exit, 28 when the server left the read unanswered.
struct read_outcome
{
    std::string status;
    bool from_a_dropped_server = false;
    std::string name;     ///< of the segment read, empty for the MPD
    std::size_t size = 0; ///< of what a segment's read gave
};

class crossings_dash : public testing::TestWithParam<std::uint64_t>
{
protected:
    crossings_dash()
    {
        listen_for_announcements(ozu, carrier, {tv}, bootstrap_uri);
        // The store's clean-up runs every 4 s, so that expired segments wait for it long enough for a restart to
        // come between.
        const char* levels = std::getenv("OZU_CROSSINGS_LOGS");
        ozu.set_debug_params((levels ? element("LogLevels", levels) : std::string()) +
                             element("DASHServerHostname", "127.0.0.1") + element("SegmentCleaningInterval", "PT4S"));
        for (std::size_t server = 0; server < servers.size(); ++server)
            ozu.web.serve_with(base_at(server), [this](const fake_web::request& asked) { return origin(asked); });
    }

    /// The origin's answer to a request of the middleware, on the thread that asks.
    fake_web::reply origin(const fake_web::request& asked) const
    {
        switch (_mood.load()) {
        case origin_mood::answers:
            return answer_of(asked);
        case origin_mood::fails:
            return {500};
        case origin_mood::busy:
            return {503};
        case origin_mood::holds:
            break;
        }
        return {200, {}, {}, true};
    }

    /// What the origin serves at the request's URL; marked when it is a server that the service no longer lists.
    fake_web::reply answer_of(const fake_web::request& asked) const
    {
        const std::size_t server = asked.url.rfind(base_at(1), 0) == 0 ? 1 : 0;
        // A middleware that looks asks the server announced as soon as it has taken the announcement, before the model
        // has seen it take it: what that server sends then is the service's. One that does not look has not taken it.
        const bool dropped = server != _told.load() && !(_taking.load() && server == _server.load());
        if (asked.url == base_at(server) + "manifest.mpd")
            return {200, unicast_mpd(server, dropped, _low.load())};
        std::string name = asked.url.substr(asked.url.rfind('/') + 1);
        const bool low = name.rfind(low_prefix, 0) == 0;
        if (low)
            name.erase(0, std::size(low_prefix) - 1);
        if (low && name == "init.mp4")
            return {200, std::string(low_init)};
        if (name.rfind("segment-", 0) != 0)
            return {404};
        return {200, bc::sample_content(dropped ? dropped_size
                                        : low   ? fetched_low_size
                                                : fetched_size,
                                        std::strtoull(name.c_str() + 8, nullptr, 10))};
    }

    /// The device is in `area` for the modem.
    void move_to(std::uint32_t area)
    {
        _area = area;
        ozu.modem->link()->saiNotification({area}, {1}, {area});
    }

    /// The middleware, just started, has an app and knows where the device is.
    void find_the_device()
    {
        ozu.manager().getServiceManagerInterface()->forwardToEmbmsManager();
        move_to(_area);
        ozu.settle();
    }

    /// Answers a held request with what the origin serves, or else at random with a failure; what it did.
    std::string answer_late(bool may_fail = true)
    {
        const std::size_t held = ozu.web.held_count();
        if (held == 0)
            return "no answer is held";
        return answer_late_at(random() % held, may_fail);
    }

    /// Answers the held request at `index` late, as `answer_late` does.
    std::string answer_late_at(std::size_t index, bool may_fail = true)
    {
        const std::uint32_t failure = !may_fail ? 0 : random() % 3 == 0 ? 503 : random() % 2 == 0 ? 500 : 0;
        bool dropped = false;
        ozu.web.answer_held(index, [&](const fake_web::request& asked) {
            dropped = asked.url.rfind(tv.base_uri, 0) != 0;
            return failure == 0 ? answer_of(asked) : fake_web::reply{failure};
        });
        ++_late;
        if (dropped && failure == 0)
            ++_dropped_late;
        return csw::base::concat("the origin answers a held request late with ", failure == 0 ? 200 : failure,
                                 dropped ? ", from the server the service left" : "");
    }

    /// The fetched bodies of the unicast fallback, in memory, and the MPD fetched over unicast, on the device.
    std::vector<std::string> fetched() const
    {
        std::vector<std::string> left;
        std::vector<std::string> in_memory;
        csw::base::file::list_directory_recursive(csw::base::file::map_path("", csw::base::file::MOUNT_RAM), in_memory);
        for (const std::string& name : in_memory)
            if (name.find("temp_") != std::string::npos)
                left.push_back(name);
        if (path_exists(ozu.internal("1/MPD.mpd")))
            left.push_back(ozu.internal("1/MPD.mpd"));
        return left;
    }

    std::shared_ptr<bc_dash_gateway_interface> gateway()
    {
        return std::dynamic_pointer_cast<bc_dash_gateway_interface>(
            ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
    }

    std::string base()
    {
        return csw::base::concat("http://127.0.0.1:", ozu.manager().getDASHHTTPServerListeningPort(), "/service_1/",
                                 servers[_server.load()], "/tv/");
    }

    /// One round of a new segment's packets on the service's session.
    void send_segment()
    {
        ++_segments;
        bc::flute_session air;
        air.tsi = tv.session.tsi;
        air.fdt.instance_id = static_cast<std::uint32_t>(_segments);
        air.objects.push_back({_segments,
                               tv.base_uri + "segment-" + std::to_string(_segments) + ".m4s",
                               bc::sample_content(20'000 + 2 * (random() % 20'000), _segments),
                               {bc::fec_scheme::raptorq}});
        air.objects.back().content_type = "video/mp4";
        if (_low) {
            const std::string name = "low-segment-" + std::to_string(_segments) + ".m4s";
            air.objects.push_back({_segments + (1U << 20),
                                   tv.base_uri + name,
                                   bc::sample_content(10'000 + 2 * (random() % 5'000), _segments),
                                   {bc::fec_scheme::raptorq}});
            air.objects.back().content_type = "video/mp4";
            _on_air[name] = air.objects.back().content.size();
        }
        _on_air["segment-" + std::to_string(_segments) + ".m4s"] = air.objects.front().content.size();
        const ipaddressport flow{address_of(tv.session.group), tv.session.port};
        send_multicast(flow, bc::fdt_packets(air));
        send_multicast(flow, bc::object_packets(air));
    }

    /// A read of the MPD or of a segment by a player, on its own thread.
    void read()
    {
        const std::uint64_t number = 1 + random() % (_segments + 1);
        const bool mpd = random() % 2 == 0;
        const bool low = random() % 3 == 0;
        const char* const representation = low ? low_prefix : "";
        const std::string name = mpd ? "manifest.mpd" : csw::base::concat(representation, "segment-", number, ".m4s");
        _reads.push_back(std::async(std::launch::async, [url = base() + name, mpd] { return read_of(url, mpd); }));
    }

    /// What a read of `url` gives the player, an MPD's or a segment's.
    static read_outcome read_of(const std::string& url, bool mpd)
    {
        const std::string got =
            curl((mpd ? "-o - -w '\\n%{http_code}' " : "-o /dev/null -w '%{http_code} %{size_download}' ") + url +
                 "; echo \" $?\"");
        const std::size_t line = got.rfind('\n', got.size() - 2);
        std::string status = line == std::string::npos ? got : got.substr(line + 1);
        bool dropped = mpd && got.find(dropped_mark) != std::string::npos;
        std::size_t size = 0;
        if (!mpd && std::count(status.begin(), status.end(), ' ') == 2) {
            // "200 20005 0": the status, the size and curl's exit.
            const std::size_t size_at = status.find(' ');
            const std::size_t exit_at = status.find(' ', size_at + 1);
            size = std::strtoull(status.c_str() + size_at + 1, nullptr, 10);
            dropped = size == dropped_size;
            status.erase(size_at, exit_at - size_at);
        }
        return {status, dropped, mpd ? std::string() : url.substr(url.rfind('/') + 1), size};
    }

    /// Whether a segment's read that gave 200 and a transfer that curl took as complete was served the whole of a
    /// segment of its own representation: what came of it on the air, or what the origin serves for it. A transfer
    /// that a restart cuts short is one that the player knows to be cut.
    bool whole_and_its_own(const read_outcome& outcome) const
    {
        if (outcome.name.empty() || outcome.status != "200 0\n" || outcome.from_a_dropped_server)
            return true;
        if (outcome.name == "low-init.mp4")
            return outcome.size == low_init.size();
        const auto aired = _on_air.find(outcome.name);
        return (aired != _on_air.end() && aired->second == outcome.size) ||
               outcome.size == (outcome.name.rfind(low_prefix, 0) == 0 ? fetched_low_size : fetched_size);
    }

    /// The files of the low representation in the DASH store, and the fetched bodies of its size in memory.
    std::set<std::string> stored_low() const
    {
        std::set<std::string> low;
        for (const std::string& name : stored())
            if (name.find("/low-") != std::string::npos)
                low.insert(name);
        for (const std::string& name : fetched()) {
            std::uint64_t bytes = 0;
            if (csw::base::file::size(name, &bytes) == 0 && bytes == fetched_low_size)
                low.insert(name);
        }
        return low;
    }

    /// An MPD update drops the low representation while a player reads one of its segments, or its initialisation
    /// segment, which the origin may hold; half the time the origin answers it late at once behind the drop, and half
    /// the time the store's clean-up then runs. When the low representation is gone, the update brings it back.
    std::string drop_low_while_reading()
    {
        if (!_low) {
            _low = true;
            _low_gone = false;
            tv = release12_tv(_server, true);
            return csw::base::concat("the announcement brings the low representation back, ", announce(true));
        }
        std::string played;
        if (random() % 2 == 0) {
            played += "the origin holds its answers, ";
            _mood = origin_mood::holds;
        }
        const std::size_t held = ozu.web.held_count();
        const std::uint64_t number = random() % 2 == 0 ? _segments + 1 : 1 + random() % (_segments + 1);
        const std::string name = random() % 3 == 0 ? "low-init.mp4" : csw::base::concat("low-segment-", number, ".m4s");
        played += csw::base::concat("a player reads ", name, ", ");
        _reads.push_back(std::async(std::launch::async, [url = base() + name] { return read_of(url, false); }));
        static_cast<void>(wait_until(
            [&] { return ozu.web.held_count() > held || _reads.back().wait_for(0s) == std::future_status::ready; },
            5s));
        const bool out = ozu.web.held_count() > held;
        _low = false;
        tv = release12_tv(_server, false);
        played += csw::base::concat(out ? "" : "with nothing out, ",
                                    "and the announcement drops the low representation ", announce(true));
        ozu.settle();
        // A middleware that did not take the announcement still serves the MPD that lists the representation, and
        // fetches what it lists.
        const std::string mpd = curl(base() + "manifest.mpd");
        EXPECT_TRUE(!_low_gone || mpd.find("<MPD") == std::string::npos ||
                    mpd.find("low-segment-") == std::string::npos)
            << "the MPD served still lists the dropped representation\n"
            << played;
        // Once the MPD served no longer lists it, the dropped representation's segment is refused, whether the store
        // still holds it or not, and whatever query the player adds: the newest that came over the air, chosen
        // without a draw so that the seeds play as they did without this read.
        if (_low_gone && mpd.find("<MPD") != std::string::npos) {
            std::uint64_t newest = _segments + 1;
            for (std::uint64_t aired = _segments; aired > 0 && newest > _segments; --aired)
                if (_on_air.count(csw::base::concat(low_prefix, "segment-", aired, ".m4s")) != 0)
                    newest = aired;
            const std::string asked =
                csw::base::concat(low_prefix, "segment-", newest, ".m4s", _version % 2 == 0 ? "?t=1" : "");
            EXPECT_THAT(read_of(base() + asked, false).status, testing::StartsWith("404 "))
                << asked << " of the dropped representation is served\n"
                << played;
        }
        if (out) {
            ++_drops_in_flight;
            if (random() % 2 == 0) {
                ozu.settle();
                played += ", and " + answer_late_at(ozu.web.held_count() - 1);
            }
        }
        if (random() % 2 == 0) {
            played += ", and the store's clean-up runs";
            ozu.settle();
            ozu.skip_time(40s);
            ozu.settle();
            if (_low_gone) {
                EXPECT_THAT(stored_low(), testing::IsEmpty())
                    << "a gone representation's segment outlives its clean-up";
            }
            _low_kept.clear();
        }
        return played;
    }

    /// Half the time a read, which what comes at once behind it finds in flight.
    void read_half_the_time(std::string& played)
    {
        if (random() % 2 != 0)
            return;
        played += "a player reads, and at once ";
        read();
    }

    /// A player, registered again, starts the service, which moves to the other server while a fetch from the one it
    /// leaves is out, when one goes out: its MPD's while the service is on unicast, else a segment's that the player
    /// reads before it has come. A third of the times that a fetch is out, the announcement drops the service instead,
    /// and half the other times every player stops the service and deregisters instead, after which no answer of the
    /// fetch writes any file. Half the time the server answers at once behind the move, the drop or the players' going.
    std::string move_while_fetching(bc_dash_gateway_interface& dash, const char* id,
                                    const std::shared_ptr<recording_dash_callback>& heard)
    {
        std::string played = csw::base::concat(id, " starts tv, the origin holds its answers, ");
        dash.registerDashService(id, heard, "1.10.0");
        dash.startService(id, tv_handle);
        ozu.settle();
        _mood = origin_mood::holds;
        const std::size_t held = ozu.web.held_count();
        if (_area != tv_area) {
            played += "the MPD's update period passes, ";
            ozu.skip_time(2s);
        } else {
            played += "a player reads a segment that has not come, ";
            const std::string url = base() + "segment-" + std::to_string(_segments + 1) + ".m4s";
            _reads.push_back(std::async(std::launch::async, [url] { return read_of(url, false); }));
            // The player's wait for the fetch is a segment long; a read that is answered at once made none.
            static_cast<void>(wait_until(
                [&] { return ozu.web.held_count() > held || _reads.back().wait_for(0s) == std::future_status::ready; },
                5s));
        }
        const bool out = ozu.web.held_count() > held;
        const bool goes = out && random() % 3 == 0;
        if (out && !goes && random() % 2 == 0) {
            played += "and every player goes";
            ++_players_gone_in_flight;
            for (const char* player : players) {
                dash.stopService(player, tv_handle, true);
                dash.deregisterDashService(player);
            }
            if (random() % 2 == 0) {
                ozu.settle();
                played += ", and " + answer_late_at(ozu.web.held_count() - 1, false);
            }
            ozu.settle();
            ozu.skip_time(10s);
            EXPECT_THAT(fetched(), testing::IsEmpty()) << "an answer for a gone player's fetch wrote a file\n"
                                                       << played;
            return played;
        }
        played += csw::base::concat(out ? "" : "with nothing out, ", "and the announcement ",
                                    goes ? announce(false) : announce(true, true));
        if (!out)
            return played;
        ++(goes ? _gone_in_flight : _moves_in_flight);
        if (random() % 2 == 0)
            return played;
        ozu.settle();
        return played + ", and " + answer_late_at(ozu.web.held_count() - 1);
    }

    /// A new version of the announcement, with the service or without it, and with the service on the other server
    /// when `moves`.
    std::string announce(bool with_service, bool moves = false)
    {
        if (with_service && moves) {
            _server = 1 - _server.load();
            tv = release12_tv(_server, _low);
        }
        bc::service changed = tv;
        changed.version = ++_version;
        _announced = with_service ? std::vector{carrier, changed} : std::vector{carrier};
        const bool taken = air_the_announcement();
        return csw::base::concat(!with_service ? "without the service"
                                 : moves ? csw::base::concat("with the service moved to ", servers[_server.load()])
                                         : "with the service",
                                 taken ? "" : ", which the middleware, without an app, does not look for");
    }

    /// Sends the announcement's latest version over the minute in which the middleware looks for it; whether the
    /// middleware took it. A middleware that has no app looks for no announcement, so what it holds stays as it was
    /// until an app comes back and it takes the version on the air. One that looks holds the version in its database
    /// at the latest once the minute has passed, and its gateway has taken it once it settles.
    bool air_the_announcement()
    {
        const bool looks = looks_for_announcements();
        // The first MPD without the low representation that the middleware takes drops it there: what the store holds
        // of it then may stay until its clean-up, and no fetch of it may add to that. An announcement without the
        // service leaves the MPD held as it was until the service expires.
        const bool drops_low = looks && !_low && !_low_gone && _announced.size() > 1;
        if (drops_low) {
            _low_kept = stored_low();
            _low_looked = ozu.web.requests().size();
        }
        _taking = looks;
        send_announcement(carrier, _version, _announced, 13,
                          [this](std::chrono::seconds span) { ozu.skip_time(span); });
        ozu.settle();
        _unheard = !looks;
        if (!looks)
            return false;
        EXPECT_TRUE(wait_until([&] { return holds_the_announced_service(); }))
            << "the middleware, which has an app, did not take version " << _version << " of the announcement";
        ozu.settle();
        _told = _server.load();
        _taking = false;
        _low_gone = _low_gone || drops_low;
        return true;
    }

    /// Whether the middleware is active, as it last told the application: only then does it look for announcements.
    bool looks_for_announcements() const
    {
        const auto notices = ozu.reported().notices();
        const auto last = std::find_if(notices.rbegin(), notices.rend(), [](const std::string& notice) {
            return notice == "active" || notice.rfind("idle", 0) == 0;
        });
        return last != notices.rend() && *last == "active";
    }

    /// Whether the service database holds the service's MPD as the latest announcement names it: on its server, and
    /// with the low representation or without it. An announcement without the service leaves nothing to look at.
    bool holds_the_announced_service()
    {
        if (_announced.size() < 2)
            return true;
        std::string uri;
        std::string path;
        const auto database = ozu.manager().get_sd_manager()->getServiceDescriptionDatabase();
        if (!database || !database->get_mpd(tv_handle, uri, path, MPD_VERSION_R12) || !path_exists(path))
            return false;
        const std::string mpd = read_file(path);
        return mpd.find(base_at(_server)) != std::string::npos &&
               (mpd.find("low-segment-") != std::string::npos) == _low.load();
    }

    /// The middleware stops and starts again while the store's clean-up has segments to take: some of them expire
    /// just before the stop, half the time while a player reads, and a stop of the service may have asked for its own
    /// clean-up. The players register again as the model chooses. What happened goes on to `played`; false if the
    /// middleware did not start again, which leaves nothing to go on with, and `played` then ends with why.
    bool restart(std::string& played)
    {
        if (_segments > 0) {
            const auto span = std::chrono::seconds(random() % 8);
            played += csw::base::concat(span.count(), " s pass, and at once ");
            ozu.skip_time(span);
        }
        read_half_the_time(played);
        played += "the middleware restarts\n";
        ozu.stop();
        if (const OzuStateEnum state = ozu.start(); state != OzuStateEnum::STARTED) {
            played +=
                csw::base::concat("it does not start again: it ends in state ", static_cast<int>(state), " for reason ",
                                  ozu.manager().getFailedStateReason(), ", having told the application ",
                                  testing::PrintToString(ozu.reported().notices()), "\n");
            return false;
        }
        find_the_device();
        // It starts again from the side-loaded announcement that the harness left in place, which replaces the stored
        // services at every start and names the first server; the announcements sent behind are taken.
        _server = 0;
        _told = 0;
        _low = true;
        _low_gone = false;
        tv = release12_tv();
        _unheard = false;
        return true;
    }

    /// The files of the service in the DASH store.
    std::vector<std::string> stored() const
    {
        std::vector<std::string> left;
        for (const std::string& name : files_below(ozu.storage.internal_root()))
            if (name.find("service_1") != std::string::npos && name.find("FDRoot") == std::string::npos)
                left.push_back(name);
        // The store keeps its files in memory unless its storage is set to the device's.
        std::vector<std::string> in_memory;
        csw::base::file::list_directory_recursive(csw::base::file::map_path("DashRoot", csw::base::file::MOUNT_RAM),
                                                  in_memory);
        for (const std::string& name : in_memory)
            if (name.find("service_1") != std::string::npos)
                left.push_back(name);
        return left;
    }

    /// The descriptors of this process that name a file of the DASH store.
    std::vector<std::string> open_in_store() const
    {
        std::vector<std::string> open;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code failed;
            const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
            if (!failed && target.find("/DashRoot/") != std::string::npos)
                open.push_back(target);
        }
        return open;
    }

    std::mt19937_64 random{chosen_seed(GetParam())};
    middleware ozu;
    const bc::service carrier = bc::file_service("announcement", 9);
    /// The server that the service's announcement now names; the origin's threads read it.
    std::atomic<std::size_t> _server{0};
    /// The server that the middleware has taken the service to be on: `_server` once the announcement that moved it
    /// has been taken. A player's read that an announcement overtakes is fetched from the server that the service is
    /// still on as far as the middleware knows, and what it sends is the service's; so is what the server announced
    /// sends while `_taking`.
    std::atomic<std::size_t> _told{0};
    /// A middleware that looks for announcements is taking the latest one: from its sending until the model has seen
    /// it taken. The origin's threads read it.
    std::atomic<bool> _taking{false};
    /// Whether the service's MPD lists the low representation; the origin's threads read it.
    std::atomic<bool> _low{true};
    /// The middleware has taken an MPD without the low representation since the model dropped it, over the air: only
    /// then does it refuse the representation's segments and take its files away. One that had no app when the drop
    /// was sent still serves the MPD that lists it, until it takes a later announcement of the service.
    bool _low_gone = false;
    bc::service tv = release12_tv();
    /// The services of the announcement's latest version, which the air carries until the next.
    std::vector<bc::service> _announced;
    /// The latest version was sent while the middleware had no app, so that it has not taken it.
    bool _unheard = false;
    std::atomic<origin_mood> _mood{origin_mood::answers};
    std::uint32_t _area = tv_area;
    std::size_t _late = 0;                   ///< answers given late
    std::size_t _dropped_late = 0;           ///< of them, 200s from a server that the service had left
    std::size_t _moves_in_flight = 0;        ///< moves with a fetch from the server left out
    std::size_t _gone_in_flight = 0;         ///< drops of the service from the announcement with a fetch of it out
    std::size_t _players_gone_in_flight = 0; ///< every player's going with a fetch of the service out
    std::size_t _drops_in_flight = 0;        ///< drops of the low representation with a fetch of it out
    std::size_t _low_asked_gone = 0;         ///< requests for the low representation while the middleware had it gone
    std::size_t _low_looked = 0;             ///< the origin's requests looked at for them
    /// The size of each segment that came on the air, by its name.
    std::map<std::string, std::size_t> _on_air;
    /// The low representation's files in the store when it was dropped, which its clean-up has yet to take.
    std::set<std::string> _low_kept;
    std::list<std::future<read_outcome>> _reads;
    std::uint64_t _segments = 0;
    std::uint64_t _version = 1;
};

TEST_P(crossings_dash, a_gone_player_leaves_nothing_and_every_read_is_answered)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    const std::size_t descriptors_before = open_descriptor_count();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    find_the_device();
    auto dash = gateway();
    ASSERT_TRUE(dash);
    std::array<std::shared_ptr<recording_dash_callback>, players.size()> heard;
    for (auto& callback : heard)
        callback = std::make_shared<recording_dash_callback>();

    constexpr int steps = 60;
    std::size_t answered = 0;
    std::map<std::string, std::size_t> outcomes;
    for (int step = 0; step < steps; ++step) {
        const std::size_t at = random() % players.size();
        const char* const id = players[at];
        // By weight: register 3, deregister 1, start 4, stop 2, a segment 3, a read 4, time 2, an announcement 1, a
        // restart 1, a move 2, the origin's mood 2, a late answer 2, the service's move to the other server while a
        // fetch is out 1, the low representation's drop while a player reads it, or its return, 1. A stop or a
        // deregistration comes half the time right behind a read, which it then finds in flight; an announcement that
        // keeps the service moves it half the time.
        static constexpr int kinds[] = {0, 0, 0, 1, 2, 2, 2, 2, 3,  3,  4,  4,  4,  5, 5,
                                        5, 5, 6, 6, 7, 8, 9, 9, 10, 10, 11, 11, 12, 13};
        const std::size_t dropped_before = _dropped_late;
        switch (kinds[random() % std::size(kinds)]) {
        case 0:
            played += csw::base::concat(id, " registers\n");
            dash->registerDashService(id, heard[at], "1.10.0");
            break;
        case 1:
            read_half_the_time(played);
            played += csw::base::concat(id, " deregisters\n");
            dash->deregisterDashService(id);
            break;
        case 2:
            played += csw::base::concat(id, " starts tv\n");
            dash->startService(id, tv_handle);
            break;
        case 3:
            read_half_the_time(played);
            played += csw::base::concat(id, " stops tv\n");
            dash->stopService(id, tv_handle, true);
            break;
        case 4:
            played += "a segment on the air\n";
            send_segment();
            break;
        case 5:
            played += "a player reads\n";
            read();
            break;
        case 6: {
            const auto span = std::chrono::seconds(1 + random() % 10);
            played += csw::base::concat(span.count(), " s pass\n");
            ozu.skip_time(span);
            break;
        }
        case 7: {
            const bool with_service = random() % 2 == 0;
            played += csw::base::concat("the announcement ", announce(with_service, random() % 2 == 0), "\n");
            break;
        }
        case 8:
            ASSERT_TRUE(restart(played)) << "the middleware did not start again\n" << played;
            dash = gateway();
            ASSERT_TRUE(dash);
            break;
        case 9:
            read_half_the_time(played);
            played += _area == tv_area ? "the device leaves tv's area\n" : "the device comes back to tv's area\n";
            move_to(_area == tv_area ? elsewhere : tv_area);
            break;
        case 10:
            _mood = static_cast<origin_mood>(random() % moods.size());
            played += csw::base::concat("the origin ", moods[static_cast<std::size_t>(_mood.load())], "\n");
            break;
        case 11:
            read_half_the_time(played);
            played += answer_late() + "\n";
            break;
        case 12:
            played += move_while_fetching(*dash, id, heard[at]) + "\n";
            break;
        default:
            played += drop_low_while_reading() + "\n";
            break;
        }
        ozu.settle();
        // An app that comes back has the middleware take the announcement that the air still carries.
        if (_unheard && looks_for_announcements()) {
            played += "the middleware takes the announcement still on the air\n";
            air_the_announcement();
        }
        // No answer for the low representation while the middleware has it gone writes any of its segments.
        if (_low_gone) {
            const std::vector<fake_web::request> asked = ozu.web.requests();
            for (; _low_looked < asked.size(); ++_low_looked)
                if (asked[_low_looked].url.find("/low-") != std::string::npos)
                    ++_low_asked_gone;
            const std::set<std::string> low = stored_low();
            EXPECT_TRUE(std::includes(_low_kept.begin(), _low_kept.end(), low.begin(), low.end()))
                << "a fetch for a dropped representation wrote " << testing::PrintToString(low) << "\n"
                << played;
        }
        // What a server that the service left sent late is not served, even at once.
        if (_dropped_late != dropped_before) {
            EXPECT_FALSE(read_of(base() + "manifest.mpd", true).from_a_dropped_server)
                << "the MPD a server that the service left sent late is served\n"
                << played;
        }
        // Reads that have come back.
        for (auto read = _reads.begin(); read != _reads.end();) {
            if (read->wait_for(0s) != std::future_status::ready) {
                ++read;
                continue;
            }
            const read_outcome outcome = read->get();
            EXPECT_THAT(outcome.status, testing::Not(testing::EndsWith(" 28\n"))) << "a read left unanswered";
            EXPECT_FALSE(outcome.from_a_dropped_server) << "a read is served what a server the service left sent";
            EXPECT_TRUE(whole_and_its_own(outcome)) << outcome.name << " was served " << outcome.size << " bytes\n"
                                                    << played;
            ++outcomes[outcome.status];
            ++answered;
            read = _reads.erase(read);
        }
    }

    // Every player goes while reads and requests to the origin may still be out; the origin holds no more.
    _mood = origin_mood::answers;
    for (std::size_t at = 0; at < players.size(); ++at) {
        dash->stopService(players[at], tv_handle, true);
        dash->deregisterDashService(players[at]);
    }
    ozu.settle();
    SCOPED_TRACE(played);
    for (auto& read : _reads) {
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "a read still waits";
        const read_outcome outcome = read.get();
        EXPECT_THAT(outcome.status, testing::Not(testing::EndsWith(" 28\n"))) << "a read left unanswered";
        EXPECT_FALSE(outcome.from_a_dropped_server) << "a read is served what a server the service left sent";
        EXPECT_TRUE(whole_and_its_own(outcome)) << outcome.name << " was served " << outcome.size << " bytes";
        ++outcomes[outcome.status];
        ++answered;
    }
    // Once nothing can ask any more, the held answers come, late, with what the origin serves.
    while (ozu.web.held_count() > 0)
        answer_late(false);
    ozu.settle();
    ozu.skip_time(10s);
    EXPECT_THAT(stored(), testing::IsEmpty());
    EXPECT_THAT(fetched(), testing::IsEmpty()) << "a late answer wrote a file";
    EXPECT_THAT(open_in_store(), testing::IsEmpty());
    const auto notices = ozu.reported().notices();
    EXPECT_TRUE(std::any_of(notices.rbegin(), notices.rend(), [](const std::string& notice) {
        return notice.rfind("idle", 0) == 0;
    })) << testing::PrintToString(notices);

    // The service back in the announcement and the device in its area, a new player's start serves its MPD.
    move_to(tv_area);
    ozu.settle();
    played += csw::base::concat("the announcement ", announce(true), "\n");
    const auto fresh = std::make_shared<recording_dash_callback>();
    dash->registerDashService("fresh", fresh, "1.10.0");
    dash->startService("fresh", tv_handle);
    ozu.settle();
    // Served from the server that the middleware last heard of: a restart starts again from the side-loaded
    // announcement, and then may not have heard the moves behind it.
    std::string served;
    const auto names = [&](std::size_t server) {
        return served.find(csw::base::concat("/service_1/", servers[server], "/tv/")) != std::string::npos;
    };
    EXPECT_TRUE(wait_until([&] {
        for (std::size_t server = 0; server < servers.size(); ++server) {
            _server = server;
            _told = server;
            served = curl(base() + "manifest.mpd");
            if (names(server)) {
                tv = release12_tv(server, _low);
                return true;
            }
        }
        return false;
    })) << served;
    // And a segment that comes now, whatever the restarts before, until its time to live runs out.
    send_segment();
    ozu.settle();
    const std::string segment = base() + "segment-" + std::to_string(_segments) + ".m4s";
    EXPECT_TRUE(wait_until([&] { return curl("-o /dev/null -w '%{http_code}' " + segment) == "200"; }))
        << segment << " is not served";
    EXPECT_THAT(stored(), testing::Not(testing::IsEmpty())) << "the look at the store sees nothing";
    dash->stopService("fresh", tv_handle, true);
    dash->deregisterDashService("fresh");
    ozu.settle();
    // The server may close the segment that it has just sent after the player has it all; the stop leaves a file held
    // open to the clean-up's next run that finds it closed.
    EXPECT_TRUE(wait_until([&] { return open_in_store().empty(); })) << testing::PrintToString(open_in_store());
    ozu.skip_time(5s);
    EXPECT_THAT(stored(), testing::IsEmpty());

    ozu.stop();
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors that the runs left open";
    std::string counted;
    for (const auto& [status, count] : outcomes)
        counted += csw::base::concat(" ", count, "x[", status.substr(0, status.size() - 1), "]");
    std::printf(
        "%s answered %zu reads:%s; the origin had %zu requests, %zu answered late, %zu of them 200s from a "
        "server the service had left; %zu moves and %zu drops of the service and %zu goings of every player with "
        "a fetch out, %zu drops of a representation with a fetch of it out, %zu requests for it while it was gone\n",
        played.substr(0, played.find('\n')).c_str(), answered, counted.c_str(), ozu.web.requests().size(), _late,
        _dropped_late, _moves_in_flight, _gone_in_flight, _players_gone_in_flight, _drops_in_flight, _low_asked_gone);
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_dash, testing::Values(1, 2, 7, 17, 25, 464, 2004));

} // namespace
} // namespace ozu::test
