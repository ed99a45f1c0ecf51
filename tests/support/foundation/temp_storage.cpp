/*
 * Makes fresh directories for tests, points the csw file layer at one of them for an object's
 * lifetime, and writes, reads and replaces files through the standard library and system calls.
 * temp_storage derives from temp_directory, so the directory exists before the layer is pointed
 * into it and is deleted only after the former base path is back. Failed writes and reads throw,
 * while path_exists takes an error for absence.
 */
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ozu::test {

namespace file = csw::base::file;
namespace fs = std::filesystem;

temp_directory::temp_directory() : _root(fs::temp_directory_path() / "ozu-XXXXXX")
{
    // mkdtemp writes the name it chose over the X's in place, so _root holds the real path from
    // here on.
    if (!mkdtemp(_root.data()))
        throw std::runtime_error("cannot create " + _root);
}

temp_directory::~temp_directory()
{
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(_root, ignored);
}

temp_storage::temp_storage()
{
    fs::create_directory(internal_root());
    // Read before the next line replaces it, since the destructor puts this path back.
    file::get_base_path(_former_internal_root);
    file::set_base_path(internal_root());
    file::set_external_base_path(external_root());
    file::update_mount_points({});
}

temp_storage::~temp_storage()
{
    // Runs before the base class deletes the directory, so the base path no longer points there
    // when the files go.
    file::set_base_path(_former_internal_root);
}

std::string temp_storage::add_mount(const std::string& name)
{
    _mounts[name] = path("mounts/" + name);
    // The whole map is passed, so mounts added earlier go along with the new one. The folder
    // itself is not created here.
    file::update_mount_points(_mounts);
    return _mounts[name];
}

void write_file(const std::string& path, std::string_view content)
{
    // A bare name such as "a.txt" has an empty parent path, which cannot be created; made
    // absolute, its parent is the current directory.
    fs::create_directories(fs::absolute(path).parent_path());
    // The flush brings a full disk to light while the stream's state is still tested; the
    // destructor would close the file silently.
    if (!(std::ofstream(path, std::ios::binary) << content << std::flush))
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    const std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    // An empty file inserts nothing, which sets only the failure state of `content`; str() still
    // gives an empty string.
    content << in.rdbuf();
    return content.str();
}

void overwrite_keeping_times(const std::string& path, std::string_view content)
{
    struct stat before
    {};
    if (::stat(path.c_str(), &before) != 0)
        throw std::runtime_error("cannot look at " + path);
    // A change within the grain of the file system's clock would keep even the status's time, and nothing could tell
    // it: the overwrite waits, a few milliseconds at most, until that clock has passed the file's last change.
    const auto passed = [&] {
        // The coarse clock is read because a finer one can already be ahead of the stamp that a
        // write would get.
        struct timespec now
        {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Nanoseconds count only within the same second: after a change at 10 s 900 ns, 11 s 0 ns
        // has passed it, 10 s 900 ns has not.
        return now.tv_sec > before.st_ctim.tv_sec ||
               (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
    };
    for (int tries = 0; !passed() && tries < 1000; ++tries)
        ::usleep(1000);
    // Without O_CREAT a missing file is an error, and truncating keeps the same inode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (fd >= 0)
        ::close(fd);
    // utimensat takes the access time first, then the modification time. It must follow the write,
    // which sets the modification time anew.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (!written || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot overwrite " + path);
}

bool path_exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::vector<std::string> files_below(const std::string& directory)
{
    std::vector<std::string> files;
    std::error_code ignored;
    // A directory that cannot be opened gives the end iterator, so the loop is skipped.
    for (const auto& entry : fs::recursive_directory_iterator(directory, ignored)) {
        if (entry.is_regular_file(ignored))
            files.push_back(entry.path().lexically_relative(directory));
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replace_with_folder(const std::string& path, const std::string&)
{
    fs::remove(path);
    // The inner folder keeps the place from being empty, so a plain remove of `path` fails.
    fs::create_directories(path + "/inner");
}

void replace_with_link(const std::string& path, const std::string& elsewhere)
{
    // The bytes are copied before the file goes; the link then needs the path free.
    write_file(elsewhere, read_file(path));
    fs::remove(path);
    fs::create_symlink(elsewhere, path);
}

void replace_with_fifo(const std::string& path, const std::string&)
{
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path);
}

} // namespace ozu::test
