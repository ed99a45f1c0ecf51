#pragma once

#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "tests/support/foundation/call_log.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// A temporary file pool. It writes down the gateway's calls ("register 7", "ack 7 a.txt b.txt 0"), from any thread,
/// and keeps a manager's requests for pairs until the test answers them, on the thread that runs the manager's loop.
class fake_pool : public FileDescPoolMgrInterface, public call_log
{
public:
    /// Answers the oldest request with that pair, or with `status`; a pool's `hold` on the pair goes with it.
    void answer(const TempFilePair& pair, std::uint32_t status = FreeFileDescRspParams::pair_allocated,
                std::shared_ptr<const held_lent_pair> hold = {})
    {
        const FreeFileDescReqParams request = requests.front();
        requests.erase(requests.begin());
        FreeFileDescRspParams answer;
        answer.elementInfo = request.elementInfo;
        if (status == FreeFileDescRspParams::pair_allocated) {
            answer.undecodedTempFile = pair.undecodedTempFile;
            answer.finalTempFile = pair.finalTempFile;
            lent_for[pair.undecodedTempFile.fileUri] = request.elementInfo._handle;
        }
        answer.status = status;
        answer.hold = std::move(hold);
        if (names_path)
            answer.sourceUri = request.sourceUri;
        callback->getFreeFileDescPairRsp(answer);
    }

    void getFreeFileDescPairReq(const FreeFileDescReqParams& request) override { requests.push_back(request); }
    /// Whether an answer names the source path that its request named, as the service's own pool's do.
    bool names_path = false;
    void setFdmFdpmCallback(csw::base::shared_ptr<FdmFdpmCallbackInterface> answers) override
    {
        callback = std::move(answers);
    }
    void requestTempFilesResponse(const TempFilesResponse& response) override
    {
        add("requestTempFilesResponse ", response.serviceId);
        if (on_response)
            on_response(response);
    }
    bool hasUsedTempFiles() override { return false; }
    void registerWithSessionScheduler(std::uint32_t service) override { add("register ", service); }
    void deregisterFromSessionScheduler(std::uint32_t service) override { add("deregister ", service); }
    void fileAvailableAck(const FileAvailableAck& ack) override
    {
        add("ack ", ack.serviceId, ' ', ack.sourceUri, ' ', ack.fileUri, ' ', ack.result);
    }
    /// Written down as `fileAvailableAck` is, the elements kept apart.
    void fileAvailableAckFor(const FileAvailableAck& ack, const std::vector<std::uint32_t>& elements) override
    {
        acked_elements.push_back(elements);
        fileAvailableAck(ack);
    }
    bool unpackPersistedData(csw::base::byte_stream_reader&) override { return true; }
    void executeActionsAfterRestart() override {}
    void askAgainAfterRestart() override { add("askAgainAfterRestart"); }
    void applicationLeft() override { add("applicationLeft"); }
    bool restartActionsPending() const override { return restart_pending; }
    /// Written down with the number of requests handed over: "succeedsFormerPool" and "succeedsFormerPool 7:2 8:1";
    /// their deadlines are kept in `handed_over`.
    void succeedsFormerPool(const RequestDeadlines& handed) override
    {
        std::string told = "succeedsFormerPool";
        for (const auto& [service, deadlines] : handed)
            told += " " + std::to_string(service) + ":" + std::to_string(deadlines.size());
        add(told);
        handed_over = handed;
    }
    RequestDeadlines requestsOut() const override
    {
        const std::lock_guard<std::mutex> lock(requests_out_mutex);
        return requests_out;
    }
    /// Written down as "formerRequestUnsent 7 160", with the deadline's seconds.
    void formerRequestUnsent(std::uint32_t service, csw::base::time_spec deadline) override
    {
        add("formerRequestUnsent ", service, " ", deadline.seconds);
    }
    void getUsedFileDescPair(std::uint32_t, const std::string&, const std::string&, TempFilePair& pair) override
    {
        pair = used_pair;
    }
    /// Written down as `fileAvailableAckFor` is, with `getPairLentFor`'s pair, and counted in `taken_back`.
    TempFilePair takeBackPairLentFor(std::uint32_t service, const FileAvailableAck& ack,
                                     const std::vector<std::uint32_t>& elements) override
    {
        ++taken_back;
        TempFilePair pair;
        getPairLentFor(service, ack.sourceUri, ack.fileUri, elements, pair);
        fileAvailableAckFor(ack, elements);
        return pair;
    }
    /// `used_pair`, unless `lent_for` has it lent for an element that `elements` does not name.
    void getPairLentFor(std::uint32_t, const std::string&, const std::string&,
                        const std::vector<std::uint32_t>& elements, TempFilePair& pair) override
    {
        const auto lent = lent_for.find(used_pair.undecodedTempFile.fileUri);
        const bool named = lent == lent_for.end() || lent->second == 0 ||
                           std::find(elements.begin(), elements.end(), lent->second) != elements.end();
        pair = named ? used_pair : TempFilePair();
    }
    bool lendsPair(std::uint32_t service, const std::string& source, const std::string& file,
                   const TempFilePair& pair) override
    {
        return !lends || lends(service, source, file, pair);
    }
    bool lentSinceForAnother(const TempFilePair& pair, std::uint32_t element) override
    {
        const auto lent = lent_for.find(pair.undecodedTempFile.fileUri);
        return lent != lent_for.end() && lent->second != element;
    }
    void pairHoldsElement(const TempFilePair& pair, std::uint32_t lent, std::uint32_t holds) override
    {
        if (const auto found = lent_for.find(pair.undecodedTempFile.fileUri);
            found != lent_for.end() && found->second == lent)
            found->second = holds;
    }
    void onTempFileRootDirChange() override { add("temp_root_change"); }
    void cancelCapture(std::uint32_t service, const std::string& source) override
    {
        add("cancelCapture ", service, ' ', source);
        if (on_cancel)
            on_cancel();
    }
    void cancelRequest(std::uint32_t service, const std::string& source, std::uint64_t request) override
    {
        add("cancelRequest ", service, ' ', source, ' ', request);
        if (on_cancel)
            on_cancel();
    }
    void releaseFileDescPair(const TempFilePair& pair) override
    {
        add("release ", pair.undecodedTempFile.fileUri, ' ', pair.finalTempFile.fileUri);
        if (on_release)
            on_release();
    }
    /// Written down as `releaseFileDescPair` is, the request kept apart.
    void releaseRequestPair(const TempFilePair& pair, std::uint64_t request) override
    {
        released_for.push_back(request);
        releaseFileDescPair(pair);
    }
    /// Written down as `releaseFileDescPair` is, the element kept apart.
    void releaseElementPair(const TempFilePair& pair, std::uint32_t element) override
    {
        released_elements.push_back(element);
        releaseFileDescPair(pair);
    }
    void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> calls) override
    {
        gateway = std::move(calls);
    }
    void closeWork() override
    {
        ++closed;
        if (on_close)
            on_close();
    }

    std::vector<FreeFileDescReqParams> requests;
    std::vector<std::uint64_t> released_for;                ///< the request of each `releaseRequestPair`
    std::vector<std::uint32_t> released_elements;           ///< the element of each `releaseElementPair`
    std::vector<std::vector<std::uint32_t>> acked_elements; ///< the elements of each `fileAvailableAckFor`
    std::atomic<int> taken_back{0};                         ///< how often a pair was named as it was given back
    std::atomic<int> closed{0};                             ///< how often its work was closed
    std::atomic<bool> restart_pending{false};               ///< as a pool whose restart waits for the app's answer
    /// What `requestsOut` tells, under its lock.
    mutable std::mutex requests_out_mutex;
    RequestDeadlines requests_out;
    RequestDeadlines handed_over; ///< by the last `succeedsFormerPool`
    /// Run at each `requestTempFilesResponse`, as a real pool counts the answer off its requests out there.
    std::function<void(const TempFilesResponse&)> on_response;
    csw::base::shared_ptr<FdmFdpmCallbackInterface> callback; ///< the manager's, for the answers
    /// What the pool calls the gateway through: the factory's at its making, as a real pool's, until one is set.
    csw::base::shared_ptr<FdgwFdpmCallbackInterface> gateway;
    TempFilePair used_pair; ///< what `getUsedFileDescPair` hands out
    /// By undecoded file: the element it was lent for last, as each answer lends it and `pairHoldsElement` changes it.
    std::map<std::string, std::uint32_t> lent_for;
    std::function<void()> on_cancel;  ///< what the real pool does then, such as closing the source's descriptors
    std::function<void()> on_close;   ///< what the real pool does then, such as waiting for its work in progress
    std::function<void()> on_release; ///< run at each give-back of a pair, of any kind
    /// What `lendsPair` answers, as a real pool that keeps the pairs would; every pair is lent without it.
    std::function<bool(std::uint32_t, const std::string&, const std::string&, const TempFilePair&)> lends;
};

