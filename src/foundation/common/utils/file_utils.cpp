#include "foundation/common/utils/file_utils.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/zlib_inflate.h"
#include "foundation/vkosal/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

namespace ozu::ozu_utils {
namespace {

namespace file = csw::base::file;
using csw::base::file_handle;

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_sd);
const auto* const _manager_logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// `failure` is the line for a directory that cannot be made.
bool prepare_directory_of(const std::string& path, const char* failure)
{
    std::string parent;
    if (file::create_parent_directory(path, parent))
        return true;
    OZU_ERROR(_logger, failure, parent);
    return false;
}

bool check_read(bool succeeded, csw::base::text_piece source)
{
    if (!succeeded)
        OZU_ERROR(_logger, "copyFile() Problem in reading the content of the file ", source);
    return succeeded;
}

bool check_write(bool succeeded, csw::base::text_piece destination)
{
    if (!succeeded)
        OZU_ERROR(_logger, "copyFile Failed to write to file ", destination);
    return succeeded;
}

/// What a copy reads and writes at a time: a copy holds no more than this of its file in memory.
constexpr std::size_t copy_chunk = 64 * 1024;

/// What is appended to a copy's destination for its draft, which is renamed into place once whole.
constexpr char draft_suffix[] = ".copying";

enum class copied
{
    whole,
    unreadable, ///< or empty
    unwritable
};

/// Streams what is left of `source` into `destination` and flushes it.
copied stream(file_handle source, file_handle destination)
{
    std::vector<char> buffer(copy_chunk);
    std::uint64_t total = 0;
    for (;;) {
        const std::uint64_t got = file::read(buffer.data(), 1, buffer.size(), source);
        if (got == 0)
            break;
        total += got;
        if (file::write(buffer.data(), 1, got, destination) != got)
            return copied::unwritable;
    }
    if (total == 0 || file::eof(source) != -1)
        return copied::unreadable;
    return file::flush(destination) == 0 ? copied::whole : copied::unwritable;
}

bool check_copy(copied result, csw::base::text_piece source, csw::base::text_piece destination)
{
    return check_read(result != copied::unreadable, source) && check_write(result == copied::whole, destination);
}

/// A copy onto the file itself changes nothing, but the source must be one that could be copied.
bool copy_onto_itself(const std::string& source)
{
    std::uint64_t bytes = 0;
    return check_read(file::size(source, &bytes) == 0 && bytes > 0, source);
}

} // namespace

bool copyFile(const std::string& source, const std::string& destination)
{
    if (!prepare_directory_of(destination, "copyFile() Unable to create parent directory  "))
        return false;
    const csw::base::scoped_file in(file::open(source, "rb"));
    if (!in)
        return check_read(false, source);
    if (file::same_file(source, destination))
        return copy_onto_itself(source);
    const std::string draft = destination + draft_suffix;
    csw::base::scoped_file out(file::open(draft, "wb"));
    copied result = out ? stream(in, out) : copied::unwritable;
    if (out.close() != 0 && result == copied::whole)
        result = copied::unwritable;
    if (result == copied::whole && file::rename(draft, destination) != 0)
        result = copied::unwritable;
    if (result != copied::whole)
        file::remove(draft);
    return check_copy(result, source, destination);
}

bool copyFile(const std::string& source, file_handle destination)
{
    const csw::base::scoped_file in(file::open(source, "rb"));
    return in ? check_copy(stream(in, destination), source, destination) : check_read(false, source);
}

bool copyFile(file_handle source, file_handle destination)
{
    return check_copy(stream(source, destination), source, destination);
}

bool copyDescriptor(std::int32_t from, std::int32_t to, std::optional<std::uint64_t> whole)
{
    struct stat source
    {};
    // Descriptor 0 is nobody's lent file: a record that names it names no file at all.
    if (from <= 0 || to <= 0 || ::fstat(from, &source) != 0 || source.st_size < 0)
        return false;
    const auto length = static_cast<std::uint64_t>(source.st_size);
    if (whole && length < *whole)
        return false;
    const std::uint64_t wanted = whole.value_or(length);
    struct stat target
    {};
    if (::fstat(to, &target) != 0)
        return false;
    // One file under two descriptors already holds itself: emptying the target would empty the source.
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return true;
    // In place, then cut to its length: a copy of the bytes that the target holds already never leaves it shorter or
    // other than whole, for a reader meanwhile, a second copy at once or a stop in the middle.
    std::vector<char> block(std::size_t{64} << 10);
    return copyRange(from, to, 0, wanted, block) && ::ftruncate(to, static_cast<off_t>(wanted)) == 0;
}

