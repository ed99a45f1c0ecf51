// The whole middleware, through announcements, downloads and reports, over storage that fails: a full disk, failing
// writes, a mount that vanishes, and stored files that are cut short or have a flipped bit. Each fault must cost a
// clear log line, keep what was stored before it, and leave the middleware working once it is gone. A change of
// carrier, which empties the stores, is no fault: no line names a store as damaged then.
//
// The disk is a small tmpfs in a mount namespace of the test's own, which the user namespace of the tests' private
// network lets it make. Where its mounts cannot be kept from the machine outside, as in a chroot, the tests that
// mount are skipped. Set OZU_STORAGE_FAULT_ROUNDS to repeat each fault more often, and OZU_STORAGE_FAULT_SEED to draw
// the later rounds' cuts and flips otherwise.

#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/folder_lock.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/error.h"
#include "manager/features/ozu_feature_factory.h"
#include "over_the_air.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>

namespace ozu::test {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr std::uint32_t news_handle = 1;
constexpr char database[] = "reliable_data_storage/service_discovery_persist.xml";

/// How often each fault comes; more for the long run.
int rounds()
{
    const char* asked = std::getenv("OZU_STORAGE_FAULT_ROUNDS");
    return asked ? std::max(1, std::atoi(asked)) : 1;
}

/// The seed of the faults drawn after the first round, told in the log so that a failure can be had again.
std::uint32_t fault_seed()
{
    const char* asked = std::getenv("OZU_STORAGE_FAULT_SEED");
    const std::uint32_t seed = asked ? static_cast<std::uint32_t>(std::strtoul(asked, nullptr, 10)) : 24;
    std::printf("storage faults drawn from seed %u\n", static_cast<unsigned>(seed));
    return seed;
}

/// Why this process may not mount, or empty where it may: in a mount namespace of its own, once every mount in it is
/// private, so that none that it makes reaches the machine outside. A chroot's root is no mount point, and cannot be
/// made private. Made before any thread starts, since a thread keeps the mount points that it started with.
const std::string mount_refusal = [] {
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace can be made here: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        const int error = errno;
        return std::string("the mounts here cannot be made private, so that a mount of the test could reach the "
                           "machine outside: ") +
               std::strerror(error) + (error == EINVAL ? " (the root is no mount point, as in a chroot)" : "");
    }
    return std::string();
}();

/// Whether the test may mount here. Where it may not, it is skipped with `mount_refusal`; but where every test must
/// run (OZU_RUN_EVERY_TEST, set in CI), this fails it too.
bool may_mount()
{
    if (mount_refusal.empty())
        return true;
    if (std::getenv("OZU_RUN_EVERY_TEST"))
        ADD_FAILURE() << "every test must run, and " << mount_refusal;
    return false;
}

