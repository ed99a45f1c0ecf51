#pragma once

#include "foundation/common/csw/inbox.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <memory>

namespace ozu {

class ozu_ucbc_broadcast_request_manager;

/// A notice of a file that is unavailable, or of a service error, on its way to the download loop.
struct ozu_ucbc_broadcast_response_data
{
    std::string appInstanceId;
    std::uint32_t serviceId = 0;
    std::string uri;  ///< of the file that is unavailable
    std::string data; ///< the text of a service error
    std::int32_t errorCode = 0;
};

/// What the gateway tells the component, "unicast_broadcast_client", repeated to the callers on the download loop.
/// A file notice reaches each caller of every job of its service whose path overlaps the file's, under the caller's
/// own instance id; an available file does so in a private copy, or not at all
/// when none could be made. A service error reaches every caller of the service's jobs, a service update every
/// registered caller. Each caller hears of one notice once.
///
/// The gateway may call on any thread; each notice is posted and is dropped once the callback or the request manager
/// has gone.
class ozu_ucbc_bc_fdclientcallback_impl : public fd_callback_interface
{
public:
    ozu_ucbc_bc_fdclientcallback_impl(const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& manager,
                                      csw::base::shared_ptr<csw::base::io_service> loop);
    ~ozu_ucbc_bc_fdclientcallback_impl() override;

    void file_available(const fd_params& params) override;
    void file_unavailable(const std::string& appInstanceId, std::uint32_t serviceId,
                          const std::string& fileUri) override;
    void service_update_available(const std::string& appInstanceId) override;
    void service_error(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t errorCode,
                       const std::string& text) override;

    // On the download loop.
    virtual void handle_file_available(const fd_params& params);
    virtual void handle_file_unavailable(const ozu_ucbc_broadcast_response_data& response);
    virtual void handle_service_error(const ozu_ucbc_broadcast_response_data& response);
    virtual void handle_service_update_available(const std::string& appInstanceId);

    /// Through the manager's downloaded-file handler.
    virtual bool createAnCopyOfTheDownloadedFile(const std::string& source, std::string& destination);

private:
    /// Held weakly: the gateway may keep this callback after the component has gone.
    const std::weak_ptr<ozu_ucbc_broadcast_request_manager> theBroadRequestManagerSharedPointer;
    csw::base::inbox<ozu_ucbc_bc_fdclientcallback_impl> _inbox;
};

} // namespace ozu
