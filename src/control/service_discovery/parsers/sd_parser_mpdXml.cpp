/*
 * Stores the body of an entity as a numbered file and returns an sd_mpd with its URI and path. The
 * body is not parsed here, so malformed XML is not noticed at this point.
 */
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"

namespace ozu {

constexpr numbered_files mpd_files{"MPD", sd_file_counters::mpd_prefix, sd_file_counters::mpd_suffix,
                                   sd_file_counters::MPDCounter};

sd_parsed_ptr sd_parser_mpdXml::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    const auto mpd = csw::base::make_shared<sd_mpd>();
    mpd->setUri(entity._contentLocation);
    mpd->_physical_location = mpd_files.store(entity._contentLocation, entity._body);
    // An empty path means that nothing was stored.
    return mpd->_physical_location.empty() ? nullptr : mpd;
}

} // namespace ozu
