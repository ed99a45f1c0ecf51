#pragma once

#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/table_life.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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

/// Runs `sweep` on a thread of its own until it logs a line holding `deleting`, and holds it there: meanwhile another
/// thread looks the element of `path` up, and once it has answered a store in flight moves "moved into place" into the
/// file at `location` on the card "sdcard". True when the look-up answered while the sweep was held.
inline bool answered_while_a_sweep_deletes(met& table, const std::string& deleting, const std::function<void()>& sweep,
                                           const std::string& path, const std::string& location)
{
    std::optional<log_gate> gate(std::in_place, deleting, log_tag::ozu_fdm);
    std::thread sweeping(sweep);
    EXPECT_TRUE(gate->closed()) << "the sweep never came to its deletions";
    std::atomic<bool> answered{false};
    std::thread looking([&] {
        element_info_entry found;
        table.get_element(path, found);
        answered = true;
    });
    const bool answered_while_held = wait_until([&] { return answered.load(); });
    if (answered_while_held) {
        const met::store_in_flight store(table, location, csw::base::file::MOUNT_EXTERNAL, "sdcard");
        write_file(csw::base::file::map_path(location, csw::base::file::MOUNT_EXTERNAL, "sdcard"), "moved into place");
    }
    gate.reset();
    sweeping.join();
    looking.join();
    return answered_while_held;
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

/// An app's pair of temporary files, open as descriptors.
struct descriptor_pair
{
    descriptor_pair(const temp_storage& storage, const std::string& name, const std::string& undecoded,
                    const std::string& final_content)
    {
        write_file(storage.path(name + ".tmp"), undecoded);
        write_file(storage.path(name + ".final"), final_content);
        files.undecodedTempFile = {name + ".tmp", ::open(storage.path(name + ".tmp").c_str(), O_RDWR)};
        files.finalTempFile = {name + ".final", ::open(storage.path(name + ".final").c_str(), O_RDWR)};
    }
    ~descriptor_pair()
    {
        ::close(static_cast<int>(files.undecodedTempFile.fileDescriptor));
        ::close(static_cast<int>(files.finalTempFile.fileDescriptor));
    }

    TempFilePair files;
};

} // namespace ozu::test
