#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace HTTPServer {

class HTTPClientIfaceController;

/// The listening socket of one server instance, and the private pipe that wakes its wait for connections. Listening
/// runs on the thread that starts the server, the wait on the server thread, `SendInterrupt` on the stopping thread.
class HTTPServerConnectionHandler
{
public:
    ~HTTPServerConnectionHandler();

    /// 0 when `address` (an IPv4 text) and `port` listen and the pipe exists; 1 otherwise, with nothing left open and,
    /// when `log_failure`, a log line.
    std::uint32_t StartListening(const std::string& address, std::uint32_t port, std::uint32_t backlog,
                                 bool log_failure = true);

    /// Blocks until a connection can be accepted or the interrupt arrives. 0: accepted into `socket`, or interrupted
    /// with `socket` untouched; 1: the wait failed for good; 2: try again (no free handler, or a passing failure).
    std::uint32_t WaitForConnections(int& socket, const HTTPClientIfaceController& clients);

    /// Closes the listening socket and the pipe. Only when the server thread no longer waits.
    std::uint32_t CloseConnection();
    /// 1 for a descriptor below 1.
    std::uint32_t CloseSocket(int socket);
    /// Wakes the wait for good; true when the pipe took it, else the listening socket is shut down instead.
    bool SendInterrupt();

    /// Waits up to `milliseconds` for the interrupt; true when it has come.
    bool WaitForInterrupt(int milliseconds);

private:
    int _listening = -1;
    int _read_interrupt = -1;
    int _write_interrupt = -1;
    std::atomic<bool> _closing{false};
};

} // namespace HTTPServer
