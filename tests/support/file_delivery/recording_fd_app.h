/*
 * Turns each notice that the gateway sends an application into one line of the inherited call log,
 * so a test can compare what was told, and in what order, with plain text. Available files and
 * failed downloads are also kept as whole records, for the fields that the lines leave out. Those
 * records pile up under one mutex until a test takes them, which empties the list.
 */
#pragma once

#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "tests/support/foundation/call_log.h"

#include <mutex>
#include <utility>
#include <vector>

namespace ozu::test {

/// An application of the file-delivery gateway: one line a notice, and every file-available record whole.
class recording_fd_app : public fd_callback_interface, public call_log
{
public:
    // The record goes in before its line is written, so whoever has seen the line finds the record
    // already kept, unless it was taken meanwhile. The lock also covers the line: with notices
    // from several threads, the files and their lines stay in the same order.
    void file_available(const fd_params& params) override
    {
        const std::lock_guard lock(_files_mutex);
        files.push_back(params);
        add("file_available ", params.service_id, ' ', params.uri);
    }
    void file_unavailable(const std::string& app, std::uint32_t service, const std::string& uri) override
    {
        add("file_unavailable ", app, ' ', service, ' ', uri);
    }
    void file_previously_downloaded(const std::string& app, std::int32_t service, const std::string& uri,
                                    const std::string&) override
    {
        add("file_previously_downloaded ", app, ' ', service, ' ', uri);
    }
    void service_update_available(const std::string& app) override { add("service_update ", app); }
    void service_error(const std::string& app, std::uint32_t service, std::uint32_t code,
                       const std::string& text) override
    {
        add("service_error ", app, ' ', service, ' ', code, ' ', text);
    }
    void inaccessible_location(const std::string& app, const std::string& warning, const std::string&) override
    {
        add("inaccessible_location ", app, ' ', warning);
    }
    void insufficient_storage(const std::string& app, std::uint32_t service, const std::string& uri,
                              std::uint32_t warning, const std::string&, std::uint32_t needed) override
    {
        add("insufficient_storage ", app, ' ', service, ' ', uri, ' ', warning, ' ', needed);
    }
    void fileDownloadProgressNotification(const std::string& app, std::uint32_t service, const std::string& path,
                                          const std::string&, std::uint32_t received, std::uint32_t, std::uint32_t,
                                          std::uint32_t, bool, const std::string& source, const std::string&,
                                          std::int32_t) override
    {
        add("progress ", app, ' ', service, ' ', path, ' ', received, ' ', source);
    }
    void fileDownloadProgressSuspendedNotification(const std::string& app, std::uint32_t service,
                                                   const std::string& path, const std::string&) override
    {
        add("suspended ", app, ' ', service, ' ', path);
    }
    void file_download_failure(const std::string& app, const file_download_failure_params& failure) override
    {
        {
            // The lock ends before the line is written, so a failure is kept by the time its line
            // shows, but failures from two threads may have their lines in another order than
            // their records.
            const std::lock_guard lock(_files_mutex);
            failures.push_back(failure);
        }
        add("file_download_failure ", app, ' ', failure.service_handle, ' ', failure.source_uri, ' ',
            failure.failure_reason);
    }
    void file_download_state_updates_available(const std::string& app, const DwnldStatusRspParams& status) override
    {
        add("download_status ", app, ' ', status.source_uri, ' ', status.status);
    }

    // Moves out the files told since the last call and leaves none: after two notices the first
    // call gives two records, and a second call right after it gives an empty list.
    std::vector<fd_params> taken_files()
    {
        const std::lock_guard lock(_files_mutex);
        return std::exchange(files, {});
    }

    std::vector<file_download_failure_params> taken_failures()
    {
        const std::lock_guard lock(_files_mutex);
        return std::exchange(failures, {});
    }

private:
    std::mutex _files_mutex;
    std::vector<fd_params> files;
    std::vector<file_download_failure_params> failures;
};

} // namespace ozu::test
