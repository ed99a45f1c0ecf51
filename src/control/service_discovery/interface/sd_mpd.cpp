/*
 * Compares, prints and shows to a visitor the record of where an announced MPD is kept. Comparison
 * stops at the first field that differs, and operator!= is the negation of operator==, so the two
 * cannot disagree.
 */
#include "control/service_discovery/interface/sd_mpd.h"

#include "control/service_discovery/interface/sd_accept.h"

#include <ostream>

namespace ozu {

void sd_mpd::print(std::ostream& out) const
{
    // Neither the URI nor the base URL is written. With an empty segment list this is the whole
    // output.
    out << "Parsed MPD object: \n\tPhysical location " << _physical_location << '\n';
    if (!_mpdInitSegUriList.empty())
        out << "\tInitSegment URI list: \n";
    for (const std::string& uri : _mpdInitSegUriList)
        out << "\t\tInitSegment URI: " << uri << '\n';
}

void sd_mpd::accept(const sd_visitor_ptr& visitor) const
{
    show_to_visitor("sd_mpd", *this, visitor);
}

bool sd_mpd::operator==(const sd_mpd& other) const
{
    OZU_TRACE(sd_logger(), "sd_mpd::operator ==() entering ");
    // The size of the body is not compared, so a restored MPD can equal a parsed one. Comparing
    // the list sizes first only gives a different count its own message.
    return SD_SAME(_uri == other._uri, "sd_mpd::operator == getUri() != myMPDData.getUri()") &&
           SD_SAME(_physical_location == other._physical_location,
                   "sd_mpd::operator == _physical_location != myMPDData._physical_location") &&
           SD_SAME(_baseURL == other._baseURL, "sd_mpd::operator == _baseURL != myMPDData._baseURL") &&
           SD_SAME(_mpdInitSegUriList.size() == other._mpdInitSegUriList.size(),
                   "sd_mpd::operator == _mpdInitSegUriList.size() != myMPDData._mpdInitSegUriList.size()") &&
           SD_SAME(_mpdInitSegUriList == other._mpdInitSegUriList, "sd_mpd::operator == *myIter1 != *myIter2");
}

bool sd_mpd::operator!=(const sd_mpd& other) const
{
    OZU_TRACE(sd_logger(), "sd_mpd::operator !=() entering ");
    return !SD_SAME(*this == other, "sd_mpd::operator != *this == aMPDData");
}

} // namespace ozu
