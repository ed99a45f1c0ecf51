// The file-delivery storage's element table, kept in reliable storage, holding a day's files of one app beside an
// app of a few, up to its bound in files and in bytes (each file, of a deep folder, takes the 1 KiB of the stored table
// that its bound allows a file): a completed file stored and recorded, one element deleted with its file, a look-up by
// path and MD5, the small app's query of its captured files, and the loss of a few lent copies with the pairs of their
// app's pool at a restart, against every element held. Each change is on disk
// before its call returns. The same app's few files in a service of their own beside a day's files of one service are
// cleaned up, queried and answered in a subject of their own, and a start reads the table of one service back. A later
// life that cannot read that table looks at a place's count.
#include "bench/held/held.h"
#include "bench/held/lent_files.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

const std::string md5 = "00112233445566778899aabbccddeeff";

/// The file's name below the service's folder: with the URI and the location that hold it, its element takes 1 KiB.
std::string file_name(std::size_t n)
{
    return "daily/" + std::string(330, 'd') + "/f" + std::to_string(n) + ".bin";
}

std::string element_path(std::size_t n)
{
    return "http://example.com/files/" + file_name(n);
}

/// The element of object `n` of `service`, as the file delivery manager records a captured file of `app`.
add_element_params element_of(std::size_t n, const std::string& app, std::int32_t service = 1,
                              std::uint32_t mode = DOWNLOAD_MODE_BACKGROUND)
{
    add_element_params params;
    params.path = element_path(n);
    params.eid._handle = static_cast<std::uint32_t>(n);
    params.eid._tsi = 7;
    params.eid._md5 = md5;
    params.eid.toi_list = {n};
    params.storage_location = "FDRoot/" + params.path;
    params.file_size = 1'000;
    params.download_mode = mode;
    params.service_id = service;
    params.content_type = "application/octet-stream";
    params.calculated_md5 = md5;
    params.app_instance_id = app;
    return params;
}

/// As `element_of`, of a file that the app's pool holds in a pair of its descriptors.
add_element_params lent_element_of(std::size_t n, const std::string& app, std::int32_t service)
{
    add_element_params params = element_of(n, app, service);
    params.storage_location.clear();
    params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
    params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    return params;
}

std::int32_t lent_service(std::size_t run)
{
    return static_cast<std::int32_t>(100 + run);
}

struct element_table
{
    element_table()
    {
        params.setMetEntriesSizeCleanUpThreshold(1u << 20);
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
    }

    /// What the file delivery manager does once object `n` has been received into the scratch space.
    void complete(std::size_t n)
    {
        const std::string location = storage.path("scratch/" + std::to_string(n));
        test::write_file(location, "content of a file");
        element_info eid = element_of(n, "appA").eid;
        const std::vector<stored_file_record> records{{element_path(n), file_name(n), eid}};
        std::string stored;
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        manager->store_file(records, location, stored, excess, size, DOWNLOAD_MODE_BACKGROUND, 1,
                            "application/octet-stream", md5, nullptr, "appA");
    }

    test::temp_storage storage;
    test::fake_params_manager params;
    csw::base::shared_ptr<storage_manager> manager;
    csw::base::shared_ptr<met> table;
};

constexpr std::size_t small_app_files = 16;

/// A table of `entries` elements of app A, each as `make` gives it, and the small app's files after them, under the
/// threshold of elements `threshold`.
template <typename Make>
std::shared_ptr<element_table> table_beside_small_app(std::size_t entries, Make make,
                                                      std::size_t threshold = std::size_t{1} << 20)
{
    auto held = std::make_shared<element_table>();
    held->params.setMetEntriesSizeCleanUpThreshold(static_cast<std::uint32_t>(threshold));
    for (std::size_t n = 0; n < entries; ++n)
        held->table->add_element(make(n));
    for (std::size_t n = 0; n < small_app_files; ++n)
        held->table->add_element(element_of(entries + n, "appB"));
    return held;
}

