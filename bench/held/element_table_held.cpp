// The file-delivery storage's element table, kept in reliable storage, holding a day's files of one app beside an
// app of a few, up to its bound in files and in bytes (each file, of a deep folder, takes the 1 KiB of the stored table
// that its bound allows a file): a completed file stored and recorded, one element deleted with its file, a look-up by
// path and MD5, and the small app's query of its captured files, against every element held. Each change is on disk
// before its call returns.
#include "bench/held/held.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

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

/// The element of object `n`, as the file delivery manager records a captured file of `app`.
add_element_params element_of(std::size_t n, const std::string& app)
{
    add_element_params params;
    params.path = element_path(n);
    params.eid._handle = static_cast<std::uint32_t>(n);
    params.eid._tsi = 7;
    params.eid._md5 = md5;
    params.eid.toi_list = {n};
    params.storage_location = "FDRoot/" + params.path;
    params.file_size = 1'000;
    params.download_mode = DOWNLOAD_MODE_BACKGROUND;
    params.service_id = 1;
    params.content_type = "application/octet-stream";
    params.calculated_md5 = md5;
    params.app_instance_id = app;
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

subject element_table_subject()
{
    subject s;
    // The files of a day that the system test plays.
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<element_table>();
        for (std::size_t n = 0; n < entries; ++n)
            held->table->add_element(element_of(n, "appA"));
        for (std::size_t n = 0; n < small_app_files; ++n)
            held->table->add_element(element_of(entries + n, "appB"));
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
        };
    };
    return s;
}

OZU_HELD_SUBJECT(element_table, element_table_subject);

} // namespace
} // namespace ozu::bench::held
