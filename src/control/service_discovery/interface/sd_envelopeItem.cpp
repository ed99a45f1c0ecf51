/*
 * Compares two envelope items field by field and logs the first field that differs. Equality is
 * the only real test; inequality calls it and negates the answer.
 */
#include "control/service_discovery/interface/sd_envelopeItem.h"

#include "control/service_discovery/interface/sd_log.h"

namespace ozu {

bool sd_envelopeItem::operator==(const sd_envelopeItem& other) const
{
    OZU_TRACE(sd_logger(), "sd_envelopeItem::operator == () entering ");
    // The chain stops at the first difference, so one comparison names at most one field here, and
    // the embedded fragment text is compared only when all else matches.
    return SD_SAME(_content_type == other._content_type,
                   "sd_envelopeItem::operator == _content_type != aEnvelopeItem._content_type ") &&
           SD_SAME(_metadata_uri == other._metadata_uri,
                   "sd_envelopeItem::operator == _metadata_uri != aEnvelopeItem._metadata_uri ") &&
           SD_SAME(_validFrom == other._validFrom,
                   "sd_envelopeItem::operator == _validFrom != aEnvelopeItem._validFrom ") &&
           SD_SAME(_validUntil == other._validUntil,
                   "sd_envelopeItem::operator == _validUntil != aEnvelopeItem._validUntil ") &&
           SD_SAME(_version == other._version, "sd_envelopeItem::operator == _version != aEnvelopeItem._version") &&
           SD_SAME(_metadataFragment == other._metadataFragment,
                   "sd_envelopeItem::operator == _metadataFragment != aEnvelopeItem._metadataFragment");
}

bool sd_envelopeItem::operator!=(const sd_envelopeItem& other) const
{
    OZU_TRACE(sd_logger(), "sd_envelopeItem::operator != () entering ");
    // Unequal items log two errors: with versions 3 and 4, `operator==` names `_version`, then
    // this line adds its own.
    return !SD_SAME(*this == other, "sd_envelopeItem::operator != *this ==aEnvelopeItem ");
}

} // namespace ozu
