#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace csw::base {

class RamFileData;
struct RamFileHandle;

/// Files in memory, for the file layer's "/ramfs/" paths. Names are flat, and a file holds less than 2 GiB.
///
/// Any thread may call it. An `int` result is 0 or -1; a handle that is not open gives -1, or a count of 0. A call by
/// name costs a logarithm of the files and of the handles open, whatever their number.
class RamFileStore
{
public:
    static RamFileStore& instance();

    /// The cause of every failure.
    static std::uint32_t last_error();

    RamFileStore();
    ~RamFileStore();

    /// A mode with 'w' wants a new file, any other an existing one. Every handle reads and writes, from position 0.
    RamFileHandle* open(const char* name, const char* mode);
    int close(RamFileHandle* handle);

    /// Returns the bytes read.
    std::uint64_t read(void* buffer, std::uint64_t size, std::uint64_t count, RamFileHandle* handle);
    /// Returns the items written: `count` or 0.
    std::uint64_t write(const void* buffer, std::uint64_t size, std::uint64_t count, RamFileHandle* handle);
    /// Seeking beyond the end fills the file with zeros.
    int seek(RamFileHandle* handle, std::int64_t offset, int origin);
    std::int64_t tell(RamFileHandle* handle);
    /// 1 at the end, 0 before it.
    int eof(RamFileHandle* handle);
    std::int64_t size(RamFileHandle* handle);
    std::int64_t size_of(const char* name);
    /// Never makes a file longer.
    int truncate(RamFileHandle* handle, std::int64_t length);

    /// Refused while the file is open. A missing file counts as removed.
    int remove(const char* name);
    /// Replaces `to`. Open handles keep their content.
    int rename(const char* from, const char* to);

    /// Clears `status` and sets its size.
    int stat(RamFileHandle* handle, struct ::stat* status);
    /// The same, for a file that is open.
    int stat_of(const char* name, struct ::stat* status);

    std::shared_ptr<RamFileData> find_data(const char* name);
    RamFileHandle* find_handle(const char* name);
    /// The names of the files that begin with `prefix`, in order; with `level_alone`, only those with no "/" after
    /// it, at the cost of those and of a look-up for each subfolder passed over, not of the names below it.
    std::vector<std::string> names_beginning_with(std::string_view prefix, bool level_alone = false);
    bool is_open_handle(RamFileHandle* handle);

private:
    std::recursive_mutex _mutex;
    std::map<std::string, std::shared_ptr<RamFileData>> _files;
    std::map<RamFileHandle*, std::unique_ptr<RamFileHandle>> _open;
    /// The handles of `_open` by their file's name, so that a remove or a look-up by name costs a logarithm of them.
    std::multimap<std::string, RamFileHandle*, std::less<>> _open_by_name;
};

} // namespace csw::base
