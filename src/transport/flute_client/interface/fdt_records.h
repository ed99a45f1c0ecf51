#pragma once

// What the sync engine learns from an FDT instance, whatever its schema generation. What an instance does not give is
// empty, zero or false.

#include "transport/flute_client/interface/session_id.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdc::se {

/// The FEC object transmission information of a file.
struct fec_info
{
    std::uint64_t _Encoding_ID = 0;
    std::uint64_t _Instance_ID = 0;
    std::uint64_t _Maximum_Source_Block_Length = 0;
    std::uint64_t _Encoding_Symbol_Length = 0;
    std::uint64_t _Max_Number_of_Encoding_Symbols = 0;
    std::string _Scheme_Specific_Info; ///< the decoded bytes
};

/// The Content-Location, and each base URL and alternate location of a file for repair by byte ranges: a longer URI is
/// no path that a file system opens, and no request line that an HTTP server reads.
inline constexpr std::size_t max_uri_bytes = 4096;
/// Of each list of a file's repair locations, the sync engine keeps the first URIs within `max_uri_bytes`, at most so
/// many: a sender need name no more servers for one file.
inline constexpr std::size_t max_repair_uris = 4;

/// One Alternate-Content-Location group.
struct alternate_location
{
    std::uint64_t availability_time = 0; ///< seconds since 1970
    std::vector<std::string> uris;
};

/// One File element, with what it inherits from its instance.
struct fdt_file_entry
{
    std::string content_location;
    std::uint64_t toi = 0;
    ipaddressport channel; ///< the flow that carried the FDT
    std::uint32_t present = 0;
    std::uint64_t content_length = 0;
    std::uint64_t transfer_length = 0; ///< the content length, unless it is given
    std::string content_type;
    std::string content_encoding;
    std::string md5; ///< in lower-case hexadecimal
    std::string md5_base64;
    se::fec_info fec_info;

    // Cache-Control: at most one of the three.
    bool no_cache = false;
    bool max_stale = false;
    std::uint32_t expires = 0;

    // For byte-range repair.
    std::vector<std::string> base_url_1;
    std::vector<std::string> base_url_2;
    std::vector<alternate_location> alternate_location_1;
    std::vector<alternate_location> alternate_location_2;
    std::string etag;
};

struct fdt_instance
{
    std::uint32_t instance_id = 0;
    std::vector<fdt_file_entry> files; ///< in document order
    std::string expires;               ///< NTP seconds, exactly as written
    bool complete = false;
};

/// The seconds since 1970 of an instance's `expires`. The text is read as `strtoull` reads it with base 0; a time
/// before 1970, or a negative one, gives 0, and one past what a signed 64-bit count holds gives the most it holds, so
/// that no time from the air wraps round.
std::uint64_t expires_to_utc(const std::string& expires);

/// The sync engine, as the FDT handler of a session sees it.
class fdt_processor_interface
{
public:
    virtual ~fdt_processor_interface() = default;

    /// Called on the delivery client's loop, in a unit of its own. The session may have been stopped meanwhile.
    virtual void process_fdt(const session_id& session, const std::vector<fdt_instance>& instances) = 0;
};

} // namespace fdc::se
