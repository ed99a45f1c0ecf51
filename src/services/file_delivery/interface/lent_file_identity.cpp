#include "services/file_delivery/interface/lent_file_identity.h"

#include <sys/stat.h>

namespace ozu {
namespace {

lent_file_identity identity_of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

} // namespace

lent_file_identity lent_file_identity::of_descriptor(std::int32_t descriptor)
{
    struct stat status
    {};
    if (descriptor <= 0 || ::fstat(descriptor, &status) != 0)
        return {};
    return identity_of(status);
}

lent_file_identity lent_file_identity::of_path(const std::string& path)
{
    struct stat status
    {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return identity_of(status);
}

bool lent_file_identity::names(const std::string& path, std::uint64_t* bytes) const
{
    struct stat status
    {};
    if (!known() || path.empty() || ::stat(path.c_str(), &status) != 0 || !(identity_of(status) == *this))
        return false;
    if (bytes)
        *bytes = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool lent_file_identity::is_open_in(csw::base::file_handle handle) const
{
    lent_file_identity open;
    return known() && csw::base::file::identity(handle, &open.device, &open.inode) == 0 && open == *this;
}

} // namespace ozu