/// A small tmpfs, kept at a hidden place and bound onto the storage's internal root, so that the mount can vanish
/// and come back with what it held. Below it lies an empty read-only one, which shows while it is gone, as an empty
/// mount point of a device would.
class small_disk
{
public:
    small_disk(const temp_storage& storage, std::uint64_t bytes)
        : _hidden(storage.path("disk")), _mount_point(storage.internal_root()), _bytes(bytes)
    {
        fs::create_directories(_hidden);
        const std::string options = "size=" + std::to_string(bytes);
        _mounted = mount("tmpfs", _hidden.c_str(), "tmpfs", 0, options.c_str()) == 0 &&
                   mount("tmpfs", _mount_point.c_str(), "tmpfs", MS_RDONLY, "size=4k") == 0 && bind();
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    ~small_disk()
    {
        while (umount2(_mount_point.c_str(), MNT_DETACH) == 0)
            ;
        umount2(_hidden.c_str(), MNT_DETACH);
    }

    bool mounted() const { return _mounted; }

    /// As if the card were pulled: what is open stays open, and the path shows the empty folder below.
    void vanish() { ASSERT_EQ(umount2(_mount_point.c_str(), MNT_DETACH), 0) << std::strerror(errno); }
    void come_back() { ASSERT_TRUE(bind()) << std::strerror(errno); }

    /// Fills what is left of the disk with a file of its own.
    void fill()
    {
        std::ofstream filler(_hidden + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (std::uint64_t written = 0; written < _bytes && filler.write(block.data(), block.size());)
            written += block.size();
    }
    void empty() { fs::remove(_hidden + "/filler"); }

private:
    bool bind() { return mount(_hidden.c_str(), _mount_point.c_str(), nullptr, MS_BIND, nullptr) == 0; }

    std::string _hidden;
    std::string _mount_point;
    std::uint64_t _bytes;
    bool _mounted = false;
};

/// Service 1, "news", carrying "a.txt" for a day from a minute on.
broadcaster::service lasting_news()
{
    vkosal_timespec now;
    vkosal_clock_get_system_time(&now);
    const auto from = static_cast<std::uint64_t>(now.seconds);
    broadcaster::service news = broadcaster::file_service("news", 1);
    news.schedule = broadcaster::schedule_description{
        {{from + 60, from + 86400}}, {}, {{news.base_uri + "a.txt", {{from + 70, from + 86000}}}}};
    return news;
}

class storage_faults : public testing::Test
{
protected:
    /// Errors are logged, as a deployment would have them.
    storage_faults()
    {
        std::string levels;
        for (const char* tag : {log_tag::ozu_mgr, log_tag::ozu_sd, log_tag::ozu_fdm, log_tag::ozu_fss, log_tag::ozu_fr,
                                log_tag::ozu_rr, log_tag::ozu_bcdgw, log_tag::ozu_fdpm, log_tag::fdc_ff,
                                log_tag::fdc_fec, log_tag::fdc_se, log_tag::fdc_ddf, log_tag::ozu_vkosal})
            levels += std::string(tag) + '=' + std::to_string(csw::logging::level::error) + ';';
        ozu.set_debug_params(element("LogLevels", levels));
    }
    ~storage_faults() override
    {
        csw::base::file::set_write_fault(0);
        csw::base::file::set_read_fault(0);
    }

    /// Starts on an announcement side-loaded into whatever the internal root is now.
    void start()
    {
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
        start_on_what_is_stored();
    }

    void start_on_what_is_stored()
    {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.manager().getFDAPI()->fd_register("com.example.news", {}, app, 10, csw::base::file::MOUNT_INTERNAL, true,
                                              true, {});
        ozu.settle();
    }

    /// Ends the process and starts again on what is stored.
    void restart()
    {
        ozu.end_process();
        fs::remove(ozu.internal("sa_ota.txt"));
        start_on_what_is_stored();
    }

    /// Announces `services` as the announcement's capture would. False when the announcement is refused.
    bool announce(const std::vector<broadcaster::service>& services)
    {
        const auto discovery =
            std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
        const std::string path = ozu.storage.path("captured.txt");
        write_file(path, multipart(broadcaster::fragments_of(services)));
        const bool taken = discovery && discovery->processMultipartMimeUpdate(path);
        ozu.settle();
        return taken;
    }

    std::set<std::string> known_services()
    {
        std::set<std::string> ids;
        const auto list = ozu.manager().getServiceManagerInterface()->fetchFdServiceListInfo();
        for (const auto& [handle, service] : list->services)
            ids.insert(service.description._serviceId);
        return ids;
    }

    /// Captures the service's files and sends one over the air until it is stored or the application is told that it
    /// failed. True once it is stored whole.
    bool download(const std::string& content)
    {
        service_capture capture;
        told.clear();
        const auto ended = [&] {
            for (const std::string& line : capture.owner->take())
                told.push_back(line);
            return std::any_of(told.begin(), told.end(), [](const std::string& line) {
                return line.rfind("capture_complete", 0) == 0 || line.rfind("file_download_error", 0) == 0;
            });
        };
        const bool begun = capture.begin(ozu, news, news_handle);
        const bool received = begun && broadcast_until(news, text_file_session(news, file, content), ended) &&
                              std::any_of(told.begin(), told.end(), [](const std::string& line) {
                                  return line.rfind("capture_complete", 0) == 0;
                              });
        if (capture.fdm) {
            capture.fdm->cancel_capture(capture.handle, true);
            capture.fdm->shutdown();
        }
        return received && read_file(stored()) == content;
    }

    /// A small disk on the internal root, before the start, where `may_mount()`.
    small_disk& mount_small_disk()
    {
        disk.emplace(ozu.storage, 4 << 20);
        if (!disk->mounted())
            throw std::runtime_error("the small disk cannot be mounted");
        return *disk;
    }

    /// Starts and downloads a file; then, in each round, `fault` fails a download, checking what is logged, and ends
    /// the fault. The file from before stays, the services are still known and the next download completes; at last the
    /// services outlast a restart.
    void outlast(const std::function<void()>& fault)
    {
        start();
        ASSERT_TRUE(download("first content"));
        std::string last = "first content";
        for (int round = 0; round < rounds(); ++round) {
            fault();
            EXPECT_EQ(read_file(stored()), last);
            EXPECT_THAT(known_services(), Contains(news.id));
            last = "content " + std::to_string(round);
            EXPECT_TRUE(download(last));
        }
        restart();
        EXPECT_THAT(known_services(), Contains(news.id));
        EXPECT_TRUE(download("after a restart"));
    }

    /// Has the service's files acknowledged to `report_url`, which answers `answer`, 10 s after each capture's end and
    /// a back-off of up to 5 s.
    void report_to(const fake_web::reply& answer)
    {
        ozu.web.serve(report_url, answer);
        broadcaster::procedure_description procedures;
        procedures.reception.servers = {report_url};
        procedures.reception.offset_time = 10;
        procedures.reception.random_time_period = 5;
        news.procedures = procedures;
    }

    std::string stored() const
    {
        return csw::base::file::map_path("FDRoot/service_1/example_com/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    }

    middleware ozu;
    broadcaster::service news = lasting_news();
    broadcaster::service tv = broadcaster::dash_service("tv", 2);
    const std::string file = news.base_uri + "a.txt";
    const std::string report_url = "http://reports.example.com/report";
    const std::shared_ptr<recording_fd_app> app = std::make_shared<recording_fd_app>();
    std::vector<std::string> told;
    std::optional<small_disk> disk;
};

/// Whether one line holds all the texts.
bool logged(const capturing_log& log, std::initializer_list<std::string> texts)
{
    const std::vector<std::string> lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return line.find(text) != std::string::npos; });
    });
}

