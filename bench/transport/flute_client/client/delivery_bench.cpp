// One large file over real multicast: the whole middleware's delivery client against a bare loop that receives the
// same datagrams on a socket with the same buffer, writes them to a file and takes their MD5. The sender is a child
// process, so that neither its processor time nor its memory is counted.
//
// The object has 256 MiB in symbols of 1400 bytes, one a datagram, in blocks of at most 3008 symbols, and is sent
// once, after the capture has started. With no code nothing is lost; RaptorQ adds 10 % of repair symbols and loses
// 5 %, seeded. The bare loop's highest rate without a loss is searched first; the client and the bare loop then take
// the object at a fifth of it. OZU_BENCH_GIB=1 adds the objects of 1 GiB; OZU_BENCH_RATE_MBPS skips the search.

#include "bench/figure.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/md5.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "transport/flute_client/interface/service_manager_interface.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

namespace {

namespace bc = ozu::broadcaster;
using namespace std::chrono_literals;

constexpr char group[] = "239.3.0.1";
constexpr std::uint16_t port = 6000;
constexpr std::uint64_t tsi = 3;
constexpr std::uint64_t mib = 1 << 20;
constexpr int socket_buffer = 4 << 20; ///< what the multicast source manager asks for
constexpr std::size_t batch = 32;      ///< datagrams a read, as the multicast source manager reads them
constexpr std::size_t largest_datagram = 4000;

// The sender ------------------------------------------------------------------------------------------------------

enum class order_kind : std::uint8_t
{
    prepare, ///< makes the session's packets and answers with their number and the object's MD5
    fdt,
    object, ///< sends the object's packets once, at the rate
    quit,
};

struct order
{
    order_kind kind;
    bc::fec_scheme scheme;
    std::uint64_t bytes;
    std::uint64_t bits_per_second;
};

struct answer
{
    std::uint64_t packets = 0;
    char md5[33] = {};
};

bc::flute_session session_of(bc::fec_scheme scheme, std::uint64_t bytes)
{
    bc::flute_session session;
    session.tsi = tsi;
    bc::object sent;
    sent.toi = 1;
    sent.uri = "http://example.com/large.bin";
    sent.content = bc::sample_content(bytes, 5);
    sent.fec.scheme = scheme;
    sent.fec.symbol_length = 1400;
    sent.fec.max_block_length = 3008;
    sent.fec.repair_percent = 10;
    session.objects.push_back(std::move(sent));
    if (scheme != bc::fec_scheme::no_code)
        session.air = {0.05, 0, 0, 12};
    return session;
}

bool read_whole(int fd, void* into, std::size_t size)
{
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void write_whole(int fd, const void* from, std::size_t size)
{
    if (::write(fd, from, size) != static_cast<ssize_t>(size))
        throw std::runtime_error("the sender's pipe is broken");
}

/// Runs in the child until told to quit.
[[noreturn]] void serve_as_sender(int orders, int answers)
{
    std::optional<bc::flute_session> session;
    bc::packet_list packets;
    answer prepared;
    for (order next{}; read_whole(orders, &next, sizeof next) && next.kind != order_kind::quit;) {
        if (next.kind == order_kind::prepare) {
            packets.clear();
            session = session_of(next.scheme, next.bytes);
            packets = bc::object_packets(*session);
            prepared.packets = packets.size();
            const std::string md5 = md5_to_hex(md5_of(session->objects.at(0).content));
            md5.copy(prepared.md5, 32);
        } else if (next.kind == order_kind::fdt) {
            bc::multicast_sender(group, port).send_fdt(*session);
        } else {
            bc::multicast_sender(group, port, next.bits_per_second).send(packets);
        }
        write_whole(answers, &prepared, sizeof prepared);
    }
    _exit(0);
}

class sender_process
{
public:
    /// Before any thread starts.
    sender_process()
    {
        int orders[2], answers[2];
        if (pipe(orders) != 0 || pipe(answers) != 0)
            throw std::runtime_error("no pipe for the sender");
        _pid = fork();
        if (_pid == 0) {
            close(orders[1]);
            close(answers[0]);
            serve_as_sender(orders[0], answers[1]);
        }
        close(orders[0]);
        close(answers[1]);
        _orders = orders[1];
        _answers = answers[0];
    }

    ~sender_process()
    {
        tell({order_kind::quit, {}, 0, 0});
        waitpid(_pid, nullptr, 0);
        close(_orders);
        close(_answers);
    }

    void tell(const order& next) { write_whole(_orders, &next, sizeof next); }

    answer hear()
    {
        answer heard;
        if (!read_whole(_answers, &heard, sizeof heard))
            throw std::runtime_error("the sender has gone");
        return heard;
    }

    answer ask(const order& next)
    {
        tell(next);
        return hear();
    }

    /// Readable once the sender has answered.
    int answers() const { return _answers; }

private:
    pid_t _pid = -1;
    int _orders = -1;
    int _answers = -1;
};

sender_process* the_sender = nullptr;

// Measures ---------------------------------------------------------------------------------------------------------

double seconds_of(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

/// Of every thread of this process, and of none of its children.
double process_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double thread_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

/// "VmRSS" or "VmHWM", in bytes.
double status_bytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

/// From now on the peak is the present size.
void reset_peak_resident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The bare loop ----------------------------------------------------------------------------------------------------

struct bare_run
{
    std::uint64_t received = 0;
    double processor_seconds = 0;
};

int joined_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socket_buffer, sizeof socket_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, group, &local.sin_addr);
    ip_mreqn membership{};
    membership.imr_multiaddr = local.sin_addr;
    membership.imr_ifindex = static_cast<int>(ozu::test::loopback_index());
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        throw std::runtime_error("the bare loop cannot join the group");
    return fd;
}

/// Receives the object's datagrams at the rate, writes them to a file and takes their MD5.
bare_run run_bare_loop(std::uint64_t bits_per_second, const std::string& file)
{
    const int fd = joined_socket();
    FILE* out = std::fopen(file.c_str(), "wb");
    MD5_CTX md5;
    MD5Init(&md5);
    std::vector<std::array<char, largest_datagram>> buffers(batch);
    std::vector<iovec> slots(batch);
    std::vector<mmsghdr> messages(batch);

    bare_run run;
    const double before = thread_seconds();
    the_sender->tell({order_kind::object, {}, 0, bits_per_second});
    bool sent = false;
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {the_sender->answers(), POLLIN, 0}};
        if (poll(watched, sent ? 1 : 2, sent ? 200 : 1000) == 0 && sent)
            break; // quiet since the last datagram left
        if (!sent && (watched[1].revents & POLLIN)) {
            the_sender->hear();
            sent = true;
        }
        if (!(watched[0].revents & POLLIN))
            continue;
        for (std::size_t i = 0; i < batch; ++i) {
            slots[i] = {buffers[i].data(), largest_datagram};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &slots[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, messages.data(), batch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < got; ++i) {
            std::fwrite(buffers[i].data(), 1, messages[i].msg_len, out);
            MD5Update(&md5, buffers[i].data(), messages[i].msg_len);
        }
        run.received += static_cast<std::uint64_t>(std::max(got, 0));
    }
    std::uint8_t digest[16];
    MD5Final(digest, &md5);
    benchmark::DoNotOptimize(digest);
    std::fclose(out);
    run.processor_seconds = thread_seconds() - before;
    close(fd);
    std::remove(file.c_str());
    return run;
}

