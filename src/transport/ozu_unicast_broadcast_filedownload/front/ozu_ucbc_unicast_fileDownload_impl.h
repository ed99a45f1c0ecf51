#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/mutex.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_uc_filerequest_job;
class ozu_ucbc_unicast_factory_interface;
class ozu_ucbc_unicast_request_manager;

/// The unicast face of the download component. A request is filled into a new job on the caller's thread, under a
/// transport message id of its own, and posted onto the download loop, where the request manager takes it over. The
/// two cache operations run on the caller's thread.
class ozu_ucbc_unicast_fileDownload_impl : public ozu_ucbc_unicast_fileDownload_interface
{
public:
    /// `manager` is not owned and may be null; it outlives the front.
    ozu_ucbc_unicast_fileDownload_impl(ozu_manager_component_interface* manager,
                                       csw::base::shared_ptr<csw::base::io_service> ioservice,
                                       csw::base::shared_ptr<ozu_ucbc_unicast_factory_interface> factory);
    ~ozu_ucbc_unicast_fileDownload_impl() override;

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

private:
    using job_ptr = csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>;

    /// False, posting nothing, when no transport message id can be drawn.
    bool post(const unicast_download_options& options, bool forced, const char* zeroIdLine);
    void handleUnicastRequest(const job_ptr& job);
    void handleForceUnicastRequest(const job_ptr& job);
    void handleClearStoredCacheDataForGivenURI(const std::string& uri);
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager();

    ozu_manager_component_interface* const theOZUManagerComponentInterface;
    const csw::base::shared_ptr<csw::base::io_service> _ioservice;
    const csw::base::shared_ptr<ozu_ucbc_unicast_factory_interface> _unicastFactory;
    csw::base::mutex _lock;
    csw::base::inbox<ozu_ucbc_unicast_fileDownload_impl> _inbox;
};

} // namespace ozu
