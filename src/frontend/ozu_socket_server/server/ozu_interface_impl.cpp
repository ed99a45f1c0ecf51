/*
 * Passes the requests of apps on to four facades, one each for DASH, file delivery, network and
 * group call. A method first asks present or have_fd_and_dash, which log and give false for an
 * empty facade; the out parameters then keep what the caller put in them. register_callback builds
 * four adapters from one event sink, and the register methods hand these to the gateways, so it
 * has to run before them. Except in get_app_version_info, set_service_class_filter and
 * temp_file_response, true says that the needed facades were there, not that the gateway agreed.
 * What the gateway answered comes back through parameters such as taken, status or result.
 */
#include "frontend/ozu_socket_server/server/ozu_interface_impl.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "services/bc_dash_gateway/interface/ozu_dash_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "services/group_call/interface/ozu_group_call_service_interface.h"
#include "services/network_gateway/interface/ozu_network_interface.h"

namespace adp {
namespace {

/// What the adapter passes where the facade asks for a mount type or an opt-in.
constexpr std::uint32_t default_mount_type = csw::base::file::MOUNT_EXTERNAL;
// Goes with each start_fd_service call, as that request has no opt-in value of its own; set_opt_in
// sends the value its caller gives.
constexpr std::int32_t default_opt_in = 1;

} // namespace

// An empty facade does not stop construction: the object can still be used, and only the
// operations that need that facade give false. The callback adapters start out empty and stay so
// until register_callback fills them.
ozu_interface_impl::ozu_interface_impl(csw::base::shared_ptr<ozu::ozu_dash_interface> dash,
                                       csw::base::shared_ptr<ozu::ozu_fd_interface> fd,
                                       csw::base::shared_ptr<ozu::ozu_network_interface> network,
                                       csw::base::shared_ptr<ozu::OzuGroupCallServiceInterface> group_call)
    : _dash_impl(std::move(dash)),
      _fd_impl(std::move(fd)),
      _network_impl(std::move(network)),
      _group_call_impl(std::move(group_call)),
      _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr))
{
    OZU_SCOPE_TRACE(_logger, "ozu_interface_impl");
    // Tests the members, since the parameters have been moved from by now. One empty facade out of
    // the four is enough for the second message.
    if (_dash_impl && _fd_impl && _network_impl && _group_call_impl)
        OZU_ERROR(_logger, "OZU Initialized");
    else
        OZU_ERROR(_logger, "OZU not Initialized");
}

// Left to the members' own destruction, the facades would go in reverse order of declaration,
// group call before DASH; the explicit resets turn that order round. A reset gives up only this
// object's share, so a facade that is also held elsewhere lives on.
ozu_interface_impl::~ozu_interface_impl()
{
    OZU_DEBUG(_logger, "reseting the dash_impl and fd_impl");
    // The facades go first, DASH to group call; the callback adapters then go with the members, group call first.
    _dash_impl.reset();
    _fd_impl.reset();
    _network_impl.reset();
    _group_call_impl.reset();
}

// Gateway is deduced from the shared pointer passed in, so one body serves the four facades. The
// detail values follow the text in the log line: "dash_impl is NULL" with handle 7 logs the text
// and then 7. They are evaluated before the call, so an excerpt is built even when the facade is
// there and nothing gets logged.
template <typename Gateway, typename... Detail>
bool ozu_interface_impl::present(const Gateway& gateway, const char* missing, const Detail&... detail) const
{
    if (gateway)
        return true;
    OZU_ERROR(_logger, missing, detail...);
    return false;
}

// The four adapters are built from the same sink. A second call puts new adapters into the members
// but registers no app again, so only registrations made afterwards hand out the new ones.
void ozu_interface_impl::register_callback(const event_sink& sink)
{
    OZU_DEBUG(_logger, "ozu_interface_impl:register_callback called");
    _dash_callback = std::make_shared<bc_dash_callback_impl_adp>(sink);
    _fd_callback = std::make_shared<fd_callback_impl_adp>(sink);
    _network_callback = std::make_shared<network_callback_impl_adp>(sink);
    _group_call_callback = std::make_shared<GroupCallServiceCallbackImpl>(sink);
}

