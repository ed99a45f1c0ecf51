/*
 * Prints, compares and shows to a visitor the record of where an initialisation segment is kept.
 * The segment's bytes are not read here.
 */
#include "control/service_discovery/interface/sd_initSegment.h"

#include "control/service_discovery/interface/sd_accept.h"

#include <ostream>

namespace ozu {

void sd_initSegment::print(std::ostream& out) const
{
    out << "Parsed InitSegment object: \n\tPhysical location " << _physical_location;
}

void sd_initSegment::accept(const sd_visitor_ptr& visitor) const
{
    show_to_visitor("sd_initSegment", *this, visitor);
}

bool sd_initSegment::operator==(const sd_initSegment& other) const
{
    OZU_TRACE(sd_logger(), "sd_initSegment::operator ==() entering ");
    // Only the inherited URI and the path count, so a segment whose file was rewritten under the
    // same path still compares equal.
    return SD_SAME(_uri == other._uri, "sd_initSegment::operator == getUri() != aSD_initSegment.getUri() ") &&
           SD_SAME(_physical_location == other._physical_location,
                   "sd_initSegment::operator == _physical_location != aSD_initSegment._physical_location  ");
}

bool sd_initSegment::operator!=(const sd_initSegment& other) const
{
    OZU_TRACE(sd_logger(), "sd_initSegment::operator !=() entering ");
    // A difference is logged twice, first by `operator==` with the field, then here.
    return !SD_SAME(*this == other, "sd_initSegment::operator != *this == aSD_initSegment  ");
}

} // namespace ozu
