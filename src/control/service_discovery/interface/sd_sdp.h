#pragma once

#include "control/service_discovery/interface/download_service_description_type.h"
#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"
#include "foundation/common/csw/any.h"

namespace ozu {

/// The c= line.
struct sdpConnectionData
{
    bool operator==(const sdpConnectionData& other) const;
    bool operator!=(const sdpConnectionData& other) const;

    std::int32_t _protocol = 4; ///< The IP version.
    std::int32_t _ttl = 0;
    std::string _baseMulticastIp;
    std::int32_t _numberOfAddress = 1;
};

/// The source filter.
struct sdpNetworkData
{
    bool operator==(const sdpNetworkData& other) const;
    bool operator!=(const sdpNetworkData& other) const;

    std::int32_t _protocol = 4; ///< The IP version.
    std::string _ipAddress;
};

struct sdpQoeMetrics
{
    /// The rates are not compared when this record has none.
    bool operator==(const sdpQoeMetrics& other) const;
    bool operator!=(const sdpQoeMetrics& other) const;

    std::list<std::string> metricList;
    std::uint32_t resolution = 0;
    csw::base::any rate; ///< An `int`, a `std::string` such as "End", or nothing.
};

struct sdpFECData
{
    bool operator==(const sdpFECData& other) const;
    bool operator!=(const sdpFECData& other) const;

    std::int32_t _redundancyLevel = -1; ///< In percent; -1 when none was declared.
    std::uint32_t _encodingID = 0;
};

/// The description of the FLUTE session that delivers a service. Its texts are bytes from the air, in any encoding.
class sd_sdp : public sd_parsedObject_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_SDP; }
    void print(std::ostream& out) const override;
    void accept(const sd_visitor_ptr& visitor) const;

    bool operator==(const sd_sdp& other) const;
    bool operator!=(const sd_sdp& other) const;

    std::string _version;
    std::string _owner;
    std::string _sessionName;
    std::uint16_t _port = 0;
    tmgi_set _tmgi_list; ///< That of the bearer, and its alternatives.
    std::uint32_t _fluteTsi = 0;
    std::uint32_t _bandwidth = 0;
    sdpConnectionData _connectionData;
    sdpNetworkData _sourceNetworkData;
    std::string _sessionStartTime;
    std::string _sessionStopTime;
    csw::base::shared_ptr<sdpQoeMetrics> _qoeMetrics; ///< Null when none are asked for.
    sdpFECData _fecData;
    download_service_description_type _downloadSrvDesc; ///< Derived from the fields above.
};

} // namespace ozu
