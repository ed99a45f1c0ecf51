/*
 * Passes each file delivery request on to the gateway that `gateway()` gives at that moment,
 * without checking apps, services or paths itself. Each method keeps the result in a local, so
 * that the test and the call use the same gateway. With no gateway, as may be the case before
 * `init()` or after `reset()`, void requests do nothing, bool requests return false and output
 * arguments keep what the caller put in them. The service discovery manager is held beside the
 * gateway and is set and cleared around the base class's own steps.
 */
#include "services/file_delivery/gateway/ozu_fd_impl.h"

#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

using csw::base::shared_ptr;

// The base is handed the getter as a member pointer, not a gateway, so this constructor itself
// asks the manager for nothing.
ozu_fd_impl::ozu_fd_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback)
    : gateway_facade(manager, callback, &ozu_manager_component_interface::getFdGatewayInterface,
                     {csw::logging::level::info, "New ozu_fd_impl  constructor called",
                      "ozu_fd_impl::init() could not get the file-delivery gateway", nullptr})
{}

// Without a manager the service discovery step is skipped, yet the base's `init()` still runs. A
// missing service discovery manager is only logged and does not stop the start either.
void ozu_fd_impl::init()
{
    if (manager()) {
        // The pointer is shared between threads through the atomic functions for `shared_ptr`. A
        // plain read or write of it beside these would be a data race.
        std::atomic_store(&_sdManager, manager()->get_sd_manager());
        if (!std::atomic_load(&_sdManager))
            OZU_ERROR(_logger, "ozu_fd_impl::init() could not get the service discovery manager");
    }
    // Last, so that whatever the base sets going finds `_sdManager` already stored.
    gateway_facade::init();
}

void ozu_fd_impl::reset()
{
    // The reverse of `init()`: the base lets go first, while `_sdManager` is still set, and only
    // then is this object's share of it released.
    gateway_facade::reset();
    std::atomic_store(&_sdManager, shared_ptr<sd_manager_interface>());
}

bool ozu_fd_impl::fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                              shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                              bool monitorOption, bool flagB, const std::string& mountPoint)
{
    const auto found = gateway();
    // False means either that there is no gateway or that the gateway refused; the caller cannot
    // tell which. Without a gateway, `&&` skips the call, so the callback is not moved on and this
    // method's copy of it ends on return.
    return found && found->fd_register(appInstanceId, wakeupDestination, std::move(callback), rttl, mountType,
                                       monitorOption, flagB, mountPoint);
}

void ozu_fd_impl::fd_deregister(const std::string& appInstanceId, std::int64_t ttl)
{
    if (const auto found = gateway())
        found->fd_deregister(appInstanceId, ttl);
}

void ozu_fd_impl::start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                   std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                                   const std::string& opaqueData)
{
    if (const auto found = gateway())
        found->start_fd_service(appInstanceId, serviceId, path, optIn, reportProgress, subId, opaqueData);
}

void ozu_fd_impl::update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                         const std::vector<std::string>& paths, std::int32_t optIn)
{
    if (const auto found = gateway())
        found->update_fd_service_path(appInstanceId, serviceId, paths, optIn);
}

void ozu_fd_impl::stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  fd_request_result& result)
{
    // `result` is written by the gateway alone, so a caller that has to notice a missing gateway
    // must set it to a known value before the call.
    if (const auto found = gateway())
        found->stop_fd_service(appInstanceId, serviceId, path, result);
}

void ozu_fd_impl::stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                          const std::string& path)
{
    if (const auto found = gateway())
        found->stop_fd_service_no_path(appInstanceId, serviceId, path);
}

void ozu_fd_impl::handle_file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack)
{
    if (const auto found = gateway())
        found->file_available_response(appInstanceId, ack);
}

void ozu_fd_impl::download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                            const std::string& sourceUri, const std::string& unused,
                                            const std::string& enable)
{
    // `enable` goes on as text, and `unused` is passed along too; neither is interpreted here.
    if (const auto found = gateway())
        found->download_progress_request(appInstanceId, serviceHandle, sourceUri, unused, enable);
}

