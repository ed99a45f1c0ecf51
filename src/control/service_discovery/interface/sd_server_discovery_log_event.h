#pragma once

#include "control/service_discovery/interface/sd_log_events.h"

namespace ozu {

enum SDBootStrapServerDiscoveryResult : uint32_t
{
    Successful_Bootstrap_Server_Discovery = 0,
    Bootstrap_URI_Lookup_Failed = 1,
    Domain_Name_Resolution_Failed = 2
};

/// How the search for the bootstrap server ended. It shares its ids with `SDSuccessfulParsingInbandLogEvent`, and its
/// texts have one-byte lengths, so they are packed up to 255 bytes.
class SDBootStrapServerDiscoveryLogEvent : public SDLogEvent
{
public:
    /// The first of `service_name` and `bootstrap_uri` that is empty tells which step failed.
    SDBootStrapServerDiscoveryLogEvent(std::string dns_server, std::string service_name, std::string bootstrap_uri,
                                       uint32_t seconds);

    std::ostream& to_string(std::ostream& out) const override;
    std::string pack() const override;

    /// Logs the first field that the bytes do not hold and returns false; the fields before it have been taken.
    bool unpack(const std::string& bytes);

    /// Compares what is packed, and logs the first difference.
    bool operator==(const SDBootStrapServerDiscoveryLogEvent& other) const;

private:
    bool has_service_name() const { return theSDBootStrapServerDiscoveryResult != Domain_Name_Resolution_Failed; }
    bool has_uri() const { return theSDBootStrapServerDiscoveryResult == Successful_Bootstrap_Server_Discovery; }

    void pack_address(csw::base::record_writer& out) const;
    bool unpack_address(csw::base::record_reader& in);
    bool unpack_texts(csw::base::record_reader& in);

    uint32_t theEventTimeStampInUnixFormatSeconds;
    SDBootStrapServerDiscoveryResult theSDBootStrapServerDiscoveryResult = Successful_Bootstrap_Server_Discovery;
    std::string theDNSServerText; ///< Printed, but neither packed nor compared.
    std::string theServiceNameLookupString;
    std::string theBootStrapURIString;
    ipaddress theDNSServerIPAddress;
};

} // namespace ozu
