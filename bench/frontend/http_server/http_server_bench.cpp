// The local HTTP server under wrk, beside nginx serving the same files in the same run; and a player's wait for a
// small segment while a crowd of silent and deaf connections, twice the server's pool, holds the server.

#include "bench/figure.h"
#include "foundation/vkosal/debug.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "frontend/http_server/interface/iDDFInterface.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint16_t server_port = 4009;
constexpr std::uint16_t nginx_port = 8080;
constexpr std::size_t segment_size = 1 << 20;
constexpr std::size_t small_segment_size = 10 * 1024;
// The least share of nginx's request rate that passes. The figure's ">=0.7x" and the error text
// repeat the number by hand, so change them together.
constexpr double least_ratio = 0.7;
// A maximum latency of exactly this already fails. The "<40" of the figure and the error text do
// not follow the constant.
constexpr double stall_ms = 40;
constexpr std::size_t large_segment_size = 2 << 20;
/// The DASH server's pool by default (the debug setting MaxNumberOfHTTPClients).
constexpr int dash_pool = 50;
/// The crowd's deaf connections take so little at a time that a large answer never gets far.
constexpr int deaf_receive_buffer = 4096;
// Trials in each half of player_beside_a_crowd: 30 on the idle server, then 30 with a new crowd
// each.
constexpr int crowd_trials = 30;
constexpr double crowd_worst_ms = 1000;
constexpr double crowd_median_ms = 100;

/// Seconds that wrk runs each time; `OZU_BENCH_SECONDS` overrides it.
int run_seconds()
{
    const char* given = std::getenv("OZU_BENCH_SECONDS");
    // Text that is no number reads as 0 and is lifted to 1, so wrk gets at least a second: unset
    // gives 3, "10" gives 10, "abc" gives 1.
    return given ? std::max(1, std::atoi(given)) : 3;
}

/// The files of a folder, by name, read through their descriptors.
class folder_store : public iDDFInterface
{
public:
    explicit folder_store(std::string folder) : _folder(std::move(folder)) {}

    std::uint32_t DDF_fopen(const char* url, std::uint64_t* handle) override
    {
        const int fd = ::open((_folder + "/" + url).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !handle)
            return 0;
        *handle = static_cast<std::uint64_t>(fd) + 1;
        return 1;
    }
    std::uint32_t DDF_fclose(std::uint64_t handle) override { return ::close(descriptor(handle)) == 0; }
    std::uint32_t DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count) override
    {
        const ssize_t got = ::read(descriptor(handle), buffer, size);
        *count = got > 0 ? static_cast<std::int32_t>(got) : 0;
        // 2 marks a failed read. The end of the file is a success, 1, with a count of 0.
        return got < 0 ? 2 : 1;
    }
    std::uint32_t DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin) override
    {
        // Origin 0 counts from the start of the file; any other value is taken as relative to the
        // current position.
        return ::lseek(descriptor(handle), offset, origin == 0 ? SEEK_SET : SEEK_CUR) >= 0;
    }
    std::uint32_t DDF_ftell(std::uint64_t handle, std::uint64_t* position) override
    {
        // A seek by 0 from the current position moves nothing and returns the offset.
        const off_t at = ::lseek(descriptor(handle), 0, SEEK_CUR);
        *position = static_cast<std::uint64_t>(at);
        return at >= 0;
    }
    std::uint32_t DDF_getFileInfo(const char* url, DDFFileInfo* info) override
    {
        struct stat status
        {};
        if (::stat((_folder + "/" + url).c_str(), &status) != 0)
            return 0;
        info->file_size = static_cast<std::uint64_t>(status.st_size);
        std::snprintf(info->content_type, sizeof info->content_type, "video/mp4");
        return 1;
    }
    // Answers 0 even at the end of a file; the end shows only as a read of 0 bytes.
    std::uint32_t DDF_feof(std::uint64_t) override { return 0; }
    std::uint32_t DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value) override
    {
        struct stat status
        {};
        // The size is the one request answered. fstat asks the open descriptor and leaves its read
        // position alone, as a seek to the end would not.
        if (request != DDF_IOCTL_FILE_SIZE || ::fstat(descriptor(handle), &status) != 0)
            return 0;
        *value = static_cast<std::uint64_t>(status.st_size);
        return 1;
    }
    std::uint32_t DDF_deleteFile(const std::string&) override { return 0; }
    std::uint32_t DDF_getSandUri(const std::string&, std::string&) override { return 0; }

