#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "services/bc_dash_gateway/interface/ozu_dash_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "services/group_call/interface/group_call_service_callback_interface.h"
#include "services/group_call/interface/ozu_group_call_service_interface.h"
#include "services/network_gateway/interface/network_callback_interface.h"
#include "services/network_gateway/interface/ozu_network_interface.h"
#include "tests/support/manager/fake_component_access.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ozu::test {

/// The `n`th file of a list as the gateway gives it, with every member that a list carries.
inline captured_file_entry listed_file(std::size_t n)
{
    captured_file_entry file;
    file.service_id = 7;
    file.uri = "http://example.com/news/day/" + std::to_string(n) + ".txt";
    file.storage_location = "/data/ozu/files/news/day/" + std::to_string(n) + ".txt";
    file.download_http_url = "http://127.0.0.1:8080/news/day/" + std::to_string(n) + ".txt";
    file.md5 = "9e107d9d372bb6826bd81d3542a419d6";
    file.content_type = "text/plain";
    file.file_size = 1000 + n;
    file.file_delete_time = 3600;
    return file;
}

/// The four facades that the socket server's adapter reaches, as one object. Each call is noted as
/// "operation app [arguments]"; the callbacks that registrations hand over are kept, so a test can play the
/// gateway. Any thread may call.
class fake_facades : public ozu_fd_interface,
                     public ozu_dash_interface,
                     public ozu_network_interface,
                     public OzuGroupCallServiceInterface
{
public:
    std::vector<std::string> calls() const
    {
        const csw::base::scope_lock lock(_mutex);
        return _calls;
    }

    /// The thread that made the first `call`; none when it was not made.
    std::optional<std::thread::id> thread_of(const std::string& call) const
    {
        const csw::base::scope_lock lock(_mutex);
        const auto found = std::find(_calls.begin(), _calls.end(), call);
        if (found == _calls.end())
            return std::nullopt;
        return _threads[static_cast<std::size_t>(found - _calls.begin())];
    }

    csw::base::shared_ptr<fd_callback_interface> fd_callback() const { return locked(_fd_callback); }
    csw::base::shared_ptr<bc_dash_callback_interface> dash_callback() const { return locked(_dash_callback); }
    csw::base::shared_ptr<network_callback_interface> network_callback() const { return locked(_network_callback); }
    csw::base::shared_ptr<GroupCallServiceCallbackInterface> group_call_callback() const
    {
        return locked(_group_call_callback);
    }

    // File delivery.
    /// Refuses the file-delivery registrations of `app` from now on, as a full gateway does.
    void refuse_fd(const std::string& app) { refuse("fd", app); }
    /// The same for the network and group-call registrations.
    void refuse_network(const std::string& app) { refuse("network", app); }
    void refuse_group_call(const std::string& app) { refuse("group_call", app); }
    bool fd_register(const std::string& app, const std::string& wakeup, csw::base::shared_ptr<fd_callback_interface> cb,
                     std::uint64_t, std::uint32_t, bool, bool, const std::string&) override
    {
        keep(_fd_callback, cb);
        note("fd_register " + app + " " + wakeup);
        return !refused("fd", app);
    }
    void fd_deregister(const std::string& app, std::int64_t ttl) override
    {
        note("fd_deregister " + app + " " + std::to_string(ttl));
    }
    void start_fd_service(const std::string& app, std::uint32_t id, const std::string& path, std::int32_t, bool,
                          std::uint32_t, const std::string&) override
    {
        note("start_fd_service " + app + " " + std::to_string(id) + " " + path);
    }
    void update_fd_service_path(const std::string& app, std::uint32_t, const std::vector<std::string>&,
                                std::int32_t) override
    {
        note("update_fd_service_path " + app);
    }
    void stop_fd_service(const std::string& app, std::uint32_t id, const std::string& path,
                         fd_request_result& result) override
    {
        result.status = "REQUEST_VALID";
        note("stop_fd_service " + app + " " + std::to_string(id) + " " + path);
    }
    void stop_fd_service_no_path(const std::string& app, std::uint32_t, const std::string&) override
    {
        note("stop_fd_service_no_path " + app);
    }
    void handle_file_available_response(const std::string& app, const FileAvailableAck& ack) override
    {
        note("file_available_response " + app + " " + ack.fileUri + " " + ack.result);
    }
    void download_progress_request(const std::string& app, std::uint32_t, const std::string&, const std::string&,
                                   const std::string&) override
    {
        note("download_progress_request " + app);
    }
    void get_fd_services(const std::string& app, csw::base::shared_ptr<ServiceListInfo>&) override
    {
        note("get_fd_services " + app);
    }
    void delete_file(const std::string& app, std::uint32_t, const std::string&, bool) override
    {
        note("delete_file " + app);
    }
    void delete_file_ext(const std::string& app, std::uint32_t id, const std::string& uri,
                         fd_request_result& result) override
    {
        result.status = "REQUEST_VALID";
        note("delete_file_ext " + app + " " + std::to_string(id) + " [" + uri + "]");
    }
    void set_storage_location(const std::string& app, const std::string&) override
    {
        note("set_storage_location " + app);
    }
    void set_temp_file_root_location(const std::string& app, const std::string&, const std::string&,
                                     std::string& result) override
    {
        result = "SUCCESS";
        note("set_temp_file_root_location " + app);
    }
    void set_opt_in_out(const std::string& app, std::int32_t) override { note("set_opt_in_out " + app); }
    bool set_service_class_filter(const std::string& app, const std::set<std::string>&) override
    {
        note("fd set_service_class_filter " + app);
        return fd_filter_result;
    }
    void get_captured_file_list(const std::string& app, std::vector<captured_file_entry>& files) override
    {
        note("get_captured_file_list " + app);
        files = captured_files;
        if (const auto hook = locked_exchange(_while_listing, {}))
            hook();
    }
    void return_captured_files(const std::string& app, std::uint32_t id,
                               const std::vector<captured_file_entry>& files) override
    {
        std::string uris;
        for (const auto& file : files)
            uris += " " + file.uri;
        note("return_captured_files " + app + " " + std::to_string(id) + uris);
    }
    void get_running_service_list(const std::string& app, std::vector<fd_running_service>&) override
    {
        note("get_running_service_list " + app);
    }
    void get_running_service_list_json(const std::string& app, std::vector<PendingDownload>& downloads) override
    {
        note("get_running_service_list_json " + app);
        downloads = pending_downloads;
    }
    void get_file_download_state_list(const std::string& app, std::vector<captured_file_entry>&) override
    {
        note("get_file_download_state_list " + app);
    }
    void get_file_download_state_list_json(const std::string& app, std::uint32_t, const std::string&,
                                           const std::string&, std::string& result) override
    {
        result = "REQUEST_VALID";
        note("get_file_download_state_list_json " + app);
    }
    bool temp_file_response(const std::string& app, const TempFilesResponse& response) override
    {
        note("temp_file_response " + app + " " + response.serviceId);
        return true;
    }

    // DASH.
    bool registerDashService(const std::string& app, const csw::base::shared_ptr<bc_dash_callback_interface>& cb,
                             const std::string&) override
    {
        keep(_dash_callback, cb);
        note("registerDashService " + app);
        return true;
    }
    void deregisterDashService(const std::string& app) override { note("deregisterDashService " + app); }
    bool isR12Supported(const std::string&) override { return false; }
    void startService(const std::string& app, const std::int32_t& handle) override
    {
        note("startService " + app + " " + std::to_string(handle));
    }
    void stopService(const std::string& app, const std::int32_t& handle) override
    {
        note("stopService " + app + " " + std::to_string(handle));
    }
    void getDashServices(const std::string& app, csw::base::shared_ptr<ServiceListInfo>&) override
    {
        note("getDashServices " + app);
    }
    void setOptInOptOut(const std::string& app, const std::int32_t&) override { note("setOptInOptOut " + app); }
    bool setServiceClassFilter(const std::string& app, const std::set<std::string>&) override
    {
        note("dash setServiceClassFilter " + app);
        return dash_filter_result;
    }

    // Network.
    bool network_service_register(const std::string& app,
                                  const csw::base::shared_ptr<network_callback_interface>& cb) override
    {
        keep(_network_callback, cb);
        note("network_service_register " + app);
        return !refused("network", app);
    }
    void enable_signal_level_monitoring(const std::string& app, const std::int32_t& periodicity) override
    {
        note("enable_signal_level_monitoring " + app + " " + std::to_string(periodicity));
    }
    void disable_signal_level_monitoring(const std::string& app) override
    {
        note("disable_signal_level_monitoring " + app);
    }
    void network_service_deregister(const std::string& app) override { note("network_service_deregister " + app); }

    // Group call.
    bool registerGroupCall(const std::string& app, const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& cb,
                           const std::string&) override
    {
        keep(_group_call_callback, cb);
        note("registerGroupCall " + app);
        return !refused("group_call", app);
    }
    void deregisterGroupCall(const std::string& app) override { note("deregisterGroupCall " + app); }
    void startGroupCallService(const std::string& app, std::uint64_t tmgi, const SaiList&,
                               const FrequencyList&) override
    {
        note("startGroupCallService " + app + " " + std::to_string(tmgi));
    }
    void updateGroupCallService(const std::string& app, std::uint32_t handle, const SaiList&,
                                const FrequencyList&) override
    {
        note("updateGroupCallService " + app + " " + std::to_string(handle));
    }
    void stopGroupCallService(const std::string& app, std::uint64_t tmgi, const std::uint32_t&) override
    {
        note("stopGroupCallService " + app + " " + std::to_string(tmgi));
    }

    bool fd_filter_result = true;
    /// What a getCapturedFileList lists; set before the request.
    std::vector<captured_file_entry> captured_files;
    /// Runs `hook` once, at the next list, once the list is taken and before its reply.
    void at_next_list(std::function<void()> hook) { locked_exchange(_while_listing, std::move(hook)); }
    /// What a listPendingDownloads lists; set before the request.
    std::vector<PendingDownload> pending_downloads;
    bool dash_filter_result = true;

private:
    void note(std::string call)
    {
        const csw::base::scope_lock lock(_mutex);
        _calls.push_back(std::move(call));
        _threads.push_back(std::this_thread::get_id());
    }
    template <typename T>
    void keep(csw::base::shared_ptr<T>& slot, const csw::base::shared_ptr<T>& callback)
    {
        const csw::base::scope_lock lock(_mutex);
        slot = callback;
    }
    void refuse(const std::string& kind, const std::string& app)
    {
        const csw::base::scope_lock lock(_mutex);
        _refused.emplace_back(kind, app);
    }
    bool refused(const std::string& kind, const std::string& app) const
    {
        const csw::base::scope_lock lock(_mutex);
        return std::find(_refused.begin(), _refused.end(), std::make_pair(kind, app)) != _refused.end();
    }

    template <typename T>
    T locked_exchange(T& slot, T value)
    {
        const csw::base::scope_lock lock(_mutex);
        return std::exchange(slot, std::move(value));
    }
    template <typename T>
    csw::base::shared_ptr<T> locked(const csw::base::shared_ptr<T>& slot) const
    {
        const csw::base::scope_lock lock(_mutex);
        return slot;
    }

    mutable csw::base::mutex _mutex;
    std::vector<std::pair<std::string, std::string>> _refused; ///< kind and app
    std::vector<std::string> _calls;
    std::vector<std::thread::id> _threads; ///< of each call
    csw::base::shared_ptr<fd_callback_interface> _fd_callback;
    csw::base::shared_ptr<bc_dash_callback_interface> _dash_callback;
    csw::base::shared_ptr<network_callback_interface> _network_callback;
    csw::base::shared_ptr<GroupCallServiceCallbackInterface> _group_call_callback;
    std::function<void()> _while_listing;
};

/// Makes `facades` the four facades that `manager` hands out.
inline void hand_out(fake_component_access& manager, const std::shared_ptr<fake_facades>& facades)
{
    manager.fd_api = facades;
    manager.dash_api = facades;
    manager.network_api = facades;
    manager.group_call_api = facades;
}

} // namespace ozu::test
