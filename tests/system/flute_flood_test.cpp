#include "foundation/vkosal/debug.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/system/loopback_http.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "transport/flute_client/receiver/fdc_defragment_fdt.h"

#include <gmock/gmock.h>

#include <ctime>
#include <thread>

// A flood on one FLUTE session of the running middleware, while another session goes on: objects under ever new TOIs
// that no FDT names, some above 2^32; FDT instances under ever new ids that announce the largest size taken and never
// complete; complete FDT instances under ever new ids, each naming a new file of 1 GiB; complete FDT instances of 1 MiB
// under ever new ids; or packets that no session can use: of another TSI, of the FDT without EXT_FTI or too short,
// whose LCT header cannot be read, or too long for a datagram. Meanwhile the log's lines stay few.

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr std::uint32_t news_handle = 1;
constexpr std::uint32_t tv_handle = 2;
constexpr std::uint32_t weather_handle = 3;
constexpr std::uint32_t radio_handle = 4;

/// Long enough for the unnamed objects to pass their deadline of 10 s and be reported.
constexpr auto flood_time = 14s;
/// A sanitizer slows every thread several times over, the flood's sender among them; it watches for races, not time.
constexpr auto allowed_delay = sanitized ? 15s : 5s;
/// Some 40 MB are taken by what waits in the intake and the packets of unnamed objects.
constexpr std::uint64_t memory_bound = 150 << 20;
/// The log lines of the FLUTE path at the level of errors, a second: the flood's kinds are told a few times a second
/// each, and the other sessions' rounds give some hundreds. One line a packet would be tens of thousands.
constexpr std::size_t lines_per_second = 1000;

/// Floods the session of `service` from a thread of its own, as fast as the loopback takes it, until destroyed.
class flood
{
public:
    enum kind
    {
        unnamed_tois,
        fdt_instance_ids,
        new_files, ///< complete FDT instances under ever new ids, each naming a new file of the service
        large_instances,
        unusable_packets
    };

    flood(const broadcaster::service& service, kind what)
        : _sender(service.session.group, service.session.port),
          _base_uri(service.base_uri),
          _thread([this, what, tsi = service.session.tsi] { run(what, tsi); })
    {}
    ~flood()
    {
        _sender.stop();
        _thread.join();
    }

private:
    std::string new_file_fdt(std::uint64_t toi) const
    {
        return csw::base::concat(R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT" Expires="4100000000">)",
                                 R"(<File Content-Location=")", _base_uri, "flood-", toi, R"(.m4s" TOI=")", toi,
                                 R"(" Content-Length="1073741824" Content-Type="video/mp4"/></FDT-Instance>)");
    }

    /// Whole instances of 1 MiB each, of symbols of 1 KiB, that name no file of any service.
    void send_large_instances(std::uint64_t tsi)
    {
        const std::string document = csw::base::concat(
            R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT" Expires="4100000000">)",
            R"(<File Content-Location="http://elsewhere.example/flood" TOI="99" Content-Length="1"/>)", "<!--",
            std::string(1 << 20, 'f'), "--></FDT-Instance>");
        const std::string fti = ext_fti_of(document.size(), 1024);
        for (std::uint32_t id = 1; !_sender.is_stopped(); ++id) {
            broadcaster::packet_list packets;
            for (std::size_t esi = 0; esi * 1024 < document.size(); ++esi) {
                packets.push_back(lct_packet(tsi, 0, ext_fdt_of(id % 0xFFFFF) + fti,
                                             big_endian(esi, 4) + document.substr(esi * 1024, 1024)));
            }
            _sender.send(packets);
        }
    }

    static std::string unusable_packet(std::uint64_t tsi, std::uint64_t i)
    {
        switch (i % 5) {
        case 0:
            return object_packet(tsi + 1, i, 0, "of another session");
        case 1:
            return lct_packet(tsi, 0, ext_fdt_of(i % 0xFFFFF), big_endian(0, 4) + "without EXT_FTI");
        case 2:
            return lct_packet(tsi, 0, ext_fdt_of(i % 0xFFFFF) + ext_fti_of(1000, 100), "");
        case 3:
            return "\x10\xff";
        default:
            return std::string(5000, 'x');
        }
    }

    void run(kind what, std::uint64_t tsi)
    {
        if (what == large_instances)
            return send_large_instances(tsi);
        const std::string symbol(1024, 'f');
        const std::string fti = ext_fti_of(fdc::flute::fdt_defragmenter::max_instance_size, 1024);
        for (std::uint64_t n = 1; !_sender.is_stopped(); n += 64) {
            broadcaster::packet_list packets;
            for (std::uint64_t i = n; i < n + 64; ++i) {
                if (what == unnamed_tois) // every other one above 2^32, where it once folded onto a small TOI
                    packets.push_back(object_packet(tsi, 1000 + i + (i % 2 << 32), 0, symbol));
                else if (what == unusable_packets)
                    packets.push_back(unusable_packet(tsi, i));
                else
                    packets.push_back(
                        lct_packet(tsi, 0, ext_fdt_of(i % 0xFFFFF) + fti, big_endian(i % 16384, 4) + symbol));
            }
            _sender.send(packets);
        }
    }

    broadcaster::multicast_sender _sender;
    const std::string _base_uri;
    std::thread _thread;
};

/// A file service scheduled as `scheduled_news` is.
broadcaster::service scheduled_files(const std::string& name, std::uint16_t number)
{
    broadcaster::service service = broadcaster::file_service(name, number);
    service.schedule = scheduled_news(std::time(nullptr)).schedule;
    service.schedule->files.front().uri = service.base_uri + "a.txt";
    return service;
}

