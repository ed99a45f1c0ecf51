#pragma once

#include "services/file_delivery/interface/fdm_callback_interface.h"
#include "tests/support/foundation/call_log.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// Writes down what a file delivery manager tells its owner, one line a call with the paths of a file list:
/// "capture_complete 7 [news/a.txt] <location> 5" is the service, the files, where it lies and its size.
class recording_fdm_owner : public callback_interface, public call_log
{
public:
    explicit recording_fdm_owner(std::string app = "appA") : _app(std::move(app)) {}

    /// The store's count of each file told by location, in order.
    std::vector<std::uint64_t> sequences;
    /// The MD5 of each file told by location, in order.
    std::vector<std::string> digests;
    /// What each file told in a lent pair was captured for, in order.
    std::vector<fdm_capture_origin> origins;
    /// The MD5 of each file told in a lent pair, in order.
    std::vector<std::string> lent_digests;
    /// The version of each file told to have failed, in order.
    std::vector<std::optional<std::uint32_t>> failed_elements;
    /// The file of each decoding told to have ended, in order.
    std::vector<std::string> ended_decodings;

    void capture_complete(std::uint32_t service, const std::vector<fdm_path_time_type>& files,
                          const std::string& location, const std::string&, const cache_control_t&,
                          const std::string& md5, std::uint64_t size, std::uint64_t sequence) override
    {
        add("capture_complete ", service, ' ', paths(files), ' ', location, ' ', size);
        sequences.push_back(sequence);
        digests.push_back(md5);
    }
    void capture_complete(std::uint32_t service, const std::vector<fdm_path_time_type>& files, const TempFilePair& pair,
                          const std::string&, const cache_control_t&, const std::string& md5, std::uint64_t size,
                          const std::string& source, const fdm_capture_origin& origin) override
    {
        add("capture_complete ", service, ' ', paths(files), ' ', pair.undecodedTempFile.fileUri, '/',
            pair.finalTempFile.fileUri, ' ', size, ' ', source);
        origins.push_back(origin);
        lent_digests.push_back(md5);
        if (on_lent_report && !files.empty())
            on_lent_report(service, files.front().path);
    }
    /// Run for each report of a lent copy as it comes, with its first path: where set, as the gateway relays it.
    std::function<void(std::uint32_t, const std::string&)> on_lent_report;
    void inaccessible_location(std::uint32_t service, const std::string& warning, const std::string&) override
    {
        add("inaccessible_location ", service, ' ', warning);
    }
    void insufficient_storage(std::uint32_t service, const std::string& uri, std::uint32_t reason, const std::string&,
                              std::uint32_t size) override
    {
        add("insufficient_storage ", service, ' ', uri, ' ', reason, ' ', size);
    }
    void file_previously_downloaded(std::uint32_t service, const std::vector<fdm_path_time_type>& files) override
    {
        add("file_previously_downloaded ", service, ' ', paths(files));
    }
    void file_download_error(std::uint32_t service, const std::string& uri, std::uint64_t handle, std::uint32_t reason,
                             bool randomise, std::optional<std::uint32_t> element) override
    {
        failed_elements.push_back(element);
        add("file_download_error ", service, ' ', uri, ' ', handle, ' ', reason, randomise ? " randomised" : "");
    }
    /// Not written down: run as the gateway would, where set.
    void capture_ended_untold(std::uint32_t service, const std::string& uri, std::uint64_t handle,
                              std::uint32_t element) override
    {
        if (on_capture_ended_untold)
            on_capture_ended_untold(service, uri, handle, element);
    }
    std::function<void(std::uint32_t, const std::string&, std::uint64_t, std::uint32_t)> on_capture_ended_untold;
    void service_reception_stopped(std::uint32_t service) override { add("service_reception_stopped ", service); }
    void session_started(std::uint32_t service) override { add("session_started ", service); }
    void session_ended(std::uint32_t service) override { add("session_ended ", service); }
    void file_started(std::uint32_t service) override { add("file_started ", service); }
    void file_ended(std::uint32_t service) override { add("file_ended ", service); }
    void decoding_started(std::uint32_t service, std::uint64_t, const std::string&) override
    {
        add("decoding_started ", service);
    }
    void decoding_ended(std::uint32_t service, const std::string& uri) override
    {
        ended_decodings.push_back(uri);
        add("decoding_ended ", service);
    }
    void paths_deleted(const std::vector<fdm_path_pair>& deleted) override { add("paths_deleted ", deleted.size()); }
    std::string get_app_instance_id() override { return _app; }

    // Left out of the log: they come at any time.
    void download_state_update() override {}
    void dsync_fdt_received(std::uint32_t, const std::string&, const element_info&) override {}
    void fileDownloadProgressNotification(const std::uint32_t&, const std::string&, const std::string&,
                                          const std::uint32_t&, const std::uint32_t&, const std::uint32_t&,
                                          const std::uint32_t&, const bool&, const std::uint32_t&) override
    {}
    void fileDownloadProgressSuspendedNotification(const std::uint32_t&, const std::string&,
                                                   const std::string&) override
    {}

private:
    static std::string paths(const std::vector<fdm_path_time_type>& files)
    {
        std::string text;
        for (const fdm_path_time_type& file : files)
            text += (text.empty() ? "" : " ") + file.path;
        return "[" + text + "]";
    }

    const std::string _app;
};

} // namespace ozu::test
