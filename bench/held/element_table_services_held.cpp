// The file-delivery storage's element table holding a day's files of one app in one service, beside a few files of
// the same app in a service of their own: the clean-up of such a small service (what a stop of its capture, an app's
// deletion of every file of the service, or the service's leaving the list does to the table), the query of the
// background files of the small service, and an app's answer to one file told in the foreground, against every
// element held. Each change is on disk before its call returns.
#include "bench/held/held.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

const std::string md5 = "00112233445566778899aabbccddeeff";

std::string element_path(std::size_t n)
{
    return "http://example.com/files/daily/" + std::string(330, 'd') + "/f" + std::to_string(n) + ".bin";
}

/// The element of object `n` of `service`, as the file delivery manager records a captured file of `app`.
add_element_params element_of(std::size_t n, std::int32_t service, std::uint32_t mode)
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
    params.app_instance_id = "appA";
    return params;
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

    test::temp_storage storage;
    test::fake_params_manager params;
    csw::base::shared_ptr<storage_manager> manager;
    csw::base::shared_ptr<met> table;
};

constexpr std::size_t small_service_files = 16;
constexpr std::int32_t big_service = 1;
constexpr std::int32_t small_service = 2;

subject element_table_services_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<element_table>();
        for (std::size_t n = 0; n < entries; ++n)
            held->table->add_element(element_of(n, big_service, DOWNLOAD_MODE_BACKGROUND));
        for (std::size_t n = 0; n < small_service_files; ++n)
            held->table->add_element(element_of(entries + n, small_service, DOWNLOAD_MODE_BACKGROUND));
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
                     element_of(first_new + i, big_service, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
             }},
            // Each run a service of its own, of the small service's files, given them untimed before.
            {"cleanup_of_a_small_service", false,
             [held](std::size_t i) {
                 held->table->delete_met_table(static_cast<std::int32_t>(100 + i), "appA");
             },
             [held, first_new](std::size_t i) {
                 const std::size_t first = first_new + 1'000 + i * small_service_files;
                 for (std::size_t n = 0; n < small_service_files; ++n)
                     held->table->add_element(
                         element_of(first + n, static_cast<std::int32_t>(100 + i), DOWNLOAD_MODE_BACKGROUND));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table_services, element_table_services_subject);

/// The same table, each element added and stored as it came, read back by a start: the table and its log of changes.
/// It names every element held.
subject element_table_start_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<element_table>();
        for (std::size_t n = 0; n < entries; ++n)
            held->table->add_element(element_of(n, big_service, DOWNLOAD_MODE_BACKGROUND));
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

} // namespace
} // namespace ozu::bench::held