TEST_F(storage_faults, each_damaged_stored_file_is_named_passed_over_and_rebuilt)
{
    start();
    ASSERT_TRUE(download("first content"));
    ozu.end_process();
    fs::remove(ozu.internal("sa_ota.txt"));

    const std::string items = ozu.internal("reliable_data_storage");
    const std::string sound = ozu.storage.path("sound");
    fs::copy(ozu.storage.internal_root(), sound, fs::copy_options::recursive);
    const std::vector<std::string> names = files_below(items);
    ASSERT_FALSE(names.empty());

    // The first round cuts each file in half and flips a bit two thirds in; later ones choose at random.
    std::mt19937 random(fault_seed());
    for (int round = 0; round < rounds(); ++round) {
        for (const std::string& name : names) {
            for (const bool cut : {true, false}) {
                SCOPED_TRACE((cut ? "cut short: " : "a bit flipped: ") + name + " in round " + std::to_string(round));
                fs::remove_all(ozu.storage.internal_root());
                fs::copy(sound, ozu.storage.internal_root(), fs::copy_options::recursive);
                const std::string path = items + '/' + name;
                std::string bytes = read_file(path);
                const auto anywhere = [&](std::size_t end) {
                    return std::uniform_int_distribution<std::size_t>(1, end - 1)(random);
                };
                if (cut)
                    bytes.resize(round == 0 ? bytes.size() / 2 : anywhere(bytes.size()));
                else
                    bytes[round == 0 ? bytes.size() * 2 / 3 : anywhere(bytes.size())] ^=
                        round == 0 ? 0x10 : 1 << random() % 8;
                fs::remove(path);
                write_file(path, bytes);

                capturing_log log;
                start_on_what_is_stored();
                EXPECT_TRUE(logged(log, {"MD5 doesn't match", path})) << "no line names the damaged file";
                if (name != "service_discovery_persist.xml") {
                    EXPECT_THAT(known_services(), Contains(news.id)) << "the other stored files are kept";
                }
                EXPECT_TRUE(announce({news}));
                EXPECT_THAT(known_services(), Contains(news.id));
                EXPECT_TRUE(download("next content"));
                ozu.end_process();
            }
        }
    }
}

