#include "foundation/vkosal/md5.h"
#include "loopback_http.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/flute_client/progress_reader.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "tools/broadcaster/flute/repair_server.h"
#include "transport/flute_client/interface/service_manager_interface.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

// Files that the broadcast leaves incomplete, finished over HTTP through the whole middleware: the delivery client,
// the FEC agent, file repair and the HTTP client, over real connections to the test broadcaster's repair server and to
// nginx. The application's HTTP client makes its GETs on the loopback.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;

constexpr std::uint64_t tsi = 11;
constexpr char group[] = "239.2.0.7";
constexpr std::uint16_t port = 5070;
constexpr std::uint16_t repair_port = 18081;
constexpr char repair_server[] = "http://127.0.0.1:18081/fr";
/// The FDT's life in seconds, long beside the real time of a broadcast on a busy machine.
constexpr std::uint64_t fdt_life = 20;

/// Takes the delivery client's offers and completions on its loop, for the test's thread. Its other notices stay with
/// the base, on the loop.
class repair_user : public recording_fdc_callback
{
public:
    void monitor_callback(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                          const fdc::el_id& element, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _offered.push_back(element);
    }
    void capture_complete(const std::string& location, std::uint64_t size, const std::string&, const std::string&,
                          const std::string& md5, const fdc::el_id&, std::uint32_t handle, bool, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _completion = csw::base::concat(handle, " complete ", location, ' ', size, ' ', md5);
        _location = location;
    }
    void error(std::uint32_t code, std::uint32_t handle, bool, std::uint32_t, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _errors += csw::base::concat(' ', handle, " error ", code, ';');
    }

    std::vector<fdc::el_id> offered() const
    {
        const std::lock_guard lock(_mutex);
        return _offered;
    }
    std::string location() const
    {
        const std::lock_guard lock(_mutex);
        return _location;
    }
    /// "capture complete location size md5", or empty.
    std::string completion() const
    {
        const std::lock_guard lock(_mutex);
        return _completion;
    }
    /// " handle error code;" for each error told, in order.
    std::string errors() const
    {
        const std::lock_guard lock(_mutex);
        return _errors;
    }

private:
    mutable std::mutex _mutex;
    std::vector<fdc::el_id> _offered;
    std::string _location;
    std::string _completion;
    std::string _errors;
};

/// nginx serving a directory on the loopback, from its construction to its destruction.
class nginx_server
{
public:
    static constexpr std::uint16_t port = 18080;

    explicit nginx_server(const std::string& prefix)
        : _prefix(prefix), _process(prefix, port, "root " + prefix + "/www;")
    {}

    /// Serves `content` under `name`, and returns the ETag that nginx gives it, without its quotes.
    std::string publish(const std::string& name, const std::string& content) const
    {
        const std::string path = _prefix + "/www/" + name;
        write_file(path, content);
        struct stat status
        {};
        ::stat(path.c_str(), &status);
        char etag[64];
        std::snprintf(etag, sizeof etag, "%llx-%llx", static_cast<unsigned long long>(status.st_mtime),
                      static_cast<unsigned long long>(status.st_size));
        return etag;
    }

private:
    const std::string _prefix;
    const nginx_process _process;
};

std::string name_of(bc::fec_scheme scheme)
{
    switch (scheme) {
    case bc::fec_scheme::no_code:
        return "no_code";
    case bc::fec_scheme::raptor:
        return "raptor";
    case bc::fec_scheme::raptorq:
        return "raptorq";
    }
    return "unknown";
}

