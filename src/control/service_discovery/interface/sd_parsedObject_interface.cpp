/*
 * Gives fragments of any kind their common part: storing, restoring and comparing the URI, and
 * streaming through the virtual print.
 */
#include "control/service_discovery/interface/sd_parsedObject_interface.h"

#include "control/service_discovery/interface/sd_log.h"
#include "foundation/common/csw/byte_stream.h"

namespace ozu {

void sd_parsedObject_interface::pack(std::string& out) const
{
    OZU_TRACE(sd_logger(), "sd_parsedObject_interface::pack() entering ");
    // Must stay the counterpart of the unpack_string call in unpack, or stored fragments can no
    // longer be read back.
    csw::base::pack_string(out, _uri);
}

bool sd_parsedObject_interface::unpack(csw::base::byte_stream_reader& reader)
{
    OZU_TRACE(sd_logger(), "sd_parsedObject_interface::unpack() entering ");
    if (csw::base::unpack_string(reader, _uri))
        return true;
    OZU_ERROR(sd_logger(), "sd_parsedObject_interface::unpack() _uri unpack failed");
    return false;
}

// Not virtual: the static type chooses the comparison. Two sd_mpd objects with one URI but
// different locations are equal through base references and different as sd_mpd.
bool sd_parsedObject_interface::operator==(const sd_parsedObject_interface& other) const
{
    OZU_TRACE(sd_logger(), "sd_parsedObject_interface::operator ==() entering ");
    if (_uri != other._uri)
        return false;
    OZU_ERROR(sd_logger(), "sd_parsedObject_interface::operator == _uri == obj1._uri");
    return true;
}

bool sd_parsedObject_interface::operator!=(const sd_parsedObject_interface& other) const
{
    OZU_TRACE(sd_logger(), "sd_parsedObject_interface::operator !=() entering ");
    if (*this == other)
        return false;
    OZU_TRACE(sd_logger(), "sd_parsedObject_interface::operator!= *this == obj1");
    return true;
}

std::ostream& operator<<(std::ostream& out, const sd_parsedObject_interface& fragment)
{
    // The virtual call writes the whole derived fragment, even through a base reference.
    fragment.print(out);
    return out;
}

} // namespace ozu