// Gives two answers: the return value tells whether the facade was there, and taken carries what
// registerDashService returned. Before register_callback has run there is no adapter to hand over;
// then nothing is sent, taken keeps its old value and the result is still true. The caller
// therefore has to set taken before the call.
bool ozu_interface_impl::register_dash_service(const std::string& appInstanceId, const std::string& version,
                                               bool& taken)
{
    if (!present(_dash_impl, "dash_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "register Dash service");
    if (_dash_callback) {
        OZU_ERROR(_logger, "dash reg call back is not null");
        taken = _dash_impl->registerDashService(appInstanceId, _dash_callback, version);
    }
    return true;
}

// Reaches the gateway only when an adapter exists. That is the condition for registering too, so
// without an adapter no registration from here can have gone out.
bool ozu_interface_impl::deregister_dash_service(const std::string& appInstanceId)
{
    if (!present(_dash_impl, "dash_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "De register Dash service");
    if (_dash_callback) {
        OZU_ERROR(_logger, "dash De reg call back is not null");
        _dash_impl->deregisterDashService(appInstanceId);
    }
    return true;
}

// Past the facade check taken is written in every case, whereas the DASH and network registrations
// write it only when their adapter exists. The time to live is widened as a signed number before
// it turns unsigned: 3600 stays 3600, and -1 becomes 18446744073709551615, the largest 64-bit
// value. Going through 32 unsigned bits instead would make it 4294967295.
bool ozu_interface_impl::register_fd_service(const std::string& appInstanceId, const std::string& wakeupDestination,
                                             std::int32_t timeToLive, bool firstFlag, bool secondFlag,
                                             const std::string& mountPoint, bool& taken)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "register fd_service");
    // A time to live of -1 asks for the longest that the gateway allows.
    taken = _fd_impl->fd_register(appInstanceId, wakeupDestination, _fd_callback,
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(timeToLive)), default_mount_type,
                                  firstFlag, secondFlag, mountPoint);
    return true;
}

// timeToLive is handed over as it came, without the widening casts that register_fd_service
// applies.
bool ozu_interface_impl::deregister_fd_service(const std::string& appInstanceId, std::int32_t timeToLive)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "deregister fd_service");
    _fd_impl->fd_deregister(appInstanceId, timeToLive);
    return true;
}

// Follows register_dash_service: with no adapter nothing is sent, taken stays as it was and the
// result is true.
bool ozu_interface_impl::register_network_service(const std::string& appInstanceId, bool& taken)
{
    if (!present(_network_impl, "network_impl is NULL. app_instance_id = ", excerpt(appInstanceId)))
        return false;
    OZU_ERROR(_logger, "register Network service");
    if (_network_callback) {
        // Said of every registration passed on; the gateway logs a refusal itself.
        OZU_INFO(_logger, "service registered for app_instance_id =  ", excerpt(appInstanceId));
        taken = _network_impl->network_service_register(appInstanceId, _network_callback);
    }
    return true;
}

bool ozu_interface_impl::deregister_network_service(const std::string& appInstanceId)
{
    if (!present(_network_impl, "network_impl is NULL. app_instance_id = ", excerpt(appInstanceId)))
        return false;
    OZU_ERROR(_logger, "De register network service");
    if (_network_callback)
        _network_impl->network_service_deregister(appInstanceId);
    return true;
}

// A missing adapter gives false here, while the DASH and network registrations give true. So false
// has two causes, and only the empty facade leaves an ERROR line. In both cases taken is not
// written.
bool ozu_interface_impl::register_group_call_service(const std::string& appInstanceId, const std::string& version,
                                                     bool& taken)
{
    if (!present(_group_call_impl, "_group_call_impl is NULL", excerpt(appInstanceId)))
        return false;
    OZU_INFO(_logger, "groupCallRegister ", excerpt(appInstanceId));
    if (!_group_call_callback)
        return false;
    taken = _group_call_impl->registerGroupCall(appInstanceId, _group_call_callback, version);
    return true;
}

// Does not look at the adapter, so the request goes to the facade even if register_callback has
// not run.
bool ozu_interface_impl::deregister_group_call_service(const std::string& appInstanceId)
{
    if (!present(_group_call_impl, "_group_call_impl is NULL", excerpt(appInstanceId)))
        return false;
    _group_call_impl->deregisterGroupCall(appInstanceId);
    return true;
}

