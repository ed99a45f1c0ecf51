#pragma once

#include "foundation/common/csw/time_value.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What crosses between the temporary file pool, the file delivery managers, the gateway and the application. A
// service is named by its handle in the service description database, except in the application's own messages,
// which carry the service's id text.

namespace ozu {

class held_lent_pair;

/// One temporary file that the application created. Files are told apart by `fileUri` alone.
struct FileUriDescPair
{
    std::string fileUri;
    /// A descriptor of this process, open on the file; 0 or below: no usable descriptor is known (the app's -1 is
    /// none, as 0 is).
    std::int32_t fileDescriptor = 0;
};

/// The two files of one download: the collected symbols, then the decoded object.
struct TempFilePair
{
    FileUriDescPair undecodedTempFile;
    FileUriDescPair finalTempFile;
};

/// A pair that a cancelled download hands back, with the pool's hold on it where the download had one of its own: its
/// numbers stay open for whoever copies from or into them until the last copy of the record goes, whatever the pool
/// did with the pair meanwhile.
struct HandedBackPair : TempFilePair
{
    std::shared_ptr<const held_lent_pair> hold;
};

/// A file delivery manager's request for a pair. The element's four temporary-file fields carry the pair that the
/// download holds already, if any.
struct FreeFileDescReqParams
{
    element_info elementInfo;
    std::string sourceUri;
    std::string fileUri;
    std::uint32_t serviceHandle = 0;
    /// The manager's request that the pair serves, kept with the pair while it is lent, so that a late give-up of
    /// that request's pairs (`FileDescPoolMgrInterface::cancelRequest`, `releaseRequestPair`) leaves those lent since
    /// for a newer request of the same source. None: the pair is given back by its names alone.
    std::optional<std::uint64_t> request;
    /// Asks for a pair apart from the one that the source and file hold already: a copy offered to a running capture
    /// goes into a pair of its own while the capture goes on in its pair.
    bool apart = false;
};

/// The pool's answer to a `FreeFileDescReqParams`. Both files are empty unless the status is `pair_allocated`.
struct FreeFileDescRspParams
{
    static constexpr std::uint32_t pair_allocated = 0;
    static constexpr std::uint32_t application_failed = 1; ///< the application left its requests unanswered
    static constexpr std::uint32_t service_failed = 2;     ///< the application left this service's request unanswered
    /// The service's stored pool has no room for another pair: lent, it would not come back at a restart.
    static constexpr std::uint32_t pool_full = 3;

    element_info elementInfo;
    FileUriDescPair undecodedTempFile;
    FileUriDescPair finalTempFile;
    std::uint32_t status = pair_allocated;
    /// A hold on both numbers, taken by the pool as it answers, while it keeps the pair: whoever names the pair later
    /// keeps a copy of it for as long as it may write into the numbers, so that the pool's give-up of the pair
    /// meanwhile (an acknowledgement, a stop) closes nothing that a late copy would then write into.
    std::shared_ptr<const held_lent_pair> hold;
    /// The source path that the request named: the pool lends each pair under it. Empty where the answer names none.
    std::string sourceUri;
};

/// The application's answer to a file-available notice. Any `result` other than "FAILURE" means that the files are
/// the application's now.
struct FileAvailableAck
{
    std::string serviceId;
    std::string sourceUri;
    std::string fileUri;
    std::string result;
};

/// The application's answer to a `TempFileRequestParams`.
struct TempFilesResponse
{
    std::string serviceId;
    std::vector<FileUriDescPair> freeList; ///< newly created files
    std::vector<FileUriDescPair> usedList; ///< files that the application still holds as in use
};

/// A session start, as the pool posts it to its loop.
struct StartSessionEvent
{
    std::uint32_t serviceHandle = 0;
    bool noFileSchedule = false;
    std::uint32_t sessionIndex = 0;
};

/// Asks the application for `count` new temporary files. After a restart `count` is 0 and the list names the files
/// whose descriptors the pool needs again. The gateway fills `tempFileRoot`.
struct TempFileRequestParams
{
    std::string serviceId;
    std::string tempFileRoot;
    std::uint32_t count = 0;
    std::vector<std::string> usedTempFileUriList;
    /// Until when the pool that asks awaits the answer, on the monotonic clock: it tells the request apart from the
    /// pool's others, as in `RequestDeadlines`. The application is not told it.
    csw::base::time_spec deadline{};
};

/// Lets the application remove every temporary file of the service but those listed. The gateway fills
/// `tempFileRoot`.
struct CleanupRequestParams
{
    std::string serviceId;
    std::string tempFileRoot;
    std::vector<std::string> usedTempFileUriList;
};

} // namespace ozu
