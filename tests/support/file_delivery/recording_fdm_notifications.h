#pragma once

#include "control/service_manager/interface/service_manager_interface.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"
#include "tests/support/foundation/call_log.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ozu::test {

/// Writes down what reporting hears: "startSession 7 1", "stopSession 7 1", "fileReceived 7 a.txt 1 0 1". With
/// `services`, a stop that the service manager counts another requester for leaves the reports going, as the
/// reporters' does, and is written down as "stopSession 7 1 goes on".
class recording_fdm_notifications : public FDMNotificationInterface, public call_log
{
public:
    void startSession(std::uint32_t service, std::uint32_t session) override
    {
        add("startSession ", service, ' ', session);
    }
    void stopSession(std::uint32_t service, bool opt_in, std::uint32_t requester) override
    {
        if (requester != no_requester && services && services->isRequestedByAnother(service, requester))
            add("stopSession ", service, ' ', opt_in, " goes on");
        else
            add("stopSession ", service, ' ', opt_in);
    }
    void fileReceivedEvent(std::uint32_t service, const std::string& uri, bool received, bool repaired, bool verified,
                           const std::string&, std::uint32_t session) override
    {
        add("fileReceived ", service, ' ', uri, ' ', received, ' ', repaired, ' ', verified);
        received_sessions.push_back(session);
    }

    /// The session that each file-received notice names, in order.
    std::vector<std::uint32_t> received_sessions;
    std::shared_ptr<ServiceManagerInterface> services;
};

} // namespace ozu::test