/// Two streams and two file services, all started: the test floods the session of one and watches the other two.
class flute_flood : public ::testing::TestWithParam<flood::kind>
{
protected:
    flute_flood()
    {
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news, tv, weather, radio})));
        if (ozu.start() != OzuStateEnum::STARTED)
            throw std::runtime_error("the middleware has not started");
        ozu.settle();
        gateway = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
            ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
        gateway->registerDashService("player", player, "1.9.0");
        for (const std::uint32_t handle : {tv_handle, radio_handle})
            gateway->startService("player", handle);
        ozu.settle();
        if (!news_capture.begin(ozu, news, news_handle) || !weather_capture.begin(ozu, weather, weather_handle))
            throw std::runtime_error("a capture was refused");
        tv_base = "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                  "/service_2/example.com/tv/";
    }

    ~flute_flood() override
    {
        for (service_capture* capture : {&news_capture, &weather_capture}) {
            capture->fdm->cancel_capture(capture->handle, true);
            capture->fdm->shutdown();
        }
        for (const std::uint32_t handle : {tv_handle, radio_handle})
            gateway->stopService("player", handle, true);
        gateway->deregisterDashService("player");
        ozu.settle();
        ozu.stop();
    }

    /// Sends segment `number` of tv, under an FDT instance of its own, until the local server serves it.
    bool segment_served(int number)
    {
        const std::string name = "segment-" + std::to_string(number) + ".m4s";
        broadcaster::flute_session air;
        air.tsi = tv.session.tsi;
        air.fdt.instance_id = static_cast<std::uint32_t>(number);
        air.objects = {{static_cast<std::uint64_t>(number),
                        tv.base_uri + name,
                        broadcaster::sample_content(40'000, static_cast<std::uint64_t>(number)),
                        {broadcaster::fec_scheme::raptorq}}};
        air.objects[0].content_type = "video/mp4";
        return broadcast_until(tv, air, [&] { return loopback_get(tv_base + name) == air.objects[0].content; });
    }

    /// Sends file `number` of news, under a TOI and an FDT instance of its own, until its capture completes.
    bool file_delivered(int number)
    {
        const std::string uri = news.base_uri + "a" + std::to_string(number) + ".txt";
        broadcaster::flute_session air = text_file_session(news, uri, "file " + std::to_string(number));
        air.fdt.instance_id = static_cast<std::uint32_t>(number);
        air.objects[0].toi = static_cast<std::uint64_t>(number);
        return broadcast_until(news, air, [&] {
            const auto told = news_capture.owner->take();
            return std::any_of(told.begin(), told.end(), [&](const std::string& line) {
                return line.rfind("capture_complete", 0) == 0 && line.find(uri) != std::string::npos;
            });
        });
    }

    /// While `flooded` is flooded for `flood_time`, round after round a new segment of tv and a new file of news come
    /// through, each round within `allowed_delay`, the memory grows by less than its bound, and the FLUTE path's lines
    /// at the level of errors stay within theirs.
    void expect_the_others_go_on(const broadcaster::service& flooded)
    {
        ASSERT_TRUE(segment_served(1) && file_delivered(1)) << "before the flood";
        reset_peak_resident_bytes();
        const std::uint64_t memory_before = peak_resident_bytes();
        const capturing_log log(
            {log_tag::fdc_ddf, log_tag::fdc_mc, log_tag::fdc_fec, log_tag::fdc_se, log_tag::fdc_ff, log_tag::fdc_sm},
            csw::logging::level::error);
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_ERROR); // as the sample log levels have it
        const flood attack(flooded, GetParam());
        const clock::time_point start = clock::now();
        for (int round = 2; clock::now() < start + flood_time; ++round) {
            const clock::time_point begun = clock::now();
            ASSERT_TRUE(segment_served(round)) << "segment " << round << " never came through";
            ASSERT_TRUE(file_delivered(round)) << "file " << round << " never came through";
            const auto took = clock::now() - begun;
            EXPECT_LT(took, allowed_delay)
                << "round " << round << " took " << std::chrono::duration<double>(took).count() << " s";
        }
        if (!sanitized) { // whose allocators keep what is freed
            EXPECT_LT(peak_resident_bytes() - memory_before, memory_bound) << "bytes more during the flood";
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count() + 1;
        EXPECT_LT(log.lines().size(), lines_per_second * static_cast<std::size_t>(seconds))
            << "lines in " << seconds << " s";
    }

    middleware ozu;
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const broadcaster::service tv = broadcaster::dash_service("tv", 2);
    const broadcaster::service weather = scheduled_files("weather", 3);
    const broadcaster::service radio = broadcaster::dash_service("radio", 4);
    std::shared_ptr<bc_dash_gateway_interface> gateway;
    const std::shared_ptr<recording_dash_callback> player = std::make_shared<recording_dash_callback>();
    service_capture news_capture;
    service_capture weather_capture;
    std::string tv_base;
};

TEST_P(flute_flood, on_another_stream_the_segments_and_files_go_on_within_five_seconds)
{
    expect_the_others_go_on(radio);
}

TEST_P(flute_flood, on_another_file_service_the_segments_and_files_go_on_within_five_seconds)
{
    expect_the_others_go_on(weather);
}

std::string name_of(const ::testing::TestParamInfo<flood::kind>& test)
{
    constexpr const char* names[] = {"unnamed_tois", "fdt_instance_ids", "new_files", "large_instances",
                                     "unusable_packets"};
    return names[test.param];
}

INSTANTIATE_TEST_SUITE_P(system, flute_flood,
                         ::testing::Values(flood::unnamed_tois, flood::fdt_instance_ids, flood::new_files,
                                           flood::large_instances, flood::unusable_packets),
                         name_of);

} // namespace
} // namespace ozu::test
