// Sends the input to the local HTTP server as one client's bytes: first to the request parser in reads of a size
// that the first byte picks, then over a connected socket to a real connection handler that serves a store in memory.

#include "frontend/http_server/http_client_connection_handler.h"
#include "frontend/http_server/http_client_control.h"
#include "frontend/http_server/http_request.h"
#include "tests/support/http_server/memory_store.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using HTTPServer::HTTPClientConnectionHandler;
using HTTPServer::HTTPRequest;

/// Sent to the handler only up to this, so that a reply that the fuzzer reads after writing cannot block the two.
constexpr std::size_t max_served = 32 * 1024;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// Hears the handler give its connection back.
class returned_handlers : public HTTPServer::iHTTPClientControlCallback
{
public:
    void RestoreResource(HTTPClientConnectionHandler*) override
    {
        const std::lock_guard lock(_mutex);
        ++_returned;
        _changed.notify_all();
    }

    void wait_for(std::uint64_t count)
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _returned >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::uint64_t _returned = 0;
};

/// Every request of the bytes, read `step` bytes at a time.
void parse_in_reads(std::string_view bytes, std::size_t step)
{
    HTTPRequest request;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::string_view piece = bytes.substr(at, step);
        at += piece.size();
        std::uint32_t result = request.ProcessBytes(piece);
        // A read may finish several requests.
        while (result == HTTPServer::HTTP_SUCCESS) {
            check(request.complete());
            check(request.GetRequestURL().size() <= HTTPRequest::max_header_block);
            (void)request.GetRangeHeader();
            request.ClearRequest();
            result = request.ProcessBytes({});
        }
        if (result == HTTPServer::HTTP_FAILURE)
            return;
    }
}

struct server
{
    server() { store.add("a/b.mpd", ozu::test::memory_store::entry{"<MPD/>", "application/dash+xml", "sand", false}); }

    /// Writes the bytes, ends the client's half and reads every reply until the handler closes.
    void serve(std::string_view bytes)
    {
        store.add("seg.m4s", std::string(1000, 's'));
        store.add("x", "deletable");
        int ends[2];
        check(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
        check(handler.HandleClientConnection(ends[1], &store, &returns) == 0);
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t written = ::send(ends[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (written <= 0)
                break;
            at += static_cast<std::size_t>(written);
        }
        ::shutdown(ends[0], SHUT_WR);
        char reply[4096];
        while (::recv(ends[0], reply, sizeof reply, 0) > 0) {
        }
        ::close(ends[0]);
        returns.wait_for(++served);
        check(store.open_handles() == 0);
    }

    ozu::test::fake_params_manager params;
    ozu::test::memory_store store;
    returned_handlers returns;
    HTTPClientConnectionHandler handler{true};
    std::uint64_t served = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = data[0] % 64 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    parse_in_reads(bytes, step);

    static server local;
    local.serve(bytes.substr(0, max_served));
    return 0;
}
