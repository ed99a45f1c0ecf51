#pragma once

#include "transport/file_repair/interface/file_repair_response.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ozu {

/// The object to repair. Its agent tells all there is to know about it, and takes the repaired symbols.
struct FileRepairRequestMessage
{
    csw::base::shared_ptr<fdc::AgentFileRepairInterface> fec_agent;
    /// On an application's descriptors, what keeps the numbers of the agent's element open while it is held: the
    /// requester's own duplicates of the lent pair. With it the repair works with those numbers and takes none of its
    /// own; it holds it as long as it would hold its duplicates. Empty: the repair duplicates the numbers.
    std::shared_ptr<const void> descriptors;
    /// The numbers that `descriptors` keeps open, as the agent's element named them at the request. The repair works
    /// with these, not with those that the element names when the request reaches it: by then the capture may have
    /// given the agent another pair, which nothing here keeps open.
    std::int32_t temp_fd = -1;
    std::int32_t final_fd = -1;
};

/// Hears how one repair ended. File repair holds it from the request until it has been called.
class FileRepairCallbackIntf
{
public:
    virtual ~FileRepairCallbackIntf() = default;

    /// Ends a repair, successful or not, on file repair's thread. `response.agent` is the request's. It is the last
    /// thing the repair does: it has let go of the agent's descriptors already, and touches neither again.
    virtual void fileRepairResponse(const FileRepairResponseMessage& response) = 0;
};

/// One repair request, as posted onto file repair's loop.
struct ArgumentsRequestFileRepair
{
    csw::base::shared_ptr<FileRepairRequestMessage> request;
    csw::base::shared_ptr<FileRepairCallbackIntf> callback; ///< may be called after the delivery client has gone
};

/// Completes over HTTP the files that the broadcast left incomplete. Any thread may call; both operations only post.
///
/// A file on an application's descriptors: when the request reaches file repair's loop, the repair takes duplicates
/// of both lent descriptors, or the request's keeper with the numbers it holds open, and from then on
/// reads and writes the files only through them, so a lent number that is closed and taken by another file is never
/// written. It closes them, or lets go of the keeper, when it ends, just before its callback.
/// Whoever lends the pair closes it only after that: a cancel ends the repair on file repair's loop, and an answer
/// that the loop took before the cancel is written into the application's own files, not into other ones.
class FileRepairInterface
{
public:
    virtual ~FileRepairInterface() = default;

    virtual void requestFileRepair(const ArgumentsRequestFileRepair& arguments) = 0;

    /// Stops the repairs of the file with this Content-Location and element handle, if there are any. Another
    /// service's file of the same name has another handle, and its repair goes on. On file repair's loop each such
    /// repair ends at once, waiting or under way, with a failure (reason 4, cancelled) given to its callback: its
    /// timers are called off, its descriptors and agent let go, and an answer that comes later is dropped with one
    /// line, writing, reopening and reporting nothing.
    virtual void cancelFileRepair(const std::string& fileUri, std::int64_t elementId) = 0;
};

} // namespace ozu