private:
    // Undoes the 1 that DDF_fopen adds. Descriptor 0 is handed out as handle 1, so a handle of 0
    // never stands for an open file.
    static int descriptor(std::uint64_t handle) { return static_cast<int>(handle - 1); }

    std::string _folder;
};

/// A child process, ended with SIGTERM when this goes.
class child
{
public:
    explicit child(std::vector<std::string> arguments, const std::string& output = "/dev/null")
    {
        // The pointers lead into the strings of `arguments`, which is this constructor's own copy
        // and so stays alive until the spawn has returned.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // posix_spawnp finds the end of the arguments by this null.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the child's standard output. O_TRUNC matters because run_wrk writes to
        // the same file each time: without it, the tail of a longer earlier report could remain.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~child()
    {
        // The wait after the signal reaps the child and holds the caller until it has ended.
        // ~servers relies on this when it removes the folder that nginx works in. After wait() or
        // a failed spawn `_pid` is -1 and nothing is signalled.
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    /// The exit status, once it has ended by itself.
    int wait()
    {
        // Call this once, and only when started() holds. The exchange clears `_pid` so that the
        // destructor does not signal a number that the system may have given to another process.
        // The result is the raw wait status, 0 only for an exit code of 0; it stays -1 if waitpid
        // fails.
        int status = -1;
        ::waitpid(std::exchange(_pid, -1), &status, 0);
        return status;
    }
    bool started() const { return _pid > 0; }

private:
    pid_t _pid = -1;
};

struct wrk_result
{
    double requests_per_second = 0;
    double max_latency_ms = 0;
};

/// "1.23ms", "456.00us" or "2.00s" in milliseconds.
double milliseconds(const std::string& text)
{
    // atof stops at the unit, which is then looked up: "456.00us" gives 0.456 and "1.23ms" gives
    // 1.23. Both of these units also end in "s", so seconds are what remains when neither is
    // found: "2.00s" gives 2000.
    const double value = std::atof(text.c_str());
    if (text.find("us") != std::string::npos)
        return value / 1000;
    if (text.find("ms") != std::string::npos)
        return value;
    return value * 1000;
}

// Runs wrk with one thread to a connection and picks two numbers from its report. When wrk cannot
// start or fails, both stay 0, which callers must treat as a failure and not as a very low
// latency.
wrk_result run_wrk(const std::string& folder, std::uint16_t port, const std::string& file, int connections)
{
    const std::string output = folder + "/wrk.txt";
    child wrk({"wrk", "-t", std::to_string(connections), "-c", std::to_string(connections), "-d",
               std::to_string(run_seconds()) + "s", "--latency",
               "http://127.0.0.1:" + std::to_string(port) + "/" + file},
              output);
    wrk_result result;
    if (!wrk.started() || wrk.wait() != 0)
        return result;
    // The report is read only after wrk has ended, when it is complete.
    std::ifstream in(output);
    for (std::string word; in >> word;) {
        if (word == "Requests/sec:")
            in >> result.requests_per_second;
        else if (word == "Latency" && result.max_latency_ms == 0) {
            // The row holds average, deviation and maximum in this order. `--latency` adds a later
            // heading that also begins with "Latency"; the test for a maximum still at 0 keeps its
            // words from being read as numbers.
            std::string average, deviation, max;
            in >> average >> deviation >> max;
            result.max_latency_ms = milliseconds(max);
        }
    }
    return result;
}

/// The two servers over one folder of segments.
class servers
{
public:
    servers() : _folder(make_folder()), _store(_folder)
    {
        vkosal_dbg_lib_init();
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
        write(_folder + "/segment.m4s", segment_size);
        write(_folder + "/small.m4s", small_segment_size);
        write(_folder + "/large.m4s", large_segment_size);
    }

    /// Our server alone, with a pool of `connections`.
    bool start_ours(int connections)
    {
        _server = HTTPServer::iHTTPServerController::create(&_store, nullptr, server_port, 0, connections, 1);
        _server->init();
        return _server->StartServer();
    }

    // Gives both servers the same capacity: a pool of `connections` for ours and as many worker
    // processes for nginx. True only once nginx has answered a request.
    bool start(int connections)
    {
        if (!start_ours(connections))
            return false;
        // "daemon off" keeps nginx as the very process that `child` started, so that its SIGTERM
        // and wait reach it. The workers run as root because mkdtemp opens the folder to its owner
        // alone. The high keepalive_requests keeps nginx from closing wrk's connections during a
        // run. The stream is a temporary, so the file is closed before nginx starts.
        std::ofstream(_folder + "/nginx.conf")
            << "daemon off; master_process on; worker_processes " << connections << "; user root root;\n"
            << "pid " << _folder << "/nginx.pid; error_log " << _folder << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http { access_log off; sendfile off; keepalive_requests 1000000; keepalive_timeout 60s;\n"
            << "  client_body_temp_path " << _folder << "; proxy_temp_path " << _folder << ";\n"
            << "  fastcgi_temp_path " << _folder << "; uwsgi_temp_path " << _folder << "; scgi_temp_path " << _folder
            << ";\n"
            << "  server { listen 127.0.0.1:" << nginx_port << "; root " << _folder << "; } }\n";
        _nginx =
            std::make_unique<child>(std::vector<std::string>{"nginx", "-p", _folder, "-c", _folder + "/nginx.conf"});
        // 100 attempts with pauses of 50 ms allow nginx about 5 s, plus the time that curl itself
        // takes.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (std::system(
                    ("curl -s -o /dev/null http://127.0.0.1:" + std::to_string(nginx_port) + "/small.m4s").c_str()) ==
                0)
                return true;
            ::usleep(50'000); // nginx is another program; there is no other way to know that it listens
        }
        return false;
    }

    const std::string& folder() const { return _folder; }

    ~servers()
    {
        // Both servers end before the folder goes, since they serve from it and nginx keeps its
        // pid file and log there.
        _nginx.reset();
        if (_server)
            _server->StopServer();
        std::system(("rm -rf " + _folder).c_str());
    }

private:
    static std::string make_folder()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be an array of its own and
        // not a pointer to a literal.
        char pattern[] = "/tmp/http_server_bench.XXXXXX";
        return ::mkdtemp(pattern);
    }

