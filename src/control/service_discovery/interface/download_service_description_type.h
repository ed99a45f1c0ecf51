#pragma once

#include "control/service_discovery/interface/tmgi_set.h"
#include "foundation/common/csw/net/ipaddress.h"

#include <sys/time.h>

#include <cstdint>
#include <list>
#include <set>
#include <string>

namespace ozu {

/// What tells one FLUTE session from another.
struct download_session_type
{
    ipaddressport sourceIpPort;
    std::uint64_t tsi = 0;
};

/// All it takes to tune to a FLUTE session. The SDP parser fills the session, the channels, the TMGIs and the
/// redundancy level; the rest is for whoever hands a copy on.
struct download_service_description_type
{
    bool operator==(const download_service_description_type& other) const;
    bool operator!=(const download_service_description_type& other) const;

    std::int32_t _service_id = 0;
    download_session_type _session;
    std::list<ipaddressport> _channel_list; ///< The multicast destinations.
    tmgi_set _tmgi_list;
    std::string _sa_serviceid;      ///< The service's id as announced.
    std::uint32_t _serviceType = 0; ///< 0 streaming, 1 file delivery, 3 group call.
    timeval _timestamp{};
    std::int16_t _protocol = 4;            ///< The IP version.
    std::int32_t _FECRedundancyLevel = -1; ///< In percent; -1 when none was declared.
};

} // namespace ozu