subject element_table_subject()
{
    subject s;
    // The files of a day that the system test plays.
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = table_beside_small_app(entries, [](std::size_t n) { return element_of(n, "appA"); });
        const std::size_t first_new = entries + small_app_files;
        return std::vector<event>{
            {"completed_file", false, [held, first_new](std::size_t i) { held->complete(first_new + i); }},
            {"delete_one", false,
             [held](std::size_t i) { held->manager->deleteTheGivenFile(element_path(i), "appA", true); }},
            {"look_up_by_path", false,
             [held, entries](std::size_t i) {
                 element_info_entry element;
                 held->table->get_element(element_path(entries / 2 + i), md5, element);
             }},
            {"small_apps_captured_files", false, [held](std::size_t) { held->table->get_captured_file_list("appB"); }},
            // Each run a service of its own, of a third app's few lent copies, given them untimed before: all are
            // lost with the pairs of that app's pool at a restart.
            {"lent_copies_lost_by_a_pool", false,
             [held](std::size_t i) {
                 benchmark::DoNotOptimize(held->table->lent_copies_gone_but(lent_service(i), {}, "appC"));
             },
             [held, first_new](std::size_t i) {
                 const std::size_t first = first_new + 1'000 + i * small_app_files;
                 for (std::size_t n = 0; n < small_app_files; ++n)
                     held->table->add_element(lent_element_of(first + n, "appC", lent_service(i)));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table, element_table_subject);

/// The most elements that the table holds: the largest MetEntriesSizeCleanUpThreshold that provisioning takes.
constexpr std::size_t largest_threshold = 100'000;

/// The element of object `n` of app A under a short name, so that the table at its most elements still fits the bytes
/// that its stored file may take.
add_element_params short_element_of(std::size_t n)
{
    add_element_params params = element_of(n, "appA");
    params.path = "http://example.com/s/" + std::to_string(n);
    params.storage_location = "FDRoot/" + params.path;
    return params;
}

/// The table at its most elements, under the largest threshold, beside the small app: each completed file then evicts
/// the oldest element with its file. A completion, one element deleted, a look-up by path and the small app's query,
/// against every element held.
subject element_table_entries_subject()
{
    subject s;
    s.bound = largest_threshold - small_app_files;
    s.fill = [](std::size_t entries) {
        auto held = table_beside_small_app(entries, short_element_of, largest_threshold);
        const std::size_t first_new = entries + small_app_files;
        return std::vector<event>{
            {"completed_file", false, [held, first_new](std::size_t i) { held->complete(first_new + i); }},
            // Away from the oldest, which the completions evict at the whole fill.
            {"delete_one", false,
             [held, entries](std::size_t i) {
                 held->manager->deleteTheGivenFile(short_element_of(entries / 2 + i).path, "appA", true);
             }},
            {"look_up_by_path", false,
             [held, entries](std::size_t i) {
                 element_info_entry element;
                 held->table->get_element(short_element_of(entries / 4 + i).path, md5, element);
             }},
            {"small_apps_captured_files", false, [held](std::size_t) { held->table->get_captured_file_list("appB"); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_entries, element_table_entries_subject);

/// The lent copies of one app, each in a final file of its own on disk, to the files of the day that the system test
/// plays, and the app's list of its captured files, which names them all: the list checks each copy's file.
subject element_table_lent_copies_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<element_table>();
        const std::string folder = held->storage.path("lent");
        csw::base::file::ensure_directory(folder);
        for (std::size_t n = 0; n < entries; ++n) {
            add_element_params params = lent_element_of(n, "appL", 1);
            params.eid._final_uri = folder + "/f" + std::to_string(n);
            params.lent_file = lent_file_at(params.eid._final_uri);
            held->table->add_element(params);
        }
        return std::vector<event>{
            {"captured_list_of_lent_copies", true,
             [held](std::size_t) { benchmark::DoNotOptimize(held->table->get_captured_file_list("appL")); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_lent_copies, element_table_lent_copies_subject);

constexpr std::size_t small_service_files = 16;
constexpr std::int32_t small_service = 2;

/// A table of `entries` elements of app A in service 1, each added and stored as it came.
std::shared_ptr<element_table> table_of_one_service(std::size_t entries)
{
    auto held = std::make_shared<element_table>();
    for (std::size_t n = 0; n < entries; ++n)
        held->table->add_element(element_of(n, "appA"));
    return held;
}

/// The same app's few files in a service of their own beside it: the clean-up of such a small service (what a stop of
/// its capture, an app's deletion of every file of the service, or the service's leaving the list does to the table),
/// the query of the small service's background files, and the app's answer to one file told in the foreground.
subject element_table_services_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = table_of_one_service(entries);
        for (std::size_t n = 0; n < small_service_files; ++n)
            held->table->add_element(element_of(entries + n, "appA", small_service));
        // Past the fill, each run's own elements.
        const std::size_t first_new = entries + small_service_files;
        return std::vector<event>{
            {"background_files_of_the_small_service", false,
             [held](std::size_t) {
                 benchmark::DoNotOptimize(held->table->get_background_downloaded_file(small_service, "appA"));
             }},
            {"acknowledge_one", false,
             [held, first_new](std::size_t i) { held->table->acknowledge_file(element_path(first_new + i), "appA"); },
             [held, first_new](std::size_t i) {
                 held->table->add_element(
                     element_of(first_new + i, "appA", 1, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
             }},
            // Each run a service of its own, of the small service's files, given them untimed before.
            {"cleanup_of_a_small_service", false,
             [held](std::size_t i) { held->table->delete_met_table(static_cast<std::int32_t>(100 + i), "appA"); },
             [held, first_new](std::size_t i) {
                 const std::size_t first = first_new + 1'000 + i * small_service_files;
                 for (std::size_t n = 0; n < small_service_files; ++n)
                     held->table->add_element(element_of(first + n, "appA", static_cast<std::int32_t>(100 + i)));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_services, element_table_services_subject);

/// The table of one service read back by a start: the stored table and its log of changes. It names every element.
subject element_table_start_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = table_of_one_service(entries);
        return std::vector<event>{
            {"start_reading_the_table", true,
             [held](std::size_t) {
                 const auto started = create_storage(STORAGE_KIND_FILE_DELIVERY);
                 benchmark::DoNotOptimize(started->table()->get_max_element_handle());
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_start, element_table_start_subject);

/// The table of one service, stored, in a later life that cannot read it (an I/O error each time): a reader's look at
/// a place's count, as a deletion by count or a question of service discovery makes it, which reads the stored table
/// again only where it can have changed since its read failed.
subject element_table_unread_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = table_of_one_service(entries);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        held->manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        held->table = held->manager->table();
        csw::base::file::set_read_fault(0);
        const std::string place =
            csw::base::file::map_path("FDRoot/" + element_path(0), csw::base::file::MOUNT_INTERNAL);
        return std::vector<event>{
            {"count_look_while_the_table_cannot_be_read", false,
             [held, place](std::size_t) {
                 csw::base::file::set_read_fault(VKOSAL_EIO);
                 benchmark::DoNotOptimize(held->manager->stored_sequence(place));
                 csw::base::file::set_read_fault(0);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_unread, element_table_unread_subject);

} // namespace
} // namespace ozu::bench::held