    static void write(const std::string& path, std::size_t size)
    {
        std::string bytes(size, '\0');
        // Bytes run 0, 131, 6, 137 and so on, modulo 256. As 131 is odd, every byte value occurs
        // once in each 256 bytes.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 131);
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The order of these members matters. `_folder` must be set before `_store` takes its path,
    // and destruction runs backwards, so `_server` goes before the `_store` whose bare address it
    // was given, and `_params` goes last.
    ozu::test::fake_params_manager _params;
    std::string _folder;
    folder_store _store;
    std::shared_ptr<HTTPServer::iHTTPServerController> _server;
    std::unique_ptr<child> _nginx;
};

void segment_throughput(benchmark::State& state)
{
    // One number sets the server's pool, nginx's workers and wrk's threads and connections alike.
    const int connections = static_cast<int>(state.range(0));
    servers both;
    if (!both.start(connections))
        return state.SkipWithError("the servers did not start; is nginx installed (scripts/setup)?");
    wrk_result ours, theirs;
    // The servers are loaded one after the other, so that they do not compete for the machine.
    // Results are overwritten, not summed: with more than one iteration only the last would count.
    for (auto _ : state) {
        ours = run_wrk(both.folder(), server_port, "segment.m4s", connections);
        theirs = run_wrk(both.folder(), nginx_port, "segment.m4s", connections);
    }
    // If nginx's run yields nothing the ratio is 0, which fails below instead of dividing by zero.
    // A ratio of exactly 0.7 passes.
    const double ratio = theirs.requests_per_second > 0 ? ours.requests_per_second / theirs.requests_per_second : 0;
    // The segment is 1 MiB but a megabyte here is 1e6 bytes: 1000 requests a second are 1048.576
    // MB/s.
    state.counters["MB_per_s"] = ours.requests_per_second * segment_size / 1e6;
    state.counters["nginx_MB_per_s"] = theirs.requests_per_second * segment_size / 1e6;
    state.counters["of_nginx"] = ratio;
    ozu::bench::figure("http/1MB_segment/" + std::to_string(connections) + "_connections",
                       ours.requests_per_second * segment_size / 1e6, "MB/s",
                       theirs.requests_per_second * segment_size / 1e6, ">=0.7x");
    if (ratio < least_ratio)
        state.SkipWithError("the server reaches less than 0.7 of nginx's throughput");
}
// Real time is reported because the work is done in other processes, whose CPU time does not show
// here. One iteration is enough, as it already holds two wrk runs of whole seconds.
BENCHMARK(segment_throughput)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void small_segment_latency(benchmark::State& state)
{
    servers both;
    if (!both.start(1))
        return state.SkipWithError("the servers did not start; is nginx installed (scripts/setup)?");
    wrk_result ours;
    for (auto _ : state)
        ours = run_wrk(both.folder(), server_port, "small.m4s", 1);
    state.counters["requests_per_s"] = ours.requests_per_second;
    state.counters["max_latency_ms"] = ours.max_latency_ms;
    ozu::bench::figure("http/10kB_segment/max_latency", ours.max_latency_ms, "ms", ozu::bench::none, "<40");
    // The rate is checked too because a failed wrk run leaves the latency at 0, which alone would
    // pass as below 40.
    if (ours.requests_per_second == 0 || ours.max_latency_ms >= stall_ms)
        state.SkipWithError("a 10 kB segment stalls for 40 ms");
}
BENCHMARK(small_segment_latency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

using clock_type = std::chrono::steady_clock;

/// A connection to our server, or -1. A `receive_buffer` above 0 makes its window that small.
int connect_to_server(int receive_buffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This has to come before the connect: TCP settles the window scaling in the handshake.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string get_of(const std::string& file)
{
    // HTTP/1.1 keeps the connection open after the answer, so a reader cannot wait for its close
    // and has to know the body's length.
    return "GET /" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

bool send_all(int fd, const std::string& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE would
    // end the whole benchmark. A partial send counts as a failure and is not resumed, which suits
    // these short requests.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/// A player's GET of the small segment on a connection of its own, from its connect to the body's last byte, in
/// milliseconds; none when it fails or takes past the lock-out's 20 s and more.
std::optional<double> player_get()
{
    constexpr auto limit = std::chrono::seconds(30);
    const auto begun = clock_type::now();
    const int fd = connect_to_server();
    if (fd < 0)
        return std::nullopt;
    std::string got;
    // npos is the largest size, so the loop reads on until the header's end is found and the real
    // total replaces it.
    std::size_t whole = std::string::npos;
    bool ok = send_all(fd, get_of("small.m4s"));
    while (ok && got.size() < whole) {
        // Worked out anew on each turn, so that an answer arriving in many small pieces still
        // shares one limit of 30 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(begun + limit - clock_type::now());
        pollfd watched{fd, POLLIN, 0};
        char buffer[65536];
        ssize_t n = 0;
        // The order matters: poll takes a negative timeout as no limit, so the time left is
        // checked first, and recv runs only once poll reports something. A timeout, an error or a
        // connection closed early (0 bytes) all end the loop as a failure.
        ok = left.count() > 0 && ::poll(&watched, 1, static_cast<int>(left.count())) > 0 &&
             (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;
        if (ok)
            got.append(buffer, static_cast<std::size_t>(n));
        // With the blank line found at offset 150, the answer is whole at 150 + 4 + 10240 = 10394
        // bytes. The header may arrive in pieces, so the search covers everything received so far.
        if (const auto head_end = got.find("\r\n\r\n"); ok && whole == std::string::npos && head_end != got.npos)
            whole = head_end + 4 + small_segment_size;
    }
    ::close(fd);
    // In "HTTP/1.1 200" the first five characters are the protocol, the next three the version,
    // and " 200" starts at offset 8.
    if (!ok || got.compare(0, 5, "HTTP/") != 0 || got.compare(8, 4, " 200") != 0)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
}

/// Twice the pool: half silent, connected and sending nothing, half deaf, each asking for the large segment and never
/// reading it. Closed with the object; the deaf ones' unread answers reset them.
class crowd
{
public:
    crowd()
    {
        for (int i = 0; i < dash_pool; ++i)
            _silent.push_back(connect_to_server());
        // By now as many silent connections are open as the pool has places, so the deaf ones
        // arrive at a server that is already this full.
        for (int i = 0; i < dash_pool; ++i) {
            _deaf.push_back(connect_to_server(deaf_receive_buffer));
            send_all(_deaf.back(), get_of("large.m4s"));
        }
    }
    crowd(const crowd&) = delete;
    crowd& operator=(const crowd&) = delete;
    ~crowd()
    {
        for (const int fd : _silent)
            ::close(fd);
        for (const int fd : _deaf)
            ::close(fd);
    }

    bool connected() const
    {
        // A failed connect is kept in the lists as -1, which is how it is found here.
        const auto failed = [](int fd) { return fd < 0; };
        return std::none_of(_silent.begin(), _silent.end(), failed) && std::none_of(_deaf.begin(), _deaf.end(), failed);
    }

    /// Waits, 2 s at most, until every deaf connection's answer has begun: how many began.
    int wait_until_held()
    {
        std::vector<pollfd> waiting;
        for (const int fd : _deaf)
            waiting.push_back({fd, POLLIN, 0});
        const auto until = clock_type::now() + std::chrono::seconds(2);
        while (!waiting.empty() && clock_type::now() < until) {
            // Poll looks without reading, so the answers stay in the sockets and the connections
            // stay deaf. Its 50 ms limit lets the loop check the deadline regularly.
            if (::poll(waiting.data(), waiting.size(), 50) < 0)
                break;
            waiting.erase(
                std::remove_if(waiting.begin(), waiting.end(), [](const pollfd& p) { return p.revents != 0; }),
                waiting.end());
        }
        // Entries still waiting are those without an event: with 3 left, 47 of the 50 have begun.
        return dash_pool - static_cast<int>(waiting.size());
    }

private:
    std::vector<int> _silent;
    std::vector<int> _deaf;
};

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: of 30 it is the 16th smallest. `values` must not be empty.
double median_of(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void player_beside_a_crowd(benchmark::State& state)
{
    servers ours;
    if (!ours.start_ours(dash_pool))
        return state.SkipWithError("the server did not start");
    std::vector<double> idle, crowded;
    int held = 0;
    for (auto _ : state) {
        // The idle trials come first, before any crowd has touched the server, and serve as the
        // baseline for the others.
        for (int trial = 0; trial < crowd_trials; ++trial) {
            const auto span = player_get();
            if (!span)
                return state.SkipWithError("a GET on the idle server failed");
            idle.push_back(*span);
        }
        for (int trial = 0; trial < crowd_trials; ++trial) {
            // A new crowd for each trial, closed when the trial's scope ends, after the player has
            // been timed.
            crowd around;
            if (!around.connected())
                return state.SkipWithError("the crowd did not connect");
            // The count is only added up for the counter; a trial goes on even if some answers
            // have not begun within the 2 s.
            held += around.wait_until_held();
            const auto span = player_get();
            if (!span)
                return state.SkipWithError("a player beside the crowd was not served");
            crowded.push_back(*span);
        }
    }
    // Neither list can be empty here, since a failed trial has already returned.
    const double worst = *std::max_element(crowded.begin(), crowded.end());
    const double idle_worst = *std::max_element(idle.begin(), idle.end());
    state.counters["idle_median_ms"] = median_of(idle);
    state.counters["median_ms"] = median_of(crowded);
    state.counters["worst_ms"] = worst;
    // The average to a trial: 1500 answers begun over 30 trials give 50, the whole deaf half.
    state.counters["deaf_answers_begun"] = static_cast<double>(held) / crowd_trials;
    ozu::bench::figure("http/10kB_segment/beside_a_crowd/median", median_of(crowded), "ms", median_of(idle),
                       "<" + std::to_string(static_cast<int>(crowd_median_ms)));
    ozu::bench::figure("http/10kB_segment/beside_a_crowd/worst", worst, "ms", idle_worst,
                       "<" + std::to_string(static_cast<int>(crowd_worst_ms)));
    // Both limits have to hold: the worst guards against a single long wait, the median against a
    // general slowdown.
    if (worst >= crowd_worst_ms || median_of(crowded) >= crowd_median_ms)
        state.SkipWithError("a player waits too long beside silent and deaf connections");
}
// One iteration, as it already contains all 60 trials.
BENCHMARK(player_beside_a_crowd)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
