#pragma once

#include "transport/file_repair/interface/file_repair_response.h"

#include <cstdint>
#include <string>

namespace ozu {

/// The object to repair. Its agent tells all there is to know about it, and takes the repaired symbols.
struct FileRepairRequestMessage
{
    csw::base::shared_ptr<fdc::AgentFileRepairInterface> fec_agent;
};

/// Hears how one repair ended. File repair holds it from the request until it has been called.
class FileRepairCallbackIntf
{
public:
    virtual ~FileRepairCallbackIntf() = default;

    /// Ends a repair, successful or not, on file repair's thread. `response.agent` is the request's.
    virtual void fileRepairResponse(const FileRepairResponseMessage& response) = 0;
};

/// One repair request, as posted onto file repair's loop.
struct ArgumentsRequestFileRepair
{
    csw::base::shared_ptr<FileRepairRequestMessage> request;
    csw::base::shared_ptr<FileRepairCallbackIntf> callback; ///< may be called after the delivery client has gone
};

/// Completes over HTTP the files that the broadcast left incomplete. Any thread may call; both operations only post.
class FileRepairInterface
{
public:
    virtual ~FileRepairInterface() = default;

    virtual void requestFileRepair(const ArgumentsRequestFileRepair& arguments) = 0;

    /// Stops the repairs of the file with this Content-Location and element handle, if there are any. Another
    /// service's file of the same name has another handle, and its repair goes on.
    virtual void cancelFileRepair(const std::string& fileUri, std::int64_t elementId) = 0;
};

} // namespace ozu
