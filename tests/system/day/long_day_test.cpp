#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "loopback_http.h"
#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "socket_app.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/repair_server.h"
#include "tools/broadcaster/flute/session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

// A day on the air in a few minutes, through the whole middleware: one session sends many small files, at the
// documented pace of FDT instances of 15 new files each, through a tenth of its packets lost. An app on the socket
// captures them into temporary files that it lends, acknowledges each and lists what it holds as it grows; the files
// that the air left incomplete wait for the repair server once their FDT instance expires, and the session's reception
// reports accrue until the capture stops. Meanwhile, at a quarter, a half and all of the files held, a new app
// registers and a player reads a segment of a DASH service of the same middleware from the local server. Each answer
// must come within 1 s, every list too, and every file must arrive; when they do not, the test says how far it came.
// With OZU_DAY_KEEP the middleware keeps its own copies, and an app that kept what it captured comes back at each mark
// to list and delete, while the process's descriptors and memory are printed.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

/// A setting of the run from the environment, for a day past what CI plays: OZU_DAY_FILES, OZU_DAY_SEED (the first
/// seed of the air's loss), OZU_DAY_URI_LENGTH (characters added to every file's URI), OZU_DAY_APPS (apps capturing
/// and listing at once), OZU_DAY_CHURN (apps that come, ask and go meanwhile, when not zero).
std::size_t setting(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? static_cast<std::size_t>(std::stoull(value)) : fallback;
}

const std::size_t day_files = setting("OZU_DAY_FILES", OZU_DAY_FILES);
const std::size_t first_seed = setting("OZU_DAY_SEED", 1);
const std::size_t uri_padding = setting("OZU_DAY_URI_LENGTH", 0);
const std::size_t day_apps = std::max<std::size_t>(1, setting("OZU_DAY_APPS", 1));
/// Which requests the visitors send past their registration: 1 a capture, 2 a list, 4 a deleteFile.
const std::size_t day_churn = setting("OZU_DAY_CHURN", 0);
/// Whether the middleware keeps its own copy of every file, served from its local server, and an app that keeps
/// what it captured is away while the files come: at each quarter it comes back, lists what was stored meanwhile and
/// deletes one file, so that the served-file map and the element table hold every file of the day.
const bool day_keep = setting("OZU_DAY_KEEP", 0) != 0;
constexpr std::size_t files_per_instance = 15;
/// The documented pace: the session's table of 15 entries turns over with every instance, long before the files of
/// the instances before are whole.
constexpr double instances_per_second = 64;
constexpr std::size_t file_size = 400;
constexpr std::uint16_t symbol_length = 100;
/// How long a file's FDT instance lasts; its file waits for repair after it.
constexpr std::uint64_t fdt_life = 4;
/// The air pauses after so many instances, for as long as the repair of the last one takes.
const std::size_t pause_every = (day_files / 4 + files_per_instance - 1) / files_per_instance;
constexpr auto pause = std::chrono::seconds(fdt_life + 6);
/// For every file, and for the day's answers that it waits for.
constexpr auto day_limit = 420s;
constexpr auto answer_limit = 1s;
/// The app asks for its list each time it has been told of so many more files.
constexpr std::size_t list_every = 256;
constexpr std::uint16_t repair_port = 18083;
constexpr char report_server[] = "http://reports.example.com/report";