// The DASH facade is given the handle as a signed 32-bit number. Handle 7 stays 7, while values
// above 2147483647 turn negative, 4294967295 into -1 for instance.
bool ozu_interface_impl::start_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle)
{
    if (!present(_dash_impl, "dash_impl is NULL", serviceHandle))
        return false;
    OZU_INFO(_logger, "service started ", serviceHandle);
    _dash_impl->startService(appInstanceId, static_cast<std::int32_t>(serviceHandle));
    return true;
}

bool ozu_interface_impl::stop_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle)
{
    if (!present(_dash_impl, "dash_impl is NULL ", serviceHandle))
        return false;
    OZU_ERROR(_logger, "service_stopped ", serviceHandle);
    // Uses the same cast as start_dash_service, so that one handle gives the same number in both
    // calls. Changing only one of them would make large handles differ between start and stop.
    _dash_impl->stopService(appInstanceId, static_cast<std::int32_t>(serviceHandle));
    return true;
}

// The facade takes the arguments in another order: opt-in and progress flag come after the URI,
// then the subscription id, and opaqueData goes last. The subscription id is made unsigned on the
// way, so -1 arrives as 4294967295.
bool ozu_interface_impl::start_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                          const std::string& uri, bool reportDownloadProgress,
                                          const std::string& opaqueData, std::int32_t subscriptionId)
{
    if (!present(_fd_impl, "fd_impl is NULL", serviceHandle))
        return false;
    OZU_INFO(_logger, "fd service started ", serviceHandle);
    _fd_impl->start_fd_service(appInstanceId, serviceHandle, uri, default_opt_in, reportDownloadProgress,
                               static_cast<std::uint32_t>(subscriptionId), opaqueData);
    return true;
}

// True says only that the facade was asked to stop the service. How that went is for result to
// tell, and an empty facade leaves result untouched.
bool ozu_interface_impl::stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                         const std::string& uri, ozu::fd_request_result& result)
{
    if (!present(_fd_impl, "fd_impl is NULL ", serviceHandle))
        return false;
    OZU_ERROR(_logger, "fd service stopped ", serviceHandle);
    _fd_impl->stop_fd_service(appInstanceId, serviceHandle, uri, result);
    return true;
}

// The start names the call by its tmgi, update_group_call_service by a service handle, and
// stop_group_call_service takes both. No table here links the two, so the caller has to keep the
// pairing itself.
bool ozu_interface_impl::start_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi,
                                                  const ozu::SaiList& sais, const ozu::FrequencyList& frequencies)
{
    if (!present(_group_call_impl, "_group_call_impl is NULL :", tmgi))
        return false;
    OZU_INFO(_logger, "groupCall service started ", tmgi);
    _group_call_impl->startGroupCallService(appInstanceId, tmgi, sais, frequencies);
    return true;
}

// Passes both lists on whole. Nothing here remembers or merges the lists given at the start, so
// the caller supplies the lists it wants sent.
bool ozu_interface_impl::update_group_call_service(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                   const ozu::SaiList& sais, const ozu::FrequencyList& frequencies)
{
    if (!present(_group_call_impl, "_group_call_impl is NULL ", serviceHandle))
        return false;
    OZU_INFO(_logger, "_group_call_impl service update called for service handle : ", serviceHandle);
    _group_call_impl->updateGroupCallService(appInstanceId, serviceHandle, sais, frequencies);
    return true;
}

bool ozu_interface_impl::stop_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi,
                                                 std::uint32_t serviceHandle)
{
    if (!present(_group_call_impl, "_group_call_impl is NULL : ", tmgi))
        return false;
    OZU_INFO(_logger, "Stop Received ", tmgi);
    _group_call_impl->stopGroupCallService(appInstanceId, tmgi, serviceHandle);
    return true;
}

