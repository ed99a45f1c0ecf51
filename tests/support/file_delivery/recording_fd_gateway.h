#pragma once

#include "control/service_manager/interface/service_list_info.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "tests/support/foundation/call_log.h"

#include <map>

namespace ozu::test {

/// The gateway as its applications reach it: one line a call, with the arguments that callers choose, and the
/// callbacks by application. `services` is what `get_fd_services` hands out; null hands out nothing. Any thread.
///
/// `Interface` is the gateway's interface or one derived from it without further operations.
template <class Interface = fd_gateway_interface>
class recording_fd_gateway : public Interface, public call_log
{
public:
    csw::base::shared_ptr<ServiceListInfo> services;

    csw::base::shared_ptr<fd_callback_interface> callback_of(const std::string& app)
    {
        const std::lock_guard lock(_apps_mutex);
        const auto found = _callbacks.find(app);
        return found == _callbacks.end() ? nullptr : found->second;
    }

    void fd_register(const std::string& app, const std::string& wakeup, csw::base::shared_ptr<fd_callback_interface> cb,
                     std::uint64_t rttl, std::uint32_t mountType, bool monitor, bool flag,
                     const std::string& mountPoint) override
    {
        {
            const std::lock_guard lock(_apps_mutex);
            _callbacks[app] = cb;
        }
        add("fd_register ", app, ' ', wakeup, ' ', rttl, ' ', mountType, ' ', monitor, ' ', flag, " [", mountPoint,
            ']');
    }
    void fd_deregister(const std::string& app, std::int64_t ttl) override { add("fd_deregister ", app, ' ', ttl); }
    void start_fd_service(const std::string& app, std::uint32_t service, const std::string& path, std::int32_t optIn,
                          bool progress, std::uint32_t subId, const std::string& opaque) override
    {
        add("start ", app, ' ', service, ' ', path, ' ', optIn, ' ', progress, ' ', subId, " [", opaque, ']');
    }
    void start_fd_service_capture_once(const std::string& app, std::uint32_t service, const std::string& path,
                                       std::int32_t value) override
    {
        add("capture_once ", app, ' ', service, " [", path, "] ", value);
    }
    void update_fd_service_path(const std::string&, std::uint32_t, const std::vector<std::string>&,
                                std::int32_t) override
    {}
    void stop_fd_service(const std::string& app, std::uint32_t service, const std::string& path,
                         fd_request_result&) override
    {
        add("stop_with_result ", app, ' ', service, " [", path, ']');
    }
    void stop_fd_service_no_path(const std::string& app, std::uint32_t service, const std::string& path) override
    {
        add("stop ", app, ' ', service, " [", path, ']');
    }
    void file_available_response(const std::string&, const FileAvailableAck&) override {}
    void download_progress_request(const std::string&, std::uint32_t, const std::string&, const std::string&,
                                   const std::string&) override
    {}
    void get_fd_services(const std::string&, csw::base::shared_ptr<ServiceListInfo>& list) override
    {
        const std::lock_guard lock(_apps_mutex);
        list = services;
    }
    void setOptInOptOut(const std::string&, std::int32_t) override {}
    void set_storage_location(const std::string&, const std::string&) override {}
    void set_temp_root(const std::string&, const std::string&, std::string&) override {}
    void delete_file(const std::string&, std::uint32_t, const std::string&, bool) override {}
    void delete_file_ext(const std::string&, std::uint32_t, const std::string&, fd_request_result&) override {}
    bool set_service_class_filter(const std::string& app, const std::set<std::string>& classes) override
    {
        std::string listed;
        for (const std::string& name : classes)
            listed += ' ' + name;
        add("filter ", app, listed);
        return true;
    }
    void get_captured_file_list(const std::string&, std::vector<captured_file_entry>&) override {}
    void get_running_service_list(const std::string&, std::vector<fd_running_service>&) override {}
    void get_running_service_list(const std::string&, std::vector<PendingDownload>&) override {}
    void get_file_download_state_list(const std::string&, std::vector<captured_file_entry>&) override {}
    void get_file_download_status(const std::string&, std::uint32_t, const std::string&, const std::string&,
                                  std::string&) override
    {}
    void tempFileResponse(const std::string&, const TempFilesResponse&) override {}

    /// Under the lock of `get_fd_services`.
    void set_services(std::initializer_list<std::uint32_t> ids)
    {
        auto list = std::make_shared<ServiceListInfo>();
        for (const std::uint32_t id : ids)
            list->services[id];
        const std::lock_guard lock(_apps_mutex);
        services = list;
    }

private:
    std::mutex _apps_mutex;
    std::map<std::string, csw::base::shared_ptr<fd_callback_interface>> _callbacks;
};

} // namespace ozu::test
