// The file layer's listings of a folder that holds many files, on the disk and in memory: a folder of files beside a
// subfolder that holds many more, listed to its depth, one level of it (its few files, not the subfolder's) with and
// without the subfolder's entry, and the subfolder's files alone. Its bound is the files of one session of a day on
// the air that the store keeps in one folder: 16,384.
#include "bench/held/held.h"
#include "foundation/common/csw/file.h"
#include "tests/support/foundation/temp_storage.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

namespace file = csw::base::file;

/// The files of the folder's own level, beside its subfolder.
constexpr std::size_t level_files = 16;

/// A folder of `level_files` files and a subfolder "sub" of `count` files, below `top`.
struct filled_folder
{
    filled_folder(std::string top_path, std::size_t count) : top(std::move(top_path)), sub(top + "/sub")
    {
        // In memory, where paths are names, this makes nothing.
        if (!file::create_directory(sub))
            throw std::runtime_error("could not make " + sub);
        for (std::size_t n = 0; n < level_files; ++n)
            write(top + "/a" + std::to_string(n));
        for (std::size_t n = 0; n < count; ++n)
            write(sub + "/f" + std::to_string(n));
    }

    static void write(const std::string& path)
    {
        if (file::write_whole_file(path, "x") != 0)
            throw std::runtime_error("could not write " + path);
    }

    std::vector<event> events() const
    {
        const auto listed = [](bool (*list)(const std::string&, std::vector<std::string>&), std::string folder) {
            return [list, folder](std::size_t) {
                std::vector<std::string> files;
                list(folder, files);
                benchmark::DoNotOptimize(files);
            };
        };
        return {
            {"list_to_the_depth", true, listed(file::list_directory_recursive, top)},
            {"list_the_subfolder", true, listed(file::list_directory, sub)},
            {"list_one_level_beside_the_subfolder", false, listed(file::list_directory, top)},
            {"list_the_entries_of_one_level", false, listed(file::list_directory_entries, top)},
        };
    }

    const std::string top;
    const std::string sub;
};

constexpr std::size_t session_files = 16'384;

subject folder_listing_subject()
{
    return {session_files, [](std::size_t entries) {
                auto storage = std::make_shared<test::temp_storage>();
                auto folder = std::make_shared<filled_folder>(storage->path("level"), entries);
                std::vector<event> events = folder->events();
                for (event& each : events)
                    each.run = [storage, folder, run = std::move(each.run)](std::size_t i) { run(i); };
                return events;
            }};
}

OZU_HELD_SUBJECT(folder_listing, folder_listing_subject);

/// Files in memory are names, not directories: a folder's level is the names that continue its path with no further
/// "/", among the names of its subfolders.
subject folder_listing_in_memory_subject()
{
    return {session_files, [](std::size_t entries) {
                auto folder = std::make_shared<filled_folder>("/ramfs/held/level", entries);
                std::vector<event> events = folder->events();
                for (event& each : events)
                    each.run = [folder, run = std::move(each.run)](std::size_t i) { run(i); };
                return events;
            }};
}

OZU_HELD_SUBJECT(folder_listing_in_memory, folder_listing_in_memory_subject);

} // namespace
} // namespace ozu::bench::held
