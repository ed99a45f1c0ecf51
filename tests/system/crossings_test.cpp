// Seeded random runs through the running middleware in which apps (through the file delivery interface, and one on the
// local socket that registers, starts, stops, deregisters and closes its connection), captures and sessions go while
// repairs, reception reports and the apps' temporary files are still on their way, an app stops as a late answer comes
// and its download writes, the service's repair servers change while GETs are out, the announcement cancels the session
// while a GET, a POST or both are, and the servers answer late, fail or are busy. No repair GET goes to a server that
// the service no longer lists, nor again to one that failed it while the list holds one not yet tried (each download of
// a file on the air again is repaired apart, with its own servers, though its GETs ask what the other's do); a round
// that every listed server has failed ends, and the next begins with any, as does the next repair of a file whose
// repair failed (a 500, or a retry past its back-off window). Once the apps have gone, the sessions have ended and the
// late answers have come: the files that the app did not lend are as they were, every descriptor that it lent has been
// closed exactly once, no file of a gone capture is left, and the manager has heard every component go idle, whatever
// the announcement's own sessions are doing. The files go with no code, Raptor or RaptorQ, and a file may come again
// under a new TOI while its download runs; every file that an app or the path capture is told of holds exactly the
// bytes sent under its name, in a file that the app lent. The restart model plays the same with restarts of the
// middleware while GETs and POSTs are out and downloads run, and checks the same at the end, with a second app on the
// same files that comes and goes. A capture which rides another's download, a path capture on an app's lent pair or an
// app on the path capture's, is told of a file of its own kind. OZU_CROSSINGS_SEED plays one seed of one's own.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "foundation/common/csw/concat.h"
#include "over_the_air.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "socket_app.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/repair_server.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace ozu::test {
namespace {

namespace bc = broadcaster;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;
const std::vector<std::string> repair_urls{"http://repair-a.example.com/fr", "http://repair-b.example.com/fr",
                                           "http://repair-c.example.com/fr"};
constexpr char report_url[] = "http://report.example.com/rr";
constexpr std::chrono::seconds report_retry{60}; ///< from a failed report POST to its retry
constexpr char bootstrap_uri[] = "http://bootstrap.example.com/bootstrap.multipart";
const std::vector<std::string> app_ids{"com.example.a", "com.example.b"};
constexpr char socket_app_id[] = "com.example.socket";

/// A file that an open descriptor of the test names, known by its device and inode.
struct opened
{
    int number = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

opened open_file(const std::string& path, const std::string& content)
{
    write_file(path, content);
    opened file{::open(path.c_str(), O_RDWR | O_CLOEXEC), path};
    struct stat status
    {};
    if (file.number < 0 || ::fstat(file.number, &status) != 0)
        throw std::runtime_error("cannot open " + path);
    file.device = status.st_dev;
    file.inode = status.st_ino;
    return file;
}

/// The process's entry of descriptor `number`, looked at by its path: the middleware's threads open and close
/// numbers meanwhile, and a path is no use of the descriptor that could race with them.
std::string entry_of(int number)
{
    return "/proc/self/fd/" + std::to_string(number);
}

/// Whether `number` is open on that file.
bool names(int number, const opened& file)
{
    struct stat status
    {};
    return ::stat(entry_of(number).c_str(), &status) == 0 && status.st_dev == file.device &&
           status.st_ino == file.inode;
}

/// Whether `number` is open at all.
bool is_open(int number)
{
    struct stat status
    {};
    return ::lstat(entry_of(number).c_str(), &status) == 0;
}

std::uint64_t chosen_seed(std::uint64_t otherwise)
{
    const char* text = std::getenv("OZU_CROSSINGS_SEED");
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

/// One repair of a query: the servers that it has failed or waits on, the one that its last GET went to, and when the
/// middleware's clock read its first GET.
struct repair_round
{
    std::set<std::string> tried;
    std::string last;
    std::uint64_t began = 0;
};

/// Called with a file's URI and true as the delivery client asks for a repair of it, and with false as that repair
/// ends: its callback is the last thing that it does, once it has been answered for good, has failed or was cancelled.
using repair_heard = std::function<void(const std::string& uri, bool begins)>;

/// Hands the end of a repair on to the delivery client's callback, after telling the test.
class ended_repair final : public FileRepairCallbackIntf
{
public:
    ended_repair(csw::base::shared_ptr<FileRepairCallbackIntf> callback, repair_heard heard, std::string uri)
        : _callback(std::move(callback)), _heard(std::move(heard)), _uri(std::move(uri))
    {}

    void fileRepairResponse(const FileRepairResponseMessage& response) override
    {
        _heard(_uri, false);
        _callback->fileRepairResponse(response);
    }

private:
    const csw::base::shared_ptr<FileRepairCallbackIntf> _callback;
    const repair_heard _heard;
    const std::string _uri;
};

/// The middleware's own file repair, which tells the test when each repair begins and ends.
class counted_file_repair final : public FileRepair
{
public:
    counted_file_repair(const component_context& context, repair_heard heard)
        : FileRepair(context.manager, context.loop, context.reports), _heard(std::move(heard))
    {}

    void requestFileRepair(const ArgumentsRequestFileRepair& arguments) override
    {
        ArgumentsRequestFileRepair counted = arguments;
        if (arguments.request && arguments.request->fec_agent && arguments.callback) {
            const std::string uri = arguments.request->fec_agent->get_content_location();
            _heard(uri, true);
            counted.callback = std::make_shared<ended_repair>(arguments.callback, _heard, uri);
        }
        FileRepair::requestFileRepair(counted);
    }

private:
    const repair_heard _heard;
};

class crossings : public testing::TestWithParam<std::uint64_t>
{
protected:
    crossings()
    {
        news = bc::file_service("news", 1);
        news.schedule = bc::schedule_description{{{now + 60, now + 60 + session_length}}, {}, {}};
        for (int file = 1; file <= 30; ++file)
            news.schedule->files.push_back({file_uri(file), {{now + 61, now + 50 + session_length}}});
        news.procedures = bc::procedure_description{};
        news.procedures->file_repair.servers = {repair_urls[0], repair_urls[1]};
        _repair_servers = news.procedures->file_repair.servers;
        news.procedures->file_repair.offset_time = 1;
        // Wide enough that a GET out across an announcement may still be retried.
        news.procedures->file_repair.random_time_period = 100;
        news.procedures->reception.servers = {report_url};
        news.procedures->reception.offset_time = 2;
        news.procedures->reception.random_time_period = 3;
        news.procedures->reception.report_type = "StaR-all";
        air.tsi = news.session.tsi;
        air.objects.clear();
        // The announcement service is looked for every minute, each time for up to an hour; it is side-loaded, and
        // served for the fetch of the bootstrap that an active middleware makes.
        ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "PT1M") +
                                                         element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")));
        const std::string bootstrap = multipart(bc::fragments_of({carrier}));
        ozu.provision(element("ServiceAnnouncement",
                              element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap_uri))));
        ozu.web.serve(bootstrap_uri, {200, bootstrap});
        write_file(ozu.internal("sa_bootstrap.txt"), bootstrap);
        write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({news})));
        if (const char* levels = std::getenv("OZU_CROSSINGS_LOGS"))
            ozu.set_debug_params(element("LogLevels", levels)); // such as "ozu_mgr=5;ozu_fr=5"
        if (random() % 3 != 0)
            ozu.configure(element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "PT1M") +
                                                             element("ServiceDiscoveryFileReceiveWaitTime", "PT1H")) +
                          element("FileDownload", element("FullFileRepairEnable", "true")));
        for (const std::string& url : repair_urls)
            ozu.web.serve_with(url, [this](const fake_web::request& asked) { return arrival(asked, true); });
        // Each life's file repair counts its own repairs: one that a stop cut short is not heard of again.
        ozu.substitute(FILE_REPAIR_COMPONENT, [this](const component_context& context) {
            auto running = std::make_shared<std::map<std::string, std::size_t>>();
            {
                const std::lock_guard lock(_mutex);
                _running = running;
            }
            return std::make_shared<counted_file_repair>(
                context, [this, running](const std::string& uri, bool begins) { heard(*running, uri, begins); });
        });
        ozu.web.serve_with(report_url, [this](const fake_web::request& asked) { return arrival(asked, false); });
        setLentDescriptorCloser([this](std::int32_t number) { close_lent(number); });
    }

    ~crossings() override { setLentDescriptorCloser({}); }

    std::string file_uri(int file) const { return csw::base::concat(news.base_uri, 'f', file, ".bin"); }

    /// How a server takes a request that has just come: at once, with 200, 500 or 503, or later.
    fake_web::reply arrival(const fake_web::request& asked, bool repair)
    {
        const std::lock_guard lock(_mutex);
        if (repair)
            check_the_server(asked.url);
        if (_settling)
            return answer(asked, repair ? repair_answer(asked) : fake_web::reply{200});
        if (!repair && _reports_answered)
            return answer(asked, fake_web::reply{200});
        switch (_servers() % 6) {
        case 0:
        case 1:
        case 2:
            return {0, {}, {}, true};
        case 3:
            return failed(asked, {500});
        case 4:
            return failed(asked, {503, {}, {{"Retry-After", "2"}}});
        default:
            return answer(asked, repair ? repair_answer(asked) : fake_web::reply{200});
        }
    }

    /// A repair GET goes to a server of the service's list as the middleware has it, and not to one that has failed
    /// the same repair while the list holds one it has not tried: the servers are known by their URIs, whatever an
    /// update does to their order. The servers tried belong to one repair, which asks only within its back-off window,
    /// at most the random time period long: a GET past it is of a new repair of the file (the old one failed, as one
    /// whose retry falls past its window does), which may begin with any server. Each download of a file is repaired
    /// on its own, so a file on the air again may have as many repairs of one query out at once, each with its
    /// servers, as file repair has begun for it and not ended.
    void check_the_server(const std::string& url)
    {
        const std::size_t query = url.find('?');
        const std::string server = url.substr(0, query);
        const std::string asked = query == std::string::npos ? std::string() : url.substr(query);
        // While an announcement that changes them is on the air, the middleware may have either list.
        const auto& listed = _repair_servers;
        const auto& either = _servers_changing ? _changed_servers : listed;
        const auto lists = [&](const std::vector<std::string>& servers) {
            return std::find(servers.begin(), servers.end(), server) != servers.end();
        };
        if (!lists(listed) && !lists(either))
            strays.push_back("to a server no longer listed: " + url);
        std::vector<repair_round>& rounds = _tried[asked];
        const auto at = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
        rounds.erase(std::remove_if(rounds.begin(), rounds.end(),
                                    [&](const repair_round& round) {
                                        return at > round.began + news.procedures->file_repair.random_time_period;
                                    }),
                     rounds.end());
        const auto untried_left = [&](const repair_round& round) {
            const auto untried_in = [&](const std::vector<std::string>& servers) {
                return std::any_of(servers.begin(), servers.end(),
                                   [&](const std::string& other) { return round.tried.count(other) == 0; });
            };
            return untried_in(listed) && untried_in(either);
        };
        // The GET goes on with a repair that has not asked its server or has asked them all, or begins the repair of
        // a download that has none out yet.
        auto round = std::find_if(rounds.begin(), rounds.end(), [&](const repair_round& one) {
            return one.tried.count(server) == 0 || !untried_left(one);
        });
        if (round == rounds.end()) {
            if (rounds.size() >= running_repairs_of(asked))
                strays.push_back("again, with an untried server left: " + url);
            round = rounds.insert(rounds.end(), repair_round{});
        }
        if (!untried_left(*round))
            round->tried.clear(); // every server has failed it: after the retry period, a new round
        if (round->tried.empty())
            round->began = at;
        round->tried.insert(server);
        round->last = server;
    }

    /// The file that a repair query asks for, or nothing.
    static std::string file_of(const std::string& asked)
    {
        const std::size_t start = asked.find("fileURI=");
        if (start == std::string::npos)
            return {};
        const std::size_t end = asked.find('&', start);
        return asked.substr(start + 8, end == std::string::npos ? end : end - start - 8);
    }

    /// How many repairs of the file that `asked` names this life's file repair has begun and not ended: one for each
    /// of its downloads that is still being repaired. Under `_mutex`.
    std::size_t running_repairs_of(const std::string& asked) const
    {
        if (!_running)
            return 0;
        const auto running = _running->find(file_of(asked));
        return running == _running->end() ? 0 : running->second;
    }

    /// A repair of `uri` begins or ends. The servers that the ended one tried are not told from those of another
    /// repair of the file still out: a repair of it may begin again with any server.
    void heard(std::map<std::string, std::size_t>& running, const std::string& uri, bool begins)
    {
        const std::lock_guard lock(_mutex);
        std::size_t& count = running[uri];
        if (begins) {
            ++count;
            return;
        }
        if (count == 0) {
            strays.push_back("a repair of " + uri + " ended that had not begun");
            return;
        }
        --count;
        for (auto& [asked, rounds] : _tried)
            if (file_of(asked) == uri)
                rounds.clear();
    }

    /// The repair of `asked` that an answer from `server` belongs to, or none: one whose last GET went there, or else
    /// one that has asked it.
    std::vector<repair_round>::iterator round_of(const std::string& asked, const std::string& server)
    {
        std::vector<repair_round>& rounds = _tried[asked];
        const auto went_last = [&](const repair_round& round) { return round.last == server; };
        if (const auto last = std::find_if(rounds.begin(), rounds.end(), went_last); last != rounds.end())
            return last;
        return std::find_if(rounds.begin(), rounds.end(),
                            [&](const repair_round& round) { return round.tried.count(server) != 0; });
    }

    /// A failure of a repair GET that every listed server has now failed ends its round: after the retry period the
    /// middleware begins anew, whatever servers an announcement lists by then. A 500 to a symbol query fails its repair
    /// at once, so the next GET of it is a new repair's.
    fake_web::reply failed(const fake_web::request& asked, fake_web::reply reply)
    {
        if (asked.is_post)
            return reply;
        const std::size_t query = asked.url.find('?');
        const std::string key = query == std::string::npos ? std::string() : asked.url.substr(query);
        const auto round = round_of(key, asked.url.substr(0, query));
        if (round == _tried[key].end())
            return reply;
        if (reply.status == 500 && key.find("&SBN=") != std::string::npos) {
            _tried[key].erase(round);
            return reply;
        }
        const auto untried_in = [&](const std::vector<std::string>& servers) {
            return std::any_of(servers.begin(), servers.end(),
                               [&](const std::string& other) { return round->tried.count(other) == 0; });
        };
        if (!untried_in(_repair_servers) || (_servers_changing && !untried_in(_changed_servers)))
            round->tried.clear();
        return reply;
    }

    /// Keeps what the repair answered: a request answered well is done, and one asked again later is a new repair.
    fake_web::reply answer(const fake_web::request& asked, fake_web::reply reply)
    {
        if (!asked.is_post && reply.status == 200) {
            const std::size_t query = asked.url.find('?');
            const std::string key = query == std::string::npos ? std::string() : asked.url.substr(query);
            if (const auto round = round_of(key, asked.url.substr(0, query)); round != _tried[key].end())
                _tried[key].erase(round);
        }
        return reply;
    }

    /// What a server that answers well has for a request.
    fake_web::reply answer_well(const fake_web::request& asked)
    {
        const std::lock_guard lock(_mutex);
        return answer(asked, asked.is_post ? fake_web::reply{200} : repair_answer(asked));
    }

    /// After a capture or an app has gone, a repair of the same file may begin again with any server.
    void forget_the_tried_servers()
    {
        const std::lock_guard lock(_mutex);
        _tried.clear();
    }

    /// What the repair server has for the request, from the objects that have been on the air.
    fake_web::reply repair_answer(const fake_web::request& asked) const
    {
        const bc::repair_reply answer = bc::answer_repair_request(air_sent, asked.url);
        return {answer.status, answer.body, answer.headers};
    }

    /// The manager's notices of activity, in order: "active" or "idle ...".
    std::vector<std::string> activity() const
    {
        const auto notices = ozu.reported().notices();
        std::vector<std::string> told;
        std::copy_if(notices.begin(), notices.end(), std::back_inserter(told),
                     [](const std::string& notice) { return notice == "active" || notice.rfind("idle", 0) == 0; });
        return told;
    }

    /// Whether the manager has last heard every component go idle.
    bool idle() const
    {
        const auto told = activity();
        return !told.empty() && told.back().rfind("idle", 0) == 0;
    }

    /// From now on the servers answer at once with what they have.
    void settle_the_servers()
    {
        const std::lock_guard lock(_mutex);
        _settling = true;
    }

    /// A late answer for the oldest held request, or another.
    void answer_late()
    {
        const std::size_t held = ozu.web.held_count();
        if (held == 0)
            return;
        const int status = static_cast<int>(random() % 4);
        ozu.web.answer_held(random() % held, [&](const fake_web::request& asked) -> fake_web::reply {
            const std::lock_guard lock(_mutex);
            if (status == 0)
                return failed(asked, {500});
            if (status == 1)
                return failed(asked, {503, {}, {{"Retry-After", "1"}}});
            if (asked.is_post)
                return {200};
            return answer(asked, repair_answer(asked));
        });
    }

    /// A new file on the air, with no code, Raptor or RaptorQ, a share of its symbols lost for good, whose FDT expires
    /// in a few seconds.
    void broadcast_a_file()
    {
        ++_files;
        bc::object sent;
        sent.toi = static_cast<std::uint32_t>(_files);
        sent.uri = file_uri(_files);
        sent.content = bc::sample_content(30'000 + random() % 30'000, static_cast<std::uint32_t>(_files));
        sent.content_type = "application/octet-stream";
        static constexpr bc::fec_scheme schemes[] = {bc::fec_scheme::no_code, bc::fec_scheme::raptor,
                                                     bc::fec_scheme::raptorq};
        sent.fec.scheme = schemes[random() % std::size(schemes)];
        sent.fec.symbol_length = 1000;
        sent.fec.max_block_length = 20;
        // A coded file may have repair symbols to spare, and be decoded from the air alone.
        sent.fec.repair_percent = sent.fec.scheme == bc::fec_scheme::no_code || random() % 2 ? 0 : 60;
        {
            const std::lock_guard lock(_mutex);
            air_sent.objects.push_back(sent);
            air_sent.tsi = news.session.tsi;
        }
        send_on_the_air(sent);
    }

    /// A file that has been on the air already, under a new TOI: the same URI and bytes, in a new FDT instance, while
    /// its download may still run.
    void broadcast_again()
    {
        if (_files == 0)
            return broadcast_a_file();
        const int file = random() % 2 ? _files : 1 + static_cast<int>(random() % static_cast<std::uint64_t>(_files));
        bc::object sent;
        {
            const std::lock_guard lock(_mutex);
            const auto earlier = std::find_if(air_sent.objects.begin(), air_sent.objects.end(),
                                              [&](const bc::object& one) { return one.uri == file_uri(file); });
            sent = *earlier;
            sent.toi = 1000 + static_cast<std::uint32_t>(++_again);
            air_sent.objects.push_back(sent);
        }
        send_on_the_air(sent);
    }

    void send_on_the_air(bc::object sent)
    {
        const std::uint32_t every = random() % 3 == 0 ? 7 : 2; // a little lost, or most of it
        sent.withheld = [every](std::uint32_t, std::uint32_t esi) { return esi % every == 1; };
        air.objects = {sent};
        air.fdt.instance_id = static_cast<std::uint32_t>(++_instances);
        air.fdt.expires = clock_now() + 2 + random() % 5;
        const ipaddressport flow{address_of(news.session.group), news.session.port};
        for (int again = 0; again < 2; ++again) {
            send_multicast(flow, bc::fdt_packets(air));
            send_multicast(flow, bc::object_packets(air));
        }
    }

    /// The bytes sent under `uri`, or none.
    std::optional<std::string> sent_content(const std::string& uri)
    {
        const std::lock_guard lock(_mutex);
        for (const bc::object& one : air_sent.objects)
            if (one.uri == uri)
                return one.content;
        return std::nullopt;
    }

    /// Each app told of a file finds it in one of the files that it lent, holding exactly the bytes sent.
    void check_the_apps_files()
    {
        for (const auto& [id, app] : apps) {
            for (const fd_params& told : app->take_available()) {
                ++told_files;
                const auto content = sent_content(told.uri);
                const bool in_lent = std::any_of(
                    lent.begin(), lent.end(), [&](const opened& file) { return file.path == told.download_location; });
                if (!content || !in_lent) {
                    wrong_outcomes.push_back(csw::base::concat(
                        id, " told of ", told.uri, " in '", told.download_location, "' (location '", told.location,
                        "', ", told.file_size, " bytes, ", told.undecoded_file_uri_list.size(), " undecoded)"));
                    continue;
                }
                const std::string held = read_file(told.download_location);
                if (held != *content)
                    wrong_outcomes.push_back(csw::base::concat(
                        id, " told of ", told.uri, " in ", told.download_location, ": ", held.size(), " bytes of ",
                        content->size(), held.size() == content->size() ? ", not its own" : ""));
            }
        }
    }

    /// Files come, and time passes into their repairs and reports, until a GET or a POST is held, or a while has
    /// passed; where only one kind is held, a little more time passes into the other, so that the cancel finds a repair
    /// and a report out together where it can. Then the announcement cancels the session, whose captures end with
    /// those answers still out.
    std::string cancel_the_session_with_an_answer_out()
    {
        for (int waited = 0; waited < 10 && ozu.web.held_count() == 0; ++waited) {
            broadcast_a_file();
            pass(10s);
        }
        const auto held_posts = [&] {
            const auto held = ozu.web.held();
            return static_cast<std::size_t>(
                std::count_if(held.begin(), held.end(), [](const auto& one) { return one.is_post; }));
        };
        for (int waited = 0; waited < 3 && ozu.web.held_count() > 0; ++waited) {
            const std::size_t posts = held_posts();
            if (posts > 0 && posts < ozu.web.held_count())
                break;
            pass(10s);
        }
        const std::size_t posts = held_posts();
        return csw::base::concat("with ", ozu.web.held_count() - posts, " GETs and ", posts,
                                 " POSTs out, the announcement ", announce(4), "\n");
    }

    /// A new version of the announcement over the air, for the minute in which the middleware looks for it: the news
    /// service as it began, without its reception reporting, gone, with other repair servers in another order, or
    /// (only when chosen) with its session cancelled by an override, which ends its captures while the service stays.
    std::string announce(std::optional<int> chosen = std::nullopt)
    {
        const std::uint64_t version = ++_version;
        bc::service changed = news;
        changed.version = version;
        std::vector<bc::service> services = {carrier};
        const int kind = chosen.value_or(static_cast<int>(random() % 4));
        if (kind == 1)
            changed.procedures->reception.servers.clear();
        if (kind == 3) {
            auto& servers = changed.procedures->file_repair.servers;
            servers = repair_urls;
            std::shuffle(servers.begin(), servers.end(), random);
            servers.resize(1 + random() % servers.size());
        }
        if (kind == 4) {
            changed.schedule->sessions.front().index = 1;
            changed.schedule->overrides = {{1, true}};
        }
        if (kind != 2)
            services.push_back(changed);
        {
            const std::lock_guard lock(_mutex);
            _servers_changing = true;
            _changed_servers = kind == 2 ? _repair_servers : changed.procedures->file_repair.servers;
        }
        bc::flute_session sent;
        sent.tsi = carrier.session.tsi;
        sent.fdt.instance_id = static_cast<std::uint32_t>(version);
        sent.objects.push_back({version, carrier.base_uri + "sa.multipart", multipart(bc::fragments_of(services))});
        const ipaddressport flow{address_of(carrier.session.group), carrier.session.port};
        for (int round = 0; round < 13; ++round) {
            send_multicast(flow, bc::fdt_packets(sent));
            send_multicast(flow, bc::object_packets(sent));
            pass(5s);
        }
        std::string servers;
        {
            const std::lock_guard lock(_mutex);
            _servers_changing = false;
            // The files of a session that goes on after its service has left are repaired by its last servers.
            if (kind != 2)
                _repair_servers = changed.procedures->file_repair.servers;
            for (const std::string& server : _repair_servers)
                servers += " " + server.substr(server.find("//") + 2, server.find('.') - server.find("//") - 2);
            if (kind == 2 || kind == 4 || _service_gone || _session_cancelled)
                _tried.clear(); // its captures go, or begin again
            _session_cancelled = kind == 4;
            _service_gone = kind == 2;
        }
        return kind == 0   ? "as it began"
               : kind == 1 ? "without reception reporting"
               : kind == 2 ? "without the service"
               : kind == 4 ? "with its session cancelled"
                           : "with the repair servers" + servers;
    }

    std::uint64_t clock_now() const { return now + static_cast<std::uint64_t>(_skipped.count()); }

    void pass(std::chrono::seconds span)
    {
        ozu.skip_time(span);
        _skipped += span;
    }

    /// Lends the oldest request's temporary files of a registered app: real files outside the data folder.
    void lend(const std::string& id)
    {
        const auto asked = apps[id]->oldest_request();
        if (!asked)
            return;
        TempFilesResponse response;
        response.serviceId = asked->serviceId;
        for (std::uint32_t file = 0; file < asked->count; ++file) {
            const opened lent_file = open_file(outside(csw::base::concat("lent/", lent.size())), "");
            {
                const std::lock_guard lock(_lent_mutex);
                lent.push_back(lent_file);
                lent_closes.push_back(0);
            }
            response.freeList.push_back({lent_file.path, lent_file.number});
        }
        api->temp_file_response(id, response);
    }

    /// The middleware's close of a lent number, on any of its threads: counted for the lent file that the number names,
    /// and refused, with a note, where it names none that is open, as a second close would.
    void close_lent(std::int32_t number)
    {
        {
            const std::lock_guard lock(_lent_mutex);
            const auto named =
                std::find_if(lent.begin(), lent.end(), [&](const opened& file) { return names(number, file); });
            if (named == lent.end()) {
                wrong_closes.push_back(number);
                return;
            }
            ++lent_closes[static_cast<std::size_t>(named - lent.begin())];
        }
        ::close(number);
    }

    /// Opens a file of the test's own on each lent number that has been closed since the last look, so that a second
    /// close, or a write through a stale number, reaches it.
    void take_closed_numbers()
    {
        for (const opened& file : lent) {
            if (closed_lent.count(file.number) || names(file.number, file))
                continue;
            closed_lent.insert(file.number);
            if (is_open(file.number))
                continue; // taken already, by the middleware or by a bystander
            bystanders.push_back(open_file(outside(csw::base::concat("bystander/", bystanders.size())),
                                           bystander_content(bystanders.size())));
        }
    }

    static std::string bystander_content(std::size_t index) { return bc::sample_content(4096, 9000 + index); }

    /// The files in the middleware's storage but its own records, its configuration and the files that a capture
    /// completed, and the answers of the web that are still on disk.
    virtual std::vector<std::string> left_behind() const
    {
        std::vector<std::string> left;
        for (const std::string& root : {ozu.storage.internal_root(), ozu.storage.external_root()}) {
            for (const std::string& name : files_below(root)) {
                const bool own = name.rfind("drv/reliable_data_storage", 0) == 0 || name == "drv/.guid" ||
                                 name == "drv/config_params.xml" || name == "drv/debug_params.xml" ||
                                 name == "drv/provisioning_params.xml" || name == "drv/sa_ota.txt" ||
                                 name == "drv/sa_bootstrap.txt" || name == "middleware.lock";
                if (!own && !completed.count(root + "/" + name))
                    left.push_back(root + "/" + name);
            }
        }
        for (const std::string& name : files_below(ozu.storage.path("web")))
            left.push_back("web/" + name);
        return left;
    }

    /// Keeps where the path capture's completed files lie.
    void note_completions()
    {
        if (!path_capture)
            return;
        for (const std::string& line : path_capture->owner->take()) {
            // "capture_complete service [uris] location size"
            if (line.rfind("capture_complete", 0) != 0)
                continue;
            const std::size_t name_end = line.find(']');
            const std::size_t end = line.rfind(' ');
            const std::size_t start = line.rfind(' ', end - 1);
            ++told_files;
            if (std::count(line.begin() + static_cast<std::ptrdiff_t>(name_end), line.end(), ' ') != 2) {
                // "capture_complete service [uris] temp/final size source": told of a lent pair, which is no file
                // of its own.
                wrong_outcomes.push_back("the path capture was told of a lent pair: " + line);
                continue;
            }
            const std::string location = line.substr(start + 1, end - start - 1);
            completed.insert(location);
            // The path capture's file holds the bytes sent under its name.
            const std::size_t name_start = line.rfind('/', name_end);
            const std::string name = line.substr(name_start + 1, name_end - name_start - 1);
            const auto content = sent_content(news.base_uri + name);
            // One that a later step of the same turn replaced or removed is not looked at.
            struct stat status
            {};
            if (::stat(location.c_str(), &status) == 0 && (!content || read_file(location) != *content))
                wrong_outcomes.push_back("the path capture told of " + name + " in " + location);
        }
    }

    std::string outside(const std::string& name) const { return ozu.storage.path("outside/" + name); }

    /// What the app on the local socket does: it connects and registers, starts or stops its capture, deregisters, or
    /// closes its connection, whose teardown deregisters it.
    std::string use_the_socket()
    {
        if (!socket) {
            socket = std::make_unique<socket_app>(ozu, socket_app_id);
            return "the socket app connects and registers: " + socket->ask(3, object({{"timeToLive", 3600}}));
        }
        if (socket_lends && random() % 3 == 0)
            return lend_through_the_socket();
        const Json::Value capture = object({{"serviceHandle", news_handle}, {"uri", news.base_uri}});
        switch (random() % 5) {
        case 0:
        case 1:
            return "the socket app starts: " + told(socket->ask(9, capture, object({{"type", "startCapture"}})));
        case 2:
            return "the socket app stops: " + told(socket->ask(10, capture, object({{"type", "stopCapture"}})));
        case 3:
            return "the socket app deregisters: " + told(socket->ask(4, object({{"timeToLive", 0}})));
        default:
            socket.reset();
            return "the socket app closes its connection";
        }
    }

    /// The socket app's reply; with none, the middleware has closed the connection, and the app connects again.
    std::string told(std::string reply)
    {
        if (reply == "nothing")
            socket.reset();
        return reply;
    }

    /// The socket app reads what it has been told: each file holds exactly the bytes sent under its name, in a file
    /// that it lent; and it answers each request for temporary files with as many files, lent through its connection.
    /// Files that no reply took are its own to close.
    std::string lend_through_the_socket()
    {
        std::string played = "the socket app lends";
        for (const std::string& notice : socket->take_kept()) {
            std::istringstream words(notice);
            std::string kind, first, second;
            words >> kind >> first >> second;
            if (kind == "available") {
                ++told_files;
                check_a_lent_file(socket_app_id, first, second);
            }
            if (kind != "files")
                continue;
            Json::Value free_list(Json::arrayValue);
            const std::size_t first_lent = lent.size();
            for (int file = 0; file < std::stoi(second); ++file) {
                const opened lent_file = open_file(outside(csw::base::concat("lent/", lent.size())), "");
                {
                    const std::lock_guard lock(_lent_mutex);
                    lent.push_back(lent_file);
                    lent_closes.push_back(0);
                }
                free_list.append(object({{"fileUri", lent_file.path}, {"fileDescriptor", lent_file.number}}));
            }
            const std::string reply = socket->ask(
                65, object({{"serviceId", first}, {"freeList", free_list}, {"usedList", Json::arrayValue}}));
            played += csw::base::concat(" ", free_list.size(), " for ", first, ": ", reply, ";");
            if (reply != "nothing")
                continue;
            const std::lock_guard lock(_lent_mutex);
            for (std::size_t index = first_lent; index < lent.size(); ++index) {
                ::close(lent[index].number);
                ++lent_closes[index];
            }
            socket.reset();
            break;
        }
        return played;
    }

    /// A file that `id` was told of at `location` holds exactly the bytes sent under `uri`, in a file that it lent.
    void check_a_lent_file(const std::string& id, const std::string& uri, const std::string& location)
    {
        const auto content = sent_content(uri);
        const bool in_lent =
            std::any_of(lent.begin(), lent.end(), [&](const opened& file) { return file.path == location; });
        if (!content || !in_lent)
            wrong_outcomes.push_back(csw::base::concat(id, " told of ", uri, " in '", location, "', not a lent file"));
        else if (const std::string held = read_file(location); held != *content)
            wrong_outcomes.push_back(csw::base::concat(id, " told of ", uri, " in ", location, ": ", held.size(),
                                                       " bytes of ", content->size()));
    }

    /// The socket app leaves for good, on a connection of its own if it had closed its last or the middleware had
    /// closed it. One that deregistered is retained with its capture: it registers again first, so that its stop is
    /// heard.
    void leave_the_socket()
    {
        if (socket && socket_lends)
            lend_through_the_socket();
        const Json::Value registration = object({{"timeToLive", 3600}});
        if (!socket || socket->ask(3, registration) == "nothing") {
            // A connection that stays without a registration for long is closed by the middleware.
            socket = std::make_unique<socket_app>(ozu, socket_app_id);
            socket->ask(3, registration);
        }
        socket->ask(10, object({{"serviceHandle", news_handle}, {"uri", news.base_uri}}),
                    object({{"type", "stopCapture"}}));
        socket->ask(4, object({{"timeToLive", 0}}));
        socket.reset();
    }

    /// The steps that both models play, in this order.
    enum class move
    {
        start,
        stop,
        lend,
        path_capture,
        file,
        time,
        late_answer,
        file_again
    };

    /// Plays the step, for `id` where it is an app's, and tells what it played.
    std::string play(move step, const std::string& id)
    {
        switch (step) {
        case move::start:
            api->start_fd_service(id, news_handle, news.base_uri, 1, false, 1, "");
            return "start " + id + "\n";
        case move::stop: {
            forget_the_tried_servers();
            fd_request_result result;
            api->stop_fd_service(id, news_handle, news.base_uri, result);
            return "stop " + id + "\n";
        }
        case move::lend:
            lend(id);
            return "lend " + id + "\n";
        case move::path_capture:
            return start_or_cancel_the_path_capture();
        case move::file:
            broadcast_a_file();
            return "a file on the air\n";
        case move::time: {
            const auto span = std::chrono::seconds(1 + random() % 6);
            pass(span);
            return csw::base::concat(span.count(), " s pass\n");
        }
        case move::file_again:
            broadcast_again();
            return "a file on the air again, under a new TOI\n";
        default:
            answer_late();
            return "a late answer\n";
        }
    }

    /// Starts the middleware with its clocks stopped, and takes its file-delivery interface.
    void start_the_middleware()
    {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.stop_the_clocks();
        ozu.settle();
        api = ozu.manager().getFDAPI();
        ASSERT_TRUE(api);
    }

    /// Opens files of the test's own beside those that it will lend, and counts the descriptors before them.
    void open_bystanders()
    {
        descriptors_before = open_descriptor_count();
        for (int index = 0; index < 3; ++index)
            bystanders.push_back(open_file(outside(csw::base::concat("bystander/", bystanders.size())),
                                           bystander_content(bystanders.size())));
    }

    /// Starts the capture to a path, or cancels it and lets its owner go.
    std::string start_or_cancel_the_path_capture()
    {
        note_completions();
        forget_the_tried_servers();
        if (path_capture) {
            end_the_path_capture();
            return "cancel the path capture\n";
        }
        path_capture = std::make_unique<service_capture>();
        path_capture->fdm = ozu.manager().getFdm()->create_fdm("FD_Gateway");
        path_capture->fdm->init("appRoot", path_mount, path_capture->owner, false, path_mount_point);
        path_capture->fdm->auto_capture(news_handle, news.base_uri, path_capture->handle, 1, {}, false, false, 0);
        return "capture to a path\n";
    }

    void end_the_path_capture()
    {
        if (!path_capture)
            return;
        path_capture->fdm->cancel_capture(path_capture->handle, true);
        path_capture->fdm->shutdown();
        // What it was told before the cancel took hold, by a decoder that finished meanwhile, is its own.
        note_completions();
        path_capture.reset();
    }

    /// A late answer comes, and the app stops at once, before what the answer set going has run: its pool gives up the
    /// app's lent pairs while the repair and the decoder's writers may still be writing into them.
    std::string stop_as_an_answer_comes(const std::string& id)
    {
        const bool answered = ozu.web.held_count() > 0;
        answer_late();
        forget_the_tried_servers();
        fd_request_result result;
        api->stop_fd_service(id, news_handle, news.base_uri, result);
        take_closed_numbers();
        return (answered ? "a late answer, and at once stop " : "stop ") + id + "\n";
    }

    /// The app lends what its pool asks for, and at once stops or deregisters, before the middleware has taken the
    /// pairs up: the pool gives back what it was just lent while the writers that it was lent for have not opened it.
    std::string lend_and_go_at_once(const std::string& id)
    {
        lend(id);
        forget_the_tried_servers();
        if (random() % 2) {
            api->fd_deregister(id, -1);
            take_closed_numbers();
            return "lend, and at once deregister " + id + "\n";
        }
        fd_request_result result;
        api->stop_fd_service(id, news_handle, news.base_uri, result);
        take_closed_numbers();
        return "lend, and at once stop " + id + "\n";
    }

    /// The answers still held come late, failed, busy or well, and then the servers answer every request well.
    void let_every_answer_come()
    {
        for (int round = 0; round < 10 && ozu.web.held_count() > 0; ++round) {
            answer_late();
            pass(5s);
            take_closed_numbers();
        }
        settle_the_servers();
        while (ozu.web.answer_held(0, [&](const fake_web::request& asked) { return answer_well(asked); }))
            pass(5s);
        pass(120s);
        take_closed_numbers();
    }

    /// Once everything has gone: the middleware runs idle with nothing held and nothing left behind, no GET strayed,
    /// and after its stop the test's own files are as they were and every lent descriptor is closed.
    void expect_nothing_left()
    {
        std::string asked;
        for (const auto& request : ozu.web.requests())
            asked += (request.is_post ? "POST " : "GET ") + request.url + "\n";
        SCOPED_TRACE("asked:\n" + asked);
        EXPECT_EQ(ozu.manager().getCurrentState(), OzuStateEnum::STARTED);
        EXPECT_TRUE(idle()) << "the manager has last heard: " << testing::PrintToString(activity());
        EXPECT_EQ(ozu.web.held_count(), 0U);
        EXPECT_THAT(left_behind(), testing::IsEmpty());
        EXPECT_THAT(strays, testing::IsEmpty());
        check_the_apps_files();
        EXPECT_THAT(wrong_outcomes, testing::IsEmpty());

        ozu.stop();
        expect_every_lent_file_closed_once();
    }

    /// After the middleware's stop: the test's own files are as they were, every lent descriptor is closed exactly
    /// once, and no descriptor more is open than before the test's own.
    void expect_every_lent_file_closed_once()
    {
        take_closed_numbers();
        for (std::size_t index = 0; index < bystanders.size(); ++index) {
            const opened& file = bystanders[index];
            EXPECT_TRUE(names(file.number, file)) << file.path << " has lost its descriptor " << file.number;
            EXPECT_EQ(read_file(file.path), bystander_content(index)) << file.path << " has changed";
            ::close(file.number);
        }
        const std::lock_guard lock(_lent_mutex);
        for (std::size_t index = 0; index < lent.size(); ++index) {
            const opened& file = lent[index];
            EXPECT_FALSE(names(file.number, file)) << "the lent " << file.number << " on " << file.path << " is open";
            EXPECT_EQ(lent_closes[index], 1)
                << "the lent " << file.number << " on " << file.path << " is closed " << lent_closes[index] << " times";
        }
        EXPECT_THAT(wrong_closes, testing::IsEmpty()) << "numbers closed that named no lent file still open";
        EXPECT_EQ(open_descriptor_count(), descriptors_before);
    }

    /// The app registers, or deregisters; a repair of its files may then begin again with any server.
    std::string register_or_deregister(bool registering, const std::string& id)
    {
        forget_the_tried_servers();
        if (!registering) {
            api->fd_deregister(id, -1);
            return "deregister " + id + "\n";
        }
        api->fd_register(id, {}, apps[id], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
        return "register " + id + "\n";
    }

    /// Starts the middleware with the two apps made, the first registered and capturing, and lets the time pass into
    /// the session once the announcement service is known.
    void enter_the_session()
    {
        open_bystanders();
        ASSERT_NO_FATAL_FAILURE(start_the_middleware());
        const auto database = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager())
                                  ->getServiceDescriptionDatabase();
        ASSERT_EQ(database->getServiceHandle(news.id), static_cast<std::int32_t>(news_handle));
        for (const auto& id : app_ids)
            apps[id] = std::make_shared<temp_file_app>();
        api->fd_register(app_ids[0], {}, apps[app_ids[0]], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
        api->start_fd_service(app_ids[0], news_handle, news.base_uri, 1, false, 1, "");
        // The active middleware reads the bootstrap and looks for the announcement service.
        const auto sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
        ASSERT_TRUE(wait_until([&] { return sd && sd->isAnnouncementServiceExists(); }));
        pass(62s);
    }

    /// Everything goes: the procedure, while its reports are out, if they are; the apps, the path capture and the
    /// session; then the late answers come, and nothing may be left.
    /// Plays `steps` steps drawn by the seed, and tells what it played.
    std::string play_the_steps(int steps)
    {
        std::string played;
        for (int step = 0; step < steps; ++step) {
            const std::string& id = app_ids[random() % app_ids.size()];
            // By weight: register 1, deregister 1, start 2, stop 1, lend 3, path capture 2, a file 4, time 5, a late
            // answer 3, an announcement 1, the socket app 3, a stop as a late answer comes 1, a file again under a new
            // TOI 2, a lend and at once a stop or a deregister 1, the session's cancel with a GET or a POST out 1.
            static constexpr int kinds[] = {0, 1, 2, 2, 3, 4, 4, 4,  5,  5,  6,  6,  6,  6,  7, 7,
                                            7, 7, 7, 8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 13, 14};
            const int kind = kinds[random() % std::size(kinds)];
            switch (kind) {
            case 0:
            case 1:
                played += register_or_deregister(kind == 0, id);
                break;
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
            case 8:
                played += play(static_cast<move>(kind - 2), id);
                break;
            case 10:
                forget_the_tried_servers();
                played += use_the_socket() + "\n";
                break;
            case 11:
                played += stop_as_an_answer_comes(id);
                break;
            case 12:
                played += play(move::file_again, id);
                break;
            case 13:
                played += lend_and_go_at_once(id);
                break;
            case 14:
                played += cancel_the_session_with_an_answer_out();
                break;
            default: {
                // Often the repair servers change while a GET is out, and now and then the session is cancelled
                // while a GET or a report's POST is.
                const auto held = ozu.web.held();
                const bool getting =
                    std::any_of(held.begin(), held.end(), [](const auto& one) { return !one.is_post; });
                std::optional<int> chosen;
                if (getting && random() % 2)
                    chosen = 3;
                else if (!held.empty() && random() % 2 == 0)
                    chosen = 4;
                played += "the announcement " + announce(chosen) + "\n";
                break;
            }
            }
            ozu.settle();
            note_completions();
            check_the_apps_files();
            take_closed_numbers();
        }
        return played;
    }

    void end_everything(std::string& played)
    {
        if (ozu.web.held_count() > 0)
            played += "the announcement " + announce(1) + "\n";
        note_completions();
        end_the_path_capture();
        for (const auto& id : app_ids) {
            fd_request_result result;
            api->stop_fd_service(id, news_handle, news.base_uri, result);
            api->fd_deregister(id, -1);
        }
        leave_the_socket();
        // The session's end sends a report up to the offset and the random period after it, and a report that failed
        // just before is retried a minute on: from now on they are answered well, and the check waits for both.
        {
            const std::lock_guard lock(_mutex);
            _reports_answered = true;
        }
        const std::uint64_t session_end = now + 60 + session_length;
        const std::uint64_t last_report =
            session_end + news.procedures->reception.offset_time + news.procedures->reception.random_time_period + 2;
        pass(std::chrono::seconds(last_report > clock_now() ? last_report - clock_now() : 5));
        SCOPED_TRACE(played);
        // A report whose POST is out ends with its answer, which comes now, late, and finds its procedure gone. What
        // else was asked for has gone, so nothing waits for the answers still out.
        for (std::size_t index = 0; index < ozu.web.held_count();) {
            if (ozu.web.held()[index].is_post)
                ozu.web.answer_held(index, [&](const fake_web::request&) { return fake_web::reply{200}; });
            else
                ++index;
        }
        pass(report_retry + 5s);
        const std::size_t held = ozu.web.held_count();
        EXPECT_TRUE(idle()) << "with " << held << " repair answers still to come, the manager has last heard: "
                            << testing::PrintToString(activity());
        let_every_answer_come();
        expect_nothing_left();
    }

    std::mt19937_64 random{chosen_seed(GetParam())};
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t session_length = 600;
    middleware ozu;
    const bc::service carrier = bc::file_service("announcement", 9);
    bc::service news;
    bc::flute_session air;
    bc::flute_session air_sent; ///< every object sent, whole, for the repair server
    std::shared_ptr<ozu_fd_interface> api;
    std::map<std::string, std::shared_ptr<temp_file_app>> apps;
    std::vector<opened> lent;      ///< under `_lent_mutex`, with its closes
    std::vector<int> lent_closes;  ///< how often the middleware has closed each lent number
    std::vector<int> wrong_closes; ///< the numbers that it closed where they named no lent file still open
    std::set<int> closed_lent;
    std::unique_ptr<service_capture> path_capture;
    std::unique_ptr<socket_app> socket;
    std::set<std::string> completed;
    std::vector<opened> bystanders;
    std::vector<std::string> strays;         ///< the repair GETs that went to the wrong server, and repairs ended twice
    std::vector<std::string> wrong_outcomes; ///< the files told of that are not where, or not what, was sent
    std::size_t told_files = 0;
    std::size_t descriptors_before = 0;
    /// Where the path capture keeps its files: the internal storage, or an external mount point of this name.
    csw::base::file::mount_type path_mount = csw::base::file::MOUNT_INTERNAL;
    std::string path_mount_point;
    bool socket_lends = false; ///< the socket app answers the requests for its temporary files

private:
    std::mutex _mutex;
    std::mutex _lent_mutex;
    std::vector<std::string> _repair_servers;  ///< as the middleware has them once an announcement has been taken
    bool _servers_changing = false;            ///< an announcement that changes them is on the air
    std::vector<std::string> _changed_servers; ///< those that it announces
    bool _service_gone = false;                ///< the last announcement left the news service out
    bool _session_cancelled = false;           ///< the last announcement cancelled the news session
    std::map<std::string, std::vector<repair_round>> _tried; ///< by query, one for each repair of it out
    /// This life's repairs that have begun and not ended, by the file's URI.
    std::shared_ptr<std::map<std::string, std::size_t>> _running;
    std::minstd_rand _servers{static_cast<std::uint32_t>(chosen_seed(GetParam()))};
    int _files = 0;
    int _again = 0;                 ///< the files sent again under a new TOI
    int _instances = 0;             ///< the FDT instances sent
    bool _settling = false;         ///< the servers answer every request at once, and well
    bool _reports_answered = false; ///< report POSTs are answered at once, and well
    std::uint64_t _version = 1;
    std::chrono::seconds _skipped{0};
};

