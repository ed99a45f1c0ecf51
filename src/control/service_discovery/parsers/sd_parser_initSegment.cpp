/*
 * Decodes a base64 entity, stores the bytes as a numbered file and returns an sd_initSegment with
 * the URI and the path of that file. A wrong encoding, a failed decoding or a failed store each
 * end in an empty pointer.
 */
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/common/utils/encoding_utils.h"

#include <algorithm>

namespace ozu {
namespace {

constexpr numbered_files segment_files{"IS", sd_file_counters::segment_prefix, sd_file_counters::segment_suffix,
                                       sd_file_counters::ISCounter};

// Takes the text by value because it removes the line feeds that separate the lines of a body.
// "AQID\nBAUG\n" becomes "AQIDBAUG", which decodes to the bytes 1 to 6.
bool decode(std::string text, std::string& bytes)
{
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return ozu_utils::base64Decode(text, bytes);
}

void log_conversion(const std::string& uri, bool decoded)
{
    const auto time = csw::logging::coordinated_time();
    if (!time)
        OZU_ERROR(sd_logger(), "getCurrentTime() _coordinatedTimeService pointer is null");
    // Without a clock the event still goes out, with a zero time stamp. The division turns
    // nanoseconds into microseconds.
    const csw::logging::time_stamp now = time.value_or(csw::logging::time_stamp{});
    csw::logging::log_event(
        SDConvertISFromBase64ToBinaryLogEvent(now.seconds, now.nanoseconds / 1000, decoded ? 0 : 1, uri));
}

} // namespace

sd_parsed_ptr sd_parser_base64::parse(const sd_mimeEntity& entity) const
{
    if (entity._contentTransferEncoding != getContentType()) {
        OZU_ERROR(sd_logger(), "Unable to parse. The encoding is not base64. ");
        return nullptr;
    }

    std::string bytes;
    const bool decoded = decode(entity._body, bytes);
    // Logged before the result is checked, so that a failed conversion leaves an event too, with 1
    // in place of 0.
    log_conversion(entity._contentLocation, decoded);
    if (!decoded) {
        OZU_ERROR(sd_logger(), "URI: ", csw::logging::excerpt(entity._contentLocation),
                  " , unable to decode init segment.");
        return nullptr;
    }

    const auto segment = csw::base::make_shared<sd_initSegment>();
    segment->setUri(entity._contentLocation);
    segment->_physical_location = segment_files.store(entity._contentLocation, bytes);
    return segment->_physical_location.empty() ? nullptr : segment;
}

} // namespace ozu
