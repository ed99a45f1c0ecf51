// Reads the input as the MPD of a DASH service: first through the MPD handler with every query, rewrite and write
// that the gateway makes of it, then through a real DASH gateway between fakes, which starts the service, takes the
// FDTs and a capture of two of its segments, and stops it.

#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using ozu::test::manual_clock;

constexpr std::int32_t service_id = 12;
const std::string origin = "http://origin.example/live/"; // the fixture's

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// A segment URI of the first Representation, relative to the origin, numbered `number`; empty without one.
std::string segment_of(const std::list<ozu::url_info>& representations, std::uint32_t number)
{
    if (representations.empty())
        return {};
    const ozu::url_info& first = representations.front();
    const std::string uri = first.pre_segmenturi + std::to_string(number) + first.post_segmenturi;
    return uri.compare(0, origin.size(), origin) == 0 ? uri.substr(origin.size()) : std::string{};
}

/// The handler's own view of the MPD; returns the segments that the gateway is to see.
std::list<ozu::url_info> through_the_handler(const std::string& path, const std::string& saved)
{
    ozu::mpd_handler mpd;
    if (!mpd.parse_mpd(path, origin, {{origin + "bc/"}, {origin + "uc/"}}, "127.0.0.1"))
        return {};
    (void)mpd.get_schema_type();
    (void)mpd.get_max_audio_video_bitrate();
    std::list<std::uint32_t> rates;
    mpd.get_list_of_audio_video_bitrates(rates);
    const double longest = mpd.getMaxSegmentDuration();
    const double shortest = mpd.getMinSegmentduration();
    check(mpd.url_info_list().empty() || shortest <= longest);
    (void)mpd.is_tsb_present();
    (void)mpd.get_tsb_duration();
    for (const std::uint32_t number : {0u, 1u, 4294967295u}) {
        const std::string segment = segment_of(mpd.url_info_list(), number);
        (void)mpd.findSegmentNumber(origin + segment);
        std::uint32_t found = 0;
        (void)mpd.findValidSegmentNumber(origin + segment, found);
    }
    std::uint32_t utc_timing = 0;
    mpd.update_mpd_uris("8080", "12", utc_timing, 0, "127.0.0.1");
    mpd.update_mpd_tsb_duration(30);
    mpd.update_minimum_update_period(5);
    mpd.update_availability_time(manual_clock::default_start, 500000, 2000);
    mpd.update_availability_time_by_delay(1500);
    mpd.write_mpd_to_file(saved);
    return mpd.url_info_list();
}

/// The DASH gateway of the tests' fixture, without the test framework around it.
class gateway_run : public ozu::test::dash_gateway_fixture
{
public:
    void TestBody() override {}

    void run(const std::string& mpd)
    {
        const std::string path = storage.path("input.mpd");
        ozu::test::write_file(path, mpd);
        const std::list<ozu::url_info> representations = through_the_handler(path, storage.path("saved.mpd"));

        params.setDASHServerHostname("127.0.0.1");
        announce(service_id, mpd);
        register_app("player");
        if (start("player", service_id)) {
            const std::string first = segment_of(representations, 1000);
            const std::string second = segment_of(representations, 1001);
            fdt(service_id, first, {manual_clock::default_start - 1, 0});
            fdt(service_id, second, {manual_clock::default_start, 0});
            capture(service_id, second, {manual_clock::default_start, 0});
        }
        gateway->stopService("player", service_id, true);
        gateway->deregisterDashService("player");
        loop->run();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string mpd(reinterpret_cast<const char*>(data), size);
    gateway_run gateway;
    gateway.run(mpd);
    return 0;
}