TEST_P(crossings, leave_no_descriptor_file_or_activity_behind)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    ASSERT_NO_FATAL_FAILURE(enter_the_session());

    played += play_the_steps(80);
    end_everything(played);
    std::printf("%s lent %zu descriptors, %zu files told, %zu requests\n", played.substr(0, played.find('\n')).c_str(),
                lent.size(), told_files, ozu.web.requests().size());
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

/// The same steps, and then the middleware stops with whatever they left out (captures, repairs, entire-file fetches,
/// report POSTs), while their answers come, late, failed, busy or well, and after its stop. They write into nothing:
/// the test's own files are as they were, every descriptor that the apps lent is closed exactly once, and no answer
/// leaves its body file.
TEST_P(crossings, answers_that_come_while_the_middleware_stops_write_into_nothing)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    ASSERT_NO_FATAL_FAILURE(enter_the_session());
    played += play_the_steps(40);
    // Something is out when the stop begins where the steps left nothing: files come, and time passes into their
    // repairs, whose requests the servers hold half the time.
    for (int waited = 0; waited < 20 && ozu.web.held_count() == 0; ++waited) {
        broadcast_a_file();
        pass(10s);
    }
    played += csw::base::concat("the middleware stops with ", ozu.web.held_count(), " answers out\n");
    SCOPED_TRACE(played);
    if (path_capture)
        path_capture->fdm.reset();
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        ozu.stop();
        stopped = true;
    });
    std::size_t answered = 0;
    while (!stopped) {
        answered += ozu.web.held_count() > 0;
        answer_late();
        std::this_thread::sleep_for(1ms);
    }
    stopping.join();
    path_capture.reset();
    socket.reset();
    while (ozu.web.held_count() > 0)
        answer_late();
    // An answer that came during the stop or after it left neither its body file nor a repair's copy of a whole file.
    std::vector<std::string> bodies = files_below(ozu.storage.path("web"));
    for (const std::string& name : files_below(ozu.storage.internal_root()))
        if (name.find(repair_files::entire_file_prefix) != std::string::npos)
            bodies.push_back(name);
    EXPECT_THAT(bodies, testing::IsEmpty());
    expect_every_lent_file_closed_once();
    std::printf("%s lent %zu descriptors, %zu answers during the stop\n", played.substr(0, played.find('\n')).c_str(),
                lent.size(), answered);
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings, testing::Values(1, 2, 3, 4, 7, 8));

