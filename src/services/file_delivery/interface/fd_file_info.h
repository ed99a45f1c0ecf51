#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/time_value.h"
#include "services/file_delivery/interface/lent_file_identity.h"

#include <cstdint>
#include <string>

namespace ozu {

/// A delivered file that the file-delivery file store knows of.
struct fd_file_info
{
    std::string location;                 ///< the file's local path
    std::string path;                     ///< its URI as delivered
    csw::base::time_spec last_modified{}; ///< when its time to live began
    std::int32_t serviceId = 0;
    double file_size = 0;     ///< bytes
    std::uint32_t fd_ttl = 0; ///< seconds, as configured when the file was added
    std::string fdt_uri;      ///< with the app and the service, the key of `fdt_http_map`
    std::string fd_content_type;
    std::string theAPPInstanceID;
    /// For a file that its app lent, the file that its descriptor named: the location is opened and measured only
    /// while it is that file. Kept in memory alone; unknown for every other file, and for an entry read back.
    lent_file_identity lent_file;

    void pack(std::string& out) const;
    /// False at the first field that is missing, which is logged; the fields before it are read.
    bool unpack(csw::base::byte_stream_reader& in);
};

} // namespace ozu