double milliseconds(clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

/// One answer and how many files were held when it was asked for.
struct answer
{
    std::size_t held;
    double ms;
    /// What a list named, where the answer is of a list.
    std::size_t listed = 0;
};

/// The app that captures the session's files on a connection of its own, on a thread of its own: it lends the
/// temporary files that it is asked for, acknowledges each file that it is told of, and asks for its list of captured
/// files every `list_every` of them, one at a time.
class capturing_app
{
public:
    capturing_app(middleware& ozu, std::string id)
        : _ozu(ozu), _id(std::move(id)), _socket(static_cast<std::uint16_t>(ozu.manager().get_ozi_port()))
    {}
    ~capturing_app() { stop(); }

    /// Registers and starts the capture of everything below `uri`; the reply of each, in order.
    std::vector<int> begin(std::uint32_t service, const std::string& uri)
    {
        std::vector<int> replies;
        _socket.send(app_client::request(3, _id, object({{"timeToLive", 3600}})));
        replies.push_back(type_of(_socket.receive()));
        _socket.send(
            app_client::request(9, _id, object({{"serviceHandle", service}, {"uri", uri}, {"subscriptionId", 1}})));
        replies.push_back(type_of(_socket.receive()));
        _thread = std::thread([this] { run(); });
        return replies;
    }

    /// Asks for one more list at once, unless one is on its way.
    void ask_for_list() { _list_wanted = true; }

    void stop()
    {
        _stopping = true;
        if (_thread.joinable())
            _thread.join();
    }

    std::size_t received() const { return _received; }
    std::size_t lent() const { return _lent; }

    std::vector<answer> lists() const
    {
        const std::lock_guard lock(_mutex);
        return _lists;
    }
    std::set<std::string> uris() const
    {
        const std::lock_guard lock(_mutex);
        return _uris;
    }
    std::string faults() const
    {
        const std::lock_guard lock(_mutex);
        return _faults;
    }

    /// The handle and URI of the capture, for its stop.
    app_client& socket() { return _socket; }

private:
    static int type_of(const std::optional<Json::Value>& message)
    {
        return message ? (*message)["message"]["header"]["typeId"].asInt() : 0;
    }

    void run()
    {
        while (!_stopping) {
            if (_list_wanted && !_list_asked) {
                _list_wanted = false;
                _list_held = _received;
                _list_asked = clock::now();
                _socket.send(app_client::request(11, _id));
            }
            const auto message = _socket.receive(50ms);
            if (!message)
                continue;
            const Json::Value& body = (*message)["message"]["body"];
            switch (type_of(message)) {
            case 64:
                lend(body["serviceId"].asString(), body["count"].asUInt());
                break;
            case 22:
                take(body);
                break;
            case 29:
                listed(body);
                break;
            case 30:
                break;
            case 49:
            case 54:
            case 55:
                break;
            default: {
                const std::lock_guard lock(_mutex);
                _faults += " told " + std::to_string(type_of(message));
            }
            }
        }
    }

    void lend(const std::string& service, std::uint32_t count)
    {
        Json::Value free_list(Json::arrayValue);
        for (std::uint32_t file = 0; file < count; ++file) {
            const std::string path = _ozu.storage.path(_id + "-lent-" + std::to_string(_lent++));
            free_list.append(object(
                {{"fileUri", path}, {"fileDescriptor", ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)}}));
        }
        _socket.send(app_client::request(
            65, _id,
            object({{"serviceId", service}, {"freeList", free_list}, {"usedList", Json::Value(Json::arrayValue)}})));
    }

    /// The app takes each file over as it is told of it.
    void take(const Json::Value& told)
    {
        const std::string uri = told["uri"].asString();
        {
            const std::lock_guard lock(_mutex);
            if (!_uris.insert(uri).second)
                _faults += " told twice of " + uri;
        }
        _socket.send(app_client::request(75, _id,
                                         object({{"serviceId", told["serviceId"]},
                                                 {"fileUri", uri},
                                                 {"sourceUri", told["sourceUri"]},
                                                 {"result", "SUCCESS"}})));
        if (++_received % list_every == 0)
            _list_wanted = true;
    }

    void listed(const Json::Value& body)
    {
        std::size_t entries = 0;
        for (const Json::Value& service : body["fileInfoMap"])
            entries += service["fileInfoList"].size();
        const std::lock_guard lock(_mutex);
        if (!_list_asked) {
            _faults += " an unasked list";
            return;
        }
        _lists.push_back({_list_held, milliseconds(clock::now() - *_list_asked)});
        _listed = entries;
        _list_asked.reset();
    }

    middleware& _ozu;
    const std::string _id;
    app_client _socket;
    std::thread _thread;
    std::atomic<bool> _stopping = false;
    std::atomic<bool> _list_wanted = false;
    std::optional<clock::time_point> _list_asked;
    std::size_t _list_held = 0;
    std::atomic<std::size_t> _received = 0;
    std::atomic<std::size_t> _lent = 0;

    mutable std::mutex _mutex;
    std::vector<answer> _lists;
    std::set<std::string> _uris;
    std::size_t _listed = 0;
    std::string _faults;

public:
    /// How many entries the latest list held.
    std::size_t listed() const
    {
        const std::lock_guard lock(_mutex);
        return _listed;
    }
};

