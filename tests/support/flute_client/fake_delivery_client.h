#pragma once

#include "foundation/common/csw/io_service.h"
#include "transport/flute_client/interface/service_manager_interface.h"

#include <map>
#include <memory>
#include <utility>

namespace ozu::test {

/// The delivery client and its component in one. It keeps what it is asked in its public members, and the test plays
/// the broadcast through the callbacks there. Make it with `make_shared`. It has no lock.
class fake_delivery_client : public fdc::fdc_interface,
                             public fdc::service_manager_interface,
                             public std::enable_shared_from_this<fake_delivery_client>
{
public:
    using visitor_ptr = csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>;

    struct active_monitor
    {
        fdc::session_id session;
        std::vector<ipaddressport> channels;
        std::string node;
        callback_ptr callback;
        bool persist;
        std::uint32_t mount_type;
        bool window_open = false;
        std::string interface_name{}; ///< of the latest window
        std::uint32_t interface_index = 0;
    };

    struct active_capture
    {
        fdc::el_id element;
        std::uint32_t mount_type;
        callback_ptr callback;
    };

    // Those that have not ended, by handle.
    std::map<std::uint32_t, active_monitor> monitors;
    std::map<std::uint32_t, active_capture> captures;

    std::vector<std::uint32_t> cancelled;
    std::vector<std::uint32_t> handed_over;      ///< the monitors cancelled for a hand-over
    std::vector<std::uint32_t> hand_overs_ended; ///< by the cancelled monitor's handle
    std::vector<std::function<void()>> after;    ///< what waits for the notices of the moment to be sent
    std::vector<std::uint32_t> closed_captures;
    std::vector<fdc::el_id> deleted_entries;
    std::vector<std::uint32_t> seeded_handles;
    /// The ages of handles that are not their own (see `fdc::element_ages`).
    std::map<std::uint32_t, std::uint64_t> ages;
    std::vector<std::pair<visitor_ptr, fdc::el_id>> progress_requests;

    void announce(std::uint32_t monitor, const fdc::el_id& element, const std::string& uri, std::uint64_t length,
                  const std::string& content_type)
    {
        const callback_ptr callback = monitors.at(monitor).callback;
        callback->monitor_callback(uri, length, 1, content_type, element, monitor);
    }

    /// With the MD5 that the element announces.
    void complete(std::uint32_t capture, const std::string& location, std::uint64_t size,
                  const std::string& content_type)
    {
        const std::string announced = captures.at(capture).element._md5; // the record goes as the capture ends
        complete_computed(capture, location, size, content_type, announced);
    }
    /// With `md5` as the MD5 computed over the bytes.
    void complete_computed(std::uint32_t capture, const std::string& location, std::uint64_t size,
                           const std::string& content_type, const std::string& md5)
    {
        const active_capture ended = captures.at(capture);
        captures.erase(capture);
        ended.callback->capture_complete(location, size, content_type, "", md5, ended.element, capture, false, 0);
    }

    void fail(std::uint32_t capture, std::uint32_t code)
    {
        const active_capture failed = captures.at(capture);
        if (code != fdc::error_code::repair_pending)
            captures.erase(capture);
        failed.callback->error(code, capture, false, static_cast<std::uint32_t>(failed.element._tsi),
                               static_cast<std::uint32_t>(failed.element.first_toi()));
    }

    csw::base::shared_ptr<fdc_interface> get_fdc_interface() override { return shared_from_this(); }

    std::uint32_t monitor(const fdc::session_id& session, const std::vector<ipaddressport>& channels,
                          const std::string& node, const callback_ptr& callback, bool persist,
                          std::uint32_t mount_type) override
    {
        monitors[_next_handle] = {session, channels, node, callback, persist, mount_type};
        return _next_handle++;
    }

    std::uint32_t capture(const fdc::el_id& element, std::uint32_t mount_type, const callback_ptr& callback) override
    {
        captures[_next_handle] = {element, mount_type, callback};
        return _next_handle++;
    }

    void broadcast_window_start(const std::vector<std::uint32_t>& handles, const std::string& interface_name,
                                std::uint32_t interface_index) override
    {
        for (const std::uint32_t handle : handles) {
            if (const auto found = monitors.find(handle); found != monitors.end()) {
                found->second.window_open = true;
                found->second.interface_name = interface_name;
                found->second.interface_index = interface_index;
            }
        }
    }

    void broadcast_window_end(const std::vector<std::uint32_t>& handles) override
    {
        for (const std::uint32_t handle : handles) {
            if (const auto found = monitors.find(handle); found != monitors.end())
                found->second.window_open = false;
        }
    }

    void cancel(std::uint32_t handle) override
    {
        cancelled.push_back(handle);
        monitors.erase(handle);
        captures.erase(handle);
    }

    /// Cancelled as by `cancel`, and recorded in `handed_over` as well.
    void cancel_for_hand_over(std::uint32_t monitor) override
    {
        handed_over.push_back(monitor);
        cancel(monitor);
    }
    void end_hand_over(std::uint32_t monitor) override { hand_overs_ended.push_back(monitor); }

    void delete_file_fdt(const fdc::el_id& element) override { deleted_entries.push_back(element); }
    /// Set: `after_notices` posts to it, as the real client does to its own loop, which a stop makes refuse or drop
    /// the work.
    std::shared_ptr<csw::base::io_service> loop;

    /// Kept until the test says that the notices of the moment have been sent (`notices_sent`), or posted to `loop`.
    void after_notices(std::function<void()> work) override
    {
        if (loop)
            loop->post(csw::base::make_runnable("after_notices", std::move(work)));
        else
            after.push_back(std::move(work));
    }
    void notices_sent()
    {
        for (const auto& work : std::exchange(after, {}))
            work();
    }
    void set_ozu_handle_fdt(std::uint32_t element_handle) override { seeded_handles.push_back(element_handle); }
    std::uint64_t element_age(std::uint32_t handle) const override
    {
        const auto found = ages.find(handle);
        return found == ages.end() ? handle : found->second;
    }
    void mount_update_close_files(std::uint32_t capture) override { closed_captures.push_back(capture); }

    void get_download_progress(const visitor_ptr& visitor, const fdc::el_id& element) override
    {
        progress_requests.emplace_back(visitor, element);
    }

private:
    std::uint32_t _next_handle = 0;
};

} // namespace ozu::test
