#pragma once

#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "tests/support/foundation/call_log.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// Writes down what the pools tell the gateway, one line a call: "tempFileRequest appA 7 s7 10 [t0 t1]" is the
/// application, the service handle, the service id, the count and the listed files. Any thread may call.
class recording_gateway : public FdgwFdpmCallbackInterface, public call_log
{
public:
    /// Registered as `registered` says once `on_request` has run.
    bool tempFileRequest(const std::string& app, std::uint32_t service, const TempFileRequestParams& request) override
    {
        add("tempFileRequest ", app, ' ', service, ' ', request.serviceId, ' ', request.count, ' ',
            joined(request.usedTempFileUriList));
        if (on_request)
            on_request(service);
        return registered;
    }
    void cleanupRequest(const std::string& app, std::uint32_t service, const CleanupRequestParams& request) override
    {
        add("cleanupRequest ", app, ' ', service, ' ', request.serviceId, ' ', joined(request.usedTempFileUriList));
        if (on_cleanup)
            on_cleanup();
    }
    void cancelPendingDownloadsForApp(const std::string& app, std::uint32_t flag) override
    {
        add("cancelPendingDownloadsForApp ", app, ' ', flag);
    }
    void cancelPendingDownloadsForService(const std::string& app, std::uint32_t service, std::uint32_t flag) override
    {
        add("cancelPendingDownloadsForService ", app, ' ', service, ' ', flag);
    }
    void restartActionComplete(const std::string& app) override { add("restartActionComplete ", app); }
    void lentPairLetGo(const std::string& app, std::uint32_t service, const std::string& uri, std::uint32_t element,
                       const std::string& final_uri, const lent_file_identity& final_file) override
    {
        final_files_let_go.push_back(final_file);
        add("lentPairLetGo ", app, ' ', service, ' ', uri, ' ', element, final_uri.empty() ? "" : " ", final_uri);
        if (on_let_go)
            on_let_go();
    }
    /// Each pair on a line of its own, as `lentPairLetGo` writes it; the calls are counted.
    void lentPairsLetGo(const std::string& app, std::uint32_t service,
                        const std::vector<lent_copy_link>& pairs) override
    {
        ++calls_of_pairs_let_go;
        FdgwFdpmCallbackInterface::lentPairsLetGo(app, service, pairs);
    }
    void lentPairsLost(const std::string& app, std::uint32_t service, const std::set<std::uint32_t>& kept) override
    {
        std::string elements;
        for (const std::uint32_t element : kept)
            elements += (elements.empty() ? "" : " ") + std::to_string(element);
        add("lentPairsLost ", app, ' ', service, " [", elements, ']');
        if (on_pairs_lost)
            on_pairs_lost(service);
    }
    std::string storedServiceId(std::uint32_t service) override
    {
        const auto found = stored_ids.find(service);
        return found == stored_ids.end() ? std::string() : found->second;
    }

    /// Called within each request for files with its service handle, on the pool's thread, once it is written down, as
    /// where the gateway's lock held the call; may stay empty.
    std::function<void(std::uint32_t)> on_request;
    /// Whether the application is registered as the gateway sends it a request for files, as `on_request` may change.
    std::atomic<bool> registered{true};
    /// Called within each cleanup request, on the pool's thread, once it is written down; may stay empty.
    std::function<void()> on_cleanup;
    /// Called within each pair's let-go, once it is written down; may stay empty.
    std::function<void()> on_let_go;
    /// Called within each tell of pairs lost with its service handle, once it is written down; may stay empty.
    std::function<void(std::uint32_t)> on_pairs_lost;
    /// The final files as lent that each let-go named, in order.
    std::vector<lent_file_identity> final_files_let_go;
    /// The calls that let go of pairs together.
    std::atomic<std::size_t> calls_of_pairs_let_go{0};
    /// The ids that the gateway kept, by handle; set before the pools start.
    std::map<std::uint32_t, std::string> stored_ids;

private:
    static std::string joined(const std::vector<std::string>& items)
    {
        std::string text;
        for (const std::string& item : items)
            text += (text.empty() ? "" : " ") + item;
        return "[" + text + "]";
    }
};

/// Writes down the pool's answers: "5 t0/100 t1/101 0" is element 5, its undecoded and final file, and the status.
class recording_delivery_manager : public FdmFdpmCallbackInterface, public call_log
{
public:
    void getFreeFileDescPairRsp(const FreeFileDescRspParams& answer) override
    {
        add(answer.elementInfo._handle, ' ', answer.undecodedTempFile.fileUri, '/',
            answer.undecodedTempFile.fileDescriptor, ' ', answer.finalTempFile.fileUri, '/',
            answer.finalTempFile.fileDescriptor, ' ', answer.status);
        if (on_answer)
            on_answer(answer);
    }

    /// Called with each answer once it is written down, on the pool's loop; may stay empty.
    std::function<void(const FreeFileDescRspParams&)> on_answer;
};

} // namespace ozu::test
