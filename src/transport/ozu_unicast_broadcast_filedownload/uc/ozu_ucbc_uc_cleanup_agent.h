#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

/// The last link: removes a complete job from the job table. A job in any other state stays there.
class ozu_ucbc_uc_cleanup_agent : public ozu_ucbc_uc_chain_link
{
public:
    using ozu_ucbc_uc_chain_link::ozu_ucbc_uc_chain_link;

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;
};

} // namespace ozu