/// Sends one request on `socket` and returns its reply's body and how long it took, past the notices before it.
/// The notices that came before the reply are kept in `notices`, where given.
std::pair<Json::Value, double> timed_reply(app_client& socket, const std::string& id, int type, const Json::Value& body,
                                           std::vector<Json::Value>* notices = nullptr)
{
    const auto asked = clock::now();
    socket.send(app_client::request(type, id, body));
    for (;;) {
        // Long enough to measure a slow answer, not only to find it slow.
        const auto message = socket.receive(120s);
        if (!message)
            return {Json::Value(), milliseconds(clock::now() - asked)};
        const int told = (*message)["message"]["header"]["typeId"].asInt();
        if (told == 27 || told == 29 || told == 30 || told == 79 || told >= 1000)
            return {(*message)["message"], milliseconds(clock::now() - asked)};
        if (notices)
            notices->push_back((*message)["message"]);
    }
}

/// The app that keeps what it captured: it registers, captures and goes, and its files are stored for it while it is
/// away. Each visit registers again, lists the files stored since the last and deletes one of them.
class keeping_app
{
public:
    keeping_app(middleware& ozu, std::uint32_t service) : _ozu(ozu), _service(service) {}

    std::vector<int> begin(const std::string& uri)
    {
        app_client socket(port());
        std::vector<int> replies;
        for (const auto& [type, body] :
             {std::pair{3, object({{"timeToLive", 3600}})},
              std::pair{9, object({{"serviceHandle", _service}, {"uri", uri}, {"subscriptionId", 1}})}})
            replies.push_back(timed_reply(socket, id, type, body).first["header"]["typeId"].asInt());
        socket.close();
        return replies;
    }

    /// Comes back, lists and deletes one listed file, each answer timed against `held`; returns how many were listed.
    std::size_t visit(std::size_t held)
    {
        app_client socket(port());
        const auto [registered, registration_ms] = timed_reply(socket, id, 3, object({{"timeToLive", 3600}}));
        _registrations.push_back({held, registration_ms});
        if (registered["header"]["typeId"].asInt() != 30)
            _faults += " a refused registration";
        std::vector<Json::Value> notices;
        const auto [list, list_ms] = timed_reply(socket, id, 11, Json::Value(), &notices);
        if (list.isNull())
            _faults += " no list";
        // A file whose download ended once the app was back is told by its notice instead of the list.
        for (const Json::Value& notice : notices)
            if (notice["header"]["typeId"].asInt() == 22) {
                got(notice["body"]["uri"].asString(), "a notice at visit " + std::to_string(_registrations.size()));
                socket.send(app_client::request(75, id,
                                                object({{"serviceId", notice["body"]["serviceId"]},
                                                        {"fileUri", notice["body"]["uri"]},
                                                        {"sourceUri", notice["body"]["sourceUri"]},
                                                        {"result", "SUCCESS"}})));
            }
        std::size_t entries = 0;
        std::string one;
        for (const Json::Value& of_service : list["body"]["fileInfoMap"])
            for (const Json::Value& file : of_service["fileInfoList"]) {
                ++entries;
                one = file["uri"].asString();
                got(one, "the list at visit " + std::to_string(_registrations.size()));
            }
        _lists.push_back({held, list_ms, entries});
        if (!one.empty()) {
            const auto [deleted, delete_ms] =
                timed_reply(socket, id, 12, object({{"serviceHandle", _service}, {"uri", one}}));
            if (deleted["header"]["typeId"].asInt() != 30)
                _faults += " a refused deleteFile of " + one;
            _deletions.push_back({held, delete_ms, entries});
        }
        socket.close();
        return entries;
    }

