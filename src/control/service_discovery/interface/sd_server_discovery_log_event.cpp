#include "control/service_discovery/interface/sd_server_discovery_log_event.h"

#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;
using csw::base::record_reader;
using csw::base::record_writer;

constexpr char tag[] = "[SD_BOOTSTRAP_SERVER_DISCOVERY_EVENT]";
constexpr std::size_t longest_text = 255;

csw::logging::logger_iface* logger()
{
    static csw::logging::logger_iface* const instance = csw::logging::get_logger(log_tag::ozu_kordi);
    return instance;
}

/// How the log speaks of one of the two texts.
struct text_names
{
    const char *packed_length, *packed;
    const char *length_missing, *text_missing, *unpacked_length, *unpacked, *unpacked_size;
    const char *mine, *mine_size, *theirs, *theirs_size, *mismatch;
};

constexpr text_names service_name_texts{
    " SDBootStrapServerDiscoveryLogEvent::pack() pack theServiceNameLookupString length is ",
    " SDBootStrapServerDiscoveryLogEvent::pack() pack theServiceNameLookupString  is ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack length of Service name",
    "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the Service name",
    "SDBootStrapServerDiscoveryLogEvent::unpack() unpack length of Service name - ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() theServiceNameLookupString - ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() theServiceNameLookupString.length() - ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theServiceNameLookupString ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theServiceNameLookupString.length() ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  aSDBootStrapServerDiscoveryLogEvent.theServiceNameLookupString ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  "
    "aSDBootStrapServerDiscoveryLogEvent.theServiceNameLookupString.length() ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theServiceNameLookupString mismatch"};

constexpr text_names uri_texts{
    " SDBootStrapServerDiscoveryLogEvent::pack() pack theBootStrapURIString length is ",
    " SDBootStrapServerDiscoveryLogEvent::pack() pack theBootStrapURIString  is ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack length of Bootstrap URI",
    "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the BootStrap URI",
    "SDBootStrapServerDiscoveryLogEvent::unpack() unpack length of theBootStrapURIString - ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() theBootStrapURIString - ",
    "SDBootStrapServerDiscoveryLogEvent::unpack() theBootStrapURIString.length() - ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theBootStrapURIString ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theBootStrapURIString.length() ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  aSDBootStrapServerDiscoveryLogEvent.theBootStrapURIString ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  "
    "aSDBootStrapServerDiscoveryLogEvent.theBootStrapURIString.length() ",
    " SDBootStrapServerDiscoveryLogEvent::operator ==  theBootStrapURIString mismatch"};

void pack_text(record_writer& out, const text_names& names, const std::string& text)
{
    OZU_DEBUG(logger(), names.packed_length, text.size());
    OZU_DEBUG(logger(), names.packed, text);
    const std::string_view packed = std::string_view(text).substr(0, longest_text);
    out.u8(packed.size()).bytes(packed);
}

/// Whether the field that `in` has just read was there; if not, logs `missing`.
bool took(const record_reader& in, const char* missing)
{
    if (!in)
        OZU_ERROR(logger(), missing);
    return in.ok();
}

bool unpack_text(record_reader& in, const text_names& names, std::string& text)
{
    uint8_t length = 0;
    if (!took(in.u8(length), names.length_missing))
        return false;
    OZU_DEBUG(logger(), names.unpacked_length, length);

    std::string bytes;
    if (!took(in.bytes(bytes, length), names.text_missing))
        return false;
    text = bytes.substr(0, bytes.find('\0'));
    OZU_DEBUG(logger(), names.unpacked, text);
    OZU_DEBUG(logger(), names.unpacked_size, text.size());
    return true;
}

bool matches(bool equal, const char* mismatch)
{
    if (!equal)
        OZU_ERROR(logger(), mismatch);
    return equal;
}

/// How the log speaks of one of the two numbers that are compared.
struct number_names
{
    const char* mine;
    const char* theirs;
    const char* mismatch;
};

bool same_number(const number_names& names, uint32_t mine, uint32_t theirs)
{
    if (mine != theirs) {
        OZU_ERROR(logger(), names.mine, mine);
        OZU_ERROR(logger(), names.theirs, theirs);
    }
    return matches(mine == theirs, names.mismatch);
}

