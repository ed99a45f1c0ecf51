#pragma once

#include "control/service_manager/interface/service_list_info.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace adp::testing {

/// Records every call as one line, "operation(argument,argument,...)", lists in brackets, and answers the entry of
/// `results` for the operation, else `result`. What a gateway would fill comes from the public members.
class fake_ozu_interface : public ozu_interface
{
public:
    std::vector<std::string> calls;
    bool result = true;
    std::map<std::string, bool> results;

    bool r12 = false;
    csw::base::shared_ptr<ozu::ServiceListInfo> services;
    std::vector<ozu::captured_file_entry> files;
    std::vector<ozu::fd_running_service> running;
    std::vector<ozu::PendingDownload> pending;
    ozu::fd_request_result request_result;
    std::string status;

    bool register_dash_service(const std::string& app, const std::string& version, bool& taken) override
    {
        taken = true;
        return record("register_dash_service", app, version);
    }
    bool deregister_dash_service(const std::string& app) override { return record("deregister_dash_service", app); }
    bool register_fd_service(const std::string& app, const std::string& wakeup, std::int32_t ttl, bool first,
                             bool second, const std::string& mountPoint, bool& taken) override
    {
        taken = true;
        return record("register_fd_service", app, wakeup, ttl, first, second, mountPoint);
    }
    bool deregister_fd_service(const std::string& app, std::int32_t ttl) override
    {
        return record("deregister_fd_service", app, ttl);
    }
    bool register_network_service(const std::string& app, bool& taken) override
    {
        taken = true;
        return record("register_network_service", app);
    }
    bool deregister_network_service(const std::string& app) override
    {
        return record("deregister_network_service", app);
    }
    bool register_group_call_service(const std::string& app, const std::string& version, bool& taken) override
    {
        taken = true;
        return record("register_group_call_service", app, version);
    }
    bool deregister_group_call_service(const std::string& app) override
    {
        return record("deregister_group_call_service", app);
    }
    bool start_dash_service(const std::string& app, std::uint32_t handle) override
    {
        return record("start_dash_service", app, handle);
    }
    bool stop_dash_service(const std::string& app, std::uint32_t handle) override
    {
        return record("stop_dash_service", app, handle);
    }
    bool start_fd_service(const std::string& app, std::uint32_t handle, const std::string& uri, bool progress,
                          const std::string& opaque, std::int32_t subscription) override
    {
        return record("start_fd_service", app, handle, uri, progress, opaque, subscription);
    }
    bool stop_fd_service(const std::string& app, std::uint32_t handle, const std::string& uri,
                         ozu::fd_request_result& out) override
    {
        out = request_result;
        return record("stop_fd_service", app, handle, uri);
    }
    bool start_group_call_service(const std::string& app, std::uint64_t tmgi, const ozu::SaiList& sais,
                                  const ozu::FrequencyList& frequencies) override
    {
        return record("start_group_call_service", app, tmgi, sais, frequencies);
    }
    bool update_group_call_service(const std::string& app, std::uint32_t handle, const ozu::SaiList& sais,
                                   const ozu::FrequencyList& frequencies) override
    {
        return record("update_group_call_service", app, handle, sais, frequencies);
    }
    bool stop_group_call_service(const std::string& app, std::uint64_t tmgi, std::uint32_t handle) override
    {
        return record("stop_group_call_service", app, tmgi, handle);
    }
    bool get_dash_service(const std::string& app, csw::base::shared_ptr<ozu::ServiceListInfo>& out) override
    {
        out = services;
        return record("get_dash_service", app);
    }
    bool get_app_version_info(const std::string& app) override { return record("get_app_version_info", app) && r12; }
    bool get_fd_service(const std::string& app, csw::base::shared_ptr<ozu::ServiceListInfo>& out) override
    {
        out = services;
        return record("get_fd_service", app);
    }
    bool fd_get_captured_file_list(const std::string& app, std::vector<ozu::captured_file_entry>& out) override
    {
        out = files;
        return record("fd_get_captured_file_list", app);
    }
    bool fd_return_captured_files(const std::string& app, std::uint32_t handle,
                                  const std::vector<ozu::captured_file_entry>& returned) override
    {
        std::string uris;
        for (const auto& file : returned)
            uris += (uris.empty() ? "" : " ") + file.uri;
        return record("fd_return_captured_files", app, handle, uris);
    }
    bool fd_get_running_service_list(const std::string& app, std::vector<ozu::fd_running_service>& out) override
    {
        out = running;
        return record("fd_get_running_service_list", app);
    }
    bool fd_get_running_service_list_json(const std::string& app, std::vector<ozu::PendingDownload>& out) override
    {
        out = pending;
        return record("fd_get_running_service_list_json", app);
    }
    bool fd_get_file_download_state(const std::string& app, std::vector<ozu::captured_file_entry>& out) override
    {
        out = files;
        return record("fd_get_file_download_state", app);
    }
    bool fd_get_file_download_state_json(const std::string& app, std::uint32_t handle, const std::string& sourceUri,
                                         const std::string& fileUri, std::string& out) override
    {
        out = status;
        return record("fd_get_file_download_state_json", app, handle, sourceUri, fileUri);
    }
    bool set_storage_location(const std::string& app, const std::string& mountPoint) override
    {
        return record("set_storage_location", app, mountPoint);
    }
    bool set_temp_file_root_location(const std::string& app, const std::string& directory, std::string& out) override
    {
        out = status;
        return record("set_temp_file_root_location", app, directory);
    }
    bool set_opt_in(const std::string& app, std::int32_t optIn) override { return record("set_opt_in", app, optIn); }
    bool set_service_class_filter(const std::string& app, const std::set<std::string>& classes) override
    {
        return record("set_service_class_filter", app, classes);
    }
    bool delete_file(const std::string& app, std::uint32_t handle, const std::string& uri, bool fileSystemOnly) override
    {
        return record("delete_file", app, handle, uri, fileSystemOnly);
    }
    bool delete_file_ext(const std::string& app, std::uint32_t handle, const std::string& uri,
                         ozu::fd_request_result& out) override
    {
        out = request_result;
        return record("delete_file_ext", app, handle, uri);
    }
    bool delete_files(const std::string& app, std::uint32_t handle) override
    {
        return record("delete_files", app, handle);
    }
    bool file_available_response(const std::string& app, const ozu::FileAvailableAck& ack) override
    {
        return record("file_available_response", app, ack.serviceId, ack.fileUri, ack.sourceUri, ack.result);
    }
    bool download_progress_request(const std::string& app, std::uint32_t handle, const std::string& sourceUri,
                                   const std::string& enable) override
    {
        return record("download_progress_request", app, handle, sourceUri, enable);
    }
    bool temp_file_response(const std::string& app, const ozu::TempFilesResponse& response) override
    {
        std::vector<std::string> free;
        std::vector<std::string> used;
        for (const auto& file : response.freeList)
            free.push_back(file.fileUri + "=" + std::to_string(file.fileDescriptor));
        for (const auto& file : response.usedList)
            used.push_back(file.fileUri + "=" + std::to_string(file.fileDescriptor));
        return record("temp_file_response", app, response.serviceId, free, used);
    }
    bool start_signal_level_monitoring(const std::string& app, std::int32_t periodicity) override
    {
        return record("start_signal_level_monitoring", app, periodicity);
    }
    bool stop_signal_level_monitoring(const std::string& app) override
    {
        return record("stop_signal_level_monitoring", app);
    }

private:
    template <typename Item>
    static void write(std::ostream& out, const Item& item)
    {
        if constexpr (std::is_same_v<Item, bool>)
            out << (item ? "true" : "false");
        else
            out << item;
    }
    template <typename Item>
    static void write(std::ostream& out, const std::vector<Item>& items)
    {
        write_list(out, items);
    }
    template <typename Item>
    static void write(std::ostream& out, const std::set<Item>& items)
    {
        write_list(out, items);
    }
    template <typename List>
    static void write_list(std::ostream& out, const List& items)
    {
        out << '[';
        const char* separator = "";
        for (const auto& item : items) {
            out << separator;
            write(out, item);
            separator = ",";
        }
        out << ']';
    }

    template <typename... Arguments>
    bool record(const char* operation, const Arguments&... arguments)
    {
        std::ostringstream line;
        line << operation << '(';
        const char* separator = "";
        ((line << separator, write(line, arguments), separator = ","), ...);
        line << ')';
        calls.push_back(line.str());
        const auto found = results.find(operation);
        return found == results.end() ? result : found->second;
    }
};

} // namespace adp::testing
