#pragma once

#include <cstdint>
#include <string>

namespace ozu {
struct fd_params;
struct file_download_failure_params;
struct TempFileRequestParams;
struct CleanupRequestParams;
} // namespace ozu

namespace adp {

/// The server through which client applications reach the middleware. Any thread may call.
class ozs_manager_interface
{
public:
    virtual ~ozs_manager_interface() = default;

    /// 0 until the server listens.
    virtual std::uint16_t getPortNumber() = 0;

    /// Handles a message from the Java side like one from a socket client.
    virtual void jniJsonMessageToOzu(const std::string& json) = 0;

    /// Announces a stored file, through the Java side, to an application without a callback.
    virtual void file_available_to_app(const ozu::fd_params& params) = 0;

    /// Reports a failed download, through the Java side, to an application without a callback.
    virtual void download_failure_to_app(const std::string& appInstanceId,
                                         const ozu::file_download_failure_params& failure) = 0;

    /// Asks an application without a callback, through the Java side, for temporary files.
    virtual void tempFileRequest(const std::string& appInstanceId, const ozu::TempFileRequestParams& request) = 0;

    /// Asks an application without a callback, through the Java side, to clean its temporary files up.
    virtual void cleanupRequest(const std::string& appInstanceId, const ozu::CleanupRequestParams& request) = 0;

    /// The local address of the application's connection; empty when it has none.
    virtual std::string getLocalAddressForConnection(const std::string& appInstanceId) = 0;
};

} // namespace adp