    const std::vector<answer>& lists() const { return _lists; }
    const std::vector<answer>& deletions() const { return _deletions; }
    const std::vector<answer>& registrations() const { return _registrations; }
    /// Every file that the app was given, by its lists or by a notice.
    std::size_t given() const { return _given.size(); }
    const std::string& faults() const { return _faults; }

    static constexpr char id[] = "keeper";

private:
    std::uint16_t port() const { return static_cast<std::uint16_t>(_ozu.manager().get_ozi_port()); }

    middleware& _ozu;
    const std::uint32_t _service;
    std::vector<answer> _lists;
    std::vector<answer> _deletions;
    std::vector<answer> _registrations;
    /// Every file given, and how it was first given.
    std::map<std::string, std::string> _given;
    std::string _faults;

    void got(const std::string& uri, const std::string& how)
    {
        if (const auto [first, inserted] = _given.emplace(uri, how); !inserted)
            _faults += " given twice " + uri + " (" + first->second + ", then " + how + ")";
    }
};

/// Apps that come, register, capture, list, delete a file and go, one after another on a thread of their own, while
/// the day runs; each answer is timed against the files that `counted` has been told of.
class coming_and_going
{
public:
    coming_and_going(middleware& ozu, std::uint32_t service, std::string uri, std::string file,
                     const capturing_app& counted)
        : _ozu(ozu),
          _service(service),
          _uri(std::move(uri)),
          _file(std::move(file)),
          _counted(counted),
          _thread([this] { run(); })
    {}
    ~coming_and_going()
    {
        _stopping = true;
        _thread.join();
    }

    /// Each kind of answer, by its request's name.
    std::map<std::string, std::vector<answer>> answers() const
    {
        const std::lock_guard lock(_mutex);
        return _answers;
    }
    std::string faults() const
    {
        const std::lock_guard lock(_mutex);
        return _faults;
    }

private:
    void run()
    {
        for (std::size_t visit = 0; !_stopping; ++visit) {
            app_client socket(static_cast<std::uint16_t>(_ozu.manager().get_ozi_port()));
            const std::string id = "visitor-" + std::to_string(visit);
            ask(socket, id, "registration", 3, object({{"timeToLive", 3600}}));
            if (day_churn & 1)
                ask(socket, id, "capture", 9,
                    object({{"serviceHandle", _service}, {"uri", _uri}, {"subscriptionId", 1}}));
            if (day_churn & 2)
                ask(socket, id, "list", 11, Json::Value());
            if (day_churn & 4)
                ask(socket, id, "deleteFile", 12, object({{"serviceHandle", _service}, {"uri", _file}}));
            socket.close();
            std::this_thread::sleep_for(200ms);
        }
    }

    /// Sends one request and times its reply, past the notices that come before it.
    void ask(app_client& socket, const std::string& id, const char* what, int type, const Json::Value& body)
    {
        const std::size_t held = _counted.received();
        const auto asked = clock::now();
        socket.send(app_client::request(type, id, body));
        for (;;) {
            const auto message = socket.receive(5s);
            const std::lock_guard lock(_mutex);
            if (!message) {
                _faults += std::string(" no answer to a ") + what;
                return;
            }
            const int told = (*message)["message"]["header"]["typeId"].asInt();
            if (told == 27 || told == 29 || told == 30 || told == 79 || told >= 1000) {
                _answers[what].push_back({held, milliseconds(clock::now() - asked)});
                return;
            }
        }
    }

    middleware& _ozu;
    const std::uint32_t _service;
    const std::string _uri;
    const std::string _file;
    const capturing_app& _counted;
    mutable std::mutex _mutex;
    std::map<std::string, std::vector<answer>> _answers;
    std::string _faults;
    std::atomic<bool> _stopping = false;
    std::thread _thread; ///< last
};

/// The worst and the median of `answers`, in ms.
std::string worst_and_median(const char* what, std::vector<answer> answers)
{
    if (answers.empty())
        return std::string(what) + ": none";
    std::sort(answers.begin(), answers.end(), [](const answer& a, const answer& b) { return a.ms < b.ms; });
    std::ostringstream text;
    text << what << ": " << answers.size() << " answers, median " << answers[answers.size() / 2].ms << " ms, worst "
         << answers.back().ms << " ms at " << answers.back().held << " files held";
    return text.str();
}

