#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

/// The first link of a normal request: a job still in `UCInitial` whose URI is cached takes a copy of the cached
/// answer and is complete, so no request goes out. A cached 200 whose body is gone or fails its checksum is dropped
/// from the cache and counts as a miss. The body read for that check goes with the job to its requesters, so that it is
/// read once.
class ozu_ucbc_uc_cache_check_agent : public ozu_ucbc_uc_chain_link
{
public:
    using ozu_ucbc_uc_chain_link::ozu_ucbc_uc_chain_link;

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

private:
    /// The cached answer of `uri`; a 200's body is kept in `job`.
    bool getAvailableUCResponseData(const std::string& uri, ozu_ucbc_uc_response_data& out,
                                    ozu_ucbc_uc_filerequest_job& job);
    bool readBody(const ozu_ucbc_uc_response_data& record, std::string& body);
};

} // namespace ozu
