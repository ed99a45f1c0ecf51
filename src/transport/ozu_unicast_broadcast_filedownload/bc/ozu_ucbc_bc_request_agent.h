#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_filerequest_job.h"

#include <set>
#include <vector>

namespace ozu {

struct ServiceListInfo;
class ozu_ucbc_broadcast_request_manager;

/// The download component's only link to the file-delivery gateway, toward which the whole component is the one
/// application "unicast_broadcast_client": every call goes under that id, whoever asked for it. Registers the
/// component from its constructor, with the file-delivery callback that relays the gateway's notices. As the handler of
/// a job that has not started, it starts the job's capture and marks it started.
///
/// Holds no lock and changes nothing after construction; it runs on its caller's thread.
class ozu_ucbc_bc_request_agent : public ozu_ucbc_bc_request_handler_interface
{
public:
    /// An empty `manager` leaves the agent without gateway: it then sends nothing.
    explicit ozu_ucbc_bc_request_agent(const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& manager);
    ~ozu_ucbc_bc_request_agent() override;

    /// Starts a job that has not started, at most once.
    void processRequest(csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job> job) override;
    /// The gateway's answer; false without gateway.
    virtual bool set_service_class_filter(const std::set<std::string>& classes);
    virtual void setOptInOptOut(const std::int32_t& optIn);
    /// `app` is not passed on.
    virtual void get_fd_services(const std::string& app, csw::base::shared_ptr<ServiceListInfo>& services);
    virtual void stop_service(const std::uint32_t& serviceId, const std::string& uri);
    virtual void get_captured_file_list(std::vector<captured_file_entry>& files);
    /// The component's captured files on `uri` of the service, which a caller that joins a capture is told of; the
    /// gateway serves those again, and no other file.
    virtual void get_captured_files_on_path(std::uint32_t serviceId, const std::string& uri,
                                            std::vector<captured_file_entry>& files);
    /// Hands back to the gateway those files of `get_captured_files_on_path` that no caller was told of.
    virtual void return_captured_files(std::uint32_t serviceId, const std::vector<captured_file_entry>& files);

    virtual bool checkIfRequestStateisBCInitial(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job);
    virtual bool
    checkIfRequestStateisBCFileDownloadComplete(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job);
    /// Passes the job to its next handler, if it has one.
    virtual void handOverTheJobToNextHandler(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job);
    virtual void initiateBroadcastRequest(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job);
    virtual void
    setFileRequestJobStateToBCFileDownloading(const csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>& job);
    virtual void registerToFDGateway();
    /// The component's shutdown calls it once.
    virtual void deregisterFromFDGateway();
    virtual void start_service(const std::uint32_t& serviceId, const std::string& uri, const bool& reportProgress);
    virtual void stopFileDeliveryGatewayService(const std::uint32_t& serviceId, const std::string& uri);

private:
    bool hasGateway() const;

    csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> theBroadcastRequestManagerSharedPointer;
    csw::base::shared_ptr<fd_gateway_interface> theFileDeliveryGatewayInterface;
    csw::base::shared_ptr<fd_callback_interface> _fdCallback;
};

} // namespace ozu
