#include "control/service_discovery/interface/sd_server_discovery_log_event.h"

#include <arpa/inet.h>

#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;
using csw::base::record_reader;
using csw::base::record_writer;

constexpr char event_name[] = "SDBootStrapServerDiscoveryLogEvent";
constexpr char tag[] = "[SD_BOOTSTRAP_SERVER_DISCOVERY_EVENT]";
constexpr char packing[] = " SDBootStrapServerDiscoveryLogEvent::pack() ";
constexpr char unpacking[] = "SDBootStrapServerDiscoveryLogEvent::unpack() ";
constexpr char comparing[] = " SDBootStrapServerDiscoveryLogEvent::operator ==  ";
constexpr char other_event[] = "aSDBootStrapServerDiscoveryLogEvent.";
constexpr std::size_t longest_text = 255;

csw::logging::logger_iface* logger()
{
    static csw::logging::logger_iface* const instance = csw::logging::get_logger(log_tag::ozu_kordi);
    return instance;
}

void pack_text(record_writer& out, const char* member, const std::string& text)
{
    OZU_DEBUG(logger(), packing, "pack ", member, " length is ", text.size());
    OZU_DEBUG(logger(), packing, "pack ", member, "  is ", text);
    const std::string_view packed = std::string_view(text).substr(0, longest_text);
    out.u8(packed.size()).bytes(packed);
}

/// Whether the field that `in` has just read was there.
bool took(const record_reader& in, const char* field)
{
    if (!in)
        OZU_ERROR(logger(), unpacking, "Failed to unpack ", field);
    return in.ok();
}

/// How the log speaks of a text that is unpacked.
struct text_names
{
    const char* length_field;
    const char* length;
    const char* field;
    const char* member;
};

bool unpack_text(record_reader& in, const text_names& names, std::string& text)
{
    uint8_t length = 0;
    if (!took(in.u8(length), names.length_field))
        return false;
    OZU_DEBUG(logger(), unpacking, "unpack length of ", names.length, " - ", length);

    std::string bytes;
    if (!took(in.bytes(bytes, length), names.field))
        return false;
    text = bytes.substr(0, bytes.find('\0'));
    OZU_DEBUG(logger(), unpacking, names.member, " - ", text);
    OZU_DEBUG(logger(), unpacking, names.member, ".length() - ", text.size());
    return true;
}

bool matches(bool equal, const char* field)
{
    if (!equal)
        OZU_ERROR(logger(), comparing, field, " mismatch");
    return equal;
}

bool same_number(const char* member, uint32_t mine, uint32_t theirs)
{
    if (mine != theirs) {
        OZU_ERROR(logger(), comparing, member, " ", mine);
        OZU_ERROR(logger(), comparing, other_event, member, " ", theirs);
    }
    return mine == theirs;
}

void log_text(const char* owner, const char* member, const std::string& text)
{
    OZU_ERROR(logger(), comparing, owner, member, " ", text);
    OZU_ERROR(logger(), comparing, owner, member, ".length() ", text.size());
}

/// Texts count up to their first zero byte.
bool same_text(const char* member, const std::string& mine, const std::string& theirs)
{
    const bool equal = std::string_view(mine.c_str()) == theirs.c_str();
    if (!equal) {
        log_text("", member, mine);
        log_text(other_event, member, theirs);
    }
    return matches(equal, member);
}

} // namespace

SDBootStrapServerDiscoveryLogEvent::SDBootStrapServerDiscoveryLogEvent(std::string dns_server, std::string service_name,
                                                                       std::string bootstrap_uri, uint32_t seconds)
    : SDLogEvent(event_name, tag, 4, seconds),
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
    OZU_DEBUG(logger(), packing);
    std::string bytes;
    record_writer out(bytes);
    out.u8(_version).u8(_subPacketID).u64(theEventTimeStampInUnixFormatSeconds).u8(theSDBootStrapServerDiscoveryResult);
    pack_address(out);
    if (has_service_name())
        pack_text(out, "theServiceNameLookupString", theServiceNameLookupString);
    if (has_uri())
        pack_text(out, "theBootStrapURIString", theBootStrapURIString);
    OZU_DEBUG(logger(), " ", event_name, ":: binary blob length", bytes.size());
    return bytes;
}

