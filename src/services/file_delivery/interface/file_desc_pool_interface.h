#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/time_value.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// By service, the deadlines of a pool's requests for files that are out to the application, oldest first, on the
/// monotonic clock: a request is unanswered, and may still be answered, until its deadline.
using RequestDeadlines = std::map<std::uint32_t, std::vector<csw::base::time_spec>>;

/// How a pool answers the file delivery manager that attached it. Called on the pool's loop: post and return.
class FdmFdpmCallbackInterface
{
public:
    virtual ~FdmFdpmCallbackInterface() = default;

    virtual void getFreeFileDescPairRsp(const FreeFileDescRspParams& answer) = 0;
};

/// How the pools reach the application, through the file-delivery gateway. Called on the pool's loop, on the caller's
/// thread of `FileDescPoolMgrInterface::cancelCapture` and on the thread of the factory's start. Nothing is answered
/// here: the application's response comes back through `FileDescPoolMgrInterface::requestTempFilesResponse`.
class FdgwFdpmCallbackInterface
{
public:
    virtual ~FdgwFdpmCallbackInterface() = default;

    /// True where the request went to the application while it is registered. False where it went to none, or to one
    /// that has left or is known only from before a restart, which cannot answer before it registers again.
    virtual bool tempFileRequest(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                 const TempFileRequestParams& request) = 0;
    virtual void cleanupRequest(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                const CleanupRequestParams& request) = 0;
    /// With flag 1, every service of the application is to stop.
    virtual void cancelPendingDownloadsForApp(const std::string& appInstanceId, std::uint32_t flag) = 0;
    /// Further requests of the application for that service are to be refused. The pool passes flag 0.
    virtual void cancelPendingDownloadsForService(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                  std::uint32_t flag) = 0;
    /// The pool's actions after a restart are done for that application.
    virtual void restartActionComplete(const std::string& appInstanceId) = 0;
    /// Until the restore, the id of the service that the handle named when the stored captures and pairs were
    /// written, if the gateway keeps one; empty otherwise. Services numbered anew may give that handle to another.
    virtual std::string storedServiceId(std::uint32_t /*serviceHandle*/) { return {}; }
    /// The pool let go by itself, at a restart, of the pair lent for the application's copy of the element with that
    /// handle, told under `fileUri` of the service: the application's copy is never told or listed again, as the
    /// pool's cleanup lets it delete those files. A copy that the application has acknowledged stays. `finalUri` is
    /// the final file of the pair that the pool's record holds (empty where it holds none), and `finalFile` that file
    /// as it was lent, where the record stores it: a copy of the element captured since into another pair, even one
    /// whose final file bears the same name, is not the one let go of. Unknown, as in a record stored without it, the
    /// pair is the file that `finalUri` names now; where none is there, a copy that lies in another final file, still
    /// there as lent, is not the one let go of either.
    virtual void lentPairLetGo(const std::string& /*appInstanceId*/, std::uint32_t /*serviceHandle*/,
                               const std::string& /*fileUri*/, std::uint32_t /*element*/,
                               const std::string& /*finalUri*/, const lent_file_identity& /*finalFile*/)
    {}
    /// As `lentPairLetGo` for each of `pairs` (the copy's URI, its element, and the pair's final file by name and as
    /// it was lent), which the pool let go of together: what they change is stored once, not once a pair.
    virtual void lentPairsLetGo(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                const std::vector<lent_copy_link>& pairs)
    {
        for (const lent_copy_link& pair : pairs)
            lentPairLetGo(appInstanceId, serviceHandle, pair.path, pair.handle, pair.final_uri, pair.pair);
    }
    /// The pool lost, at a restart, pairs of the service that it cannot name, with a damaged pool file or log of
    /// changes: each copy of the application's lent elements of the service goes as with `lentPairLetGo`, but those
    /// of the elements whose pairs the pool kept, `kept`.
    virtual void lentPairsLost(const std::string& /*appInstanceId*/, std::uint32_t /*serviceHandle*/,
                               const std::set<std::uint32_t>& /*kept*/)
    {}
};

/// The temporary files of one application, per service. Any thread may call.
///
/// The pool keeps file URIs and the descriptors that the application lends, which are the middleware's: it closes
/// each once where it gives the file up (released, cancelled, cleaned up, forgotten or not taken), and never opens or
/// deletes a file. A released file is the application's, and the application removes what a cleanup request does not
/// list.
class FileDescPoolMgrInterface
{
public:
    virtual ~FileDescPoolMgrInterface() = default;