/// The lines of the log that name a stored file under the internal root as damaged, missing or unreadable.
std::vector<std::string> damage_lines(const capturing_log& log, const std::string& root)
{
    static const std::regex damage(
        "damaged|corrupt|missing|does ?n.t match|does not exist|cannot be read|couldn.t read|"
        "aside|dropped|is gone",
        std::regex::icase);
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        if (line.find(root) != std::string::npos && std::regex_search(line, damage))
            found.push_back(line);
    return found;
}

TEST_F(storage_faults, a_change_of_carrier_empties_the_stores_without_naming_any_damaged_and_serves_apps)
{
    start();
    ASSERT_TRUE(download("first content"));
    ozu.end_process();
    ASSERT_FALSE(files_below(ozu.internal("reliable_data_storage.changes")).empty()) << "no table keeps a log";
    auto& storage = csw::base::reliable_data_storage::get_instance();
    ASSERT_TRUE(storage.store("earlier/carrier", "kept by the former carrier"));

    // The device starts with another carrier's SIM, in a cell of its network: a cold swap, which clears the stores
    // and their logs. Every module's warnings are logged, so that a line on a store shows.
    ozu.params.simPLMN = ozu.params.cellPLMN = "26201";
    std::string levels;
    for (const char* tag : {log_tag::ozu_mgr, log_tag::ozu_sd, log_tag::ozu_fdm, log_tag::ozu_fss, log_tag::ozu_fr,
                            log_tag::ozu_rr, log_tag::ozu_cr, log_tag::ozu_bcdgw, log_tag::ozu_ddf, log_tag::ozu_fdpm,
                            log_tag::ozu_service_mgr, log_tag::ozu_time, log_tag::fdc_ff, log_tag::fdc_fec,
                            log_tag::fdc_se, log_tag::fdc_sm, log_tag::fdc_ddf, log_tag::ozu_vkosal})
        levels += std::string(tag) + '=' + std::to_string(csw::logging::level::warn) + ';';
    ozu.set_debug_params(element("LogLevels", levels));
    const std::string root = ozu.storage.internal_root();
    {
        capturing_log log;
        start();
        EXPECT_FALSE(storage.exists("earlier/carrier")) << "the stores were not cleared";
        EXPECT_THAT(damage_lines(log, root), IsEmpty()) << "the start after the swap names a store as damaged";
        EXPECT_TRUE(download("the new carrier's content"));
    }
    // The start after it finds what the swap's start stored, whole.
    capturing_log log;
    restart();
    EXPECT_THAT(damage_lines(log, root), IsEmpty()) << "the start after the swap's names a store as damaged";
    EXPECT_THAT(known_services(), Contains(news.id));
    EXPECT_TRUE(download("after another start"));
}

/// Each stored file below the reliable storage and its log of changes, by its path below the internal root.
std::map<std::string, std::string> stored_items(const middleware& ozu)
{
    std::map<std::string, std::string> items;
    for (const char* folder : {"reliable_data_storage", "reliable_data_storage.changes"})
        for (const std::string& name : files_below(ozu.internal(folder)))
            items[std::string(folder) + '/' + name] = read_file(ozu.internal(folder) + '/' + name);
    return items;
}

