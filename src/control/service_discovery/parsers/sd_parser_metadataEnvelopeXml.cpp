/*
 * Reads an entity against the envelope schema and copies its items, in document order, into an
 * sd_parsedEnvelope. A document that cannot be read gives an empty pointer. The fragment inside an
 * item is carried along as it is and not parsed here.
 */
#include "control/service_discovery/interface/sd_parsedEnvelope.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "control/service_discovery/schema/metadata_envelope.h"

namespace ozu {
namespace {

sd_envelopeItem map_item(const envelope::metadataEnvelopeItemType& source)
{
    sd_envelopeItem item;
    item._metadata_uri = source.metadataURI();
    item._version = source.version();
    item._content_type = source.contentType();
    // A missing bound leaves its side open: with neither given, the period runs from 0 to
    // sd_end_of_time.
    item._validFrom = source.validFrom_present() ? seconds_of(source.validFrom()) : 0;
    item._validUntil = source.validUntil_present() ? seconds_of(source.validUntil()) : sd_end_of_time;
    item._metadataFragment = source.metadataFragment();
    return item;
}

} // namespace

sd_parsed_ptr sd_parser_metadataEnvelopeXml::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    const auto document = read_document(envelope::metadataEnvelope_paggr, entity);
    if (!document)
        return nullptr;

    const auto parsed = csw::base::make_shared<sd_parsedEnvelope>();
    parsed->setUri(entity._contentLocation);
    for (const auto& item : document->item())
        parsed->addEnvelopeItem(map_item(item));
    OZU_DEBUG(sd_logger(), describe_entity(entity));
    parsed->dumpEnvelope();
    return parsed;
}

} // namespace ozu