/// One session with one file, on the middleware, the test's repair server and nginx.
class repair_fixture : public ::testing::Test
{
protected:
    explicit repair_fixture(bc::fec_scheme scheme) : _scheme(scheme)
    {
        bc::service news = bc::file_service("news", 7);
        news.session.group = group;
        news.session.source = group; // the delivery client knows the session by its channel
        news.session.port = port;
        news.session.tsi = tsi;
        news.session.fec_encoding_id = static_cast<std::uint32_t>(scheme);
        news.procedures = bc::procedure_description{};
        news.procedures->file_repair.servers = {repair_server};
        news.procedures->file_repair.offset_time = 1;
        news.procedures->file_repair.random_time_period = 1;
        write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({news})));
        ozu.web.serve_with("http://127.0.0.1", &loopback_exchange);
        session.tsi = tsi;
    }

    ~repair_fixture() override { ozu.stop(); }

    /// Sends the FDT, which expires `fdt_life` seconds on, until the file is offered, captures it, and sends what the
    /// air lets through, until the download has taken it in.
    std::uint32_t broadcast_with_loss()
    {
        if (const auto client = ozu.manager().getFdcServiceManager())
            _api = client->get_fdc_interface();
        if (!_api)
            throw std::runtime_error("the middleware has no delivery client");
        const ipaddressport channel = address_of(group, port);
        const std::uint32_t monitor = _api->monitor({channel, tsi}, {channel}, "", user, false, 0);
        _api->broadcast_window_start({monitor}, "lo", loopback_index());
        bc::multicast_sender sender(group, port, 20'000'000);
        // From the broadcast on, however long the start took.
        session.fdt.expires = static_cast<std::uint64_t>(std::time(nullptr)) + fdt_life;
        for (int round = 0; round < 100 && user->offered().empty(); ++round) {
            sender.send_fdt(session);
            (void)wait_until([&] { return !user->offered().empty(); }, 300ms);
        }
        if (user->offered().empty())
            throw std::runtime_error("the file has not been offered");
        const std::uint32_t capture = _api->capture(user->offered().at(0), 0, user);
        const bc::packet_list packets = bc::object_packets(session);
        sender.send(packets);
        // The receiver takes the packets in on its own thread, which a busy machine may hold back for long: the FDT
        // may expire only once the download has every symbol that the air let through.
        const auto reader = std::make_shared<progress_reader>();
        _api->get_download_progress(reader, user->offered().at(0));
        const std::uint64_t through = packets.size() * std::uint64_t{session.objects.at(0).fec.symbol_length};
        if (!wait_until([&] { return reader->collected_bytes() >= through; }))
            throw std::runtime_error(csw::base::concat("the download has taken ", reader->collected_bytes(),
                                                       " bytes of the ", through, " sent"));
        ozu.settle();
        return capture;
    }

    /// An object of 120 kB in blocks of 60 symbols, sent without repair symbols, so that nothing makes up for the loss.
    bc::object lossy_object(std::function<bool(std::uint32_t, std::uint32_t)> withheld) const
    {
        bc::object sent;
        sent.toi = 4;
        sent.uri = "http://example.com/news/report.bin";
        sent.content = bc::sample_content(120'000, 4);
        sent.fec.scheme = _scheme;
        sent.fec.symbol_length = 1000;
        sent.fec.max_block_length = 60;
        sent.fec.repair_percent = 0;
        sent.withheld = std::move(withheld);
        return sent;
    }

    /// Lets the FDT expire and the repair's back-off of 1 s and 1 s pass, until the capture has ended.
    void await_repair()
    {
        for (int step = 0; step < 12 && user->location().empty(); ++step)
            ozu.skip_time(5s);
        if (!wait_until([&] { return !user->location().empty(); })) {
            std::string asked;
            for (const auto& request : ozu.web.requests())
                asked += ' ' + request.url;
            throw std::runtime_error(
                csw::base::concat("the capture has not ended; told:", user->errors(), " asked:", asked));
        }
    }

    void expect_whole(std::uint32_t capture, const std::string& content) const
    {
        EXPECT_TRUE(read_file(user->location()) == content);
        EXPECT_EQ(user->completion(), csw::base::concat(capture, " complete ", user->location(), ' ', content.size(),
                                                        ' ', md5_to_hex(md5_of(content))));
    }

    middleware ozu;
    bc::flute_session session;
    bc::repair_http_server repair{session, repair_port};
    const std::shared_ptr<repair_user> user = std::make_shared<repair_user>();

private:
    const bc::fec_scheme _scheme;
    csw::base::shared_ptr<fdc::fdc_interface> _api;
};

class file_repair : public repair_fixture, public ::testing::WithParamInterface<bc::fec_scheme>
{
protected:
    file_repair() : repair_fixture(GetParam()) {}
};

TEST_P(file_repair, a_file_that_the_broadcast_left_incomplete_is_finished_by_symbols)
{
    session.objects = {lossy_object([](std::uint32_t, std::uint32_t esi) { return esi % 9 == 4; })};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const std::uint32_t capture = broadcast_with_loss();
    EXPECT_TRUE(user->location().empty());

    await_repair();
    EXPECT_FALSE(ozu.web.requests(repair_server).empty());
    for (const auto& asked : ozu.web.requests(repair_server))
        EXPECT_NE(asked.url.find("&SBN="), std::string::npos) << asked.url;
    expect_whole(capture, session.objects[0].content);
}

