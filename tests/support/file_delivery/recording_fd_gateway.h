/*
 * Stands in for the gateway: an operation writes its line to the inherited call log and, where a
 * field holds an answer for it, gives what the test has set beforehand. The services and the
 * registered callbacks share one mutex, while the captured files, the filter's answer and the hook
 * are read without it. Once the code under test has registered, a test fetches the callback by
 * application name and sends notices through it. Operations whose result no field covers leave the
 * caller's argument as it was passed.
 */
#pragma once

#include "control/service_manager/interface/service_list_info.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "tests/support/foundation/call_log.h"

#include <functional>
#include <map>
#include <mutex>

namespace ozu::test {

/// The file-delivery gateway as its users see it: each call becomes one line, with the arguments that callers choose,
/// such as "start app 7 cfg/a.xml 0 1 1 []" or "stop app 7 [cfg/a.xml]", and the registered callbacks are kept so
/// that a test can send notices through them. Any thread; assign the answers before other threads ask, or set the
/// services through `set_services`.
///
///     gateway.callback_of("unicast_broadcast_client")->file_available(params);
///
/// `Interface` is the gateway's interface or one derived from it without further operations.
template <class Interface = fd_gateway_interface>
class recording_fd_gateway : public Interface, public call_log
{
public:
    // What the operations of the same names answer.
    csw::base::shared_ptr<ServiceListInfo> services;
    std::vector<captured_file_entry> captured_files;
    bool filter_accepted = true;
    /// Where set, runs once the gateway has taken a capture once, before the call returns: what its thread does
    /// meanwhile.
    std::function<void()> after_capture_once;

    /// The callback that `app` registered last, or empty.
    csw::base::shared_ptr<fd_callback_interface> callback_of(const std::string& app)
    {
        // A copy of the pointer leaves the lock, so the callback outlives a later registration and
        // runs with `_mutex` free: from within a notice it may call `fd_register` or
        // `get_fd_services`, which would block if the lock were still held.
        const std::lock_guard lock(_mutex);
        const auto found = _callbacks.find(app);
        return found == _callbacks.end() ? nullptr : found->second;
    }

    /// Under the lock of `get_fd_services`.
    void set_services(std::initializer_list<std::uint32_t> ids)
    {
        // A new list is built each time and put in place of the old one, so a caller that was
        // given the earlier list through `get_fd_services` keeps it unchanged.
        auto list = std::make_shared<ServiceListInfo>();
        for (const std::uint32_t id : ids)
            list->services[id];
        const std::lock_guard lock(_mutex);
        services = list;
    }

