/*
 * Records each call to the gateway as a line in `calls`, in the order the calls come, and runs no
 * service. A test sets `result` and `services` beforehand to choose the answers, then reads
 * `calls` and `last_callback`. The members are public and have no lock, so calls and reads must
 * not overlap between threads.
 */
#pragma once

#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"

#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// Stands in for the DASH gateway: keeps each call as a line of its name and arguments, and answers `result`.
class recording_dash_gateway : public bc_dash_gateway_interface
{
public:
    bool registerDashService(const std::string& appInstanceId,
                             const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                             const std::string& version) override
    {
        // Only the address is kept, which does not keep the callback alive: use it to check which
        // object was registered, and dereference it only while its owner still holds it.
        last_callback = callback.get();
        calls.push_back("registerDashService " + appInstanceId + " " + version);
        // Registration succeeds whatever `result` says, so a test can set `result` to false and
        // still have a registered app.
        return true;
    }

    void startService(const std::string& appInstanceId, const std::int32_t& serviceHandle) override
    {
        calls.push_back("startService " + appInstanceId + " " + std::to_string(serviceHandle));
    }

    void stopService(const std::string& appInstanceId, const std::int32_t& serviceHandle, const bool& cleanup) override
    {
        // The flag is written as a word: stopping service 7 with cleanup gives "stopService app 7
        // true".
        calls.push_back("stopService " + appInstanceId + " " + std::to_string(serviceHandle) + " " +
                        (cleanup ? "true" : "false"));
    }

    void getDashServices(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& listed) override
    {
        // The caller gets the same object that the test holds, not a copy, and a null pointer if
        // the test set none.
        listed = services;
        calls.push_back("getDashServices " + appInstanceId);
    }

    void setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option) override
    {
        calls.push_back("setOptInOptOut " + appInstanceId + " " + std::to_string(option));
    }

    bool setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes) override
    {
        std::string line = "setServiceClassFilter " + appInstanceId;
        // The set is walked in sorted order, so the line does not depend on how the caller filled
        // it: classes "b" and "a" give "setServiceClassFilter app a b". An empty set leaves just
        // the name and the app.
        for (const std::string& name : classes)
            line += " " + name;
        calls.push_back(line);
        return result;
    }

    void deregisterDashService(const std::string& appInstanceId) override
    {
        calls.push_back("deregisterDashService " + appInstanceId);
    }

    bool isR12Supported(const std::string& appInstanceId) override
    {
        calls.push_back("isR12Supported " + appInstanceId);
        return result;
    }

    std::vector<std::string> calls;
    bool result = true;
    const bc_dash_callback_interface* last_callback = nullptr;
    csw::base::shared_ptr<ServiceListInfo> services; ///< what `getDashServices` hands out
};

} // namespace ozu::test