bool copyRange(std::int32_t from, std::int32_t to, std::uint64_t at, std::uint64_t length, std::vector<char>& block)
{
    if (block.empty())
        block.resize(std::size_t{64} << 10);
    for (std::uint64_t offset = at; offset < at + length;) {
        const auto asked = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), at + length - offset));
        const ssize_t read = ::pread(from, block.data(), asked, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        for (ssize_t written = 0; written < read;) {
            const ssize_t put = ::pwrite(to, block.data() + written, static_cast<std::size_t>(read - written),
                                         static_cast<off_t>(offset) + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            written += put;
        }
        offset += static_cast<std::uint64_t>(read);
    }
    return true;
}

bool writeGivenStringtoGivenFileLocation(const std::string& path, std::string_view content)
{
    if (!prepare_directory_of(path, "writeGivenStringtoGivenFileLocation() Unable to create parent directory  "))
        return false;
    if (file::write_whole_file(path, content) == 0)
        return true;
    OZU_ERROR(_logger, "writeGivenStringtoGivenFileLocation Failed to write to file ", path);
    return false;
}

bool loadContentFromGivenFilePathInGivenString(const std::string& path, std::string& content, std::uint64_t most)
{
    if (file::read_whole_file(path, content, most) == 0)
        return true;
    if (file::get_last_error() == VKOSAL_EFBIG)
        OZU_ERROR(_logger, "loadContentFromGivenFilePathInGivenString ", path, " is larger than the ", most,
                  " bytes that it may hold, and is not read");
    else
        OZU_ERROR(_logger, "loadContentFromGivenFilePathInGivenString Failed to read from file ", path);
    return false;
}

bool fileExists(const std::string& path)
{
    std::uint32_t ignored = 0;
    return fileSize(path, ignored);
}

bool fileSize(const std::string& path, std::uint32_t& size)
{
    std::uint64_t bytes = 0;
    if (file::size(path, &bytes) != 0)
        return false;
    size = static_cast<std::uint32_t>(bytes);
    return true;
}

void clearDirectory(const std::string& directory)
{
    OZU_ERROR(_manager_logger, "Clearing directory ", directory);
    std::vector<std::string> files;
    if (!file::may_sweep(directory) || !file::list_directory_recursive(directory, files))
        OZU_ERROR(_manager_logger, "Failed to expand root: ", directory);
    else if (!file::delete_files(files))
        OZU_ERROR(_manager_logger, "Failed to clear file list at startup");
}

void removeLeftoverFiles(const std::string& directory, std::string_view prefix, const std::vector<std::string>& keep)
{
    // Both the folder and the names to keep may be long: the names are looked up in an index.
    const std::unordered_set<std::string_view> kept(keep.begin(), keep.end());
    std::vector<std::string> files;
    if (file::may_sweep(directory))
        file::list_directory(directory, files);
    for (const std::string& path : files) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (name.compare(0, prefix.size(), prefix) != 0 || kept.count(name) != 0)
            continue;
        OZU_DEBUG(_manager_logger, "Deleting what an earlier run left: ", path);
        file::remove(path);
    }
}

bool unZipTheSourceFileAndCopyToDestinationFile(const std::string& source, const std::string& destination,
                                                std::uint64_t max_output)
{
    if (!fileExists(source)) {
        OZU_ERROR(_manager_logger, "unZipTheSourceFileAndCopyToDestinationFile() - Source file not present");
        return false;
    }
    const int code = csw::base::zlib_inflate::file_uncompress(source, destination, max_output);
    if (code != 0)
        OZU_ERROR(_manager_logger, "unZipTheSourceFileAndCopyToDestinationFile() - Zlib file_uncompress failed ", code);
    return code == 0;
}

} // namespace ozu::ozu_utils
