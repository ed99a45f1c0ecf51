/*
 * Records object downloads by element handle, so that a test can fetch the registered callback and
 * feed it data itself. `start_object_download` stores the callback and adds the element's TOIs,
 * `stop_object_download` takes TOIs away until none is left, and `stop` clears everything but the
 * counters. The session calls accept anything and store nothing.
 */
#pragma once

#include "transport/flute_client/interface/flute_manager_interface.h"

#include <map>
#include <set>

namespace ozu::test {

/// Keeps the handler of each object download, the latest also as `handler`, and counts the calls. Sessions are not
/// modelled.
class fake_flute_manager final : public fdc::flute::ManagerInterface
{
public:
    csw::base::shared_ptr<fdc::flute::ALCCallbackInterface> handler;
    std::map<std::uint32_t, csw::base::shared_ptr<fdc::flute::ALCCallbackInterface>> handlers; ///< by element handle
    std::map<std::uint32_t, std::set<std::uint64_t>> tois; ///< listened to, by element handle
    int downloads_started = 0;
    int downloads_stopped = 0;
    bool refuse_downloads = false;

    void register_notification(const csw::base::shared_ptr<fdc::flute::flute_notification_interface>&) override {}
    void unregister_notification() override {}
    bool start_session(const fdc::flute::session_key&, const fdc::flute::channel_list&,
                       const csw::base::shared_ptr<fdc::flute::FDTCallbackInterface>&) override
    {
        return true;
    }
    bool add_channels(const fdc::flute::session_key&, const fdc::flute::channel_list&) override { return true; }
    bool remove_channels(const fdc::flute::session_key&, const fdc::flute::channel_list&) override { return true; }
    bool stop_session(const fdc::flute::session_key&) override { return true; }
    bool session_transmission_start(const fdc::flute::session_key&, const std::string&, std::uint32_t) override
    {
        return true;
    }
    bool session_transmission_stop(const fdc::flute::session_key&) override { return true; }

    bool start_object_download(const fdc::el_id& element,
                               const csw::base::shared_ptr<fdc::flute::ALCCallbackInterface>& callback) override
    {
        // Counted before the refusal, so `downloads_started` includes refused attempts, which
        // leave the handlers and TOIs as they were.
        ++downloads_started;
        if (refuse_downloads)
            return false;
        handler = callback;
        handlers[element._handle] = callback;
        // A second start for the same handle replaces the callback but adds to the TOIs: {1, 2}
        // and then {3} leaves {1, 2, 3}.
        tois[element._handle].insert(element.toi_list.begin(), element.toi_list.end());
        return true;
    }

    bool stop_object_download(const fdc::el_id& element) override
    {
        ++downloads_stopped;
        // As the real one, it lets go of the TOIs named; the download ends with the last.
        auto listened = tois.find(element._handle);
        if (listened != tois.end()) {
            for (const std::uint64_t toi : element.toi_list)
                listened->second.erase(toi);
            // With {1, 2, 3} listened to, a stop naming {1, 2} leaves {3} and the handlers stay. A
            // stop naming no TOI ends the whole download.
            if (!listened->second.empty() && !element.toi_list.empty())
                return true;
            tois.erase(listened);
        }
        handler.reset();
        handlers.erase(element._handle);
        // A stop for a handle that was never started also counts and returns true.
        return true;
    }

    void stop() override
    {
        handler.reset();
        handlers.clear();
        tois.clear();
    }
};

} // namespace ozu::test