    bool fd_register(const std::string& app, const std::string& wakeup, csw::base::shared_ptr<fd_callback_interface> cb,
                     std::uint64_t rttl, std::uint32_t mountType, bool monitor, bool flag,
                     const std::string& mountPoint) override
    {
        {
            const std::lock_guard lock(_mutex);
            // Kept before the line is written, so a test that waits for the line can fetch the
            // callback at once. A second registration of the same application replaces the
            // callback of the first.
            _callbacks[app] = std::move(cb);
        }
        add("fd_register ", app, ' ', wakeup, ' ', rttl, ' ', mountType, ' ', monitor, ' ', flag, " [", mountPoint,
            ']');
        return true;
    }
    // The callback is not removed here, so `callback_of` still gives it afterwards and a test can
    // send a late notice.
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
        // Runs on the caller's thread, after the line is in the log and with `_mutex` free, so the
        // hook can call other operations of this gateway; their lines then follow this one.
        if (after_capture_once)
            after_capture_once();
    }
    void update_fd_service_path(const std::string& app, std::uint32_t service, const std::vector<std::string>&,
                                std::int32_t) override
    {
        add("update_path ", app, ' ', service);
    }
    // Its line starts with another word than that of `stop_fd_service_no_path`, so a test can tell
    // which of the two stops was used.
    void stop_fd_service(const std::string& app, std::uint32_t service, const std::string& path,
                         fd_request_result&) override
    {
        add("stop_with_result ", app, ' ', service, " [", path, ']');
    }
    void stop_fd_service_no_path(const std::string& app, std::uint32_t service, const std::string& path) override
    {
        add("stop ", app, ' ', service, " [", path, ']');
    }
    void file_available_response(const std::string& app, const FileAvailableAck&) override
    {
        add("file_available_response ", app);
    }
    void download_progress_request(const std::string& app, std::uint32_t, const std::string&, const std::string&,
                                   const std::string&) override
    {
        add("download_progress_request ", app);
    }
    void get_fd_services(const std::string& app, csw::base::shared_ptr<ServiceListInfo>& list) override
    {
        add("get_fd_services ", app);
        const std::lock_guard lock(_mutex);
        // Hands over the shared list itself, not a copy of its content, or an empty pointer where
        // no services were set.
        list = services;
    }
    void setOptInOptOut(const std::string& app, std::int32_t option) override { add("opt_in ", app, ' ', option); }
    void set_storage_location(const std::string& app, const std::string&) override
    {
        add("set_storage_location ", app);
    }
    void set_temp_root(const std::string& app, const std::string&, std::string&) override
    {
        add("set_temp_root ", app);
    }
    void delete_file(const std::string& app, std::uint32_t, const std::string&, bool) override
    {
        add("delete_file ", app);
    }
    void delete_file_ext(const std::string& app, std::uint32_t service, const std::string& uri,
                         fd_request_result&) override
    {
        add("delete_file_ext ", app, ' ', service, " [", uri, ']');
    }
    bool set_service_class_filter(const std::string& app, const std::set<std::string>& classes) override
    {
        // The set gives its names in sorted order, so the line does not depend on how the caller
        // filled it: classes b and a for appA give "filter appA a b", and no classes give "filter
        // appA".
        std::string listed;
        for (const std::string& name : classes)
            listed += ' ' + name;
        add("filter ", app, listed);
        return filter_accepted;
    }
    void get_captured_file_list(const std::string& app, std::vector<captured_file_entry>& files) override
    {
        add("get_captured_file_list ", app);
        files = captured_files;
    }
    /// Lists every file of `captured_files`, whatever it names: the caller's own match is what tells.
    void get_captured_files_on_path(const std::string& app, std::uint32_t service, const std::string& path,
                                    std::vector<captured_file_entry>& files) override
    {
        add("get_captured_files_on_path ", app, ' ', service, " [", path, ']');
        files = captured_files;
    }
    void return_captured_files(const std::string& app, std::uint32_t service,
                               const std::vector<captured_file_entry>& files) override
    {
        // Files a.txt and b.txt give "[a.txt b.txt]", and an empty list gives "[]".
        std::string named;
        for (const captured_file_entry& file : files)
            named += (named.empty() ? "" : " ") + file.uri;
        add("return_captured_files ", app, ' ', service, " [", named, ']');
    }
    void get_running_service_list(const std::string& app, std::vector<fd_running_service>&) override
    {
        add("get_running_service_list ", app);
    }
    // Differs from the overload above in the vector's type alone, so its line has a name of its
    // own to show which one the caller reached.
    void get_running_service_list(const std::string& app, std::vector<PendingDownload>&) override
    {
        add("get_pending_downloads ", app);
    }
    void get_file_download_state_list(const std::string& app, std::vector<captured_file_entry>&) override
    {
        add("get_file_download_state_list ", app);
    }
    void get_file_download_status(const std::string& app, std::uint32_t, const std::string&, const std::string&,
                                  DwnldStatusRspParams&) override
    {
        add("get_file_download_status ", app);
    }
    void tempFileResponse(const std::string& app, const TempFilesResponse&) override { add("tempFileResponse ", app); }

private:
    std::mutex _mutex;
    std::map<std::string, csw::base::shared_ptr<fd_callback_interface>> _callbacks;
};

} // namespace ozu::test
