// A DASH segment from its last packet on the air to its first byte served by the local DASH server, through the
// whole middleware.

#include "bench/figure.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
namespace bc = ozu::broadcaster;

// The paths asked of the server below spell out the same number as service_1, so the two change
// together.
constexpr std::uint32_t tv_handle = 1;
constexpr std::size_t segment_bytes = 200'000;
// Bounds both polling loops below, which would otherwise spin forever on a segment that never
// arrives.
constexpr auto give_up_after = 10s;

/// Whether the server answers a GET of `path` with 200: the status line is the first byte served.
bool served(std::uint16_t port, const std::string& path)
{
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        return false;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Twelve bytes hold exactly "HTTP/1.1 200": nine characters up to the space, then three
    // digits. MSG_WAITALL keeps a reply that arrives in pieces from being taken for a short one.
    char status[12] = {};
    // The steps run in order and stop at the first that fails. A refused connection, a short send
    // or an early close all count as not served, so the caller simply asks again; the socket is
    // closed in each case.
    const bool ok = ::connect(socket_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
                    ::send(socket_fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
                    ::recv(socket_fd, status, sizeof status, MSG_WAITALL) == static_cast<ssize_t>(sizeof status);
    ::close(socket_fd);
    return ok && std::string(status + 9, 3) == "200";
}

// Brings up the middleware with one announced DASH service, sends a warm-up segment until it can
// be fetched, then times the measured segments one by one. Each is sent over multicast and fetched
// by HTTP.
void segment_to_first_byte(benchmark::State& state)
{
    ozu::test::middleware ozu;
    bc::service tv = bc::dash_service("tv", 1);
    // Written before the start, so that the announcement is already in place when the middleware
    // comes up.
    ozu::test::write_file(ozu.internal("sa_ota.txt"), multipart(bc::fragments_of({tv})));
    if (ozu.start() != ozu::OzuStateEnum::STARTED)
        return state.SkipWithError("the middleware did not start");
    ozu.settle();
    const auto gateway = std::dynamic_pointer_cast<ozu::bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(ozu::DASH_GATEWAY_COMPONENT));
    gateway->registerDashService("player", std::make_shared<ozu::test::recording_dash_callback>(), "1.9.0");
    gateway->startService("player", tv_handle);
    ozu.settle();
    const auto port = static_cast<std::uint16_t>(ozu.manager().getDASHHTTPServerListeningPort());
    const ipaddressport flow{ozu::test::address_of(tv.session.group), tv.session.port};

    // Until the first segment is served, the capture may not have joined the session yet.
    std::uint64_t number = 1000;
    {
        bc::flute_session air;
        air.tsi = tv.session.tsi;
        air.objects.push_back({number, tv.base_uri + "segment-1000.m4s", "warm-up", {bc::fec_scheme::raptorq}});
        const auto start = clock_type::now();
        // The same packets go out again every 10 ms, because multicast sent before the receiver
        // has joined is lost and nobody repeats it. The path spells out the starting value of
        // number, 1000.
        while (!served(port, "/service_1/example.com/tv/segment-1000.m4s")) {
            if (clock_type::now() - start > give_up_after)
                return state.SkipWithError("the service's segments never came through");
            ozu::test::send_multicast(flow, bc::fdt_packets(air));
            ozu::test::send_multicast(flow, bc::object_packets(air));
            std::this_thread::sleep_for(10ms);
        }
    }
    double seconds = 0;
    for (auto _ : state) {
        bc::flute_session air;
        air.tsi = tv.session.tsi;
        // The first measured segment is 1001. The object's number, the FDT instance, the file name
        // and the content all follow from it, so a GET cannot be answered by an earlier segment.
        ++number;
        air.fdt.instance_id = static_cast<std::uint32_t>(number); // each segment has an FDT instance of its own
        const std::string name = "segment-" + std::to_string(number) + ".m4s";
        air.objects.push_back(
            {number, tv.base_uri + name, bc::sample_content(segment_bytes, number), {bc::fec_scheme::raptorq}});
        air.objects.back().fec.repair_percent = 0; // so that the last packet is the last one needed
        air.objects.back().content_type = "video/mp4";
        // Both sets of packets are built before sending, which keeps the encoding out of the
        // measured delay.
        const auto fdt = bc::fdt_packets(air);
        const auto packets = bc::object_packets(air);
        // The FDT goes first, as it describes the object whose packets follow.
        ozu::test::send_multicast(flow, fdt);
        ozu::test::send_multicast(flow, packets);
        // Taken once the sending has returned, so the time spent putting the 200,000 bytes on the
        // air is not part of the delay.
        const auto last_packet = clock_type::now();
        // Polls without a pause, so the delay is overstated by at most about one failed GET; a
        // sleep here would add its own length to the result.
        while (!served(port, "/service_1/example.com/tv/" + name)) {
            if (clock_type::now() - last_packet > give_up_after)
                return state.SkipWithError("a segment was never served");
        }
        const double delay = std::chrono::duration<double>(clock_type::now() - last_packet).count();
        state.SetIterationTime(delay);
        seconds += delay;
    }
    // The mean over the iterations, in milliseconds: 30 delays that add up to 0.6 s give 20 ms.
    ozu::bench::figure("dash/last_packet_to_first_byte", 1e3 * seconds / static_cast<double>(state.iterations()), "ms");
    state.counters["segment_bytes"] = segment_bytes;
    gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}
BENCHMARK(segment_to_first_byte)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
