/*
 * Turns capture notifications into text lines, kept in the order they arrive, so that a test can
 * compare what was reported as plain strings.
 */
#pragma once

#include "foundation/common/csw/concat.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <string>
#include <vector>

namespace fdc::ff {

/// Writes each result as one line.
class recording_receiver final : public notification_interface
{
public:
    // The unnamed string is left out of the line, so a test cannot see its value here.
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                          const std::string&, const std::string& calculated_md5, const el_id& element, bool repaired,
                          std::uint32_t last_esi) override
    {
        lines.push_back(csw::base::concat("complete ", element, " ", location, " ", size, " ", content_type, " ",
                                          calculated_md5, " repaired ", repaired, " esi ", last_esi));
    }
    void content_description_update(const el_id& element, std::uint64_t object_size, std::uint64_t symbol_size) override
    {
        lines.push_back(csw::base::concat("description ", element, " ", object_size, " ", symbol_size));
    }
    void error(std::uint32_t code, const el_id& element, bool repaired) override
    {
        lines.push_back(csw::base::concat("error ", code, " ", element, " repaired ", repaired));
    }
    void decodingStarted(const el_id& element) override { lines.push_back(csw::base::concat("decoding ", element)); }

    // Grows with each notification and is not cleared here; a test that wants only later lines
    // must clear it itself. Nothing locks it.
    std::vector<std::string> lines;
};

} // namespace fdc::ff