void SDBootStrapServerDiscoveryLogEvent::pack_address(record_writer& out) const
{
    if (theDNSServerIPAddress.get_type() == ipaddress::IPV6) {
        OZU_DEBUG(logger(), packing, "IP Address is IPV6");
        out.u16(6).each(theDNSServerIPAddress.get_ipv6(), &record_writer::u8);
        return;
    }
    OZU_DEBUG(logger(), packing, "IP Address is IPV4");
    OZU_DEBUG(logger(), packing, "theDNSServerIPAddress.to_addr() is ", theDNSServerIPAddress.get_ipv4());
    out.u16(4).u64(theDNSServerIPAddress.get_ipv4());
}

bool SDBootStrapServerDiscoveryLogEvent::unpack(const std::string& bytes)
{
    OZU_DEBUG(logger(), " ", unpacking);
    csw::base::byte_stream_reader stream(bytes);
    record_reader in(stream);
    return took(in.u8(_version), "the version") && took(in.u8(_subPacketID), "the SubPacketID") &&
           took(in.u64(theEventTimeStampInUnixFormatSeconds), "the TimeStamp") &&
           took(in.u8(theSDBootStrapServerDiscoveryResult), "the Status") && unpack_address(in) && unpack_texts(in);
}

bool SDBootStrapServerDiscoveryLogEvent::unpack_address(record_reader& in)
{
    uint16_t ip_version = 0;
    if (!took(in.u16(ip_version), "the Address Type"))
        return false;

    if (ip_version == 4) {
        OZU_DEBUG(logger(), " ", unpacking, "IP Address is IPV4");
        uint32_t address = 0;
        if (!took(in.u64(address), "the IPV4 Address"))
            return false;
        OZU_DEBUG(logger(), unpacking, "IPV4 Address is ", address);
        theDNSServerIPAddress.set_ipv4(htonl(address));
        OZU_DEBUG(logger(), unpacking, "theDNSServerIPAddress is ", theDNSServerIPAddress);
    } else if (ip_version == 6) {
        OZU_DEBUG(logger(), " ", unpacking, "IP Address is IPV6");
        ipaddress::ipv6_bytes address{};
        for (uint8_t& byte : address)
            in.u8(byte);
        if (!took(in, "the IPV6 Address"))
            return false;
        theDNSServerIPAddress.set_ipv6(address.data());
    }
    return true;
}

bool SDBootStrapServerDiscoveryLogEvent::unpack_texts(record_reader& in)
{
    if (!has_service_name()) {
        OZU_DEBUG(logger(), unpacking, "theSDBootStrapServerDiscoveryResult is Domain_Name_Resolution_Failed ");
        return true;
    }
    if (!unpack_text(in, {"length of Service name", "Service name", "the Service name", "theServiceNameLookupString"},
                     theServiceNameLookupString))
        return false;

    if (!has_uri()) {
        OZU_DEBUG(logger(), unpacking,
                  "theSDBootStrapServerDiscoveryResult is not Successful_Bootstrap_Server_Discovery ");
        return true;
    }
    return unpack_text(
        in, {"length of Bootstrap URI", "theBootStrapURIString", "the BootStrap URI", "theBootStrapURIString"},
        theBootStrapURIString);
}

bool SDBootStrapServerDiscoveryLogEvent::operator==(const SDBootStrapServerDiscoveryLogEvent& other) const
{
    OZU_DEBUG(logger(), " SDBootStrapServerDiscoveryLogEvent::operator == ");
    return matches(_version == other._version, "_version") &&
           matches(_subPacketID == other._subPacketID, "_subPacketID") &&
           matches(same_number("theEventTimeStampInUnixFormatSeconds", theEventTimeStampInUnixFormatSeconds,
                               other.theEventTimeStampInUnixFormatSeconds),
                   "theTimestamp") &&
           matches(same_number("theSDBootStrapServerDiscoveryResult", theSDBootStrapServerDiscoveryResult,
                               other.theSDBootStrapServerDiscoveryResult),
                   "theSDBootStrapServerDiscoveryResult") &&
           matches(theDNSServerIPAddress == other.theDNSServerIPAddress, "theDNSServerIPAddress") &&
           same_text("theServiceNameLookupString", theServiceNameLookupString, other.theServiceNameLookupString) &&
           same_text("theBootStrapURIString", theBootStrapURIString, other.theBootStrapURIString);
}

} // namespace ozu