/// The same service, with restarts of the middleware at random points while repair GETs, entire-file fetches and
/// report POSTs are out, and while the app's and the path capture's downloads run; the app registers again in each
/// life, lends what the new life's pool asks for, and captures as before. A second app comes to the same path and
/// leaves again, in one life or across restarts, and lends files of its own while it is there.
class crossings_restart : public crossings
{
protected:
    crossings_restart()
    {
        // Repairs are asked for within seconds, so that a restart finds them out.
        news.procedures->file_repair.random_time_period = 3;
        // A DASH service beside it, so that each start stores its MPD and init segment once more.
        write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({news, bc::dash_service("tv", 3)})));
    }

    /// The middleware stops with whatever is out, and starts again on the same data folder. The path capture goes
    /// with the life that served it; what its owner and the app were told is read after the stop, so that a download
    /// that completes while the capture goes or the middleware stops is known as theirs.
    void restart()
    {
        if (path_capture)
            path_capture->fdm.reset();
        ozu.stop();
        take_closed_numbers();
        note_completions();
        check_the_apps_files();
        path_capture.reset();
        ASSERT_NO_FATAL_FAILURE(start_the_middleware());
        forget_the_tried_servers();
        apps[app_ids[0]] = std::make_shared<temp_file_app>();
        api->fd_register(app_ids[0], {}, apps[app_ids[0]], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
        if (second_here) {
            // The second app comes back too: the restore gives it its stored capture, which it goes on with.
            apps[app_ids[1]] = std::make_shared<temp_file_app>();
            api->fd_register(app_ids[1], {}, apps[app_ids[1]], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
        }
        ozu.settle();
    }

    /// A second app on the same path comes, registering and capturing, or goes, by a stop and a deregister or by a
    /// deregister alone, while the first's capture of the same files goes on.
    std::string second_comes_or_goes()
    {
        const std::string& id = app_ids[1];
        forget_the_tried_servers();
        if (!second_here) {
            second_here = true;
            apps[id] = std::make_shared<temp_file_app>();
            api->fd_register(id, {}, apps[id], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
            api->start_fd_service(id, news_handle, news.base_uri, 1, false, 1, "");
            return "the second app comes and captures the same path\n";
        }
        second_here = false;
        const bool stops = random() % 2;
        if (stops) {
            fd_request_result result;
            api->stop_fd_service(id, news_handle, news.base_uri, result);
        }
        api->fd_deregister(id, -1);
        take_closed_numbers();
        return stops ? "the second app stops and leaves\n" : "the second app leaves\n";
    }

    bool second_here = false; ///< the second app is registered and captures the path

    /// The stored MPD and init segment files that the service description database does not name. The plain copies
    /// that naming them makes go again.
    std::vector<std::string> unnamed_stored_files()
    {
        const auto sd = ozu.manager().get_sd_manager();
        const auto database = sd ? sd->getServiceDescriptionDatabase() : nullptr;
        std::set<std::string> named;
        const auto name_of = [](const std::string& path) {
            std::remove(path.c_str());
            return path.substr(path.rfind('/') + 1);
        };
        sd_service_list services;
        if (database)
            database->get_dash_services(services);
        for (const auto& [handle, service] : services) {
            for (const auto version : {MPD_VERSION_R9, MPD_VERSION_R12}) {
                std::string uri, path;
                if (database->get_mpd(handle, uri, path, version))
                    named.insert(name_of(path));
            }
            std::list<std::string> uris, paths;
            database->get_init_seg(handle, {bc::dash_service("tv", 3).init_segment_uri()}, uris, paths);
            for (const std::string& path : paths)
                named.insert(name_of(path));
        }
        std::vector<std::string> unnamed;
        for (const std::string& file : files_below(ozu.internal("reliable_data_storage"))) {
            const std::string name = file.substr(file.rfind('/') + 1);
            if (file.find("/service_discovery/") != std::string::npos &&
                sd_file_counters::is_numbered_file_name(name) && named.count(name) == 0)
                unnamed.push_back(file);
        }
        return unnamed;
    }
};

TEST_P(crossings_restart, a_restart_with_answers_out_leaves_nothing_for_good)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    open_bystanders();
    ASSERT_NO_FATAL_FAILURE(start_the_middleware());
    const std::string& id = app_ids[0];
    apps[id] = std::make_shared<temp_file_app>();
    api->fd_register(id, {}, apps[id], 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
    api->start_fd_service(id, news_handle, news.base_uri, 1, false, 1, "");
    const auto sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
    ASSERT_TRUE(wait_until([&] { return sd && sd->isAnnouncementServiceExists(); }));
    pass(62s);

    constexpr int steps = 50;
    int restarts = 0;
    for (int step = 0; step < steps; ++step) {
        // By weight: start 1, stop 1, lend 3, path capture 1, a file 4, time 4, a late answer 3, a file again under
        // a new TOI 1, a restart 2, the second app comes or goes 2. Half the restarts wait behind a file on the air
        // until an answer is out. While the second app is there, half the lends are its own.
        static constexpr int kinds[] = {0, 1, 2, 2, 2, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 8, 7, 7, 9, 9};
        const int kind = kinds[random() % std::size(kinds)];
        if (kind == 9) {
            played += second_comes_or_goes();
        } else if (kind != 7) {
            const bool second = kind == 2 && second_here && random() % 2;
            played += play(kind == 8 ? move::file_again : static_cast<move>(kind), second ? app_ids[1] : id);
        } else {
            if (random() % 2 == 0) {
                // Time passes until a repair or a report is out, or 30 s have.
                played += "a file on the air, and time until an answer is out, ";
                broadcast_a_file();
                for (int waited = 0; waited < 10 && ozu.web.held_count() == 0; ++waited)
                    pass(3s);
            }
            {
                const auto held = ozu.web.held();
                const auto posts = std::count_if(held.begin(), held.end(), [](const auto& one) { return one.is_post; });
                played += csw::base::concat("a restart with ", held.size() - static_cast<std::size_t>(posts),
                                            " GETs and ", posts, " POSTs out\n");
            }
            ++restarts;
            restart();
            if (HasFatalFailure())
                return;
        }
        ozu.settle();
        note_completions();
        check_the_apps_files();
        take_closed_numbers();
    }

    // The captures go, and the session ends; the answers of every life come, late, and then the servers answer well.
    note_completions();
    end_the_path_capture();
    fd_request_result result;
    api->stop_fd_service(id, news_handle, news.base_uri, result);
    api->fd_deregister(id, -1);
    if (second_here)
        played += second_comes_or_goes();
    const std::uint64_t session_end = now + 60 + session_length;
    pass(std::chrono::seconds(session_end > clock_now() ? session_end - clock_now() + 5 : 5));
    SCOPED_TRACE(played);
    let_every_answer_come();
    // What each start stored of the announcement is named by the database, or gone.
    EXPECT_THAT(unnamed_stored_files(), testing::IsEmpty());
    expect_nothing_left();
    std::printf("%s restarted %d times, lent %zu descriptors, %zu requests\n",
                played.substr(0, played.find('\n')).c_str(), restarts, lent.size(), ozu.web.requests().size());
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str()); // what a seed of one's own played
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_restart, testing::Values(2, 4, 6, 14, 213, 306));

/// The same service, with the path capture's files on a card, an external mount point that the application names. The
/// card goes while downloads run, into its own files and into the pairs that apps lent for the same files: the
/// application's mount update leaves it out, or its folder is taken away and the location set again; later it comes
/// back. While it is gone the path capture is told of no file, and what the apps download into their lent pairs goes
/// on. The socket app also lends its temporary files through its connection.
class crossings_storage : public crossings
{
protected:
    crossings_storage()
    {
        path_mount = csw::base::file::MOUNT_EXTERNAL;
        path_mount_point = card;
        socket_lends = true;
    }

    /// The card's folder, below the external storage, so that what is left on it is looked for at the end.
    std::string card_folder() const { return ozu.storage.external_root() + "/card"; }

    /// The application's mount points, with the card or without; the path capture's manager hears of them as the
    /// gateway's apps' managers do.
    void tell_the_mount_points(bool with_the_card)
    {
        if (with_the_card)
            ozu.manager().updateMountPoints({card}, {card_folder()});
        else
            ozu.manager().updateMountPoints({}, {});
        ozu.settle();
        if (path_capture)
            path_capture->fdm->resume_or_pause_on_mount_point("appRoot");
    }

    /// The card goes, by one of its two routes, or comes back.
    std::string lose_or_regain_the_card()
    {
        if (_card_gone) {
            _card_gone = false;
            if (!fs::is_directory(card_folder())) {
                fs::remove(card_folder());
                fs::create_directories(card_folder());
            }
            tell_the_mount_points(true);
            return "the card comes back\n";
        }
        note_the_completions();
        _card_gone = true;
        if (random() % 2 == 0) {
            tell_the_mount_points(false);
            return "the mount update leaves the card out\n";
        }
        pull_the_card();
        if (path_capture)
            path_capture->fdm->set_storage_location(card);
        return "the card's folder goes, and the location is set again\n";
    }

    /// The card's folder becomes a file in one step, so that nothing can be made below it, as on a card that was
    /// pulled, however the middleware's writers fall around it; the folder that was is then removed. A writer that
    /// holds a descriptor writes into the folder taken away, and one that goes by a path finds nothing there.
    void pull_the_card() const
    {
        const std::string pulled = ozu.storage.path("pulled_card");
        write_file(pulled, "");
        if (::renameat2(AT_FDCWD, pulled.c_str(), AT_FDCWD, card_folder().c_str(), RENAME_EXCHANGE) != 0)
            throw fs::filesystem_error("cannot pull the card", card_folder(),
                                       std::error_code(errno, std::generic_category()));
        // A writer that holds a file of it may still close, rename or remove it during the walk: walk it again.
        std::error_code failed;
        for (int attempt = 0; attempt < 100 && fs::exists(pulled, failed); ++attempt)
            fs::remove_all(pulled, failed);
        if (fs::exists(pulled, failed))
            throw fs::filesystem_error("cannot remove the pulled card", pulled, failed);
    }

    /// Keeps where the path capture's completed files lie; while the card is gone, it is told of none.
    void note_the_completions()
    {
        if (_card_gone && path_capture) {
            for (const std::string& line : path_capture->owner->take())
                if (line.rfind("capture_complete", 0) == 0)
                    wrong_outcomes.push_back("the path capture was told of a file while its card was gone: " + line);
        }
        note_completions();
    }

    bool card_gone() const { return _card_gone; }

    /// What is left in the card's scratch space counts as well: a download that the card's loss ended leaves nothing
    /// there once it has begun again elsewhere and the card is back, or once its element has left the FDT with the
    /// session's end.
    std::vector<std::string> left_behind() const override
    {
        std::vector<std::string> left = crossings::left_behind();
        // The card's folders name its files with a doubled slash.
        std::set<std::string> completed_here;
        for (const std::string& location : completed)
            completed_here.insert(fs::path(location).lexically_normal().string());
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& path) {
                                      return completed_here.count(fs::path(path).lexically_normal().string()) != 0;
                                  }),
                   left.end());
        return left;
    }

    static constexpr char card[] = "card";

