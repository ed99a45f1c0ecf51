#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_uc_request_handler_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

namespace ozu {

/// Passes `job` to the next link of its own chain, if there is one; the call returns when that link is done.
void handOverToNextHandler(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job);

/// Whether `job` is in `UCInitial`, and in `UCFILEDOWNLOADINGCOMPLETE`; each logs the state it found otherwise.
bool checkIfRequestStateisUCInitial(const ozu_ucbc_uc_filerequest_job& job);
bool checkIfRequestStateisUCFileDownloadComplete(const ozu_ucbc_uc_filerequest_job& job);

/// The first link of a normal request: a job still in `UCInitial` whose URI is cached takes a copy of the cached
/// answer and is complete, so no request goes out. A cached 200 whose body is gone or fails its checksum is dropped
/// from the cache and counts as a miss.
class ozu_ucbc_uc_cache_check_agent : public ozu_ucbc_uc_request_handler_interface
{
public:
    explicit ozu_ucbc_uc_cache_check_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

private:
    bool getAvailableUCResponseData(const std::string& uri, ozu_ucbc_uc_response_data& out);
    bool bodyIsReadable(const ozu_ucbc_uc_response_data& record);

    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
};

/// The last link: removes a complete job from the job table. A job in any other state stays there.
class ozu_ucbc_uc_cleanup_agent : public ozu_ucbc_uc_request_handler_interface
{
public:
    explicit ozu_ucbc_uc_cleanup_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

private:
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
};

/// Follows the request agent: enters a complete answer in the response cache, and rewrites the cache file, as the
/// job's persist options say. Only a status that the HTTP client reported is kept: the answer carries the job's
/// message id and was sent. A request never sent, or one that failed here after the answer, leaves the cache as it was.
class ozu_ucbc_uc_storage_agent : public ozu_ucbc_uc_request_handler_interface
{
public:
    explicit ozu_ucbc_uc_storage_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

    bool checkIfTheResponseDataMustBePersisted(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job,
                                               const ozu_ucbc_uc_response_data& record);

private:
    void store(const std::string& uri, ozu_ucbc_uc_response_data& record);

    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
};

} // namespace ozu
