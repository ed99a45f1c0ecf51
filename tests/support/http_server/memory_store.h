#pragma once

#include "frontend/http_server/interface/iDDFInterface.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ozu::test {

/// A store of files held in memory, keyed by URL, for the local HTTP server. Any thread. An open file shares its body
/// and is read outside the store's lock, so that many connections reading at once do not wait on one another: a handle
/// is used on one thread at a time, as a server does.
class memory_store : public iDDFInterface
{
public:
    struct entry
    {
        std::string body;
        std::string content_type = "video/mp4";
        std::string sand_uri;
        bool deletable = true; ///< as the file-delivery store; the DASH store deletes nothing
    };

    void add(const std::string& url, entry file);
    void add(const std::string& url, std::string body) { add(url, entry{std::move(body), "video/mp4", "", true}); }
    bool has(const std::string& url) const;
    /// Handles still open.
    std::size_t open_handles() const;
    /// The next `DDF_seek` fails.
    void fail_next_seek() { _fail_seek = true; }
    /// `DDF_ioctl` reports this size rather than the body's, so that reads end early.
    void announce_size(const std::string& url, std::uint64_t size);

    /// While held, every `DDF_fopen` waits for `release_opens`, as a handler at work on a slow store.
    void hold_opens();
    void release_opens();
    /// Opens that wait while held.
    std::size_t waiting_opens() const;

    std::uint32_t DDF_fopen(const char* url, std::uint64_t* handle) override;
    std::uint32_t DDF_fclose(std::uint64_t handle) override;
    std::uint32_t DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count) override;
    std::uint32_t DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin) override;
    std::uint32_t DDF_ftell(std::uint64_t handle, std::uint64_t* position) override;
    std::uint32_t DDF_getFileInfo(const char* url, DDFFileInfo* info) override;
    std::uint32_t DDF_feof(std::uint64_t) override { return 0; }
    std::uint32_t DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value) override;
    std::uint32_t DDF_deleteFile(const std::string& url) override;
    std::uint32_t DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri) override;

private:
    struct stored
    {
        std::shared_ptr<const std::string> body; ///< shared with the files open on it, which keep it when replaced
        entry meta;                              ///< all but the body
    };
    struct open_file
    {
        std::shared_ptr<const std::string> body;
        std::uint64_t size = 0;
        std::size_t position = 0;
    };

    /// The open file of `handle`, or none.
    std::shared_ptr<open_file> find_open(std::uint64_t handle) const;

    mutable std::mutex _mutex;
    std::map<std::string, stored> _files;
    std::map<std::string, std::uint64_t> _announced;
    std::map<std::uint64_t, std::shared_ptr<open_file>> _open;
    std::uint64_t _next_handle = 1;
    bool _fail_seek = false;
    bool _held = false;
    std::size_t _waiting = 0;
    std::condition_variable _released;
};

} // namespace ozu::test