/// Texts count up to their first zero byte.
bool same_text(const text_names& names, const std::string& mine, const std::string& theirs)
{
    const bool equal = std::string_view(mine.c_str()) == theirs.c_str();
    if (!equal) {
        OZU_ERROR(logger(), names.mine, mine);
        OZU_ERROR(logger(), names.mine_size, mine.size());
        OZU_ERROR(logger(), names.theirs, theirs);
        OZU_ERROR(logger(), names.theirs_size, theirs.size());
    }
    return matches(equal, names.mismatch);
}

} // namespace

SDBootStrapServerDiscoveryLogEvent::SDBootStrapServerDiscoveryLogEvent(std::string dns_server, std::string service_name,
                                                                       std::string bootstrap_uri, uint32_t seconds)
    : SDLogEvent("SDBootStrapServerDiscoveryLogEvent", tag, 4, seconds),
      theEventTimeStampInUnixFormatSeconds(seconds),
      theDNSServerText(std::move(dns_server)),
      theServiceNameLookupString(std::move(service_name)),
      theBootStrapURIString(std::move(bootstrap_uri))
{
    theDNSServerIPAddress.from_string(theDNSServerText);
    if (theServiceNameLookupString.empty())
        theSDBootStrapServerDiscoveryResult = Domain_Name_Resolution_Failed;
    else if (theBootStrapURIString.empty())
        theSDBootStrapServerDiscoveryResult = Bootstrap_URI_Lookup_Failed;
}

std::ostream& SDBootStrapServerDiscoveryLogEvent::to_string(std::ostream& out) const
{
    out << concat(tag, "Packet ID: <", _packetID, "> ", "Sub packet ID: <", _subPacketID, "> ", "Version: <", _version,
                  "> ", "Time stamp: <", theEventTimeStampInUnixFormatSeconds, " seconds > ", "Status: <",
                  theSDBootStrapServerDiscoveryResult, "> ", "IPAddress Type: <", theDNSServerIPAddress.get_type(),
                  "> ", "IPAddress : <", theDNSServerText, "> ");
    if (has_service_name())
        out << concat("ServiceName Length: <", theServiceNameLookupString.size(), "> ", "ServiceName : <",
                      theServiceNameLookupString, "> ");
    if (has_uri())
        out << concat("BootStrap URI Length: <", theBootStrapURIString.size(), "> BootStrap URI: <",
                      theBootStrapURIString, "> ");
    return out;
}

std::string SDBootStrapServerDiscoveryLogEvent::pack() const
{
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::pack() ");
    std::string bytes;
    record_writer out(bytes);
    out.u8(_version).u8(_subPacketID).u64(theEventTimeStampInUnixFormatSeconds).u8(theSDBootStrapServerDiscoveryResult);
    pack_address(out);
    if (has_service_name())
        pack_text(out, service_name_texts, theServiceNameLookupString);
    if (has_uri())
        pack_text(out, uri_texts, theBootStrapURIString);
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent:: binary blob length", bytes.size());
    return bytes;
}

void SDBootStrapServerDiscoveryLogEvent::pack_address(record_writer& out) const
{
    if (theDNSServerIPAddress.get_type() == ipaddress::IPV6) {
        OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::pack() IP Address is IPV6");
        out.u16(6).each(theDNSServerIPAddress.get_ipv6(), &record_writer::u8);
        return;
    }
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::pack() IP Address is IPV4");
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::pack() theDNSServerIPAddress.to_addr() is ",
              theDNSServerIPAddress.get_ipv4());
    out.u16(4).u64(theDNSServerIPAddress.get_ipv4());
}

bool SDBootStrapServerDiscoveryLogEvent::unpack(const std::string& bytes)
{
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::unpack() ");
    csw::base::byte_stream_reader stream(bytes);
    record_reader in(stream);
    return took(in.u8(_version), "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the version") &&
           took(in.u8(_subPacketID), "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the SubPacketID") &&
           took(in.u64(theEventTimeStampInUnixFormatSeconds),
                "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the TimeStamp") &&
           took(in.u8(theSDBootStrapServerDiscoveryResult),
                "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the Status") &&
           unpack_address(in) && unpack_texts(in);
}

