#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_filerequest_job.h"

namespace ozu {

/// Passes `job` to the next link of its own chain, if there is one; the call returns when that link is done.
void handOverToNextHandler(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job);

/// Whether `job` is in `UCInitial`, and in `UCFILEDOWNLOADINGCOMPLETE`; each logs the state it found otherwise.
bool checkIfRequestStateisUCInitial(const ozu_ucbc_uc_filerequest_job& job);
bool checkIfRequestStateisUCFileDownloadComplete(const ozu_ucbc_uc_filerequest_job& job);

} // namespace ozu
