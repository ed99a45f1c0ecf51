/*
 * Keeps files in memory by URL and serves them through numbered handles. DDF_fopen gives each
 * handle its own position and a share of the body; the later calls look the handle up with
 * find_open under the lock, and DDF_fread then copies without it. Since a handle holds its body,
 * replacing or deleting a URL leaves the files already open on the old bytes.
 */
#include "tests/support/http_server/memory_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ozu::test {

void memory_store::add(const std::string& url, entry file)
{
    auto body = std::make_shared<const std::string>(std::move(file.body));
    // A moved-from string has an unspecified value; clearing it makes sure that the metadata
    // carries no body.
    file.body.clear();
    const std::lock_guard lock(_mutex);
    // An existing URL is replaced, body and metadata together.
    _files[url] = {std::move(body), std::move(file)};
}

bool memory_store::has(const std::string& url) const
{
    const std::lock_guard lock(_mutex);
    return _files.count(url) != 0;
}

std::size_t memory_store::open_handles() const
{
    const std::lock_guard lock(_mutex);
    return _open.size();
}

void memory_store::announce_size(const std::string& url, std::uint64_t size)
{
    const std::lock_guard lock(_mutex);
    // Takes effect at the next open: a handle already open keeps its size, and DDF_getFileInfo
    // still gives the body's.
    _announced[url] = size;
}

void memory_store::hold_opens()
{
    const std::lock_guard lock(_mutex);
    _held = true;
}

void memory_store::release_opens()
{
    const std::lock_guard lock(_mutex);
    _held = false;
    // Several opens may be waiting, and all of them may go on.
    _released.notify_all();
}

std::size_t memory_store::waiting_opens() const
{
    const std::lock_guard lock(_mutex);
    return _waiting;
}

std::uint32_t memory_store::DDF_fopen(const char* url, std::uint64_t* handle)
{
    std::unique_lock lock(_mutex);
    ++_waiting;
    // The wait gives up the lock, so other calls go on while opens are held, and waiting_opens can
    // see the count raised just before. When nothing is held it returns at once.
    _released.wait(lock, [this] { return !_held; });
    --_waiting;
    // Looked up after the wait, so a file added or deleted while the open was held counts.
    const auto found = _files.find(url);
    if (!handle || found == _files.end())
        return 0;
    const auto announced = _announced.find(url);
    const std::uint64_t size = announced == _announced.end() ? found->second.body->size() : announced->second;
    *handle = _next_handle++;
    _open[*handle] = std::make_shared<open_file>(open_file{found->second.body, size, 0});
    return 1;
}

std::shared_ptr<memory_store::open_file> memory_store::find_open(std::uint64_t handle) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _open.find(handle);
    // The returned share keeps the open file alive even if the handle is closed meanwhile.
    return found == _open.end() ? nullptr : found->second;
}

std::uint32_t memory_store::DDF_fclose(std::uint64_t handle)
{
    const std::lock_guard lock(_mutex);
    return _open.erase(handle) ? 1 : 0;
}

std::uint32_t memory_store::DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count)
{
    const auto file = find_open(handle);
    if (!file || !count)
        return 2;
    // The position never passes the body's end, so the subtraction cannot wrap. With 10 bytes,
    // position 8 and a size of 4, 2 are taken; at the end 0 are, and the call still returns 1.
    const std::size_t taken = std::min<std::size_t>(size, file->body->size() - file->position);
    std::memcpy(buffer, file->body->data() + file->position, taken);
    file->position += taken;
    *count = static_cast<std::int32_t>(taken);
    return 1;
}

std::uint32_t memory_store::DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin)
{
    // find_open takes the same mutex, which is not recursive, so it must finish before the lock
    // below.
    const auto file = find_open(handle);
    const std::lock_guard lock(_mutex);
    // The planted failure is tested last and cleared as it is used: a seek refused for another
    // reason leaves it for the next one.
    if (!file || origin != 0 || offset < 0 || std::exchange(_fail_seek, false))
        return 0;
    // An offset past the end stops at the end: 50 in a body of 10 bytes becomes 10.
    file->position = std::min<std::size_t>(static_cast<std::size_t>(offset), file->body->size());
    return 1;
}

std::uint32_t memory_store::DDF_ftell(std::uint64_t handle, std::uint64_t* position)
{
    const auto file = find_open(handle);
    if (!file || !position)
        return 0;
    *position = file->position;
    return 1;
}

std::uint32_t memory_store::DDF_getFileInfo(const char* url, DDFFileInfo* info)
{
    const std::lock_guard lock(_mutex);
    const auto found = _files.find(url);
    if (found == _files.end() || !info)
        return 0;
    info->file_size = found->second.body->size();
    const std::string& type = found->second.meta.content_type;
    // One byte is kept for the terminator, so a longer type is cut.
    const std::size_t length = std::min(type.size(), sizeof info->content_type - 1);
    std::memcpy(info->content_type, type.data(), length);
    info->content_type[length] = '\0';
    return 1;
}

std::uint32_t memory_store::DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value)
{
    const auto file = find_open(handle);
    if (!file || request != DDF_IOCTL_FILE_SIZE || !value)
        return 0;
    *value = file->size;
    return 1;
}

std::uint32_t memory_store::DDF_deleteFile(const std::string& url)
{
    const std::lock_guard lock(_mutex);
    const auto found = _files.find(url);
    if (found == _files.end())
        return 0;
    // A file that may not be deleted stays, yet the call returns 1; 0 means that the URL is
    // unknown.
    if (found->second.meta.deletable)
        _files.erase(found);
    return 1;
}

std::uint32_t memory_store::DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri)
{
    const std::lock_guard lock(_mutex);
    const auto found = _files.find(mpd_url);
    // An empty URI counts as none, and the caller's string is then left as it was.
    if (found == _files.end() || found->second.meta.sand_uri.empty())
        return 0;
    sand_uri = found->second.meta.sand_uri;
    return 1;
}

} // namespace ozu::test