/// The highest rate, to a few percent, at which the bare loop loses nothing.
std::uint64_t highest_lossless_rate(std::uint64_t packets, const std::string& file)
{
    if (const char* given = std::getenv("OZU_BENCH_RATE_MBPS"))
        return std::stoull(given) * 1'000'000;
    const auto lossless = [&](std::uint64_t rate) { return run_bare_loop(rate, file).received == packets; };
    std::uint64_t good = 0, bad = 0, rate = 250'000'000;
    while (rate >= 10'000'000 && !lossless(rate))
        bad = rate, rate /= 2;
    good = rate;
    while (bad == 0 && rate < 32'000'000'000) {
        rate *= 2;
        if (lossless(rate))
            good = rate;
        else
            bad = rate;
    }
    for (int step = 0; step < 3 && bad != 0; ++step) {
        rate = (good + bad) / 2;
        (lossless(rate) ? good : bad) = rate;
    }
    return good;
}

// The delivery client ----------------------------------------------------------------------------------------------

/// Hears how the capture ends. The client calls on its own loop.
class capture_user : public fdc::fdc_notification_interface
{
public:
    void monitor_callback(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                          const fdc::el_id& element, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _offered = element;
    }
    void capture_complete(const std::string& location, std::uint64_t, const std::string&, const std::string&,
                          const std::string& md5, const fdc::el_id&, std::uint32_t, bool, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _ending = md5;
        _location = location;
    }
    void content_description_update(const fdc::el_id&, std::uint64_t, std::uint64_t, std::uint32_t) override {}
    void error(std::uint32_t code, std::uint32_t, bool, std::uint32_t, std::uint32_t) override
    {
        const std::lock_guard lock(_mutex);
        _ending = "error " + std::to_string(code);
    }
    void decoding_started(std::uint32_t) override {}
    void fdt_expired(std::uint32_t, const fdc::el_id&) override {}

    std::optional<fdc::el_id> offered() const
    {
        const std::lock_guard lock(_mutex);
        return _offered;
    }
    std::optional<std::string> ending() const
    {
        const std::lock_guard lock(_mutex);
        return _ending;
    }
    std::string location() const
    {
        const std::lock_guard lock(_mutex);
        return _location;
    }

private:
    mutable std::mutex _mutex;
    std::optional<fdc::el_id> _offered;
    std::optional<std::string> _ending;
    std::string _location;
};