/// One `fake_pool` per application, and the callback that the gateway installs.
class fake_pool_factory : public FileDescPoolMgrFactory
{
public:
    void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> cb) override { callback = std::move(cb); }
    csw::base::shared_ptr<FileDescPoolMgrInterface> getFileDescPoolMgr(const std::string& app) override
    {
        const std::lock_guard lock(_mutex);
        auto& pool = pools[app];
        if (!pool) {
            pool = std::make_shared<fake_pool>();
            pool->gateway = callback;
        }
        return pool;
    }
    csw::base::shared_ptr<FileDescPoolMgrInterface> findFileDescPoolMgr(const std::string& app) override
    {
        const std::lock_guard lock(_mutex);
        const auto found = pools.find(app);
        return found == pools.end() ? nullptr : found->second;
    }
    csw::base::shared_ptr<FileDescPoolMgrInterface> dropFileDescPoolMgr(const std::string& app) override
    {
        const std::lock_guard lock(_mutex);
        const auto found = pools.find(app);
        if (found == pools.end())
            return nullptr;
        csw::base::shared_ptr<FileDescPoolMgrInterface> pool = std::move(found->second);
        pools.erase(found);
        return pool;
    }

    csw::base::shared_ptr<FdgwFdpmCallbackInterface> callback;
    std::map<std::string, csw::base::shared_ptr<fake_pool>> pools;

private:
    std::mutex _mutex;
};

} // namespace ozu::test
