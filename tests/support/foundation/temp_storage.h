#pragma once

#include "foundation/common/csw/file.h"

#include <string>
#include <string_view>
#include <vector>

namespace ozu::test {

/// A fresh directory that is deleted with all it holds.
class temp_directory
{
public:
    temp_directory();
    temp_directory(const temp_directory&) = delete;
    temp_directory& operator=(const temp_directory&) = delete;
    ~temp_directory();

    const std::string& root() const { return _root; }
    std::string path(const std::string& relative) const { return _root + '/' + relative; }

private:
    std::string _root;
};

/// Points the file layer, and so the reliable storage, at a fresh directory while it lives. Declare it before
/// whatever uses files. The roots exist; their "drv" folders do not.
class temp_storage : public temp_directory
{
public:
    temp_storage();
    ~temp_storage();

    std::string internal_root() const { return path("internal"); }
    std::string external_root() const { return path("external"); }

    /// Registers one more external mount point and returns its root.
    std::string add_mount(const std::string& name);

private:
    std::string _former_internal_root;
    csw::base::file::mount_map _mounts;
};

// These go straight to the operating system, so that a test does not check the file layer against itself.

/// Creates missing parent directories. Throws on failure.
void write_file(const std::string& path, std::string_view content);
/// Throws if the file cannot be opened.
std::string read_file(const std::string& path);
/// Writes `content` over the file in place and sets its times back to what they were, as a hand that covers its tracks
/// would: what no call can set back is the time of the change of its status. Throws on failure.
void overwrite_keeping_times(const std::string& path, std::string_view content);
bool path_exists(const std::string& path);
/// The files of a tree, relative to `directory` and sorted. A missing directory has none.
std::vector<std::string> files_below(const std::string& directory);

// What can stand in a stored file's place after a restart. Each takes the file's path and, for the link, where its
// bytes move to; each throws on failure.

/// A folder, with a folder inside, in the file's place.
void replace_with_folder(const std::string& path, const std::string& elsewhere);
/// A link in the file's place to `elsewhere`, which takes the file's bytes.
void replace_with_link(const std::string& path, const std::string& elsewhere);
/// A FIFO in the file's place, which an open for reading waits on.
void replace_with_fifo(const std::string& path, const std::string& elsewhere);

} // namespace ozu::test
