#include "frontend/ozu_socket_server/messages/ozs_helper.h"

#include <atomic>

namespace {

std::atomic<adp::client_address_source*> installed_server{nullptr};

} // namespace

namespace ozs_helper {

void setOzsRef(adp::client_address_source* server)
{
    installed_server.store(server);
}

void clearOzsRef(const adp::client_address_source* server)
{
    adp::client_address_source* expected = const_cast<adp::client_address_source*>(server);
    installed_server.compare_exchange_strong(expected, nullptr);
}

ipaddress getClientIpAddress(const std::string& appInstanceId)
{
    adp::client_address_source* const server = installed_server.load();
    if (!server)
        return {};
    return server->getClientIPAddressForGivenAppInstanceID(appInstanceId);
}

} // namespace ozs_helper

namespace ozu {

ui_to_ozs_message_event::ui_to_ozs_message_event(std::uint32_t clientId)
    : text_event({"[UI_TO_OZS_MESSAGE_EVENT]", "Client Id:", static_cast<int>(clientId)})
{}

ozs_to_ui_message_event::ozs_to_ui_message_event(const std::string& text)
    : text_event({"[OZS_TO_UI_MESSAGE_EVENT]", "tcp buffer:", text})
{}

} // namespace ozu
