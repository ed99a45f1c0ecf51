#include "foundation/common/utils/file_utils.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/zlib_inflate.h"
#include "foundation/vkosal/error.h"

#include <algorithm>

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

bool write_copy(file_handle destination, const std::string& content)
{
    return check_write(file::write_all(destination, content) == 0 && file::flush(destination) == 0, destination);
}

} // namespace

bool copyFile(const std::string& source, const std::string& destination)
{
    std::string content;
    if (!prepare_directory_of(destination, "copyFile() Unable to create parent directory  ") ||
        !check_read(file::read_whole_file(source, content, UINT64_MAX) == 0, source))
        return false;
    if (file::remove(destination) != 0)
        OZU_ERROR(_logger, "copyFile() Problem in deleting the destination file ", destination);
    return check_write(file::write_whole_file(destination, content) == 0, destination);
}

bool copyFile(const std::string& source, file_handle destination)
{
    std::string content;
    return check_read(file::read_whole_file(source, content, UINT64_MAX) == 0, source) && write_copy(destination, content);
}

bool copyFile(file_handle source, file_handle destination)
{
    std::string content;
    return check_read(file::read_all(source, content, UINT64_MAX) == 0, source) && write_copy(destination, content);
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
    if (!file::list_directory_recursive(directory, files))
        OZU_ERROR(_manager_logger, "Failed to expand root: ", directory);
    else if (!file::delete_files(files))
        OZU_ERROR(_manager_logger, "Failed to clear file list at startup");
}

void removeLeftoverFiles(const std::string& directory, std::string_view prefix, const std::vector<std::string>& keep)
{
    std::vector<std::string> files;
    file::list_directory(directory, files);
    for (const std::string& path : files) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (name.compare(0, prefix.size(), prefix) != 0 || std::find(keep.begin(), keep.end(), name) != keep.end())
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
