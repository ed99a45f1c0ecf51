#include "services/file_delivery/interface/lent_file_identity.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace ozu {
namespace {

lent_file_identity identity_of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), 0};
}

} // namespace

lent_file_identity lent_file_identity::of_descriptor(std::int32_t descriptor)
{
    struct stat status
    {};
    if (descriptor <= 0 || ::fstat(descriptor, &status) != 0)
        return {};
    lent_file_identity identity = identity_of(status);
    // The file systems that keep one write 32 bits of it; one that keeps none refuses the call.
    long generation = 0; // NOLINT(google-runtime-int): the width that the call names
    if (S_ISREG(status.st_mode) && ::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0)
        identity.generation = static_cast<std::uint32_t>(generation);
    return identity;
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
