#include "services/file_delivery/interface/fd_file_info.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/record.h"

namespace ozu {

void fd_file_info::pack(std::string& out) const
{
    csw::base::record_writer(out)
        .text(location)
        .text(path)
        .i64(last_modified.seconds)
        .i64(last_modified.nanoseconds)
        .i64(serviceId)
        .f64(file_size)
        .u64(fd_ttl)
        .text(fdt_uri)
        .text(fd_content_type)
        .text(theAPPInstanceID);
}

bool fd_file_info::unpack(csw::base::byte_stream_reader& in)
{
    csw::base::record_reader reader(in);
    const auto failed = [&](const char* field) {
        OZU_ERROR(csw::logging::get_logger(log_tag::ozu_bcdgw), "Failed to unpack ", field);
        return false;
    };
    // clang-format off
    if (!reader.text(location)) return failed("location");
    if (!reader.text(path)) return failed("path");
    if (!reader.i64(last_modified.seconds)) return failed("last_modified.tv_sec");
    if (!reader.i64(last_modified.nanoseconds)) return failed("last_modified.tv_nsec");
    if (!reader.i64(serviceId)) return failed("serviceId");
    if (!reader.f64(file_size)) return failed("file_size");
    if (!reader.u64(fd_ttl)) return failed("fd_ttl");
    if (!reader.text(fdt_uri)) return failed("fdt_uri");
    if (!reader.text(fd_content_type)) return failed("fd_content_type");
    if (!reader.text(theAPPInstanceID)) return failed("theAPPInstanceID");
    // clang-format on
    return true;
}

} // namespace ozu
