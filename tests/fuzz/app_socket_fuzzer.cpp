// Sends the input to the app socket server as the byte stream of connected clients: the splitter frames it in reads
// of a size that the first byte picks, the socket's JSON reader reads each message, and the real socket-server
// manager admits it and hands it to the message classes, which reach faked gateways. When the first byte's high bit
// is set, the messages alternate between two connections, so that app instances move between them. Every connection
// is torn down at the end, which must leave no registration behind.

#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/fake_facades.h"

#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// No descriptor of the process has these numbers, so neither connection is taken for one of its own sockets.
constexpr std::uint32_t first_client = 100001;
constexpr std::uint32_t second_client = 100002;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// What lives as long as the process: the clock, which stands in for the timer thread of the keep-alive.
struct process_wide
{
    ozu::test::manual_clock clock;
    ozu::test::fake_params_manager params;
};

process_wide* shared = nullptr;

class connected_clients
{
public:
    connected_clients()
    {
        ozu::test::hand_out(_manager, _facades);
        _manager.message_to_application = [](const std::string&) {};
        _server->init();
        ipaddress loopback;
        loopback.from_string("127.0.0.1");
        _server->add_client_connection(first_client, loopback);
        _server->add_client_connection(second_client, loopback);
    }

    ~connected_clients()
    {
        _server->teardown_client(first_client);
        _server->teardown_client(second_client);
        check(_server->connection_count() == 0);
        check(_server->getClientIdForAppInstanceId("app1") == 0);
        _server->shutdown();
    }

    /// Frames the bytes in reads of `step` and handles each message on the connection whose turn it is.
    void send(std::string_view bytes, std::size_t step, bool alternate)
    {
        adp::msg_splitter splitter;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::string_view piece = bytes.substr(at, step);
            at += piece.size();
            std::vector<std::string> messages;
            const std::uint32_t length = static_cast<std::uint32_t>(piece.size());
            const bool within_bound = splitter.frame_messages(piece.data(), length, messages);
            for (std::string& text : messages) {
                handle(std::move(text));
                if (alternate)
                    _turn = 1 - _turn;
            }
            if (!within_bound)
                return;
        }
    }

private:
    void handle(std::string text)
    {
        Json::Value value;
        if (!_parser.parse(std::make_shared<std::string>(std::move(text)), value))
            return;
        _server->handle_message(value, _turn == 0 ? first_client : second_client);
        shared->clock.advance(std::chrono::seconds(1));
    }

    const std::shared_ptr<ozu::test::fake_facades> _facades = std::make_shared<ozu::test::fake_facades>();
    ozu::test::fake_component_access _manager;
    ozu::test::recording_component_callback _reports;
    const std::shared_ptr<adp::ozs_manager> _server = std::make_shared<adp::ozs_manager>(&_manager, &_reports);
    adp::json_parse_mgr _parser;
    std::size_t _turn = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shared = new process_wide;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    connected_clients clients;
    clients.send({reinterpret_cast<const char*>(data) + 1, size - 1}, (data[0] & 0x7f) + 1, (data[0] & 0x80) != 0);
    return 0;
}
