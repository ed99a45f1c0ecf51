#pragma once

#include "transport/flute_client/interface/element_id.h"
#include "transport/flute_client/interface/fdt_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdc {

/// The FDT attributes that the sync engine keeps for an object. Call it on the delivery client's loop only.
///
/// An element is found by its session and its handle. For an unknown one every getter returns false and leaves its
/// output alone.
class file_info_interface
{
public:
    virtual ~file_info_interface() = default;

    virtual bool get_content_location(const el_id& element, std::string& location) = 0;
    virtual bool get_content_length(const el_id& element, std::uint64_t& length) = 0;
    virtual bool get_transfer_length(const el_id& element, std::uint64_t& length) = 0;
    virtual bool get_content_type(const el_id& element, std::string& type) = 0;
    virtual bool get_content_encoding(const el_id& element, std::string& encoding) = 0;
    virtual bool get_md5(const el_id& element, std::string& md5) = 0;
    virtual bool get_md5_base64(const el_id& element, std::string& md5) = 0;
    virtual bool get_fec_info(const el_id& element, se::fec_info& info) = 0;

    /// These five replace the output, and also return false when that leaves it empty.
    virtual bool get_alternate_location_1(const el_id& element, std::vector<se::alternate_location>& locations) = 0;
    virtual bool get_alternate_location_2(const el_id& element, std::vector<se::alternate_location>& locations) = 0;
    virtual bool get_base_url_1(const el_id& element, std::vector<std::string>& urls) = 0;
    virtual bool get_base_url_2(const el_id& element, std::vector<std::string>& urls) = 0;
    virtual bool get_etag(const el_id& element, std::string& etag) = 0;

    /// The low 32 bits of the seconds since 1970.
    virtual bool get_expiry_time(const el_id& element, std::uint32_t& seconds) = 0;
};

} // namespace fdc
