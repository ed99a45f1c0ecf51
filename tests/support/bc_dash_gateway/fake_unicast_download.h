/*
 * Takes download requests without fetching anything. Both recorded kinds of request pass through
 * `request`, which keeps the callback and then logs a line, and the caller is told that the
 * request was accepted. The test fetches the callback through `last_callback` and plays the
 * server's part itself. The callback has its own mutex and the id counter is atomic, so requests
 * and the test may run on different threads.
 */
#pragma once

#include "tests/support/foundation/call_log.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <atomic>
#include <mutex>

namespace ozu::test {

/// The unicast download as a requester sees it: one line a request, "get http://a/b.mpd 1", message ids from 1, and
/// the callback of the last request, for the test to answer through.
class fake_unicast_download : public ozu_ucbc_unicast_fileDownload_interface, public call_log
{
public:
    bool get(const std::string& uri, const text_map&, const text_map&, bool, std::int32_t id, std::int32_t,
             std::int32_t, csw::base::shared_ptr<http_client_callback_interface> callback,
             const std::list<std::int32_t>&, const std::string&, std::int32_t, const std::string&,
             const std::string&) override
    {
        // The id in the line is the one the caller passed, not the counter's latest value, so a
        // line shows whether the requester used the id it was given.
        return request("get ", uri, id, std::move(callback));
    }
    bool get_forceDownload(const std::string& uri, const text_map&, const text_map&, bool, std::int32_t id,
                           std::int32_t, std::int32_t, csw::base::shared_ptr<http_client_callback_interface> callback,
                           const std::list<std::int32_t>&, const std::string&, std::int32_t, const std::string&,
                           const std::string&) override
    {
        return request("force_get ", uri, id, std::move(callback));
    }
    // This form is refused and leaves no line, nor does it change the last callback.
    bool get(const unicast_download_options&) override { return false; }
    void clearStoredCacheDataForGivenURI(const std::string& uri) override { add("clear ", uri); }
    bool getFileDownloadedTimeForGivenURI(const std::string&, std::uint64_t&) override { return false; }
    // Increments before returning, so the first id is 1, and two threads asking at once get
    // different ids.
    std::uint32_t getMessageID() override { return ++_last_id; }
    void updateUCCacheWithGivenFileForGivenURI(const std::string& uri, const std::string&) override
    {
        add("update_cache ", uri);
    }

    // Null until the first request. The returned pointer shares ownership, so the callback stays
    // alive while the test answers through it, even if a new request replaces the stored one.
    csw::base::shared_ptr<http_client_callback_interface> last_callback() const
    {
        const std::lock_guard lock(_callback_mutex);
        return _callback;
    }

private:
    bool request(const char* kind, const std::string& uri, std::int32_t id,
                 csw::base::shared_ptr<http_client_callback_interface> callback)
    {
        {
            // The callback is stored before the line is added, so a test that waits for the line
            // finds the callback of that request or a later one. The inner block ends the lock
            // before logging, so the two are never held up by each other.
            const std::lock_guard lock(_callback_mutex);
            _callback = std::move(callback);
        }
        add(kind, uri, ' ', id);
        return true;
    }

    std::atomic<std::uint32_t> _last_id{0};
    mutable std::mutex _callback_mutex;
    csw::base::shared_ptr<http_client_callback_interface> _callback;
};

} // namespace ozu::test
