#pragma once

#include <cstdint>
#include <string>

/// How long the text fields of `DDFFileInfo` are, with their terminating zero.
inline constexpr std::size_t DDF_MAX_STRING_SIZE = 50;

/// What `DDF_getFileInfo` tells of a stored file.
struct DDFFileInfo
{
    std::uint64_t file_size = 0;
    char mime_type[DDF_MAX_STRING_SIZE] = {};
    char content_type[DDF_MAX_STRING_SIZE] = {};
};

/// How the local HTTP server reaches the files of a store. It names a file only by the URL of the request, so it
/// reaches only what the store recorded under that URL.
///
/// Any thread may call, several at once; one thread uses a handle at a time. A handle is valid only with the store
/// that gave it, and 0 names no file. Results are 1 for success and 0 for failure, unless said otherwise.
class iDDFInterface
{
public:
    virtual ~iDDFInterface() = default;

    /// Opens the file of `url` for binary reading. On failure `handle` is 0 or as it was. May block.
    virtual std::uint32_t DDF_fopen(const char* url, std::uint64_t* handle) = 0;
    virtual std::uint32_t DDF_fclose(std::uint64_t handle) = 0;
    /// `count` is the number read, 0 at the end. 2 for a failed read.
    virtual std::uint32_t DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count) = 0;
    /// `origin` is 0 from the start, 1 from the position, 2 from the end.
    virtual std::uint32_t DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin) = 0;
    virtual std::uint32_t DDF_ftell(std::uint64_t handle, std::uint64_t* position) = 0;
    /// The size and content type of the file of `url`. A text of more than 49 characters is cut.
    virtual std::uint32_t DDF_getFileInfo(const char* url, DDFFileInfo* info) = 0;
    /// Not implemented: 0.
    virtual std::uint32_t DDF_feof(std::uint64_t handle) = 0;
    /// Request 1 gives the size in bytes of the open file.
    virtual std::uint32_t DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value) = 0;
    /// 1 when the store regards the URL as deleted.
    virtual std::uint32_t DDF_deleteFile(const std::string& url) = 0;
    /// 1 with the SAND URI recorded for the MPD's URL.
    virtual std::uint32_t DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri) = 0;
};

/// The request of `DDF_ioctl` that asks for the size.
inline constexpr std::uint32_t DDF_IOCTL_FILE_SIZE = 1;
