/*
 * Edits the parsed MPD in memory and writes it out as a file. The update methods change attributes
 * of the root element, and add_utc_timing inserts a child, so their changes reach the disk only
 * with a later write_mpd_to_file. That method is the only one here that takes the handler lock
 * itself. The start time can be moved in two ways: to a time the caller gives, or by a delay from
 * the start kept in _mpd_availability_start_time.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/time_utils.h"
#include "services/bc_dash_gateway/interface/dash_files.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"

#include <libxml/xmlsave.h>

#include <cmath>

namespace ozu {
namespace {

namespace file = csw::base::file;

// With this scheme a client fetches the URL in the element's value and reads the current time, as
// an xs:dateTime, from the response.
constexpr char utc_timing_scheme[] = "urn:mpeg:dash:utc:http-xsdate:2014";

/// The document as XML, with its declaration and without added indentation.
bool serialise(xmlDoc* document, std::string& text)
{
    xmlBuffer* const buffer = xmlBufferCreate();
    if (!buffer)
        return false;
    xmlSaveCtxt* const context = xmlSaveToBuffer(buffer, nullptr, XML_SAVE_AS_XML);
    bool saved = false;
    if (context) {
        saved = xmlSaveDoc(context, document) >= 0;
        // Closing flushes the output into the buffer and frees the context, so it stands first in
        // the condition and runs even after a failed save. The buffer may be read only after it.
        saved = xmlSaveClose(context) >= 0 && saved;
    }
    if (saved)
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                    static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return saved;
}

} // namespace

bool mpd_handler::write_mpd_to_file(const std::string& path)
{
    const csw::base::scope_lock lock(mpd::handler_lock());
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL in write_mpd_to_file");
        return false;
    }
    OZU_DEBUG(_logger, "Writing MPD to ", path);
    std::string text;
    // If serialising fails, the file is not touched, because the replacement is then not tried.
    if (!serialise(_mpd_doc, text) || !dash_replace_file(path, text)) {
        OZU_ERROR(_logger, "Failed to write MPD file ", path);
        return false;
    }
    OZU_DEBUG(_logger, "Number of bytes written - ", text.size());
    return true;
}

std::string mpd_handler::utc_time_file_path() const
{
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    // Without a parameters manager the RAM mount is used.
    const bool internal = parameters && parameters->getStreamingStorage() == "internal";
    return file::map_path("DashRoot/", internal ? file::MOUNT_INTERNAL : file::MOUNT_RAM) + "httpxsdate";
}

// `result` becomes 0 if nothing is to be added, 2 for an insertion ahead of a UTCTiming already
// present, and 1 for any other. With a null root it keeps the caller's value.
void mpd_handler::add_utc_timing(xmlNode* mpd, xmlNode* anchor, bool utc_timing_present, const std::string& port,
                                 const std::string& service, std::uint32_t& result)
{
    if (!mpd) {
        OZU_DEBUG(_logger, "Skipped adding UTCTimingSourceUrl : MPD root element is NULL");
        return;
    }
    if (get_schema_type() != schema_2011) {
        OZU_DEBUG(_logger, "Not adding UTCTImeSource element in MPD as namespace is urn:mpeg:dash:schema:mpd:2011");
        return;
    }
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    const bool enabled = parameters && parameters->getEnableDASHUTCTiming();
    // A UTCTiming already in the MPD is reason enough to add the local one, even with the
    // parameter off.
    if (!utc_timing_present && !enabled) {
        OZU_DEBUG(_logger, "UTCTimeSource element is not added. utcTimeSourceExists = ", 0,
                  ", getEnableDASHUTCTiming = ", 0);
        result = 0;
        return;
    }
    const std::string path = utc_time_file_path();
    std::string url;
    // The first character of the path is dropped before the URL is built. The path ends in a fixed
    // file name, so it is never empty and substr cannot throw.
    build_local_url(port, service, path.substr(1), url);
    // Made in the namespace of the root, so that parsers see it as an element of the MPD. Until it
    // is inserted, it belongs to this method.
    xmlNode* const timing = xmlNewDocNode(mpd->doc, mpd->ns, BAD_CAST "UTCTiming", nullptr);
    xmlSetProp(timing, BAD_CAST "schemeIdUri", BAD_CAST utc_timing_scheme);
    xmlSetProp(timing, BAD_CAST "value", BAD_CAST url.c_str());
    xmlNode* inserted = nullptr;
    // With children A and B and B as the anchor, a UTCTiming already present gives A, new, B, and
    // otherwise A, B, new. Without an anchor the new element comes first.
    if (anchor && utc_timing_present) {
        inserted = xmlAddPrevSibling(anchor, timing);
        result = 2;
    } else if (anchor) {
        inserted = xmlAddNextSibling(anchor, timing);
        result = 1;
    } else {
        // A root without children has no sibling to insert before, so the element is added as its
        // first child.
        inserted = mpd->children ? xmlAddPrevSibling(mpd->children, timing) : xmlAddChild(mpd, timing);
        result = 1;
    }
    if (!inserted) {
        OZU_ERROR(_logger, "Error inserting new UTCTiming element");
        // A node that was not linked into the tree is not freed with the document.
        xmlFreeNode(timing);
        return;
    }
    OZU_DEBUG(_logger, " Added UTCTimingSourceUrl : ", url, " Path : ", path);
}

bool mpd_handler::is_tsb_present() const
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL in is_tsb_present()");
        return false;
    }
    std::int64_t depth = 0;
    return get_seconds(xmlDocGetRootElement(_mpd_doc), "timeShiftBufferDepth", mpd::longest_mpd_period, depth);
}

// UINT32_MAX stands for no usable depth, whether the document or the attribute is missing, so
// callers must test for it before calculating with the result.
std::uint32_t mpd_handler::get_tsb_duration() const
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL in get_tsb_duration()");
        return UINT32_MAX;
    }
    std::int64_t depth = 0;
    if (!get_seconds(xmlDocGetRootElement(_mpd_doc), "timeShiftBufferDepth", mpd::longest_mpd_period, depth))
        return UINT32_MAX;
    return static_cast<std::uint32_t>(depth);
}

// Replaces a duration that is there and not zero, and never adds one. Callers must have checked
// _mpd_doc first. The new value is held in seconds alone, so 90 is not split into a minute and 30
// seconds.
bool mpd_handler::replace_duration(const char* name, std::uint32_t seconds)
{
    xmlNode* const root = xmlDocGetRootElement(_mpd_doc);
    XmlDuration present;
    if (!get_attribute(root, name, present) || present.is_zero())
        return false;
    XmlDuration value;
    value.seconds = seconds;
    set_attribute(root, name, value);
    return true;
}

void mpd_handler::update_mpd_tsb_duration(std::uint32_t depth)
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL in update_mpd_tsb_duration()");
        return;
    }
    OZU_DEBUG(_logger, "New TSB depth :", depth);
    if (!replace_duration("timeShiftBufferDepth", depth))
        return;
    OZU_DEBUG(_logger, "TSB present in MPD  ");
    // The old depth must be saved before it is overwritten. Both change only if the MPD had a
    // depth to replace: going from 30 to 60 leaves 30 as the previous one.
    _previous_tsb_depth = _tsb_depth;
    _tsb_depth = depth;
    OZU_DEBUG(_logger, "returned_tsb_time in mpd : ", depth);
}

void mpd_handler::update_minimum_update_period(std::uint64_t period)
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL when update minimum update period!");
        return;
    }
    OZU_DEBUG(_logger, "update_minimum_update_period() with seconds :", period);
    OZU_DEBUG(_logger, "New minimum update time :", period);
    // An MPD without this attribute is left without it; in DASH its absence means that the MPD is
    // not expected to change.
    if (replace_duration("minimumUpdatePeriod", static_cast<std::uint32_t>(period)))
        OZU_DEBUG(_logger, "minimumUpdatePeriod present in MPD  ");
}

// Returns the root only if it has a start time, which is then in `present`. Null means either no
// document or no start time; `missing` is the message logged for the second case.
xmlNode* mpd_handler::start_time_holder(std::uint32_t milliseconds, const char* missing, XmlDateTime& present)
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL when updating availability_time!");
        return nullptr;
    }
    OZU_DEBUG(_logger, "update_availability_time() with Milliseconds :", milliseconds);
    xmlNode* const root = xmlDocGetRootElement(_mpd_doc);
    if (!get_start_time(root, present)) {
        OZU_ERROR(_logger, missing);
        return nullptr;
    }
    OZU_DEBUG(_logger, "AvailabilityStartTime in MPD = ", present.year, "-", present.month, "-", present.day, "T",
              present.hour, ":", present.minute, ":", present.seconds);
    return root;
}

void mpd_handler::log_start_time_written(xmlNode* root) const
{
    // Read back from the document, so the log shows what the attribute now holds and not what was
    // meant to be written.
    XmlDateTime written;
    if (get_attribute(root, "availabilityStartTime", written))
        OZU_DEBUG(_logger, "Updated AvailabilityStartTime in MPD = ", written.year, "-", written.month, "-",
                  written.day, "T", written.hour, ":", written.minute, ":", written.seconds);
    else
        OZU_ERROR(_logger, "AvailabilityStartTime not set in MPD");
}

void mpd_handler::update_availability_time(std::int64_t seconds, std::int64_t microseconds, std::uint32_t milliseconds)
{
    XmlDateTime present;
    xmlNode* const root = start_time_holder(milliseconds, "AvailabilityStartTime is NOT present in MPD", present);
    if (!root) {
        // Null has two causes, and this message fits only the one where a document exists.
        if (_mpd_doc)
            OZU_ERROR(_logger, "AvailabilityStartTime not set in MPD");
        return;
    }
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    const bool adjusted = parameters && parameters->getAvailTimeAdjustmentEnable();
    // Without the adjustment the start is moved later by the longest segment duration, and the sum
    // is brought to whole seconds.
    const auto base =
        adjusted ? seconds : ozu_utils::whole_int64(static_cast<double>(seconds) + getMaxSegmentDuration());
    // Microseconds become milliseconds, and the sum becomes seconds: 1700 ms and 500000 us give
    // 2.2 s. With a base of 1002 the instant is 1004 and the fraction 0.2; the base is whole, so
    // the fraction of the offset is also that of the sum.
    const double offset = (milliseconds + static_cast<double>(microseconds) / 1000.0) / 1000.0;
    double whole = 0;
    const double fraction = std::modf(offset, &whole);
    const auto instant = ozu_utils::whole_int64(static_cast<double>(base) + offset);
    // A computed instant is written in UTC, whatever zone the MPD gave.
    const XmlDateTime value = XmlDateTime::from_utc(instant, fraction);
    OZU_DEBUG(_logger, "Add seconds :", value.seconds);
    OZU_ERROR(_logger, "Time updated in mpd to :", value.year, " ", value.month, " ", value.day, " ", value.hour, " ",
              value.minute, " ", value.seconds);
    OZU_DEBUG(_logger, "New time in mpd :", value.toString());
    OZU_DEBUG(_logger, "AvailabilityStartTime is present");
    set_attribute(root, "availabilityStartTime", value);
    // Keeps the time as the caller gave it, in seconds and nanoseconds, without the segment
    // duration or the milliseconds added above.
    _availability_start_time = {seconds, microseconds * 1000};
    log_start_time_written(root);
}

void mpd_handler::update_availability_time_by_delay(std::uint32_t milliseconds)
{
    XmlDateTime present;
    xmlNode* const root = start_time_holder(milliseconds, "AvailabilityStartTime not present in MPD", present);
    if (!root)
        return;
    OZU_DEBUG(_logger, "original Milli seconds :",
              static_cast<std::int64_t>((present.seconds - std::trunc(present.seconds)) * 1000));
    // From the parsed start each time, so that repeated recoveries do not add up their delays.
    const csw::base::time_spec delay = csw::base::time_spec::from(std::chrono::milliseconds(milliseconds));
    // Delays of 500 ms and then 800 ms leave the start 0.8 s after the parsed one, not 1.3 s.
    // `present`, read from the document, supplies the time zone and not the instant.
    const csw::base::time_spec moved = _mpd_availability_start_time + delay;
    // Written in the zone that the MPD gave it, as the same instant.
    const XmlDateTime value =
        XmlDateTime::in_zone_of(present, moved.seconds, static_cast<double>(moved.nanoseconds) / 1e9);
    OZU_DEBUG(_logger, "Add seconds :", value.seconds);
    if (present.has_time_zone) {
        OZU_DEBUG(_logger, "origTimeZone.zone_hours :", value.zone_hours);
        OZU_DEBUG(_logger, "origTimeZone.zone_minutes :", value.zone_minutes);
    }
    set_attribute(root, "availabilityStartTime", value);
    // Here the moved time is kept, delay included, unlike in update_availability_time.
    _availability_start_time = moved;
    log_start_time_written(root);
}

} // namespace ozu