void ozu_fd_impl::get_fd_services(const std::string& appInstanceId, shared_ptr<ServiceListInfo>& services)
{
    // The caller's pointer itself goes by reference, so the gateway may replace it. Without a
    // gateway it still points to whatever it did before, which may be null.
    if (const auto found = gateway())
        found->get_fd_services(appInstanceId, services);
}

void ozu_fd_impl::delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                              bool fileSystemOnly)
{
    if (const auto found = gateway())
        found->delete_file(appInstanceId, serviceId, fileUri, fileSystemOnly);
}

void ozu_fd_impl::delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                                  fd_request_result& result)
{
    if (const auto found = gateway())
        found->delete_file_ext(appInstanceId, serviceId, fileUri, result);
}

void ozu_fd_impl::set_storage_location(const std::string& appInstanceId, const std::string& mountPoint)
{
    if (const auto found = gateway())
        found->set_storage_location(appInstanceId, mountPoint);
}

// The mount point is accepted to fit the signature but ignored: only the temp root reaches the
// gateway.
void ozu_fd_impl::set_temp_file_root_location(const std::string& appInstanceId, const std::string& /*mountPoint*/,
                                              const std::string& tempRoot, std::string& result)
{
    if (const auto found = gateway())
        found->set_temp_root(appInstanceId, tempRoot, result);
}

void ozu_fd_impl::set_opt_in_out(const std::string& appInstanceId, std::int32_t option)
{
    if (const auto found = gateway())
        found->setOptInOptOut(appInstanceId, option);
}

bool ozu_fd_impl::set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes)
{
    const auto found = gateway();
    return found && found->set_service_class_filter(appInstanceId, classes);
}

void ozu_fd_impl::get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files)
{
    // The list is not cleared here. Without a gateway, a vector passed in with two entries comes
    // back with the same two, so callers should pass an empty one.
    if (const auto found = gateway())
        found->get_captured_file_list(appInstanceId, files);
}

void ozu_fd_impl::return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const std::vector<captured_file_entry>& files)
{
    if (const auto found = gateway())
        found->return_captured_files(appInstanceId, serviceId, files);
}

void ozu_fd_impl::get_running_service_list(const std::string& appInstanceId, std::vector<fd_running_service>& services)
{
    if (const auto found = gateway())
        found->get_running_service_list(appInstanceId, services);
}

void ozu_fd_impl::get_running_service_list_json(const std::string& appInstanceId,
                                                std::vector<PendingDownload>& downloads)
{
    // Calls the same gateway name as `get_running_service_list`; the vector's element type picks
    // the overload. Changing `PendingDownload` here would therefore change which gateway method
    // runs, or fail to compile.
    if (const auto found = gateway())
        found->get_running_service_list(appInstanceId, downloads);
}

void ozu_fd_impl::get_file_download_state_list(const std::string& appInstanceId,
                                               std::vector<captured_file_entry>& files)
{
    if (const auto found = gateway())
        found->get_file_download_state_list(appInstanceId, files);
}

void ozu_fd_impl::get_file_download_state_list_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                    const std::string& sourceUri, const std::string& fileUri,
                                                    std::string& result)
{
    const auto found = gateway();
    // Returning before the assignment below keeps the caller's `result`: a string holding "x"
    // still holds "x" afterwards.
    if (!found)
        return;
    DwnldStatusRspParams reply;
    // The gateway fills a local reply, of which only `status` reaches the caller. With a gateway,
    // `result` is always overwritten, even if the reply's status was left as constructed.
    found->get_file_download_status(appInstanceId, serviceHandle, sourceUri, fileUri, reply);
    result = reply.status;
}

bool ozu_fd_impl::temp_file_response(const std::string& appInstanceId, const TempFilesResponse& response)
{
    const auto found = gateway();
    if (!found)
        return false;
    found->tempFileResponse(appInstanceId, response);
    // True says only that the response was handed to a gateway, not that it was accepted, unlike
    // `fd_register`, which returns the gateway's own answer.
    return true;
}

} // namespace ozu
