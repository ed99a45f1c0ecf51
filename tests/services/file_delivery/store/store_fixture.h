#pragma once

#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// A delivery object of one session, told apart by its handle and MD5.
inline element_info object(std::uint32_t handle, const std::string& md5 = "md5",
                           csw::base::file::mount_type mount = csw::base::file::MOUNT_INTERNAL,
                           const std::string& mount_point = {})
{
    element_info eid;
    eid._handle = handle;
    eid._tsi = 7;
    eid._md5 = md5;
    eid._mount_point_type = mount;
    eid._mount_point = mount_point;
    eid.toi_list = {handle};
    return eid;
}

/// An element of `app` for `path`, stored at "FDRoot/<path>".
inline add_element_params file_of(const std::string& app, const std::string& path, const element_info& eid,
                                  std::uint64_t size = 100, std::uint32_t mode = DOWNLOAD_MODE_BACKGROUND,
                                  std::int32_t service = 1)
{
    add_element_params params;
    params.path = path;
    params.eid = eid;
    params.storage_location = "FDRoot/" + path;
    params.file_size = size;
    params.download_mode = mode;
    params.service_id = service;
    params.content_type = "text/plain";
    params.calculated_md5 = eid._md5;
    params.app_instance_id = app;
    params.mount_point_info = eid._mount_point_type;
    params.mount_point = eid._mount_point;
    return params;
}

/// Plays the life of a stored table from empty to twice its 16 MiB bound, one change at a time: `change(n)` makes the
/// n-th, from 0, `written()` tells the bytes written so far, and `whole()` writes the table whole. Every write counts:
/// the whole writes as the log outgrows the table, near the bound, and past it. Fails unless a change costs under four
/// times its own record over the life, up to half the bound, from there to it, and past it; a life that writes far
/// more is given up at once. Returns how many changes filled the table to its bound.
inline std::size_t expect_a_life_of_a_few_records(const char* what, const std::function<void(std::size_t)>& change,
                                                  const std::function<std::uint64_t()>& written,
                                                  const std::function<void()>& whole)
{
    constexpr double bound = 16 << 20;
    // What one record takes: the log's record of one change, and the stored table's of one entry.
    constexpr std::size_t first = 64;
    for (std::size_t number = 0; number < first; ++number)
        change(number);
    std::uint64_t before = written();
    whole();
    const double entry = static_cast<double>(written() - before) / first;
    before = written();
    change(first);
    const double own = static_cast<double>(written() - before);
    const auto at_bound = static_cast<std::size_t>(bound / entry);
    std::vector<std::pair<std::size_t, std::uint64_t>> marks = {{first, written()}};
    // A fold follows within as many changes again as the table held at the last one: by twice the bound, one has
    // found the table past it.
    for (const double part : {0.5, 1.0, 2.1}) {
        const auto until = static_cast<std::size_t>(part * at_bound);
        for (std::size_t number = marks.back().first + 1; number <= until; ++number) {
            change(number);
            if ((number & 255) == 0 && written() - marks.front().second > 4 * own * number + 2 * bound) {
                ADD_FAILURE() << what << ": " << written() - marks.front().second << " bytes after " << number
                              << " changes";
                return at_bound;
            }
        }
        marks.emplace_back(until, written());
    }
    const auto per_change = [&](std::size_t from, std::size_t to) {
        return static_cast<double>(marks[to].second - marks[from].second) / (marks[to].first - marks[from].first);
    };
    std::printf("%s: a record of %.0f bytes, an entry of %.0f stored, %zu entries at the bound; bytes a change over "
                "the life %.0f, to half the bound %.0f, from there to it %.0f, past it %.0f\n",
                what, own, entry, at_bound, per_change(0, 3), per_change(0, 1), per_change(1, 2), per_change(2, 3));
    EXPECT_LT(per_change(0, 3), 4 * own) << what << " over the life";
    EXPECT_LT(per_change(0, 1), 4 * own) << what << " to half the bound";
    EXPECT_LT(per_change(1, 2), 4 * own) << what << " near the bound";
    EXPECT_LT(per_change(2, 3), 4 * own) << what << " past the bound";
    return at_bound;
}

/// A persisted file-delivery table over fresh storage, with every parameter at its default.
class table_test : public ::testing::Test
{
protected:
    /// The versions that the middleware stamps on its files.
    table_test() { csw::base::reliable_data_storage::get_instance().set_versions("2", "2"); }

    /// The OS path of a stored location on the internal storage.
    static std::string stored(const std::string& location)
    {
        return csw::base::file::map_path(location, csw::base::file::MOUNT_INTERNAL);
    }

    /// Adds the element and writes its file.
    void add_with_file(const add_element_params& params)
    {
        write_file(csw::base::file::map_path(params.storage_location,
                                             static_cast<csw::base::file::mount_type>(params.mount_point_info),
                                             params.mount_point),
                   "content of " + params.path);
        table->add_element(params);
    }

    /// The table as the next start of the middleware finds it.
    csw::base::shared_ptr<met> restart() { return create_storage(STORAGE_KIND_FILE_DELIVERY)->table(); }

    temp_storage storage;
    fake_params_manager params;
    csw::base::shared_ptr<storage_manager> manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::shared_ptr<met> table = manager->table();
};

} // namespace ozu::test
