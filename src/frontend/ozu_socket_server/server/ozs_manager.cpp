/*
 * Builds, starts and stops the app socket server, and sends replies to its clients. `init` makes
 * the owned objects and then sets a flag that calls from other threads test first; `start` looks
 * for a port, and `shutdown` stops the transport but keeps the objects. A reply goes out by one of
 * two ways: text already in the styled form is queued as it is, any other is parsed first. The
 * keep-alive calls back here to send a ping or to end a client.
 */
#include "frontend/ozu_socket_server/server/ozs_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "frontend/ozu_socket_server/server/interface_mgr_callback_impl.h"
#include "frontend/ozu_socket_server/server/ozu_interface_impl.h"
#include "frontend/ozu_socket_server/server/ping_pong_handler.h"
#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"
#include "frontend/ozu_socket_server/server/pryl_socket_server_callback_impl.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <json/value.h>

#include <utility>

namespace adp {
namespace {

// `init` fails the component with the first code, `start` with the second.
constexpr std::uint32_t not_initialized = 10000;
constexpr std::uint32_t not_started = 10008;
constexpr std::uint32_t highest_port = 65535;

} // namespace

// Makes none of the shared objects: they are null until `init`, which is why later steps test the
// flag or the pointers.
ozs_manager::ozs_manager(ozu::ozu_manager_component_interface* manager,
                         ozu::ComponentNotificationCallbackInterface* reports)
    : OZUComponent(reports), _logger(csw::logging::get_logger(ozu::log_tag::ozi_mgr)), _componentInterface(manager)
{
    OZU_DEBUG(_logger, "ozi_service_manager constructor....");
}

ozs_manager::~ozs_manager()
{
    // Gateway events find no manager from here on, and the transport's thread has ended, also without a shutdown.
    if (_interfaceMgrCallback)
        _interfaceMgrCallback->detach();
    // Null when `init` never ran, as are the other pointers tested here.
    if (_socketServerCallback)
        _socketServerCallback->detach();
    if (_ozi_server_ptr)
        _ozi_server_ptr->shutdown();
    // Destroying the keep-alive waits for an expiry that is under way.
    if (_pingPongHandler)
        _pingPongHandler->register_callback(nullptr);
    // Reset by hand while the transport pointer is still there, since an expiry under way may call
    // `send_ping` or `handle_ping_pong_teardown`, which use it.
    _pingPongHandler.reset();
    ozs_helper::clearOzsRef(this);
}

void ozs_manager::init()
{
    if (!create_members()) {
        OZU_ERROR(_logger, "ozu_socket_server is not initialized");
        setStateFailed(not_initialized);
        return;
    }
    setStateInitialized();
    // Set only after every check has passed, so the helper is not handed a manager whose objects
    // failed to be made.
    ozs_helper::setOzsRef(this);
}

void ozs_manager::start(const ozu::corruption_set& /*corruptions*/)
{
    if (start_server()) {
        setStateStarted();
        return;
    }
    OZU_ERROR(_logger, "ozu_socket_server is not started");
    OZU_ERROR(_logger, "Setting the OZS_MGR to COMPONENT_FAILED state");
    setStateFailed(not_started);
}

// The objects and the flag stay as they are, so a late call still passes `initialised` and meets a
// transport that has been shut down, not a null pointer.
void ozs_manager::shutdown()
{
    stop_server();
    setStateShut();
}

bool ozs_manager::create_members()
{
    // Cleared before the pointers are replaced, so that on a repeated `init` a call that tests the
    // flag meanwhile is dropped.
    _initialised = false;
    _ozi_server_ptr = std::make_shared<pryl_server_socket_interface>();
    _socketServerCallback = std::make_shared<pryl_socket_server_callback_impl>(this);
    _interfaceMgrCallback = std::make_shared<interface_mgr_callback_impl>(this);
    _msg_handler = std::make_shared<msg_handler>();
    // Without a component the interface object is still made, around four null APIs, because
    // `jniJsonMessageToOzu` dereferences it without a test.
    if (_componentInterface)
        _ozu_interface_ptr = std::make_shared<ozu_interface_impl>(
            _componentInterface->getDASHAPI(), _componentInterface->getFDAPI(), _componentInterface->getNETAPI(),
            _componentInterface->getGroupCallAPI());
    else
        _ozu_interface_ptr = std::make_shared<ozu_interface_impl>(nullptr, nullptr, nullptr, nullptr);
    _ozu_interface_ptr->register_callback(_interfaceMgrCallback);
    _jsonParseMgr = std::make_shared<json_parse_mgr>();
    auto keep_alive = std::make_shared<ping_pong_handler>();
    keep_alive->register_callback(this);
    _pingPongHandler = std::move(keep_alive);

    bool complete = true;
    // Does not stop at the first gap: each missing object gets its own log line, and one gap is
    // enough to make the result false.
    const auto check = [&](bool present, const char* missing_line) {
        if (!present)
            OZU_ERROR(_logger, missing_line);
        complete = complete && present;
    };
    check(_ozi_server_ptr != nullptr, "_ozi_server_ptr is not initialized");
    check(_socketServerCallback != nullptr, "_ozu socket server  callback  is not initialized");
    check(_ozu_interface_ptr != nullptr, "_ozu_interface_ptr is not initialized");
    check(_interfaceMgrCallback != nullptr, "_interface manager  callback  is not initialized");
    check(_msg_handler != nullptr, "_msg_handlerr  class  is not initialized");
    _initialised = complete; // publishes what was made to the threads that look at the flag first
    return complete;
}

// The flag is atomic and written after the pointers, so a thread that reads true here also sees
// the objects made before it.
bool ozs_manager::initialised(const char* operation) const
{
    if (_initialised)
        return true;
    OZU_ERROR(_logger, "[NIL_POINTER] ", operation, ": the socket server is not initialised");
    return false;
}

bool ozs_manager::start_server()
{
    // A missing time service is only logged; the server starts all the same.
    _coordinatedTimeService = _componentInterface ? _componentInterface->getCoordinatedTimeService() : nullptr;
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Failed to get _coordinatedTimeService instance");
    const auto* const params = ozu::OzuParamsManager::getInstance();
    const std::uint32_t first = params ? params->getOZIPort() : 5008;
    // Both ends are tried: the defaults 5008 and 10 give 5008 to 5018, eleven ports. The cap keeps
    // the narrowing to 16 bits exact: a first port of 65530 with a range of 10 ends at 65535, not
    // 65540.
    const std::uint32_t last = std::min(first + (params ? params->getOZIPortRange() : 10), highest_port);
    if (!_ozi_server_ptr)
        return false;
    for (std::uint32_t port = first; port <= last; ++port) {
        if (_ozi_server_ptr->start(static_cast<std::uint16_t>(port), _socketServerCallback)) {
            // Written only once a port is bound, so `getPortNumber` gives 0 until the first
            // successful start.
            _port = static_cast<std::uint16_t>(port);
            return true;
        }
    }
    OZU_ERROR(_logger, "start failed on ports :", first, " - ", last);
    return false;
}

void ozs_manager::stop_server()
{
    OZU_DEBUG(_logger, "calling ozs_helper setOzsRef to NULL");
    // Cleared before the transport stops, so that the helper no longer leads to this manager while
    // connections are closing.
    ozs_helper::clearOzsRef(this);
    OZU_ERROR(_logger, "calling _ozi_server_ptr->shutdown()");
    if (_ozi_server_ptr)
        _ozi_server_ptr->shutdown();
    OZU_ERROR(_logger, "_ozi_server_ptr->shutdown() completed");
    _coordinatedTimeService.reset();
}

bool ozs_manager::send_packed_message(std::uint32_t client_id, base_message& message, std::int32_t code,
                                      std::function<void()> on_dropped)
{
    // Null when the message has no reply for this code. Then, as with a reply that is not taken,
    // the result is false, and the caller has to undo what the reply stood for.
    const auto text = message.pack_response(code);
    const bool styled = message.response_is_styled(code);
    if (text && (styled ? send_styled(client_id, text, std::move(on_dropped))
                        : send_text(client_id, *text, std::move(on_dropped))))
        return true;
    OZU_ERROR(_logger, "Unable to get JSON object");
    return false;
}

bool ozs_manager::send_styled(std::uint32_t client_id, const csw::base::shared_ptr<std::string>& text,
                              std::function<void()> on_dropped)
{
    return initialised("send_styled") && _ozi_server_ptr &&
           _ozi_server_ptr->send_styled(text, client_id, std::move(on_dropped));
}

bool ozs_manager::send_text(std::uint32_t client_id, const std::string& text, std::function<void()> on_dropped)
{
    if (!initialised("send_text"))
        return false;
    Json::Value value;
    if (!_jsonParseMgr || !_jsonParseMgr->parse_own(text, value))
        return false;
    // Without a callback the parsed value is sent directly. With one it is styled here first,
    // because the callback travels with `send_styled`.
    if (!on_dropped)
        return _ozi_server_ptr && _ozi_server_ptr->send_message(value, client_id);
    csw::base::shared_ptr<std::string> styled;
    if (!_jsonParseMgr->toJsonString(value, styled))
        return false;
    return _ozi_server_ptr && _ozi_server_ptr->send_styled(styled, client_id, std::move(on_dropped));
}

void ozs_manager::send_ping(std::uint32_t client_id, const std::string& app_instance_id)
{
    OZU_DEBUG(_logger, "send_ping(): client_id ", client_id);
    ping_msg ping(app_instance_id);
    // The result is not used: a ping that cannot be sent is logged by the callee and otherwise
    // ignored.
    send_packed_message(client_id, ping, 30);
}

void ozs_manager::handle_ping_pong_teardown(std::uint32_t client_id)
{
    OZU_DEBUG(_logger, "handle_ping_pong_teardown(): client_id ", client_id);
    // Closed by the transport's thread, so that the teardown cannot run beside the client's own requests.
    if (_ozi_server_ptr)
        _ozi_server_ptr->end_client(client_id);
}

event_time ozs_manager::getCurrentTimeInUnixFormatSeconds() const
{
    // Asked of the component on each call, not taken from `_coordinatedTimeService`, so the time
    // is also available before `start` and after `shutdown`.
    const auto time = _componentInterface ? _componentInterface->getCoordinatedTimeService() : nullptr;
    if (!time)
        return {};
    const event_time now = event_time_of(time->getCurrentTime());
    OZU_DEBUG(_logger, "getCurrentTimeInUnixFormatSeconds  sec  ", now.seconds);
    OZU_DEBUG(_logger, "getCurrentTimeInUnixFormatSeconds  usec ", now.microseconds);
    return now;
}

// Being static, it has no `_logger` and fetches the logger itself. For example, 3 gives file
// delivery, while 4 is logged and gives unknown.
service_type ozs_manager::get_service_type(std::int32_t typeId)
{
    switch (typeId) {
    case 1:
        return service_type::dash;
    case 3:
        return service_type::file_delivery;
    case 37:
        return service_type::network;
    case 56:
        return service_type::group_call;
    default:
        OZU_ERROR(csw::logging::get_logger(ozu::log_tag::ozi_mgr), " Unknown message Id ", typeId);
        return service_type::unknown;
    }
}

} // namespace adp