struct client_run
{
    bool whole = false;
    double processor_seconds = 0;
    double peak_above_idle = 0; ///< bytes
};

client_run run_client(std::uint64_t bits_per_second, std::uint64_t bytes, const std::string& md5)
{
    ozu::test::middleware ozu;
    if (ozu.start() != ozu::OzuStateEnum::STARTED)
        throw std::runtime_error("the middleware has not started");
    ozu.settle();
    const double idle = status_bytes("VmRSS");
    reset_peak_resident();

    const auto api = ozu.manager().getFdcServiceManager()->get_fdc_interface();
    const auto user = std::make_shared<capture_user>();
    const ipaddressport channel = ozu::test::address_of(group, port);
    const std::uint32_t monitor = api->monitor({channel, tsi}, {channel}, "", user, false, 0);
    api->broadcast_window_start({monitor}, "lo", ozu::test::loopback_index());
    for (int round = 0; round < 50 && !user->offered(); ++round) {
        the_sender->ask({order_kind::fdt, {}, 0, 0}); // the channel is joined in the background
        (void)ozu::test::wait_until([&] { return user->offered().has_value(); }, 200ms);
    }
    if (!user->offered())
        throw std::runtime_error("the file has not been offered");
    api->capture(*user->offered(), 0, user);
    ozu.settle();

    client_run run;
    const double before = process_seconds();
    the_sender->ask({order_kind::object, {}, 0, bits_per_second});
    const auto send_time = std::chrono::seconds(8 * bytes / bits_per_second);
    (void)ozu::test::wait_until([&] { return user->ending().has_value(); },
                                std::chrono::duration_cast<std::chrono::milliseconds>(60s + send_time));
    run.processor_seconds = process_seconds() - before;
    run.peak_above_idle = status_bytes("VmHWM") - idle;
    run.whole = user->ending() == md5;
    std::remove(user->location().c_str());
    ozu.stop();
    return run;
}

// The benchmark ----------------------------------------------------------------------------------------------------

void delivery_against_a_bare_loop(benchmark::State& state, const std::string& name, bc::fec_scheme scheme,
                                  std::uint64_t bytes)
{
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    const answer prepared = the_sender->ask({order_kind::prepare, scheme, bytes, 0});
    const std::string md5(prepared.md5, 32);
    const std::string file = "/tmp/ozu-bare-loop-" + std::to_string(getpid());
    for (auto _ : state) {
        const std::uint64_t top = highest_lossless_rate(prepared.packets, file);
        const std::uint64_t rate = top / 5;
        const bare_run bare = run_bare_loop(rate, file);
        const client_run client = run_client(rate, bytes, md5);
        state.counters["bare_lossless_Mbps"] = static_cast<double>(top) / 1e6;
        state.counters["rate_Mbps"] = static_cast<double>(rate) / 1e6;
        state.counters["client_whole"] = client.whole;
        state.counters["bare_lost"] = static_cast<double>(prepared.packets - bare.received);
        state.counters["client_cpu_s"] = client.processor_seconds;
        state.counters["bare_cpu_s"] = bare.processor_seconds;
        state.counters["cpu_ratio"] = client.processor_seconds / bare.processor_seconds;
        state.counters["peak_above_idle_MiB"] = client.peak_above_idle / static_cast<double>(mib);
        // The client is held to the rate at which it took the whole file, which is the only one it is given.
        ozu::bench::figure(name + "/whole_file_rate", client.whole ? static_cast<double>(rate) / 1e6 : 0, "Mbit/s",
                           static_cast<double>(top) / 1e6, ">=0.2x");
        ozu::bench::figure(name + "/processor_time", client.processor_seconds, "s", bare.processor_seconds, "<=5x");
        ozu::bench::figure(name + "/peak_above_idle", client.peak_above_idle / static_cast<double>(mib), "MiB",
                           ozu::bench::none, "<=64");
        if (!client.whole)
            state.SkipWithError("the client did not get the whole file");
    }
}

void register_cases()
{
    std::vector<std::uint64_t> sizes{256 * mib};
    if (std::getenv("OZU_BENCH_GIB") != nullptr)
        sizes.push_back(1024 * mib);
    for (const std::uint64_t bytes : sizes) {
        for (const auto& [name, scheme] : {std::pair{"no_code", bc::fec_scheme::no_code},
                                           std::pair{"raptorq_5_percent_loss", bc::fec_scheme::raptorq}}) {
            const std::string label = std::string("delivery/") + name + "/" + std::to_string(bytes / mib) + "MiB";
            benchmark::RegisterBenchmark(
                (std::string("delivery_against_a_bare_loop/") + name + "/" + std::to_string(bytes / mib) + "MiB")
                    .c_str(),
                delivery_against_a_bare_loop, label, scheme, bytes)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kSecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    sender_process sender; // before any thread
    the_sender = &sender;
    benchmark::Initialize(&argc, argv);
    register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
