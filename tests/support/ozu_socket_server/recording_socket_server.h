#pragma once

#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "services/file_delivery/interface/temp_file_records.h"
#include "tests/support/foundation/call_log.h"

#include <cstdint>
#include <map>
#include <string>

namespace ozu::test {

/// The socket-server manager: writes down what it is asked to send, from any thread, and knows each app's connection
/// address, which the test sets before the gateway asks.
class recording_socket_server : public adp::ozs_manager_interface, public call_log
{
public:
    std::uint16_t getPortNumber() override { return 0; }
    void jniJsonMessageToOzu(const std::string& /*json*/) override {}
    void file_available_to_app(const fd_params& params) override
    {
        add("file_available ", params.app_instance_id, ' ', params.uri);
    }
    void download_failure_to_app(const std::string& app, const file_download_failure_params& failure) override
    {
        add("download_failure ", app, ' ', failure.source_uri, ' ', failure.failure_reason);
    }
    void tempFileRequest(const std::string& app, const TempFileRequestParams& request) override
    {
        add("temp_file_request ", app, ' ', request.tempFileRoot);
    }
    void cleanupRequest(const std::string& app, const CleanupRequestParams& request) override
    {
        add("cleanup_request ", app, ' ', request.tempFileRoot);
    }
    std::string getLocalAddressForConnection(const std::string& app) override
    {
        const auto found = addresses.find(app);
        return found == addresses.end() ? std::string() : found->second;
    }

    std::map<std::string, std::string> addresses;
};

} // namespace ozu::test