std::uint32_t handle_of(middleware& ozu, const std::string& service)
{
    const auto database = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager())
                              ->getServiceDescriptionDatabase();
    const auto handle = database->getServiceHandle(service);
    if (handle < 0)
        throw std::runtime_error("the database does not know " + service);
    return static_cast<std::uint32_t>(handle);
}

/// The day's files: small text files of four symbols each, under the service's day folder, with RaptorQ and eight
/// repair symbols, which make up for any four of the twelve packets lost.
bc::flute_session day_session(const bc::service& news)
{
    bc::flute_session all;
    all.tsi = news.session.tsi;
    for (std::size_t index = 0; index < day_files; ++index) {
        bc::object file;
        file.toi = index + 1;
        file.uri = news.base_uri + "day/" + std::string(uri_padding, 'u') + std::to_string(index) + ".txt";
        file.content = bc::sample_content(file_size, file.toi);
        file.content_type = "text/plain";
        file.fec.scheme = bc::fec_scheme::raptorq;
        file.fec.symbol_length = symbol_length;
        file.fec.repair_percent = 0;
        file.fec.extra_repair_symbols = 8;
        all.objects.push_back(std::move(file));
    }
    return all;
}

/// Sends the day's files at the documented pace, on a thread of its own: each FDT instance, then its 15 files through
/// the loss. The air pauses at each quarter of the day, past the expiry of the instance before the pause, whose files
/// lack half of their symbols and wait for repair.
class day_sender
{
public:
    day_sender(const bc::service& news, const bc::flute_session& all, std::uint64_t clock_ahead)
        : _flow{address_of(news.session.group), news.session.port},
          _all(all),
          _clock_ahead(clock_ahead),
          _thread([this] { run(); })
    {}
    ~day_sender()
    {
        _stopping = true;
        _thread.join();
    }

    std::size_t sent() const { return _sent; }

private:
    bc::flute_session instance(std::size_t number) const
    {
        bc::flute_session part;
        part.tsi = _all.tsi;
        const std::size_t first = number * files_per_instance;
        part.objects.assign(_all.objects.begin() + static_cast<std::ptrdiff_t>(first),
                            _all.objects.begin() +
                                static_cast<std::ptrdiff_t>(std::min(first + files_per_instance, day_files)));
        part.fdt.instance_id = static_cast<std::uint32_t>(number + 1);
        part.air.loss = 0.1;
        part.air.seed = static_cast<std::uint32_t>(number + first_seed);
        return part;
    }

    void run()
    {
        const std::size_t instances = (day_files + files_per_instance - 1) / files_per_instance;
        auto due = clock::now();
        for (std::size_t number = 0; number < instances && !_stopping; ++number) {
            std::this_thread::sleep_until(due);
            // Late, it goes on at the pace from now: a burst would pass the instances that a session takes a second.
            due = std::max(due, clock::now()) +
                  std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1 / instances_per_second));
            bc::flute_session part = instance(number);
            part.fdt.expires = static_cast<std::uint64_t>(std::time(nullptr)) + _clock_ahead + fdt_life;
            // The last instance before each pause leaves its files for the repair server: at most two of their
            // symbols come, through the same loss, and none of its first file's, which then waits for repair by its
            // FDT entry alone.
            const bool before_pause = (number + 1) % pause_every == 0 || number + 1 == instances;
            if (before_pause) {
                for (bc::object& file : part.objects)
                    file.withheld = [](std::uint32_t, std::uint32_t esi) { return esi >= 2; };
                part.objects.front().withheld = [](std::uint32_t, std::uint32_t) { return true; };
            }
            try {
                send_multicast(_flow, bc::fdt_packets(part));
                send_multicast(_flow, bc::object_packets(part));
            } catch (const std::system_error& failed) {
                std::cout << "the air stops at instance " << number << ": " << failed.what() << std::endl;
                return;
            }
            _sent += part.objects.size();
            if (before_pause)
                due += pause;
        }
    }

    const ipaddressport _flow;
    const bc::flute_session& _all;
    const std::uint64_t _clock_ahead;
    std::atomic<bool> _stopping = false;
    std::atomic<std::size_t> _sent = 0;
    std::thread _thread; ///< last
};

