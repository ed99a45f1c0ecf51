/*
 * Opens an object's files by descriptor or by path, as the element's mount type decides, so that
 * callers need not tell the two apart. Creating a file builds on the plain open and adds what each
 * kind of storage needs to start empty. It also sorts errors into passing and lasting ones.
 */
#include "transport/fec/storage/object_file.h"

#include "foundation/vkosal/error.h"
#include "transport/flute_client/interface/pair_writes.h"

namespace fdc::fec {

namespace file = csw::base::file;

csw::base::scoped_file open_object_file(const el_id& element, std::int32_t fd, const std::string& path,
                                        const char* mode)
{
    if (!has_descriptors(element))
        return csw::base::scoped_file(file::open(path, mode));
    OZU_DEBUG(storage_logger(), " calling open Fd for ", fd);
    return csw::base::scoped_file(file::open_fd(fd, mode));
}

csw::base::scoped_file create_object_file(const el_id& element, std::int32_t fd, const std::string& path)
{
    // The RAM store does not open an existing file for writing.
    if (std::string mount; !has_descriptors(element) && file::get_mount_type(path, mount) == file::MOUNT_RAM)
        file::remove(path);

    csw::base::scoped_file created = open_object_file(element, fd, path, "wb");
    // Only a lent descriptor needs the steps below; for a path, opening with "wb" has emptied the
    // file.
    if (!created || !has_descriptors(element))
        return created;
    const bool emptied = write_unless_gone(element._pair_guard.get(), [&] {
        if (file::truncate_fd(fd, created, 0) != 0)
            OZU_ERROR(storage_logger(), " file truncate failed for fd:", fd,
                      " with error code: ", file::get_last_error());
        return true;
    });
    if (!emptied) {
        OZU_STORAGE_LOG(error, element._handle, pair_taken_back_text, " of fd:", fd);
        // The file opened above is dropped here, so the caller gets an empty handle, just as after
        // a failed open.
        return {};
    }
    // A descriptor stands wherever its last user left it.
    file::seek(created, 0, file::FROM_START);
    return created;
}

bool fault_may_pass(std::uint32_t error)
{
    return error == VKOSAL_EMFILE || error == VKOSAL_ENFILE || error == VKOSAL_ENOMEM;
}

const csw::logging::logger_iface* storage_logger()
{
    // Looked up once, at the first call; initialising a local static is thread-safe.
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    return logger;
}

} // namespace fdc::fec
