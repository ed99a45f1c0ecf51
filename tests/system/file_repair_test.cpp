#include "foundation/vkosal/md5.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "tools/broadcaster/flute/repair_server.h"
#include "transport/flute_client/interface/service_manager_interface.h"

#include <gmock/gmock.h>

#include <ctime>
#include <mutex>

// Files that the broadcast leaves incomplete, finished over HTTP through the whole middleware: the delivery client,
// the FEC agent, file repair and the HTTP client, against the test broadcaster's repair server.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using namespace std::chrono_literals;
using ::testing::PrintToString;

constexpr std::uint64_t tsi = 11;
constexpr char group[] = "239.2.0.7";
constexpr std::uint16_t port = 5070;
constexpr char repair_server[] = "http://repair.example.com/fr";

/// Hears the delivery client on its loop while the test reads on another thread.
class repair_user : public fdc::fdc_notification_interface
{
public:
    void monitor_callback(const std::string& location, std::uint64_t size, std::uint32_t toi, const std::string& type,
                          const fdc::el_id& element, std::uint32_t handle) override
    {
        const std::lock_guard lock(_mutex);
        _notes.monitor_callback(location, size, toi, type, element, handle);
    }
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& type,
                          const std::string& encoding, const std::string& md5, const fdc::el_id& element,
                          std::uint32_t handle, bool repaired, std::uint32_t code) override
    {
        const std::lock_guard lock(_mutex);
        _notes.capture_complete(location, size, type, encoding, md5, element, handle, repaired, code);
        _location = location;
    }
    void content_description_update(const fdc::el_id& element, std::uint64_t object_size, std::uint64_t symbol_size,
                                    std::uint32_t handle) override
    {
        const std::lock_guard lock(_mutex);
        _notes.content_description_update(element, object_size, symbol_size, handle);
    }
    void error(std::uint32_t code, std::uint32_t handle, bool final, std::uint32_t session_tsi,
               std::uint32_t toi) override
    {
        const std::lock_guard lock(_mutex);
        _notes.error(code, handle, final, session_tsi, toi);
    }
    void decoding_started(std::uint32_t handle) override
    {
        const std::lock_guard lock(_mutex);
        _notes.decoding_started(handle);
    }
    void fdt_expired(std::uint32_t handle, const fdc::el_id& element) override
    {
        const std::lock_guard lock(_mutex);
        _notes.fdt_expired(handle, element);
    }

    std::vector<std::string> notes() const
    {
        const std::lock_guard lock(_mutex);
        return _notes.notes;
    }
    std::vector<fdc::el_id> offered() const
    {
        const std::lock_guard lock(_mutex);
        return _notes.offered;
    }
    std::string location() const
    {
        const std::lock_guard lock(_mutex);
        return _location;
    }

private:
    mutable std::mutex _mutex;
    recording_fdc_callback _notes;
    std::string _location;
};

struct scheme_case
{
    const char* name;
    bc::fec_scheme scheme;
};

class file_repair : public ::testing::TestWithParam<scheme_case>
{
protected:
    file_repair()
    {
        bc::service news = bc::file_service("news", 7);
        news.session.group = group;
        news.session.source = group; // the delivery client knows the session by its channel
        news.session.port = port;
        news.session.tsi = tsi;
        news.session.fec_encoding_id = static_cast<std::uint32_t>(GetParam().scheme);
        news.procedures = bc::procedure_description{};
        news.procedures->file_repair.servers = {repair_server};
        news.procedures->file_repair.offset_time = 1;
        news.procedures->file_repair.random_time_period = 1;
        write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({news})));
        ozu.web.serve_with(repair_server, [this](const fake_web::request& asked) {
            const bc::repair_reply reply = bc::answer_repair_request(session, asked.url);
            return fake_web::reply{reply.status, reply.body, reply.headers};
        });
        session.tsi = tsi;
    }

    ~file_repair() override { ozu.stop(); }

    fdc::fdc_interface& api()
    {
        const auto client = ozu.manager().getFdcServiceManager();
        _api = client ? client->get_fdc_interface() : nullptr;
        if (!_api)
            throw std::runtime_error("the middleware has no delivery client");
        return *_api;
    }

    /// Sends the FDT until the file is offered, captures it, sends what the air lets through, and lets the FDT
    /// expire.
    std::uint32_t broadcast_with_loss()
    {
        const ipaddressport channel = address_of(group, port);
        const std::uint32_t monitor = api().monitor({channel, tsi}, {channel}, "", user, false, 0);
        api().broadcast_window_start({monitor}, "lo", loopback_index());
        bc::multicast_sender sender(group, port, 20'000'000);
        for (int round = 0; round < 100 && user->offered().empty(); ++round) {
            sender.send_fdt(session);
            (void)wait_until([&] { return !user->offered().empty(); }, 300ms);
        }
        if (user->offered().empty())
            throw std::runtime_error("the file has not been offered");
        const std::uint32_t capture = api().capture(user->offered().at(0), 0, user);
        sender.send(bc::object_packets(session));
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
        sent.fec.scheme = GetParam().scheme;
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
        if (!wait_until([&] { return !user->location().empty(); }))
            throw std::runtime_error("the capture has not ended: " + PrintToString(user->notes()));
    }

    void expect_whole(std::uint32_t capture, const std::string& content) const
    {
        EXPECT_TRUE(read_file(user->location()) == content);
        EXPECT_THAT(user->notes(), ::testing::Contains(::testing::HasSubstr(
                                       csw::base::concat(capture, " complete ", user->location(), ' ', content.size(),
                                                         ' ', md5_to_hex(md5_of(content))))));
    }

    middleware ozu;
    bc::flute_session session;
    const std::shared_ptr<repair_user> user = std::make_shared<repair_user>();

private:
    csw::base::shared_ptr<fdc::fdc_interface> _api;
};

TEST_P(file_repair, a_file_that_the_broadcast_left_incomplete_is_finished_by_symbols)
{
    session.objects = {lossy_object([](std::uint32_t, std::uint32_t esi) { return esi % 9 == 4; })};
    session.fdt.expires = static_cast<std::uint64_t>(std::time(nullptr)) + 20;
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
    session.fdt.expires = static_cast<std::uint64_t>(std::time(nullptr)) + 20;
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

INSTANTIATE_TEST_SUITE_P(system, file_repair,
                         ::testing::Values(scheme_case{"no_code", bc::fec_scheme::no_code},
                                           scheme_case{"raptor", bc::fec_scheme::raptor},
                                           scheme_case{"raptorq", bc::fec_scheme::raptorq}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
