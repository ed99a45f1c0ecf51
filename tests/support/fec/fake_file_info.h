/*
 * Answers FDT queries from one public `entry` that the test fills in, ignoring the element passed.
 * The getters go through `answer`, which copies the value out and returns `known`. Those for
 * alternate locations, base URLs and the etag also return false when the value is empty, while the
 * others return true for an empty string or a zero.
 */
#pragma once

#include "transport/flute_client/interface/file_info_interface.h"

namespace ozu::test {

/// The FDT entry of one object, whichever element asks. `known` false makes it answer as for an unknown element.
class fake_file_info final : public fdc::file_info_interface
{
public:
    fdc::se::fdt_file_entry entry;
    // Kept beside `entry`, and read only by `get_expiry_time`.
    std::uint32_t expiry = 0;
    bool known = true;

    bool get_content_location(const fdc::el_id&, std::string& location) override
    {
        return answer(location, entry.content_location);
    }
    bool get_content_length(const fdc::el_id&, std::uint64_t& length) override
    {
        return answer(length, entry.content_length);
    }
    bool get_transfer_length(const fdc::el_id&, std::uint64_t& length) override
    {
        return answer(length, entry.transfer_length);
    }
    bool get_content_type(const fdc::el_id&, std::string& type) override { return answer(type, entry.content_type); }
    bool get_content_encoding(const fdc::el_id&, std::string& encoding) override
    {
        return answer(encoding, entry.content_encoding);
    }
    bool get_md5(const fdc::el_id&, std::string& md5) override { return answer(md5, entry.md5); }
    bool get_md5_base64(const fdc::el_id&, std::string& md5) override { return answer(md5, entry.md5_base64); }
    bool get_fec_info(const fdc::el_id&, fdc::se::fec_info& info) override { return answer(info, entry.fec_info); }
    bool get_alternate_location_1(const fdc::el_id&, std::vector<fdc::se::alternate_location>& locations) override
    {
        // The copy happens before the emptiness check, so an empty list in the entry clears the
        // caller's vector and then returns false.
        return answer(locations, entry.alternate_location_1) && !locations.empty();
    }
    bool get_alternate_location_2(const fdc::el_id&, std::vector<fdc::se::alternate_location>& locations) override
    {
        return answer(locations, entry.alternate_location_2) && !locations.empty();
    }
    bool get_base_url_1(const fdc::el_id&, std::vector<std::string>& urls) override
    {
        return answer(urls, entry.base_url_1) && !urls.empty();
    }
    bool get_base_url_2(const fdc::el_id&, std::vector<std::string>& urls) override
    {
        return answer(urls, entry.base_url_2) && !urls.empty();
    }
    bool get_etag(const fdc::el_id&, std::string& etag) override { return answer(etag, entry.etag) && !etag.empty(); }
    bool get_expiry_time(const fdc::el_id&, std::uint32_t& seconds) override { return answer(seconds, expiry); }

private:
    // Both parameters deduce `Value`, so the caller's variable and the field must have exactly the
    // same type; a mismatch does not compile.
    template <class Value>
    bool answer(Value& out, const Value& value) const
    {
        // With `known` false the output keeps what the caller had in it: a string holding "a"
        // still holds "a" after the call.
        if (known)
            out = value;
        return known;
    }
};

} // namespace ozu::test
