/*
 * Collects the items of an announcement's table of contents and writes them to a stream or to the
 * log, with one text for both.
 */
#include "control/service_discovery/interface/sd_parsedEnvelope.h"

#include "control/service_discovery/interface/sd_log.h"

#include <ostream>

namespace ozu {
namespace {

constexpr char heading[] = "Parsed Envelope object: ";

std::string describe(const sd_envelopeItem& item)
{
    return csw::base::concat("Content type: ", item._content_type, " \tURI: ", item._metadata_uri,
                             " \tVersion: ", item._version, " \tValid From: ", item._validFrom,
                             " \tValid Until: ", item._validUntil, " \tMetadata Fragment: ", item._metadataFragment,
                             ' ');
}

} // namespace

void sd_parsedEnvelope::print(std::ostream& out) const
{
    // The heading comes out even when there are no items.
    out << heading << '\n';
    for (const auto& item : _items)
        out << '\t' << describe(*item) << '\n';
}

void sd_parsedEnvelope::dumpEnvelope() const
{
    // The heading is logged at DEBUG, so a log kept at INFO shows the items without it.
    OZU_DEBUG(sd_logger(), heading);
    for (const auto& item : _items)
        OZU_INFO(sd_logger(), describe(*item));
}

void sd_parsedEnvelope::addEnvelopeItem(sd_envelopeItem item)
{
    // Each item gets a new record at the end, which keeps document order and lets print and
    // dumpEnvelope dereference without a null test.
    _items.push_back(csw::base::make_shared<sd_envelopeItem>(std::move(item)));
}

} // namespace ozu
