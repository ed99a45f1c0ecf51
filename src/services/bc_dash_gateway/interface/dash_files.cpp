/*
 * Writes the new content to a sibling ".tmp" file and renames it over the target only once the
 * write and the close have both succeeded.
 */
#include "services/bc_dash_gateway/interface/dash_files.h"

#include "foundation/common/csw/file.h"

namespace ozu {

bool dash_replace_file(const std::string& path, std::string_view data)
{
    namespace file = csw::base::file;
    const std::string aside = path + ".tmp";
    file::remove(aside);
    const csw::base::file_handle out = file::open(aside, "wb");
    if (!out)
        return false;
    // Empty data skips the write and still yields an empty file.
    const bool written = data.empty() || file::write(data.data(), 1, data.size(), out) == data.size();
    const bool closed = file::close(out) == 0;
    if (written && closed && file::rename(aside, path) == 0)
        return true;
    file::remove(aside);
    return false;
}

} // namespace ozu