/// An app that lends the temporary files that the middleware asks for: files of the test's own, outside the data
/// folder. After a restart it lends again those of an earlier life that the middleware still uses.
class lending_app : public recording_fd_app
{
public:
    lending_app(middleware& ozu, std::string id) : _ozu(ozu), _id(std::move(id)) {}

    void handleMbmsTempFileRequest(const std::string&, std::uint32_t, const TempFileRequestParams& request) override
    {
        const std::lock_guard lock(_mutex);
        _asked.push_back(request);
    }

    /// Lends what has been asked for since the last call.
    void lend()
    {
        std::vector<TempFileRequestParams> asked;
        {
            const std::lock_guard lock(_mutex);
            asked.swap(_asked);
        }
        static int lent = 0;
        for (const TempFileRequestParams& request : asked) {
            TempFilesResponse response;
            response.serviceId = request.serviceId;
            for (std::uint32_t file = 0; file < request.count; ++file) {
                const std::string path = _ozu.storage.path("lent_" + std::to_string(lent++));
                response.freeList.push_back({path, ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)});
            }
            for (const std::string& used : request.usedTempFileUriList)
                response.usedList.push_back({used, ::open(used.c_str(), O_RDWR | O_CLOEXEC)});
            _ozu.manager().getFDAPI()->temp_file_response(_id, response);
        }
    }

private:
    middleware& _ozu;
    const std::string _id;
    std::mutex _mutex;
    std::vector<TempFileRequestParams> _asked;
};