TEST_P(file_repair, a_file_mostly_lost_is_fetched_whole_where_that_is_allowed)
{
    ozu.configure(element("FileDownload", element("FullFileRepairEnable", "true")));
    session.objects = {lossy_object([](std::uint32_t, std::uint32_t esi) { return esi % 5 != 0; })};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const std::uint32_t capture = broadcast_with_loss();

    await_repair();
    const auto asked = ozu.web.requests(repair_server);
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(
        asked[0].url.rfind(std::string(repair_server) + "?fileURI=http://example.com/news/report.bin&Content-MD5=", 0),
        0U);
    EXPECT_EQ(asked[0].url.find("&SBN="), std::string::npos);
    expect_whole(capture, session.objects[0].content);
}

TEST_P(file_repair, the_missing_byte_ranges_come_from_an_alternate_location_served_by_nginx)
{
    nginx_server nginx(ozu.storage.path("nginx"));
    bc::object sent = lossy_object([](std::uint32_t, std::uint32_t esi) { return esi % 9 == 4; });
    sent.etag = nginx.publish("report.bin", sent.content);
    sent.alternate_locations = {csw::base::concat("http://127.0.0.1:", nginx_server::port, "/report.bin")};
    session.objects = {sent};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const std::uint32_t capture = broadcast_with_loss();

    await_repair();
    const auto asked = ozu.web.requests(csw::base::concat("http://127.0.0.1:", nginx_server::port));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].headers.at("If-Match"), '"' + sent.etag + '"');
    EXPECT_EQ(asked[0].headers.at("Range").rfind("bytes=", 0), 0U);
    EXPECT_TRUE(ozu.web.requests(repair_server).empty());
    expect_whole(capture, sent.content);
}

INSTANTIATE_TEST_SUITE_P(system, file_repair,
                         ::testing::Values(bc::fec_scheme::no_code, bc::fec_scheme::raptor, bc::fec_scheme::raptorq),
                         [](const auto& test) { return name_of(test.param); });

/// A whole file that a server answers with, in place of the missing symbols or ranges.
struct whole_answer
{
    const char* name;
    bool from_alternate_location; ///< a 200 to a byte-range GET; else a multipart/related one from the repair server
    std::size_t size;             ///< the first bytes of the file, and a tail past its end where it is longer
};

void PrintTo(const whole_answer& answer, std::ostream* out)
{
    *out << answer.name;
}

class whole_file_answer : public repair_fixture, public ::testing::WithParamInterface<whole_answer>
{
protected:
    whole_file_answer() : repair_fixture(bc::fec_scheme::no_code) {}
};

TEST_P(whole_file_answer, of_another_length_than_the_file_completes_nothing_and_leaves_nothing)
{
    const whole_answer played = GetParam();
    ozu.configure(element("FileDownload", element("FullFileRepairEnable", "true")));
    bc::object sent = lossy_object(
        [&](std::uint32_t, std::uint32_t esi) { return played.from_alternate_location ? esi % 9 == 4 : esi % 5 != 0; });
    // The FDT gives no MD5, so that only the file's length tells the answer from the file.
    sent.md5 = "";
    std::string body = sent.content.substr(0, played.size);
    body.resize(played.size, 't');
    if (played.from_alternate_location) {
        const std::string alternate = csw::base::concat("http://127.0.0.1:", nginx_server::port, "/report.bin");
        sent.alternate_locations = {alternate};
        ozu.web.serve(alternate, {200, body});
    } else {
        ozu.web.serve(repair_server,
                      {200,
                       "\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n" + body + "\r\n--b--\r\n",
                       {{"Content-Type", "multipart/related; boundary=b"}}});
    }
    session.objects = {sent};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    (void)broadcast_with_loss();
    // Told more than that the file waits for repair.
    const auto ended = [&] {
        const std::string errors = user->errors();
        return !user->location().empty() || errors.find("error 18;") != errors.rfind("error");
    };
    for (int step = 0; step < 12 && !ended(); ++step)
        ozu.skip_time(5s);
    ASSERT_TRUE(wait_until(ended)) << user->errors();
    EXPECT_EQ(user->completion(), "");
    const std::string folder = ozu.internal("file_repair");
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

INSTANTIATE_TEST_SUITE_P(system, whole_file_answer,
                         ::testing::Values(whole_answer{"short_from_the_repair_server", false, 60'000},
                                           whole_answer{"long_from_the_repair_server", false, 120'004},
                                           whole_answer{"short_from_an_alternate_location", true, 60'000},
                                           whole_answer{"long_from_an_alternate_location", true, 120'004}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
