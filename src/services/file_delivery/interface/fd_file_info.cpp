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
    const auto failed = [](const char* line) {
        OZU_ERROR(csw::logging::get_logger(log_tag::ozu_bcdgw), line);
        return false;
    };
    // clang-format off
    if (!reader.text(location)) return failed("Failed to unpack location");
    if (!reader.text(path)) return failed("Failed to unpack path");
    if (!reader.i64(last_modified.seconds)) return failed("Failed to unpack last_modified.tv_sec");
    if (!reader.i64(last_modified.nanoseconds)) return failed("Failed to unpack last_modified.tv_nsec");
    if (!reader.i64(serviceId)) return failed("Failed to unpack serviceId");
    if (!reader.f64(file_size)) return failed("Failed to unpack file_size");
    if (!reader.u64(fd_ttl)) return failed("Failed to unpack fd_ttl");
    if (!reader.text(fdt_uri)) return failed("Failed to unpack fdt_uri");
    if (!reader.text(fd_content_type)) return failed("Failed to unpack fd_content_type");
    if (!reader.text(theAPPInstanceID)) return failed("Failed to unpack theAPPInstanceID");
    // clang-format on
    return true;
}

} // namespace ozu