std::string summary(const char* what, const std::vector<answer>& answers)
{
    std::ostringstream text;
    text << what << ":";
    for (const answer& one : answers)
        text << ' ' << one.held << "=" << static_cast<long>(one.ms) << "ms" << (one.listed ? "/" : "")
             << (one.listed ? std::to_string(one.listed) + " listed" : "");
    return text.str();
}

TEST(day, many_files_through_loss_and_repair_while_every_app_and_player_is_answered_within_a_second)
{
    middleware ozu;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    bc::service tv = bc::dash_service("tv", 1);
    bc::service news = bc::file_service("news", 2);
    news.schedule = bc::schedule_description{{{now + 60, now + 86'400}}, {}, {}};
    news.session.fec_encoding_id = static_cast<std::uint32_t>(bc::fec_scheme::raptorq);
    news.procedures = bc::procedure_description{};
    news.procedures->file_repair.servers = {"http://127.0.0.1:" + std::to_string(repair_port) + "/fr"};
    news.procedures->file_repair.offset_time = 1;
    news.procedures->file_repair.random_time_period = 1;
    news.procedures->reception.servers = {report_server};
    news.procedures->reception.offset_time = 1;
    news.procedures->reception.random_time_period = 1;
    write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({tv, news})));
    ozu.configure(element("FileDownload", element("FullFileRepairEnable", "true")));
    if (day_keep)
        ozu.provision(element("FileDownload", element("HTTPFileDelivery", "")));
    if (const char* levels = std::getenv("OZU_DAY_LOGS"))
        ozu.set_debug_params(element("LogLevels", levels)); // such as "fdc_ddf=3;fdc_ff=2"
    const bc::flute_session all = day_session(news);
    const bc::repair_http_server repair(all, repair_port);
    ozu.web.serve_with("http://127.0.0.1", &loopback_exchange);
    ozu.web.serve(report_server, {200});
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    // The player's service, and one segment of it over the air.
    const std::uint32_t tv_handle = handle_of(ozu, tv.id);
    const auto dash = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
    ASSERT_TRUE(dash);
    const auto player = std::make_shared<recording_dash_callback>();
    dash->registerDashService("player", player, "1.9.0");
    dash->startService("player", tv_handle);
    ozu.settle();
    // The app's capture, which opens with the session's window.
    std::vector<std::unique_ptr<capturing_app>> apps;
    for (std::size_t index = 0; index < day_apps; ++index) {
        apps.push_back(std::make_unique<capturing_app>(ozu, index ? "day-" + std::to_string(index) : "day"));
        ASSERT_THAT(apps.back()->begin(handle_of(ozu, news.id), news.base_uri), testing::ElementsAre(30, 30));
    }
    capturing_app& app = *apps.front();
    std::optional<keeping_app> keeper;
    if (day_keep) {
        keeper.emplace(ozu, handle_of(ozu, news.id));
        ASSERT_THAT(keeper->begin(news.base_uri), testing::ElementsAre(30, 30));
    }
    const auto fewest = [&apps] {
        std::size_t least = day_files;
        for (const auto& one : apps)
            least = std::min(least, one->received());
        return least;
    };
    constexpr std::uint64_t clock_ahead = 75;
    ozu.skip_time(std::chrono::seconds(clock_ahead));
    const std::string segment_url =
        "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) + "/service_" +
        std::to_string(tv_handle) + "/example.com/tv/segment-";
    // Segment `number` of the live stream, over the air until the local server has it.
    const ipaddressport tv_flow{address_of(tv.session.group), tv.session.port};
    const auto segment_on_air = [&](std::uint32_t number) {
        bc::flute_session stream;
        stream.tsi = tv.session.tsi;
        stream.fdt.instance_id = number;
        stream.objects.push_back({number,
                                  tv.base_uri + "segment-" + std::to_string(number) + ".m4s",
                                  bc::sample_content(40'000, number),
                                  {bc::fec_scheme::raptorq}});
        stream.objects.back().content_type = "video/mp4";
        const std::string url = segment_url + std::to_string(number) + ".m4s";
        const bool served = wait_until([&] {
            send_multicast(tv_flow, bc::fdt_packets(stream));
            send_multicast(tv_flow, bc::object_packets(stream));
            return loopback_get(url) == stream.objects[0].content;
        });
        return std::pair{served ? url : std::string(), stream.objects[0].content};
    };
    ASSERT_FALSE(segment_on_air(1).first.empty()) << "the player's first segment has not come";

    std::vector<answer> registrations;
    std::vector<answer> segments;
    std::vector<answer> captures;
    const auto began = clock::now();
    {
        const day_sender sender(news, all, clock_ahead);
        std::optional<coming_and_going> visitors;
        if (day_churn)
            visitors.emplace(ozu, handle_of(ozu, news.id), news.base_uri, all.objects.front().uri, app);
        for (const std::size_t mark : {day_files / 4, day_files / 2, day_files}) {
            const bool reached =
                wait_until([&] { return fewest() >= mark; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(day_limit - (clock::now() - began)));
            if (!reached) {
                // The app that holds fewest, whose files the wait counted.
                std::size_t short_one = 0;
                for (std::size_t index = 1; index < apps.size(); ++index)
                    if (apps[index]->received() < apps[short_one]->received())
                        short_one = index;
                std::cout << "app " << short_one << " holds " << apps[short_one]->received() << " files" << std::endl;
                const auto got = apps[short_one]->uris();
                std::ostringstream missing;
                std::size_t shown = 0;
                for (std::size_t index = 0; index < day_files && shown < 400; ++index)
                    if (!got.count(all.objects[index].uri)) {
                        missing << ' ' << index;
                        ++shown;
                    }
                std::cout << "missing:" << missing.str() << std::endl;
            }
            ASSERT_TRUE(reached) << app.received() << " of " << day_files << " files received by "
                                 << static_cast<long>(milliseconds(clock::now() - began) / 1000) << " s ("
                                 << sender.sent() << " sent, " << ozu.web.requests(repair.origin()).size()
                                 << " repair requests)";
            const std::size_t held = app.received();
            auto asked = clock::now();
            socket_app newcomer(ozu, "newcomer-" + std::to_string(mark));
            EXPECT_THAT(newcomer.ask(3), testing::StartsWith("success"));
            registrations.push_back({held, milliseconds(clock::now() - asked)});
            if (day_keep) {
                keeper->visit(held);
                const Json::Value capture =
                    object({{"serviceHandle", handle_of(ozu, news.id)}, {"uri", news.base_uri}});
                asked = clock::now();
                EXPECT_THAT(newcomer.ask(9, capture), testing::StartsWith("success"));
                captures.push_back({held, milliseconds(clock::now() - asked)});
                EXPECT_EQ(newcomer.ask(10, capture, object({{"type", "stopCapture"}})), "type 79");
            }
            // The player's latest segment, once it has come over the air.
            const auto [url, content] = segment_on_air(static_cast<std::uint32_t>(segments.size() + 2));
            EXPECT_FALSE(url.empty()) << "the segment at " << held << " files held has not come";
            asked = clock::now();
            EXPECT_TRUE(url.empty() || loopback_get(url) == content) << "the segment at " << held << " files held";
            segments.push_back({held, milliseconds(clock::now() - asked)});
            std::cout << "at " << held << " files held, "
                      << static_cast<long>(milliseconds(clock::now() - began) / 1000) << " s: registration "
                      << registrations.back().ms << " ms, segment " << segments.back().ms << " ms; "
                      << summary("lists", app.lists()) << "; " << open_descriptor_count() << " descriptors, "
                      << peak_resident_bytes() / 1'000'000 << " MB at most resident" << std::endl;
            if (keeper)
                std::cout << summary("the keeper's lists", keeper->lists()) << "; "
                          << summary("deleteFile", keeper->deletions()) << "; " << summary("captures", captures)
                          << std::endl;
            for (const auto& one : apps)
                one->ask_for_list();
        }
        if (visitors) {
            for (const auto& [what, answers] : visitors->answers()) {
                std::cout << worst_and_median(what.c_str(), answers) << '\n';
                for (const answer& one : answers)
                    EXPECT_LT(one.ms, milliseconds(answer_limit)) << "a visitor's " << what << " at " << one.held;
            }
            EXPECT_EQ(visitors->faults(), "");
        }
    }
    const double day_seconds = milliseconds(clock::now() - began) / 1000;
    // The last list, of every file held.
    for (const auto& one : apps) {
        const std::size_t lists_before = one->lists().size();
        one->ask_for_list();
        EXPECT_TRUE(wait_until([&] { return one->lists().size() > lists_before; })) << "the last list has not come";
    }
    const std::size_t repairs = ozu.web.requests(repair.origin()).size();

    // The capture stops, and the session's reports go to the server that asked for them.
    for (std::size_t index = 0; index < apps.size(); ++index) {
        apps[index]->stop();
        apps[index]->socket().send(
            app_client::request(10, index ? "day-" + std::to_string(index) : "day",
                                object({{"serviceHandle", handle_of(ozu, news.id)}, {"uri", news.base_uri}}),
                                object({{"type", "stopCapture"}})));
        EXPECT_TRUE(apps[index]->socket().receive_type(79));
    }
    for (int step = 0; step < 12 && ozu.web.requests(report_server).empty(); ++step)
        ozu.skip_time(5s);
    const auto reports = ozu.web.requests(report_server);

    std::cout << "the day: " << app.received() << " of " << day_files << " files in " << day_seconds << " s, "
              << repairs << " repair requests, " << reports.size() << " reception reports, " << app.lent()
              << " temporary files lent, " << app.listed() << " files in the last list\n"
              << summary("registrations", registrations) << '\n'
              << summary("segments", segments) << '\n'
              << summary("lists", app.lists()) << '\n';

    std::vector<answer> every_list;
    for (const auto& one : apps) {
        EXPECT_EQ(one->uris().size(), day_files);
        EXPECT_EQ(one->faults(), "");
        const auto lists = one->lists();
        every_list.insert(every_list.end(), lists.begin(), lists.end());
    }
    if (keeper) {
        // The last visit lists what came after the last quarter: every file stored for the app has then been given
        // to it once, by a list or by a notice.
        keeper->visit(app.received());
        std::cout << summary("the keeper's lists", keeper->lists()) << '\n'
                  << worst_and_median("the keeper's lists", keeper->lists()) << '\n'
                  << worst_and_median("deleteFile", keeper->deletions()) << '\n'
                  << worst_and_median("the keeper's registrations", keeper->registrations()) << '\n'
                  << worst_and_median("captures", captures) << '\n';
        EXPECT_EQ(keeper->given(), day_files) << "files given to the app that kept them";
        EXPECT_EQ(keeper->faults(), "");
        for (const auto& [what, answers] :
             {std::pair{"the keeper's list", keeper->lists()}, std::pair{"deleteFile", keeper->deletions()},
              std::pair{"the keeper's registration", keeper->registrations()}, std::pair{"capture", captures}})
            for (const answer& one : answers)
                EXPECT_LT(one.ms, milliseconds(answer_limit)) << what << " at " << one.held << " files held";
    }
    std::cout << worst_and_median("every app's lists", every_list) << '\n'
              << worst_and_median("registrations", registrations) << '\n'
              << worst_and_median("segments", segments) << '\n';
    EXPECT_GT(repairs, 0U) << "no file waited for repair";
    EXPECT_FALSE(reports.empty()) << "no reception report";
    for (const auto& [what, answers] :
         {std::pair{"registration", registrations}, std::pair{"segment", segments}, std::pair{"list", every_list}})
        for (const answer& one : answers)
            EXPECT_LT(one.ms, milliseconds(answer_limit)) << "the " << what << " at " << one.held << " files held";

    dash->stopService("player", tv_handle, true);
    dash->deregisterDashService("player");
    ozu.stop();
}

} // namespace
} // namespace ozu::test