// services refers to the caller's own pointer, which lets the facade put a list there. After false
// it still holds what the caller had in it, and true is no promise that it points to a list.
bool ozu_interface_impl::get_dash_service(const std::string& appInstanceId,
                                          csw::base::shared_ptr<ozu::ServiceListInfo>& services)
{
    if (!present(_dash_impl, "dash_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "get_dash_service");
    _dash_impl->getDashServices(appInstanceId, services);
    return true;
}

// False has two meanings: the DASH facade is empty, or isR12Supported said no for this app. Only
// the first leaves an ERROR line from here.
bool ozu_interface_impl::get_app_version_info(const std::string& appInstanceId)
{
    if (!present(_dash_impl, "dash_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "get_app_version_info");
    return _dash_impl->isR12Supported(appInstanceId);
}

bool ozu_interface_impl::get_fd_service(const std::string& appInstanceId,
                                        csw::base::shared_ptr<ozu::ServiceListInfo>& services)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "get_fd_service");
    _fd_impl->get_fd_services(appInstanceId, services);
    return true;
}

// The vector is not cleared here, nor in the three list getters further down. A caller that reuses
// one has to empty it first if old entries must not be mistaken for new ones.
bool ozu_interface_impl::fd_get_captured_file_list(const std::string& appInstanceId,
                                                   std::vector<ozu::captured_file_entry>& files)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "fd_get_captured_file_list called ");
    _fd_impl->get_captured_file_list(appInstanceId, files);
    return true;
}

// Takes the same entry type that fd_get_captured_file_list gives out, so a caller can hand those
// entries back without converting them.
bool ozu_interface_impl::fd_return_captured_files(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                  const std::vector<ozu::captured_file_entry>& files)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    _fd_impl->return_captured_files(appInstanceId, serviceHandle, files);
    return true;
}

bool ozu_interface_impl::fd_get_running_service_list(const std::string& appInstanceId,
                                                     std::vector<ozu::fd_running_service>& services)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "fd_get_running_service_list called ");
    _fd_impl->get_running_service_list(appInstanceId, services);
    return true;
}

bool ozu_interface_impl::fd_get_running_service_list_json(const std::string& appInstanceId,
                                                          std::vector<ozu::PendingDownload>& downloads)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "fd_get_running_service_list called ");
    _fd_impl->get_running_service_list_json(appInstanceId, downloads);
    return true;
}

bool ozu_interface_impl::fd_get_file_download_state(const std::string& appInstanceId,
                                                    std::vector<ozu::captured_file_entry>& files)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    _fd_impl->get_file_download_state_list(appInstanceId, files);
    return true;
}

// Asks about one file, named by the service handle and two URIs, and gets a single status text.
// fd_get_file_download_state instead asks with the app id alone and gets a list.
bool ozu_interface_impl::fd_get_file_download_state_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                         const std::string& sourceUri, const std::string& fileUri,
                                                         std::string& status)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    _fd_impl->get_file_download_state_list_json(appInstanceId, serviceHandle, sourceUri, fileUri, status);
    return true;
}

// One empty facade is enough for false, and the log line is the same whichever it is. The setters
// below call this before they touch either gateway.
bool ozu_interface_impl::have_fd_and_dash() const
{
    if (_fd_impl && _dash_impl)
        return true;
    OZU_ERROR(_logger, "fd_impl or dash_impl is NULL ");
    return false;
}

// Only file delivery receives the mount point, yet the request is also turned down when the DASH
// facade is empty.
bool ozu_interface_impl::set_storage_location(const std::string& appInstanceId, const std::string& mountPoint)
{
    if (!have_fd_and_dash())
        return false;
    OZU_ERROR(_logger, "set storage location");
    _fd_impl->set_storage_location(appInstanceId, mountPoint);
    return true;
}

bool ozu_interface_impl::set_temp_file_root_location(const std::string& appInstanceId, const std::string& directory,
                                                     std::string& status)
{
    if (!have_fd_and_dash())
        return false;
    OZU_ERROR(_logger, "set storage location");
    // The empty second argument fills a parameter of the facade for which this request has no
    // value. The directory has to stay third, or it would land in that other parameter.
    _fd_impl->set_temp_file_root_location(appInstanceId, {}, directory, status);
    return true;
}

// Both facades are checked before either is told. An empty DASH facade therefore cannot leave file
// delivery with the new value while the request is reported as not done.
bool ozu_interface_impl::set_opt_in(const std::string& appInstanceId, std::int32_t optIn)
{
    if (!have_fd_and_dash())
        return false;
    OZU_ERROR(_logger, "set optIn flag");
    _fd_impl->set_opt_in_out(appInstanceId, optIn);
    _dash_impl->setOptInOptOut(appInstanceId, optIn);
    return true;
}

