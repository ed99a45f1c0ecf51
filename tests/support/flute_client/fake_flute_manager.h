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
/// "window_stop", "download"). The FDT callback of each started session is kept, so that the test can play instances
/// through it, and so is the handler of each object download, so that the test can feed it packets.
class fake_flute_manager final : public fdc::flute::ManagerInterface
{
public:
    std::vector<std::string> calls;
    std::set<std::string> refuse;
    std::map<fdc::session_id, csw::base::shared_ptr<fdc::flute::FDTCallbackInterface>> sessions;
    csw::base::shared_ptr<fdc::flute::flute_notification_interface> notification;
    bool stopped = false;

    csw::base::shared_ptr<fdc::flute::ALCCallbackInterface> handler; ///< of the latest object download
    std::map<std::uint32_t, csw::base::shared_ptr<fdc::flute::ALCCallbackInterface>> handlers; ///< by element handle
    std::map<std::uint32_t, std::set<std::uint64_t>> tois; ///< listened to, by element handle
    int downloads_started = 0;
    int downloads_stopped = 0;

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
                               const csw::base::shared_ptr<fdc::flute::ALCCallbackInterface>& callback) override
    {
        calls.push_back(csw::base::concat("download ", element));
        ++downloads_started;
        if (refuse.count("download") != 0)
            return false;
        handler = callback;
        handlers[element._handle] = callback;
        tois[element._handle].insert(element.toi_list.begin(), element.toi_list.end());
        return true;
    }
    bool stop_object_download(const fdc::el_id& element) override
    {
        calls.push_back(csw::base::concat("stop_download ", element));
        ++downloads_stopped;
        // As the real one, it lets go of the TOIs named; the download ends with the last.
        auto listened = tois.find(element._handle);
        if (listened != tois.end()) {
            for (const std::uint64_t toi : element.toi_list)
                listened->second.erase(toi);
            if (!listened->second.empty() && !element.toi_list.empty())
                return true;
            tois.erase(listened);
        }
        handler.reset();
        handlers.erase(element._handle);
        return true;
    }
    void stop() override
    {
        stopped = true;
        handler.reset();
        handlers.clear();
        tois.clear();
    }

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
