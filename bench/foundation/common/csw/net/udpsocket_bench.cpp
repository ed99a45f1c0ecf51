/*
 * Measures how long it takes to drain a burst of 32 datagrams of 1400 bytes from a loopback UDP
 * socket, with one datagram to a call and with up to 32. Each iteration first sends the whole
 * burst outside the timed span and then reads it back until none is left. The one-a-call run is
 * registered first and leaves its result in a shared variable, which the batched run reports as
 * its baseline, so the order of the two arguments matters.
 */
#include "bench/figure.h"
#include "foundation/common/csw/net/udpsocket.h"
#include "foundation/vkosal/debug.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace csw::net;

namespace {

constexpr std::uint32_t datagram_size = 1400;
constexpr std::uint32_t burst = 32;

/// The microseconds of a burst read one datagram to a call, once they have been measured.
double one_a_call_us = ozu::bench::none;

/// Reads a burst of waiting datagrams, so many to a system call.
void receive_datagrams(benchmark::State& state)
{
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    ipaddressport address({}, 7000);
    address.get_ipaddress().set_ipv4_host(INADDR_LOOPBACK);
    udpsocket receiver;
    udpsocket sender;
    if (receiver.open() || receiver.Bind(address) || sender.open() || sender.connect(address))
        return state.SkipWithError("cannot open the sockets");

    std::vector<char> memory(burst * datagram_size);
    vkosal_datagram datagrams[burst];
    for (std::uint32_t i = 0; i < burst; ++i)
        datagrams[i] = {&memory[i * datagram_size], datagram_size};

    std::chrono::duration<double, std::micro> reading{};
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint32_t i = 0; i < burst; ++i)
            sender.send(memory.data(), datagram_size);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // `count` is set afresh before each call, since the call gets its address and the loop
        // then takes off whatever it holds.
        for (std::uint32_t left = burst, count = 0; left > 0; left -= count) {
            count = state.range(0);
            receiver.recv_batch(datagrams, &count, address);
        }
        reading += std::chrono::steady_clock::now() - start;
    }
    state.SetBytesProcessed(state.iterations() * burst * datagram_size);
    const double us = reading.count() / static_cast<double>(state.iterations());
    if (state.range(0) == 1)
        one_a_call_us = us;
    ozu::bench::figure("udp_socket/burst_of_32/" + std::to_string(state.range(0)) + "_a_call", us, "us",
                       state.range(0) == 1 ? ozu::bench::none : one_a_call_us);
}

BENCHMARK(receive_datagrams)->Arg(1)->Arg(burst);

} // namespace