bool ozu_interface_impl::set_service_class_filter(const std::string& appInstanceId,
                                                  const std::set<std::string>& serviceClasses)
{
    if (!have_fd_and_dash())
        return false;
    OZU_ERROR(_logger, "set service class filter ");
    // An app registered with one of the two gateways only is still answered.
    const bool fd_took = _fd_impl->set_service_class_filter(appInstanceId, serviceClasses);
    // Each answer is stored before the two are combined. Written as one expression with ||, a true
    // from file delivery would skip the DASH call and leave that filter unset. With false from
    // file delivery and true from DASH the result is true; two refusals give false, the same as an
    // empty facade.
    const bool dash_took = _dash_impl->setServiceClassFilter(appInstanceId, serviceClasses);
    return fd_took || dash_took;
}

// No outcome comes back beyond the facade check. A caller that needs one uses delete_file_ext,
// which has a result parameter but no choice of removing from the file system only.
bool ozu_interface_impl::delete_file(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                     const std::string& uri, bool removeFromFileSystemOnly)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "delete file", excerpt(uri));
    _fd_impl->delete_file(appInstanceId, serviceHandle, uri, removeFromFileSystemOnly);
    return true;
}

bool ozu_interface_impl::delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                         const std::string& uri, ozu::fd_request_result& result)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "delete file", excerpt(uri));
    _fd_impl->delete_file_ext(appInstanceId, serviceHandle, uri, result);
    return true;
}

bool ozu_interface_impl::delete_files(const std::string& appInstanceId, std::uint32_t serviceHandle)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "delete files");
    // delete_file_ext needs a place to write its result. It is dropped here, so the caller learns
    // only whether the facade was there.
    ozu::fd_request_result ignored;
    _fd_impl->delete_file_ext(appInstanceId, serviceHandle, {}, ignored);
    return true;
}

bool ozu_interface_impl::file_available_response(const std::string& appInstanceId, const ozu::FileAvailableAck& ack)
{
    if (!present(_fd_impl, "fd_impl is NULL "))
        return false;
    _fd_impl->handle_file_available_response(appInstanceId, ack);
    return true;
}

// enable stays the text it arrived as and is not interpreted here. The empty argument before it
// fills a facade parameter that this request does not supply.
bool ozu_interface_impl::download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                   const std::string& sourceUri, const std::string& enable)
{
    if (!present(_fd_impl, "fd_impl is NULL ", serviceHandle))
        return false;
    OZU_ERROR(_logger, "download progress request received ", serviceHandle);
    _fd_impl->download_progress_request(appInstanceId, serviceHandle, sourceUri, {}, enable);
    return true;
}

// False can come from an empty facade or from the gateway's own answer. The return value does not
// tell them apart, but only the empty facade adds an ERROR line here.
bool ozu_interface_impl::temp_file_response(const std::string& appInstanceId, const ozu::TempFilesResponse& response)
{
    if (!present(_fd_impl, "_fd_impl is NULL "))
        return false;
    OZU_ERROR(_logger, "tempFileResponse id called");
    // Not carried out without a gateway behind the facade: the message then gives its descriptors up.
    return _fd_impl->temp_file_response(appInstanceId, response);
}

// periodicity goes on as received; no range or unit is applied here.
bool ozu_interface_impl::start_signal_level_monitoring(const std::string& appInstanceId, std::int32_t periodicity)
{
    if (!present(_network_impl, "network_impl is NULL. app_instance_id = ", excerpt(appInstanceId),
                 " with periodicity = ", periodicity))
        return false;
    OZU_INFO(_logger, "service registered for app_instance_id =  ", excerpt(appInstanceId),
             " with periodicity = ", periodicity);
    _network_impl->enable_signal_level_monitoring(appInstanceId, periodicity);
    return true;
}

// Needs only the network facade. Neither the start nor the stop of the monitoring looks at the
// network adapter.
bool ozu_interface_impl::stop_signal_level_monitoring(const std::string& appInstanceId)
{
    if (!present(_network_impl, "network_impl is NULL. app_instance_id = ", excerpt(appInstanceId)))
        return false;
    _network_impl->disable_signal_level_monitoring(appInstanceId);
    return true;
}

} // namespace adp
