#pragma once

#include "foundation/component/ozu_component.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <memory>

namespace csw::base {
class io_service;
}

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_broadcast_factory_interface;
class ozu_ucbc_component_factory;
class ozu_ucbc_unicast_factory_interface;

/// The download component's lifecycle: it reports INITIALIZED (value 9), STARTED and SHUT, never a failure.
class ozu_ucbc_ozucomponent_impl : public OZUComponent
{
public:
    using OZUComponent::OZUComponent;

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    /// Does nothing.
    void reset() override {}
};

/// The download component, through which other components fetch a file by unicast HTTP or receive files over
/// broadcast. It does no work of its own: `init` builds the factory and the two fronts, and every call goes to one of
/// them. Before `init` each request is refused with false, 0 or nothing. Any thread may call; the unicast front posts
/// its downloads onto the given loop, and the broadcast front works on the caller's thread.
class ozu_ucbc_unicast_broadcast_fileDownload : public ozu_ucbc_unicast_fileDownload_interface,
                                                public ozu_ucbc_broadcast_fileDownload_interface,
                                                public PrylCommonInterface
{
public:
    /// `manager` and `callback` are not owned; they outlive the component.
    ozu_ucbc_unicast_broadcast_fileDownload(ozu_manager_component_interface* manager,
                                            csw::base::shared_ptr<csw::base::io_service> ioservice,
                                            ComponentNotificationCallbackInterface* callback);
    ~ozu_ucbc_unicast_broadcast_fileDownload() override;

    bool get(const std::string& uri, const text_map& headers, const text_map& parameters, bool storeInFile,
             std::int32_t requestMessageId, std::int32_t connectionTimeOut, std::int32_t dataTimeOut,
             csw::base::shared_ptr<http_client_callback_interface> callback,
             const std::list<std::int32_t>& networkCapabilities, const std::string& apnName, std::int32_t profileIndex,
             const std::string& apnFeatureName, const std::string& networkConstraint) override;
    bool get_forceDownload(const std::string& uri, const text_map& headers, const text_map& parameters,
                           bool storeInFile, std::int32_t requestMessageId, std::int32_t connectionTimeOut,
                           std::int32_t dataTimeOut, csw::base::shared_ptr<http_client_callback_interface> callback,
                           const std::list<std::int32_t>& networkCapabilities, const std::string& apnName,
                           std::int32_t profileIndex, const std::string& apnFeatureName,
                           const std::string& networkConstraint) override;
    bool get(const unicast_download_options& options) override;
    void clearStoredCacheDataForGivenURI(const std::string& uri) override;
    bool getFileDownloadedTimeForGivenURI(const std::string& uri, std::uint64_t& seconds) override;
    std::uint32_t getMessageID() override;
    void updateUCCacheWithGivenFileForGivenURI(const std::string& uri, const std::string& filePath) override;

    bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                     csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                     bool monitorOption, bool flagB, const std::string& mountPoint) override;
    void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) override;
    void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                          const std::string& opaqueData) override;
    void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) override;
    void get_fd_services(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void setOptInOptOut(const std::string& appInstanceId, std::int32_t option) override;
    bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) override;

    /// Builds the factory, which loads the response cache and registers with the file-delivery gateway, and the
    /// fronts; then reports INITIALIZED.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Withdraws the registration with the file-delivery gateway and drops the unicast jobs still waiting,
    /// unanswered, then reports SHUT.
    void shutdown() override;
    /// Drops the component's own references to the factory; the front keeps working.
    void reset() override;
    ComponentState getState() const override;
    std::uint32_t getComponentId() const override;
    void setComponentId(std::uint32_t id) override;
    corruptionDetectionEnum getInitializedValue() const override;
    std::uint32_t getFailedReason() const override;
    void OZUInActiveState() override;
    void OZUInIdleState() override;
    /// Leaves `event` as it is.
    void getNextScheduledEvent(NextScheduledEvent& event) override;

private:
    csw::base::shared_ptr<csw::base::io_service> _ioservice;
    csw::base::shared_ptr<ozu_ucbc_component_factory> _componentFactory;
    csw::base::shared_ptr<ozu_ucbc_unicast_factory_interface> _unicastFactory;
    csw::base::shared_ptr<ozu_ucbc_broadcast_factory_interface> _broadcastFactory;
    ozu_manager_component_interface* const theOZUManagerComponentInterface;
    std::unique_ptr<ozu_ucbc_unicast_fileDownload_interface> theUnicastFileDownloadInterface;
    std::unique_ptr<ozu_ucbc_broadcast_fileDownload_interface> theBroadcastFileDownloadInterface;
    std::unique_ptr<ozu_ucbc_ozucomponent_impl> theOZUComponent;
};

} // namespace ozu
