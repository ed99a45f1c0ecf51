#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/fec/interface/agent_file_repair_interface.h"

#include <cstdint>
#include <string>

namespace ozu {

/// How the repair of one object ended.
struct FileRepairResponseMessage
{
    bool success = false;
    std::int32_t resultCode = 0;
    bool entireFileDownloaded = false; ///< else the agent has been given the repaired symbols already
    std::string fileLocation;          ///< of the file that was fetched whole
    std::string calculatedMD5;         ///< of that file, in lower-case hexadecimal digits
    csw::base::shared_ptr<fdc::AgentFileRepairInterface> agent;
};

} // namespace ozu
