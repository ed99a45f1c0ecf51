/*
 * Makes one temporary folder for the whole process on the first call and points the storage
 * layer's base paths into it before returning its path, so a reader has to call it before it
 * touches stored files.
 */
#include "bench/cost/inputs.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace ozu::bench::cost {

const std::string& storage_root()
{
    static const std::string root = [] {
        std::string made = (std::filesystem::temp_directory_path() / "ozu-cost-XXXXXX").string();
        // mkdtemp rewrites the six X in place, so made holds the real name from here on.
        if (!mkdtemp(made.data()))
            std::abort();
        csw::base::file::set_base_path(made + "/internal");
        csw::base::file::set_external_base_path(made + "/external");
        csw::base::file::update_mount_points({});
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        return made;
    }();
    return root;
}

} // namespace ozu::bench::cost
