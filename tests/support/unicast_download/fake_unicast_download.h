/*
 * Stands in for the unicast download interface in tests and lets the test play the server. The two
 * long request methods pass through one private step that logs and stores the request; the test
 * then calls the stored callback through the answering methods. No reply comes by itself, and the
 * answers without a request argument need at least one kept request. One mutex guards the stored
 * requests, the cache notes and the id counter, and the getters hand out copies.
 */
#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "tests/support/foundation/call_log.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ozu::test {

/// The download component's unicast side, answered by hand: it keeps each request with its callback, writes one line
/// a request into its call log ("get http://a/b.mpd 1", "force_get ..."), and keeps what was asked of its cache.
/// Message ids count from 1. Any thread.
class fake_unicast_download : public ozu_ucbc_unicast_fileDownload_interface, public call_log
{
public:
    // Filled by position from the braced lists in `get` and `get_forceDownload`, so a member that
    // is added or moved here must be matched in both.
    struct request
    {
        std::string uri;
        text_map headers;
        bool forced = false;
        std::int32_t id = 0;
        std::int32_t timeout = 0;
        std::string apn;
        std::string constraint;
        // Copies of a request share this callback, and kept requests are not erased while the fake
        // lives, so an early request can still be answered late.
        csw::base::shared_ptr<http_client_callback_interface> callback;
    };

    /// What `get` and `get_forceDownload` answer; a refused request is not kept.
    std::atomic<bool> accept{true};

    bool get(const std::string& uri, const text_map& headers, const text_map&, bool, std::int32_t id,
             std::int32_t timeout, std::int32_t, csw::base::shared_ptr<http_client_callback_interface> callback,
             const std::list<std::int32_t>&, const std::string& apn, std::int32_t, const std::string&,
             const std::string& constraint) override
    {
        return keep("get ", {uri, headers, false, id, timeout, apn, constraint, std::move(callback)});
    }
    bool get_forceDownload(const std::string& uri, const text_map& headers, const text_map&, bool, std::int32_t id,
                           std::int32_t timeout, std::int32_t,
                           csw::base::shared_ptr<http_client_callback_interface> callback,
                           const std::list<std::int32_t>&, const std::string& apn, std::int32_t, const std::string&,
                           const std::string& constraint) override
    {
        return keep("force_get ", {uri, headers, true, id, timeout, apn, constraint, std::move(callback)});
    }
    // Refuses whatever `accept` says, and leaves neither a log line nor a kept request.
    bool get(const unicast_download_options&) override { return false; }
    void clearStoredCacheDataForGivenURI(const std::string& uri) override { note("clear " + uri); }
    // Returns false and leaves the time argument untouched.
    bool getFileDownloadedTimeForGivenURI(const std::string&, std::uint64_t&) override { return false; }
    // Only hands out numbers: `keep` stores the id that the caller passes and does not compare it
    // with this counter.
    std::uint32_t getMessageID() override
    {
        const std::lock_guard lock(_mutex);
        return ++_next_id;
    }
    void updateUCCacheWithGivenFileForGivenURI(const std::string& uri, const std::string& path) override
    {
        note("update " + uri + ' ' + path);
    }

    std::vector<request> requests() const
    {
        const std::lock_guard lock(_mutex);
        return _requests;
    }
    std::vector<std::string> cache_calls() const
    {
        const std::lock_guard lock(_mutex);
        return _cache_calls;
    }

    // Needs a kept request, since `back()` of an empty vector is undefined.
    csw::base::shared_ptr<http_client_callback_interface> last_callback() const { return requests().back().callback; }

    /// Answers the latest request.
    void answer(std::uint32_t status, const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {}, std::uint32_t trials = 1) const
    {
        // The copy made by `requests()` lives until this whole call ends, so the reference to its
        // last element holds. The mutex is already free by then, so the callback may send a new
        // request without a deadlock.
        answer_to(requests().back(), status, body, std::move(headers), trials);
    }
    void not_sent(std::uint32_t trials = 1) const { not_sent_to(requests().back(), trials); }

    /// Answers the request given, which may be an earlier one.
    static void answer_to(const request& asked, std::uint32_t status, const std::string& body,
                          std::vector<std::pair<std::string, std::string>> headers = {}, std::uint32_t trials = 1)
    {
        http_response response;
        response.statusCode = status;
        response.text = body;
        // The request's own id goes back, by which the receiver can match the answer to what it
        // asked.
        response.messageId = static_cast<std::uint32_t>(asked.id);
        // One pair becomes two entries at the same index: {"ETag", "x"} as the first header gives
        // headerNames[0] "ETag" and headerValues[0] "x".
        for (auto& [name, value] : headers) {
            response.headerNames.push_back(name);
            response.headerValues.push_back(value);
        }
        asked.callback->http_get_response(response, trials);
    }
    static void not_sent_to(const request& asked, std::uint32_t trials = 1)
    {
        asked.callback->http_getrequest_notInitiated(static_cast<std::uint32_t>(asked.id), trials);
    }

private:
    bool keep(const char* kind, request asked)
    {
        // Checked first, so that a refused request leaves no log line either.
        if (!accept)
            return false;
        // Must come before the move below, which empties `asked`. The line is written before the
        // request is stored, so another thread may see it in the log a moment before `requests()`
        // holds the request.
        add(kind, asked.uri, ' ', asked.id);
        const std::lock_guard lock(_mutex);
        _requests.push_back(std::move(asked));
        return true;
    }
    void note(std::string call)
    {
        const std::lock_guard lock(_mutex);
        _cache_calls.push_back(std::move(call));
    }

    // Mutable so that the const getters can lock it; `accept` is atomic and needs no lock.
    mutable std::mutex _mutex;
    std::uint32_t _next_id = 0;
    std::vector<request> _requests;
    std::vector<std::string> _cache_calls;
};

} // namespace ozu::test