private:
    bool _card_gone = false;
};

TEST_P(crossings_storage, a_storage_loss_takes_back_only_what_it_lent)
{
    std::string played = csw::base::concat("seed ", chosen_seed(GetParam()), ":\n");
    ASSERT_NO_FATAL_FAILURE(enter_the_session());
    tell_the_mount_points(true);
    // The socket app is there from the start, capturing.
    played += use_the_socket() + "\n";
    socket->ask(9, object({{"serviceHandle", news_handle}, {"uri", news.base_uri}}),
                object({{"type", "startCapture"}}));

    constexpr int steps = 60;
    for (int step = 0; step < steps; ++step) {
        const std::string& id = app_ids[random() % app_ids.size()];
        // By weight: start 2, stop 1, lend 3, path capture 3, a file 4, time 4, a late answer 2, a file again 1, the
        // socket app 4, the card 3, register 1, deregister 1.
        static constexpr int kinds[] = {0, 0, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4,  5, 5,
                                        5, 5, 6, 6, 7, 8, 8, 8, 8, 9, 9, 9, 10, 11};
        const int kind = kinds[random() % std::size(kinds)];
        switch (kind) {
        case 8:
            forget_the_tried_servers();
            played += use_the_socket() + "\n";
            break;
        case 9:
            played += lose_or_regain_the_card();
            break;
        case 10:
        case 11:
            played += register_or_deregister(kind == 10, id);
            break;
        default:
            played += play(static_cast<move>(kind), id);
            break;
        }
        ozu.settle();
        note_the_completions();
        check_the_apps_files();
        take_closed_numbers();
    }
    // The card is back for the end, so that what is left on it is seen.
    if (card_gone())
        played += lose_or_regain_the_card();
    note_the_completions();
    end_everything(played);
    std::printf("%s lent %zu descriptors, %zu files told, %zu requests\n", played.substr(0, played.find('\n')).c_str(),
                lent.size(), told_files, ozu.web.requests().size());
    if (std::getenv("OZU_CROSSINGS_SEED"))
        std::printf("%s", played.c_str());
}

INSTANTIATE_TEST_SUITE_P(seeds, crossings_storage, testing::Values(1, 2, 3, 5));

} // namespace
} // namespace ozu::test
