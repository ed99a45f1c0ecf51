/*
 * Records group-call requests as text and gives a preset answer. Each override appends its line to
 * `calls` and returns `result`, so a test sets the answer before the call and reads the line after
 * it. Nothing here locks, so calls and reads from several threads need ordering by the test.
 */
#pragma once

#include "services/group_call/interface/group_call_service_interface.h"

#include <string>
#include <vector>

namespace ozu::test {

/// Stands in for the group-call gateway: keeps each call as a line of its name and arguments, and answers `result`.
class recording_group_call_gateway : public GroupCallServiceInterface
{
public:
    bool registerGroupCall(const std::string& appInstanceId,
                           const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                           const std::string& version) override
    {
        // A bare pointer does not keep the callback alive: it serves to compare identity, and may
        // dangle once the owners let go. It is set even when `result` is false.
        last_callback = callback.get();
        calls.push_back("registerGroupCall " + appInstanceId + " " + version);
        return result;
    }

    bool deregisterGroupCall(const std::string& appInstanceId) override
    {
        calls.push_back("deregisterGroupCall " + appInstanceId);
        return result;
    }

    bool startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                               const FrequencyList& frequencies) override
    {
        // App a, TMGI 7, SAIs 5 and 2 and frequency 700 give "startGroupCallService a 7 sais 5 2
        // frequencies 700". lists brings its own leading space.
        calls.push_back("startGroupCallService " + appInstanceId + " " + std::to_string(tmgi) +
                        lists(sais, frequencies));
        return result;
    }

    bool updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle, const SaiList& sais,
                                const FrequencyList& frequencies) override
    {
        // The number after the app is the service handle here, where a start has the TMGI.
        calls.push_back("updateGroupCallService " + appInstanceId + " " + std::to_string(serviceHandle) +
                        lists(sais, frequencies));
        return result;
    }

    bool stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                              std::uint32_t serviceHandle) override
    {
        calls.push_back("stopGroupCallService " + appInstanceId + " " + std::to_string(tmgi) + " " +
                        std::to_string(serviceHandle));
        return result;
    }

    std::vector<std::string> calls;
    // One answer for all five requests until a test changes it; a refused request is recorded too.
    bool result = true;
    const GroupCallServiceCallbackInterface* last_callback = nullptr;

private:
    /// " sais 5 2 frequencies 700".
    static std::string lists(const SaiList& sais, const FrequencyList& frequencies)
    {
        // Both words are written even for empty lists, giving " sais frequencies", and the values
        // keep the lists' own order.
        std::string text = " sais";
        for (const auto sai : sais)
            text += " " + std::to_string(sai);
        text += " frequencies";
        for (const auto frequency : frequencies)
            text += " " + std::to_string(frequency);
        return text;
    }
};

} // namespace ozu::test
