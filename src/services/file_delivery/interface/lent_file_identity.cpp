#include "services/file_delivery/interface/lent_file_identity.h"

#include "foundation/vkosal/file.h"

#include <sys/stat.h>
#include <unistd.h>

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
    if (S_ISREG(status.st_mode))
        identity.generation = vkosal_file_generation(descriptor);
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
    // The number is asked first, so that nothing but a file of the copy's number is opened: a link put in the copy's
    // place to a device, or a FIFO, is never opened. The inode number may have been given since to a file made after
    // this one's deletion: the file that an open finds there tells by its generation. One that cannot be opened, as
    // when no descriptor is free, is judged by its number alone.
    if (!names_by_number(path, bytes))
        return false;
    if (generation == 0)
        return true;
    bool other_kind = false;
    const csw::base::scoped_file opened(csw::base::file::open_regular(path, true, other_kind));
    if (other_kind)
        return false;
    if (!opened)
        return names_by_number(path, bytes); // asked again: a copy deleted since the first look is no longer named
    std::uint64_t size = 0;
    if (!is_open_in(opened) || csw::base::file::fsize(opened, &size) != 0)
        return false;
    if (bytes)
        *bytes = size;
    return true;
}

bool lent_file_identity::names_by_number(const std::string& path, std::uint64_t* bytes) const
{
    struct stat status
    {};
    if (!known() || path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !(identity_of(status) == *this))
        return false;
    if (bytes)
        *bytes = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool lent_file_identity::is_open_in(csw::base::file_handle handle) const
{
    lent_file_identity open;
    return known() && csw::base::file::identity(handle, &open.device, &open.inode, &open.generation) == 0 &&
           open == *this;
}

} // namespace ozu
