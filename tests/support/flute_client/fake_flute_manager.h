#pragma once

#include "foundation/common/csw/concat.h"
#include "transport/flute_client/interface/flute_manager_interface.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// The FLUTE manager as the layers above it see it. It writes each call into `calls`, as in
/// "start 7 239.1.1.1:4000", and refuses those named in `refuse` ("start", "add", "remove", "stop", "window_start",
/// "window_stop"). The FDT callback of each started session is kept, so that the test can play instances through it.
class fake_flute_manager : public fdc::flute::ManagerInterface
{
public:
    std::vector<std::string> calls;
    std::set<std::string> refuse;
    std::map<fdc::session_id, csw::base::shared_ptr<fdc::flute::FDTCallbackInterface>> sessions;
    csw::base::shared_ptr<fdc::flute::flute_notification_interface> notification;
    bool stopped = false;

    void register_notification(const csw::base::shared_ptr<fdc::flute::flute_notification_interface>& n) override
    {
        notification = n;
    }
    void unregister_notification() override { notification.reset(); }

    bool start_session(const fdc::session_id& session, const fdc::flute::channel_list& channels,
                       const csw::base::shared_ptr<fdc::flute::FDTCallbackInterface>& fdt_callback) override
    {
        if (!record("start", session, channels))
            return false;
        sessions[session] = fdt_callback;
        return true;
    }
    bool add_channels(const fdc::session_id& session, const fdc::flute::channel_list& channels) override
    {
        return record("add", session, channels);
    }
    bool remove_channels(const fdc::session_id& session, const fdc::flute::channel_list& channels) override
    {
        return record("remove", session, channels);
    }
    bool stop_session(const fdc::session_id& session) override
    {
        sessions.erase(session);
        return record("stop", session, {});
    }
    bool session_transmission_start(const fdc::session_id& session, const std::string& interface_name,
                                    std::uint32_t interface_index) override
    {
        return record("window_start", session, {}, csw::base::concat(' ', interface_name, ' ', interface_index));
    }
    bool session_transmission_stop(const fdc::session_id& session) override
    {
        return record("window_stop", session, {});
    }
    bool start_object_download(const fdc::el_id& element,
                               const csw::base::shared_ptr<fdc::flute::ALCCallbackInterface>&) override
    {
        calls.push_back(csw::base::concat("download ", element));
        return true;
    }
    bool stop_object_download(const fdc::el_id& element) override
    {
        calls.push_back(csw::base::concat("stop_download ", element));
        return true;
    }
    void stop() override { stopped = true; }

private:
    bool record(const std::string& call, const fdc::session_id& session, const fdc::flute::channel_list& channels,
                const std::string& rest = {})
    {
        std::string line = csw::base::concat(call, ' ', session);
        for (const ipaddressport& channel : channels)
            line += ' ' + channel.to_string();
        calls.push_back(line + rest);
        return refuse.count(call) == 0;
    }
};

} // namespace ozu::test
