/*
 * Turns each group-call notice into one entry of the inherited call_log, the app first, then a
 * word for the event, then its values, so that tests can compare notices as text.
 */
#pragma once

#include "services/group_call/interface/group_call_service_callback_interface.h"
#include "tests/support/foundation/call_log.h"

#include <string>

namespace ozu::test {

/// Keeps every notice, from any thread, as "a started 61441", "a stalled 61441 1011 text", "a handle 7 61441", ...
class recording_group_call_callback : public GroupCallServiceCallbackInterface, public call_log
{
public:
    void onServiceStarted(const std::string& app, std::uint32_t id) override { add(app, " started ", id); }
    void onServiceStopped(const std::string& app, std::uint32_t id) override { add(app, " stopped ", id); }
    // The text is left out: code 1011 for service 61441 of app a gives "a error 61441 1011"
    // whatever the message says. A stall keeps its text.
    void onServiceError(const std::string& app, std::uint32_t id, std::uint32_t code, const std::string&) override
    {
        add(app, " error ", id, " ", code);
    }
    void onServiceStalled(const std::string& app, std::uint32_t id, std::uint32_t code,
                          const std::string& text) override
    {
        add(app, " stalled ", id, " ", code, " ", text);
    }
    void onInterfaceIndication(const std::string& app, const std::string& name, std::uint32_t index) override
    {
        add(app, " interface ", name, " ", index);
    }
    void onUpdateServiceHandle(const std::string& app, std::uint64_t tmgi, std::uint32_t id) override
    {
        add(app, " handle ", tmgi, " ", id);
    }
    void onSaiListUpdate(const std::string& app, const SaiList& current, const SaiGroups& all) override
    {
        // Only the sizes are kept, so two lists of equal length with different entries give the
        // same line.
        add(app, " sais ", current.size(), " ", all.size());
    }
};

} // namespace ozu::test