bool SDBootStrapServerDiscoveryLogEvent::unpack_address(record_reader& in)
{
    uint16_t ip_version = 0;
    if (!took(in.u16(ip_version), "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the Address Type"))
        return false;

    if (ip_version == 4) {
        OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::unpack() IP Address is IPV4");
        uint32_t address = 0;
        if (!took(in.u64(address), "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the IPV4 Address"))
            return false;
        OZU_DEBUG(logger(), "SDBootStrapServerDiscoveryLogEvent::unpack() IPV4 Address is ", address);
        theDNSServerIPAddress.set_ipv4_host(address);
        OZU_DEBUG(logger(), "SDBootStrapServerDiscoveryLogEvent::unpack() theDNSServerIPAddress is ",
                  theDNSServerIPAddress);
    } else if (ip_version == 6) {
        OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::unpack() IP Address is IPV6");
        ipaddress::ipv6_bytes address{};
        for (uint8_t& byte : address)
            in.u8(byte);
        if (!took(in, "SDBootStrapServerDiscoveryLogEvent::unpack() Failed to unpack the IPV6 Address"))
            return false;
        theDNSServerIPAddress.set_ipv6(address.data());
    }
    return true;
}

bool SDBootStrapServerDiscoveryLogEvent::unpack_texts(record_reader& in)
{
    if (!has_service_name()) {
        OZU_DEBUG(logger(), "SDBootStrapServerDiscoveryLogEvent::unpack() theSDBootStrapServerDiscoveryResult is "
                            "Domain_Name_Resolution_Failed ");
        return true;
    }
    if (!unpack_text(in, service_name_texts, theServiceNameLookupString))
        return false;

    if (!has_uri()) {
        OZU_DEBUG(logger(), "SDBootStrapServerDiscoveryLogEvent::unpack() theSDBootStrapServerDiscoveryResult is not "
                            "Successful_Bootstrap_Server_Discovery ");
        return true;
    }
    return unpack_text(in, uri_texts, theBootStrapURIString);
}

bool SDBootStrapServerDiscoveryLogEvent::operator==(const SDBootStrapServerDiscoveryLogEvent& other) const
{
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::operator == ");
    return matches(_version == other._version, " SDBootStrapServerDiscoveryLogEvent::operator ==  _version mismatch") &&
           matches(_subPacketID == other._subPacketID,
                   " SDBootStrapServerDiscoveryLogEvent::operator ==  _subPacketID mismatch") &&
           same_number({" SDBootStrapServerDiscoveryLogEvent::operator ==  theEventTimeStampInUnixFormatSeconds ",
                        " SDBootStrapServerDiscoveryLogEvent::operator ==  "
                        "aSDBootStrapServerDiscoveryLogEvent.theEventTimeStampInUnixFormatSeconds ",
                        " SDBootStrapServerDiscoveryLogEvent::operator ==  theTimestamp mismatch"},
                       theEventTimeStampInUnixFormatSeconds, other.theEventTimeStampInUnixFormatSeconds) &&
           same_number(
               {" SDBootStrapServerDiscoveryLogEvent::operator ==  theSDBootStrapServerDiscoveryResult ",
                " SDBootStrapServerDiscoveryLogEvent::operator ==  "
                "aSDBootStrapServerDiscoveryLogEvent.theSDBootStrapServerDiscoveryResult ",
                " SDBootStrapServerDiscoveryLogEvent::operator ==  theSDBootStrapServerDiscoveryResult mismatch"},
               theSDBootStrapServerDiscoveryResult, other.theSDBootStrapServerDiscoveryResult) &&
           matches(theDNSServerIPAddress == other.theDNSServerIPAddress,
                   " SDBootStrapServerDiscoveryLogEvent::operator ==  theDNSServerIPAddress mismatch") &&
           same_text(service_name_texts, theServiceNameLookupString, other.theServiceNameLookupString) &&
           same_text(uri_texts, theBootStrapURIString, other.theBootStrapURIString);
}

} // namespace ozu
