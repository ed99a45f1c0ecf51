#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

#include <atomic>

namespace ozu {

/// Follows the request agent: enters a complete answer in the response cache, and has the cache file written, as the
/// job's persist options say; an answer that the cache holds already, as one served from it, changes nothing. Only a
/// status that the HTTP client reported is kept: the answer carries the job's message id and was sent. A request never
/// sent, one that failed here after the answer, or a 200 whose body the storage did not take (its record names no
/// stored body), leaves the cache as it was.
class ozu_ucbc_uc_storage_agent : public ozu_ucbc_uc_chain_link
{
public:
    using ozu_ucbc_uc_chain_link::ozu_ucbc_uc_chain_link;

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

    bool checkIfTheResponseDataMustBePersisted(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job,
                                               const ozu_ucbc_uc_response_data& record);

private:
    void store(const std::string& uri, ozu_ucbc_uc_response_data& record);

    /// Whether the last answer stored failed to reach the cache file: a run of failures is told at ERROR once.
    std::atomic<bool> _persistFailing{false};
};

} // namespace ozu
