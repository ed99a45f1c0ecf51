// The file-delivery file store's start beside the files that the element table lists, each one there below the
// delivery root: the start lists the root and keeps each file that the table lists, deleting the others. It names
// every stored file.
#include "bench/held/held.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

/// The element of object `n`, stored at "FDRoot/news/f<n>.txt" on the internal storage.
add_element_params element_of(std::uint32_t n)
{
    add_element_params params;
    params.path = "news/f" + std::to_string(n) + ".txt";
    params.eid._handle = n;
    params.eid._tsi = 7;
    params.eid._md5 = "m" + std::to_string(n);
    params.eid.toi_list = {n};
    params.storage_location = "FDRoot/" + params.path;
    params.file_size = 16;
    params.download_mode = DOWNLOAD_MODE_BACKGROUND;
    params.service_id = 1;
    params.content_type = "text/plain";
    params.calculated_md5 = params.eid._md5;
    params.app_instance_id = "appA";
    return params;
}

struct stored_files
{
    explicit stored_files(std::size_t entries)
    {
        // Past this many elements the table drops the oldest; a day's files stay.
        params.setMetEntriesSizeCleanUpThreshold(1u << 20);
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
        const met::batch together(*table);
        for (std::uint32_t n = 0; n < entries; ++n) {
            const add_element_params params = element_of(n);
            test::write_file(csw::base::file::map_path(params.storage_location, csw::base::file::MOUNT_INTERNAL),
                             "content of a file");
            table->add_element(params);
        }
    }

    test::temp_storage storage;
    test::fake_params_manager params;
    csw::base::shared_ptr<storage_manager> manager;
    csw::base::shared_ptr<met> table;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::recording_component_callback reports;
};

subject fd_store_start_subject()
{
    subject s;
    // The files of a day that the system test plays.
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<stored_files>(entries);
        return std::vector<event>{
            {"start", true,
             [held](std::size_t) {
                 fd_file_store started(nullptr, held->loop, &held->reports);
                 started.set_storage_manager_source([held] { return held->manager; });
                 started.init();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(fd_store_start, fd_store_start_subject);

} // namespace
} // namespace ozu::bench::held