TEST_F(storage_faults, a_start_that_cannot_read_its_stores_keeps_each_and_the_next_start_restores_them)
{
    using namespace std::chrono_literals;
    // The report server is down through the first two lives, so that the report of the first waits.
    report_to({503, ""});
    // The bootstrap that an active middleware fetches announces the same.
    ozu.web.serve("http://mbmsbs.mnc001.mcc001.pub.3gppnetwork.org/bootstrap.multipart",
                  {200, multipart(broadcaster::fragments_of({news}))});

    const std::string keeper = "com.example.keeper";
    const std::string newcomer = "com.example.newcomer";
    // Registers the app, retained for a day once it leaves.
    const auto registered = [&](const std::string& id, const std::shared_ptr<lending_app>& callback) {
        return ozu.manager().getFDAPI()->fd_register(id, {}, callback, 86400, csw::base::file::MOUNT_INTERNAL, true,
                                                     true, {});
    };
    const auto captures = [&](const std::string& id, const std::string& path) {
        std::vector<fd_running_service> running;
        ozu.manager().getFDAPI()->get_running_service_list(id, running);
        return std::any_of(running.begin(), running.end(), [&](const fd_running_service& capture) {
            return capture.service_id == static_cast<std::int32_t>(news_handle) && capture.path == path;
        });
    };
    // Sends the file over the air until the app has it, lending what it is asked for on the way.
    const auto delivered = [&](lending_app& to, const std::string& content) {
        std::vector<fd_params> files;
        return broadcast_until(news, text_file_session(news, file, content), [&] {
            to.lend();
            for (auto& told : to.taken_files())
                files.push_back(std::move(told));
            return std::any_of(files.begin(), files.end(), [&](const fd_params& told) {
                return told.uri == file && fs::exists(told.download_location) &&
                       read_file(told.download_location) == content;
            });
        });
    };
    // The first life fills the stores: the services, an app retained for a day with its capture and its lent files,
    // a file delivered to it, and a report that waits.
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const auto first = std::make_shared<lending_app>(ozu, keeper);
    ASSERT_TRUE(registered(keeper, first));
    ozu.manager().getFDAPI()->start_fd_service(keeper, news_handle, news.base_uri, 1, false, 1, "kept");
    ozu.skip_time(75s); // into the file's window
    ASSERT_TRUE(delivered(*first, "first content"));
    ozu.skip_time(16s);
    ASSERT_TRUE(wait_until([&] { return ozu.web.requests(report_url).size() == 1; }));
    ozu.settle();
    ozu.end_process();
    fs::remove(ozu.internal("sa_ota.txt"));
    const std::map<std::string, std::string> before = stored_items(ozu);
    ASSERT_FALSE(before.empty());

    {
        // A start whose reads of the stored files all fail for a cause that passes keeps each of them as it is, and
        // says so once for each. The fault begins once the parameter files are read, as the first component is made,
        // and ends once the start has settled. The stored service ids, with their log of changes, and the captured
        // announcements still read.
        capturing_log log;
        ozu.substitute(APP_AUTHENTICATION_COMPONENT, [&](const component_context& context) {
            csw::base::file::set_read_fault(VKOSAL_EIO,
                                            {"FDRoot/app_data/service_ids.dat", "FDRoot/app_data/service_ids.dat.log",
                                             ozu.storage.path("captured.txt")});
            return ozu_feature_factory::create_app_authentication(context.manager, context.loop, context.reports);
        });
        const OzuStateEnum state = ozu.start();
        ozu.settle();
        const std::map<std::string, std::string> during = stored_items(ozu);
        const std::vector<std::string> at_start = log.lines();
        // A service new to this life, found first, takes no handle that the stored service ids keep for another.
        EXPECT_TRUE(announce({tv}));
        EXPECT_TRUE(announce({tv, news}));
        csw::base::file::set_read_fault(0);
        ozu.use_real(APP_AUTHENTICATION_COMPONENT);
        ASSERT_EQ(state, OzuStateEnum::STARTED);
        const auto services = ozu.manager().getServiceManagerInterface()->fetchFdServiceListInfo();
        const auto numbered = services->services.find(news_handle);
        EXPECT_TRUE(numbered != services->services.end() && numbered->second.description._serviceId == news.id)
            << "the service does not keep its stored handle";
        for (const auto& [name, bytes] : before) {
            const auto found = during.find(name);
            EXPECT_TRUE(found != during.end() && found->second == bytes) << name << " was not kept as it was";
        }
        // Once the fault has passed, a new app's registration and capture read the stores again, and keep what they
        // held beside the change.
        ASSERT_TRUE(registered(newcomer, std::make_shared<lending_app>(ozu, newcomer)));
        ozu.manager().getFDAPI()->start_fd_service(newcomer, news_handle, news.base_uri + "other/", 1, false, 1, "new");
        ozu.settle();
        ozu.end_process();
        // Each store that the start reads is named once, or once for each of its files, as kept; no line names a
        // stored file as dropped. The stored reports are read only once their service is described, which this start
        // learns from the announcements: their report going out at the next start shows them kept.
        static const std::regex dropped("damaged|does ?n.t match|deleted|dropped|moved aside|cleared",
                                        std::regex::icase);
        const std::vector<std::string> lines = log.lines();
        for (const std::string& line : lines) {
            for (const auto& [name, bytes] : before) {
                if (line.find(fs::path(name).filename().string()) != std::string::npos) {
                    EXPECT_FALSE(std::regex_search(line, dropped)) << line;
                }
            }
        }
        for (const char* store : {"service_discovery_persist.xml", "fdt_table.dat", "FDRoot/app_data/app_table.dat",
                                  "FDRoot/ovhd/met.dat", "FDRoot/URILocationMap_persist.dat", "UsedFdPersistDir/",
                                  "UnicastResponse_persist.xml", "file_repair_persistence/file_repair.dat"}) {
            const auto files = std::count_if(before.begin(), before.end(), [&](const auto& item) {
                return item.first.rfind(std::string("reliable_data_storage/") + store, 0) == 0;
            });
            if (files == 0)
                continue;
            const auto kept = std::count_if(at_start.begin(), at_start.end(), [&](const std::string& line) {
                return line.find(store) != std::string::npos && line.find("error 5") != std::string::npos &&
                       line.find("kept") != std::string::npos;
            });
            EXPECT_TRUE(kept >= 1 && kept <= files) << kept << " lines name the store " << store << " as kept";
        }
    }

    // The next start restores what the first life stored: the service under its handle, the report, which goes out
    // once the server answers, and the retained app's capture, beside the newcomer's.
    ozu.web.serve(report_url, {200, ""});
    const std::size_t asked = ozu.web.requests(report_url).size();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    // The application tells its mount points once the middleware has started; the stored apps are restored then.
    ozu.manager().updateMountPoints({}, {});
    ozu.settle();
    const auto list = ozu.manager().getServiceManagerInterface()->fetchFdServiceListInfo();
    const auto listed = list->services.find(news_handle);
    EXPECT_TRUE(listed != list->services.end() && listed->second.description._serviceId == news.id)
        << "the service is not listed under its handle";
    const auto second = std::make_shared<lending_app>(ozu, keeper);
    ASSERT_TRUE(registered(keeper, second));
    // The stored apps come back once the app has lent again the files of the last life. The app that is back lists
    // its stored capture before that too; the one that came in the unreadable life, which is not back, only then.
    EXPECT_TRUE(wait_until([&] {
        second->lend();
        return captures(newcomer, news.base_uri + "other/");
    })) << "the capture of the app that came in the unreadable life is not restored";
    EXPECT_TRUE(captures(keeper, news.base_uri)) << "the retained app's capture is not restored";
    // The file that the first life delivered is told again, under its service's handle.
    std::vector<captured_file_entry> captured;
    ozu.manager().getFDAPI()->get_captured_file_list(keeper, captured);
    std::vector<fd_params> notices;
    EXPECT_TRUE(wait_until([&] {
        for (auto& notice : second->taken_files())
            notices.push_back(std::move(notice));
        return std::any_of(notices.begin(), notices.end(), [&](const fd_params& notice) {
            return notice.uri == file && notice.service_id == static_cast<std::int32_t>(news_handle) &&
                   read_file(notice.download_location) == "first content";
        });
    })) << "the delivered file is not kept under its service";
    ozu.skip_time(16s);
    EXPECT_TRUE(wait_until([&] {
        const auto sent = ozu.web.requests(report_url);
        return std::any_of(sent.begin() + static_cast<std::ptrdiff_t>(std::min(asked, sent.size())), sent.end(),
                           [](const fake_web::request& request) {
                               return request.content.find("Content-MD5=\"EpqMMOHDrYnSY1+Kvf21Cw==\"") !=
                                      std::string::npos;
                           });
    })) << "the waiting report does not go out";
}

