/*
 * Declares the class through which app requests reach the DASH, file delivery, network and group
 * call facades. Requests go down through the overridden methods, and the adapters made in
 * register_callback are handed to the gateways at registration, built on the sink that is to get
 * their events. The order of use is construction, register_callback, then requests. No record of
 * registered apps or running services is kept; the state is the facades, the adapters and a
 * logger. The order in which those members are declared matters, since it decides what is
 * destroyed first.
 */
#pragma once

#include "frontend/ozu_socket_server/messages/ozu_interface.h"
#include "frontend/ozu_socket_server/server/gateway_callbacks.h"

namespace ozu {
// Declared by name only, because a shared pointer member does not need the full type. Code that
// calls a facade has to include its own header, as the source file does.
class ozu_dash_interface;
class ozu_fd_interface;
class ozu_network_interface;
class OzuGroupCallServiceInterface;
} // namespace ozu

namespace adp {

/// The request classes' way to the four facades. Each operation checks that its facade is there, hands the request
/// on unchanged on the caller's thread, and returns whether it could; an empty facade gives false with an ERROR line.
///
/// The facades are fixed at construction; `register_callback` runs before the first request, and later replaces the
/// four callback adapters that registrations hand to the gateways.
class ozu_interface_impl : public ozu_interface
{
public:
    // Takes the pointers by value and moves them into the members. Any of them may be empty, which
    // then shows in the result of the operations that need it.
    ozu_interface_impl(csw::base::shared_ptr<ozu::ozu_dash_interface> dash,
                       csw::base::shared_ptr<ozu::ozu_fd_interface> fd,
                       csw::base::shared_ptr<ozu::ozu_network_interface> network,
                       csw::base::shared_ptr<ozu::OzuGroupCallServiceInterface> group_call);
    // Overrides a virtual destructor, so deletion through an ozu_interface pointer also releases
    // the facades in the intended order.
    ~ozu_interface_impl() override;

    // Not an override, so it can be called only through this class and not through ozu_interface.
    // If it is left out, DASH and network registrations return true without sending anything, and
    // group call registration returns false.
    void register_callback(const event_sink& sink);

    // taken is written only when the gateway is really called, so give it a value beforehand. The
    // network and group call registrations share this rule.
    bool register_dash_service(const std::string& appInstanceId, const std::string& version, bool& taken) override;
    bool deregister_dash_service(const std::string& appInstanceId) override;
    bool register_fd_service(const std::string& appInstanceId, const std::string& wakeupDestination,
                             std::int32_t timeToLive, bool firstFlag, bool secondFlag, const std::string& mountPoint,
                             bool& taken) override;
    bool deregister_fd_service(const std::string& appInstanceId, std::int32_t timeToLive) override;
    bool register_network_service(const std::string& appInstanceId, bool& taken) override;
    bool deregister_network_service(const std::string& appInstanceId) override;
    bool register_group_call_service(const std::string& appInstanceId, const std::string& version,
                                     bool& taken) override;
    bool deregister_group_call_service(const std::string& appInstanceId) override;

    bool start_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle) override;
    bool stop_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle) override;
    bool start_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                          bool reportDownloadProgress, const std::string& opaqueData,
                          std::int32_t subscriptionId) override;
    bool stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                         ozu::fd_request_result& result) override;
    bool start_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi, const ozu::SaiList& sais,
                                  const ozu::FrequencyList& frequencies) override;
    bool update_group_call_service(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                   const ozu::SaiList& sais, const ozu::FrequencyList& frequencies) override;
    bool stop_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi,
                                 std::uint32_t serviceHandle) override;

    bool get_dash_service(const std::string& appInstanceId,
                          csw::base::shared_ptr<ozu::ServiceListInfo>& services) override;
    // Returns the gateway's answer itself, so false does not have to mean an empty facade.
    bool get_app_version_info(const std::string& appInstanceId) override;
    bool get_fd_service(const std::string& appInstanceId,
                        csw::base::shared_ptr<ozu::ServiceListInfo>& services) override;

    bool fd_get_captured_file_list(const std::string& appInstanceId,
                                   std::vector<ozu::captured_file_entry>& files) override;
    bool fd_return_captured_files(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                  const std::vector<ozu::captured_file_entry>& files) override;
    bool fd_get_running_service_list(const std::string& appInstanceId,
                                     std::vector<ozu::fd_running_service>& services) override;
    bool fd_get_running_service_list_json(const std::string& appInstanceId,
                                          std::vector<ozu::PendingDownload>& downloads) override;
    bool fd_get_file_download_state(const std::string& appInstanceId,
                                    std::vector<ozu::captured_file_entry>& files) override;
    bool fd_get_file_download_state_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                         const std::string& sourceUri, const std::string& fileUri,
                                         std::string& status) override;

    // This and the next three settings need both the file delivery and the DASH facade, although
    // the two location settings go to file delivery alone.
    bool set_storage_location(const std::string& appInstanceId, const std::string& mountPoint) override;
    bool set_temp_file_root_location(const std::string& appInstanceId, const std::string& directory,
                                     std::string& status) override;
    bool set_opt_in(const std::string& appInstanceId, std::int32_t optIn) override;
    // True when at least one of the two gateways took the filter; both are asked in any case.
    bool set_service_class_filter(const std::string& appInstanceId,
                                  const std::set<std::string>& serviceClasses) override;

    bool delete_file(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                     bool removeFromFileSystemOnly) override;
    bool delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                         ozu::fd_request_result& result) override;
    /// Clears the app's files of the service, as a deletion with an empty URI does.
    bool delete_files(const std::string& appInstanceId, std::uint32_t serviceHandle) override;
    bool file_available_response(const std::string& appInstanceId, const ozu::FileAvailableAck& ack) override;
    bool download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                   const std::string& sourceUri, const std::string& enable) override;
    // Once the facade is there, the return value is the gateway's own answer, which decides what
    // becomes of the descriptors in the message.
    bool temp_file_response(const std::string& appInstanceId, const ozu::TempFilesResponse& response) override;

    bool start_signal_level_monitoring(const std::string& appInstanceId, std::int32_t periodicity) override;
    bool stop_signal_level_monitoring(const std::string& appInstanceId) override;

private:
    /// Whether the gateway facade is there; logs the ERROR line given when it is not.
    template <typename Gateway, typename... Detail>
    bool present(const Gateway& gateway, const char* missing, const Detail&... detail) const;
    /// Both needed: file delivery first, then DASH.
    bool have_fd_and_dash() const;

    // The adapters stand before the facades because members are destroyed in reverse order. They
    // are thus still alive when this object lets go of the facades, and a facade that shuts down
    // at that moment can still reach its adapter. They are empty until register_callback runs.
    csw::base::shared_ptr<ozu::bc_dash_callback_interface> _dash_callback;
    csw::base::shared_ptr<ozu::fd_callback_interface> _fd_callback;
    csw::base::shared_ptr<ozu::network_callback_interface> _network_callback;
    csw::base::shared_ptr<ozu::GroupCallServiceCallbackInterface> _group_call_callback;
    // Set in the constructor and not changed again until the destructor. A check at the start of
    // an operation therefore holds for the rest of it.
    csw::base::shared_ptr<ozu::ozu_dash_interface> _dash_impl;
    csw::base::shared_ptr<ozu::ozu_fd_interface> _fd_impl;
    csw::base::shared_ptr<ozu::ozu_network_interface> _network_impl;
    csw::base::shared_ptr<ozu::OzuGroupCallServiceInterface> _group_call_impl;
    // Comes from get_logger and is not deleted here. As a const pointer it also rules out
    // assigning one object of this class to another.
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
