#pragma once

// An object's two files are named by paths or, where the storage is an application's, by descriptors.

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/element_id.h"

namespace fdc::fec {

inline bool has_descriptors(const el_id& element)
{
    return element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
}

/// Opens `fd` if the element has descriptors, else `path`. Empty on failure.
csw::base::scoped_file open_object_file(const el_id& element, std::int32_t fd, const std::string& path,
                                        const char* mode);

/// The same for writing from the start, with any old content gone. On descriptors the file is emptied under the
/// element's pair guard, and nothing is opened once its lender took the pair back.
csw::base::scoped_file create_object_file(const el_id& element, std::int32_t fd, const std::string& path);

/// Whether a failure to open or read an object's file, of error `error`, can pass: no descriptor or no memory was
/// free, and a later try may read the file. An I/O error, a refused right or anything else lasts: a file that fails so
/// would fail at every start.
bool fault_may_pass(std::uint32_t error);

/// The logger of all symbol storage.
const csw::logging::logger_iface* storage_logger();

} // namespace fdc::fec

/// A log line of symbol storage about one element, which it names first: `OZU_STORAGE_LOG(error, _id, " read failed")`.
#define OZU_STORAGE_LOG(line_level, element, ...)                                                                      \
    OZU_LOG(::fdc::fec::storage_logger(), ::csw::logging::level::line_level, "el_id: ", element, __VA_ARGS__)