// The external storage folder's lock is taken wherever the folder can be made; on a read-only one it cannot, which
// costs one line and no start.
TEST_F(storage_faults, an_external_storage_folder_not_there_yet_or_read_only_holds_no_start_back)
{
    if (!may_mount())
        GTEST_SKIP() << mount_refusal;
    const std::string later = ozu.storage.path("later/external");
    ozu.params.externalStoragePath = later;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_TRUE(fs::exists(csw::base::folder_lock::path_in(later)));
    ozu.stop();

    const std::string read_only = ozu.storage.path("read_only");
    fs::create_directories(read_only);
    ASSERT_EQ(mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=4k"), 0) << std::strerror(errno);
    ozu.params.externalStoragePath = read_only;
    {
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
        EXPECT_EQ(log.count("The lock file " + csw::base::folder_lock::path_in(read_only) +
                            " cannot be made (Read-only file system): the external storage folder is not kept from a "
                            "second middleware"),
                  1U);
        ozu.stop();
    }
    umount2(read_only.c_str(), MNT_DETACH);
}

TEST_F(storage_faults, a_full_disk_fails_a_download_and_an_update_clearly_and_keeps_what_was_stored)
{
    if (!may_mount())
        GTEST_SKIP() << mount_refusal;
    small_disk& disk = mount_small_disk();
    // Each update renames the service, so that it has a change to store.
    broadcaster::service renamed = news;
    outlast([&] {
        disk.fill();
        capturing_log log;
        renamed.name += "+";
        ++renamed.version;
        announce({renamed, tv});
        EXPECT_TRUE(logged(log, {"RFS: the draft of " + ozu.internal(database), " : 28 : the earlier item stays"}));
        EXPECT_FALSE(download("content that finds no room"));
        EXPECT_THAT(told, Contains(StartsWith("insufficient_storage 1 " + file)));
        EXPECT_TRUE(logged(log, {"available free space 0 path : " + ozu.storage.internal_root()}));
        disk.empty();
    });
}

TEST_F(storage_faults, failing_writes_fail_a_download_and_an_update_clearly_and_keep_what_was_stored)
{
    broadcaster::service renamed = news;
    outlast([&] {
        capturing_log log;
        csw::base::file::set_write_fault(VKOSAL_EIO);
        renamed.name += "+";
        ++renamed.version;
        announce({renamed, tv});
        EXPECT_TRUE(logged(log, {"RFS: the draft of " + ozu.internal(database) +
                                 " could not be written whole : 5 : the earlier item stays"}));
        EXPECT_FALSE(download("content that is never written"));
        csw::base::file::set_write_fault(0);
        EXPECT_TRUE(logged(log, {"file write failed with error code: 5 in " + ozu.internal("sd/scratch1/")}));
    });
}

TEST_F(storage_faults, a_vanished_mount_fails_a_download_clearly_and_all_works_again_once_it_is_back)
{
    if (!may_mount())
        GTEST_SKIP() << mount_refusal;
    small_disk& disk = mount_small_disk();
    outlast([&] {
        disk.vanish();
        capturing_log log;
        EXPECT_FALSE(download("content with nowhere to go"));
        EXPECT_TRUE(logged(log, {"Directory " + ozu.storage.internal_root() + "/drv could not be created, error 30"}));
        disk.come_back();
    });
}

TEST_F(storage_faults, a_report_that_finds_the_disk_full_is_logged_and_the_next_goes_out)
{
    using namespace std::chrono_literals;
    report_to({200, ""});
    if (!may_mount())
        GTEST_SKIP() << mount_refusal;
    small_disk& disk = mount_small_disk();
    start();

    ASSERT_TRUE(download("first content"));
    disk.fill();
    {
        // The capture's end queues its report, which waits for the offset and a back-off of up to 5 s. What the
        // stored reports take of that is a record of a few bytes in their log of changes, which the full disk's last
        // page may still hold; where it cannot, the whole write that follows fails with its line. Either way the
        // report is kept, and goes out with the next one below.
        capturing_log log;
        ozu.skip_time(16s);
        ozu.settle();
        const bool appended = !logged(log, {"The log of changes", "reception_report_persistence"});
        EXPECT_TRUE(appended || logged(log, {"RFS: the draft of " +
                                                 ozu.internal("reliable_data_storage/reception_report_persistence/"),
                                             " : 28 : the earlier item stays"}));
    }
    EXPECT_TRUE(ozu.web.requests(report_url).empty());
    disk.empty();
    ASSERT_TRUE(download("second content"));
    ozu.skip_time(16s);
    ASSERT_TRUE(wait_until([&] { return ozu.web.requests(report_url).size() == 1; }));
    const std::string body = ozu.web.requests(report_url).at(0).content;
    // The MD5s, in base64, of "first content" and "second content".
    EXPECT_THAT(body, HasSubstr("Content-MD5=\"EpqMMOHDrYnSY1+Kvf21Cw==\""))
        << "the report kept over the fault is lost";
    EXPECT_THAT(body, HasSubstr("Content-MD5=\"BcUdaEtJEKPSQW3scJwp0w==\""));
}

} // namespace
} // namespace ozu::test
