#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_uc_request_handler_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

#include <string>

namespace csw::logging {
class logger_iface;
}

namespace ozu {

/// What every link of the chain keeps and checks alike. The download component's factory makes one instance of each
/// link and owns it; all run on the download loop.
class ozu_ucbc_uc_chain_link : public ozu_ucbc_uc_request_handler_interface
{
public:
    /// `manager` is shared with the factory and the other links, and may be empty: a link then does without it what it
    /// can and still hands the job on.
    explicit ozu_ucbc_uc_chain_link(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);

    /// True when `text`, a job's URI, is empty.
    static bool isEmptyString(const std::string& text) { return text.empty(); }

protected:
    /// False, with the ERROR line of a missing job, when `job` is null; the link then stops and hands nothing on.
    bool hasJob(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) const;

    /// The "ozu_sd" logger.
    const csw::logging::logger_iface* const _logger;
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
};

/// What a hand-over says when the link it takes off the chain is null: only the cache-check agent logs it.
enum class null_link
{
    silent,
    logged,
};

/// Passes `job` to the next link of its own chain, if there is one; the call returns when that link is done. A null
/// job is logged. An empty chain ends the job's pass without a line, and so does a null link unless `onNullLink`
/// asks for the ERROR line.
void handOverToNextHandler(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job,
                           null_link onNullLink = null_link::silent);

/// Whether `job` is in `UCInitial`, and in `UCFILEDOWNLOADINGCOMPLETE`; each logs the state it found otherwise.
bool checkIfRequestStateisUCInitial(const ozu_ucbc_uc_filerequest_job& job);
bool checkIfRequestStateisUCFileDownloadComplete(const ozu_ucbc_uc_filerequest_job& job);

} // namespace ozu