    /// Handled on the pool's loop; counted off `requestsOut` before it returns, so that a caller that hands it over
    /// under its lock and reads `requestsOut` under the same lock never finds it counted as a request still out.
    virtual void requestTempFilesResponse(const TempFilesResponse& response) = 0;
    /// True while any service of the application holds a used pair.
    virtual bool hasUsedTempFiles() = 0;
    /// Follows the service's sessions from now on; a second call for the same service does nothing.
    virtual void registerWithSessionScheduler(std::uint32_t serviceHandle) = 0;
    /// The application captures the service no more: the pool stops following its sessions and waits for none of
    /// its files. Its free files go as `cancelCapture` lets them.
    virtual void deregisterFromSessionScheduler(std::uint32_t /*serviceHandle*/) {}
    /// Answered on the pool's loop through the `FdmFdpmCallbackInterface`, perhaps once the application has sent
    /// files, perhaps never if the request waits for a service that the application has let fail.
    virtual void getFreeFileDescPairReq(const FreeFileDescReqParams& request) = 0;
    /// Handled on the pool's loop.
    virtual void fileAvailableAck(const FileAvailableAck& ack) = 0;
    /// `fileAvailableAck` of an answer for the notices of those elements' files, which the answer cannot name: only a
    /// pair lent for one of them, or for none, goes, and the same files lent since for a newer version of the file
    /// stay lent. A pair restored from a pool file is lent for the element that its stored record names, if any. With
    /// no element, only a pair lent for none goes.
    virtual void fileAvailableAckFor(const FileAvailableAck& ack, const std::vector<std::uint32_t>& /*elements*/)
    {
        fileAvailableAck(ack);
    }
    /// Replaces the callback: every answer goes to the file delivery manager that set it last.
    virtual void setFdmFdpmCallback(csw::base::shared_ptr<FdmFdpmCallbackInterface> callback) = 0;
    /// Restores one service's used pairs from a stored pool file, `reader` standing behind the application's id.
    /// False, with that service's used pairs dropped, if the data is cut short.
    virtual bool unpackPersistedData(csw::base::byte_stream_reader& reader) = 0;
    /// Tells the application, once all pool files are read, which of its files are still in use.
    virtual void executeActionsAfterRestart() = 0;
    /// The application has registered again while the requests of `executeActionsAfterRestart` wait for its answer,
    /// which it could not give while it was away: those still unanswered are sent again. Handled on the pool's loop.
    virtual void askAgainAfterRestart() {}
    /// The application deregistered and is retained, its captures going on: a request for files that times out until
    /// it registers again, which `askAgainAfterRestart` then tells, could not reach it, and fails nothing.
    virtual void applicationLeft() {}
    /// Whether the actions of `executeActionsAfterRestart` still wait for the application's answer: until then the
    /// gateway holds back the application's stored captures, and keeps the pool for the application. True from the
    /// restore of the pool's stored files on, before the start posts them; false once they complete, and for a pool
    /// that had none.
    virtual bool restartActionsPending() const { return false; }
    /// The application had a pool before this one, in this life or the one before, whose requests for files it may
    /// still answer; answers name no request. `requestsOut` are those of them known to be unanswered, by service (none
    /// where the pool before went with the life before): the application answers them before any of this pool's, so
    /// the first answers for a service go to them, each given up with one line, until each is answered or its deadline
    /// has passed. Past them, an answer for a service of which none of this pool's requests is out is taken as one of
    /// the pool before too, and its files are given up; one that comes while a request is out is that request's.
    virtual void succeedsFormerPool(const RequestDeadlines& /*requestsOut*/) {}
    /// The requests of this pool for files that are out to the application and unanswered, by service, less the
    /// answers handed to `requestTempFilesResponse` that the pool has yet to take: the answers that the application
    /// may still send it. What a successor is handed when this pool goes (`succeedsFormerPool`).
    virtual RequestDeadlines requestsOut() const { return {}; }
    /// `requestsOut`, read for the successor that they are handed to as the pool goes: in the same step, the pool
    /// takes its leave, and from then on asks the application for no files, as the answer would reach the successor.
    /// A request counted before it is sent to the application may be sent after it; the gateway drops it.
    virtual RequestDeadlines handOverRequestsOut() { return requestsOut(); }
    /// The request of the pool before this one with that deadline, which this one was handed, was never sent to the
    /// application: no answer to it is awaited. One that this pool was not handed changes nothing. Handled on the
    /// pool's loop.
    virtual void formerRequestUnsent(std::uint32_t /*serviceHandle*/, csw::base::time_spec /*deadline*/) {}
    /// The pair of a download; an empty one if there is none.
    virtual void getUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                     const std::string& fileUri, TempFilePair& pair) = 0;
    /// The pair that `fileAvailableAckFor` of the file with `elements` gives back; an empty one if it gives none back.
    virtual void getPairLentFor(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                                const std::vector<std::uint32_t>& /*elements*/, TempFilePair& pair)
    {
        getUsedFileDescPair(serviceHandle, sourceUri, fileUri, pair);
    }
    /// Gives back at once, on the caller's thread, the pair that `fileAvailableAckFor` of the file with `elements`
    /// gives back, and returns it; an empty one if it gives none back. What names the pair to the application names
    /// the one given back: a pair that the pool's loop would lend again meanwhile, as to a newer version of the file,
    /// is not both named and lent. It is the notice of a file that failed, no answer of the application: the pairs
    /// that a pool carries for its pool file alone stay.
    virtual TempFilePair takeBackPairLentFor(std::uint32_t serviceHandle, const FileAvailableAck& ack,
                                             const std::vector<std::uint32_t>& elements)
    {
        TempFilePair pair;
        getPairLentFor(serviceHandle, ack.sourceUri, ack.fileUri, elements, pair);
        fileAvailableAckFor(ack, elements);
        return pair;
    }
    /// Whether the download's pair is still `pair`, its files and numbers, as lent: the pool may have taken it back
    /// meanwhile, as at the acknowledgement of its file.
    virtual bool lendsPair(std::uint32_t /*serviceHandle*/, const std::string& /*sourceUri*/,
                           const std::string& /*fileUri*/, const TempFilePair& /*pair*/)
    {
        return true;
    }
    /// Whether the pool has lent either file of `pair` since for an element other than the one with handle
    /// `element`, as it lends a used pair again for a newer version of its file: what the file held may have been
    /// overwritten. A pair restored from a pool file is lent for the element that its stored record names.
    virtual bool lentSinceForAnother(const TempFilePair& /*pair*/, std::uint32_t /*element*/) { return false; }
    /// The pair lent for the element with handle `lent_for` holds the copy of another element, `holds`, which the
    /// application is told of, as a copy of a file stored before: from now on, and after a restart, the pair counts
    /// as lent for that one, so that its answer gives the pair back and an unanswered notice of it is told again. A
    /// pair lent since for another element, or given back, changes nothing. Handled and stored before it returns, so
    /// that an answer that follows finds it, and a stop after the caller's link leaves the pool file naming the same.
    virtual void pairHoldsElement(const TempFilePair& /*pair*/, std::uint32_t /*lent_for*/, std::uint32_t /*holds*/) {}
    /// Forgets every file of the application, used ones too, and asks the running sessions for new ones.
    virtual void onTempFileRootDirChange() = 0;
    /// Forgets the pairs of that source and the requests waiting for one, on the pool's loop, where pairs are lent.
    virtual void cancelCapture(std::uint32_t serviceHandle, const std::string& sourceUri) = 0;
    /// `cancelCapture` for one request (`FreeFileDescReqParams::request`), where the give-up may come late: only the
    /// pairs lent for that request, or for none (those restored from a pool file), go, and a newer request of the
    /// source keeps its own.
    virtual void cancelRequest(std::uint32_t serviceHandle, const std::string& sourceUri, std::uint64_t /*request*/)
    {
        cancelCapture(serviceHandle, sourceUri);
    }
    /// Releases a lent pair that holds nothing the application will be told of: its file failed, or its answer
    /// came for a file no longer awaited. Handled on the pool's loop; a pair that is not lent changes nothing.
    virtual void releaseFileDescPair(const TempFilePair& /*pair*/) {}
    /// `releaseFileDescPair` of a pair lent for `request`: the same files lent since for another request stay lent.
    virtual void releaseRequestPair(const TempFilePair& pair, std::uint64_t /*request*/) { releaseFileDescPair(pair); }
    /// `releaseFileDescPair` of a pair lent for the element with that handle: the same files lent since for another
    /// element, such as a newer version of the file, stay lent.
    virtual void releaseElementPair(const TempFilePair& pair, std::uint32_t /*element*/) { releaseFileDescPair(pair); }
    /// Replaces what the pool calls the gateway through, which the factory gave it at its making.
    virtual void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> callback) = 0;
    /// Takes no more work and waits for the work in progress, which may ask the gateway for files; the pool's end
    /// then waits for nothing, whatever lock its last holder keeps. Every descriptor that the pool keeps, free or
    /// lent, is given up: the application that it served has gone.
    virtual void closeWork() {}
};

/// The pools of all applications, as the gateway finds them through the middleware manager. Any thread may call.
class FileDescPoolMgrFactory
{
public:
    virtual ~FileDescPoolMgrFactory() = default;

    /// Pools created afterwards use it.
    virtual void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> callback) = 0;
    /// Never empty: the pool is created on the first call for that id and kept until `dropFileDescPoolMgr`.
    virtual csw::base::shared_ptr<FileDescPoolMgrInterface> getFileDescPoolMgr(const std::string& appInstanceId) = 0;
    /// The pool of that id, empty when there is none: none is created.
    virtual csw::base::shared_ptr<FileDescPoolMgrInterface> findFileDescPoolMgr(const std::string& appInstanceId) = 0;
    /// Forgets the pool of an application that the gateway no longer keeps, and hands it back: it goes with its last
    /// holder, and its end waits for its work in progress, which may wait for the caller's lock.
    virtual csw::base::shared_ptr<FileDescPoolMgrInterface> dropFileDescPoolMgr(const std::string& /*appInstanceId*/)
    {
        return nullptr;
    }
};

} // namespace ozu
