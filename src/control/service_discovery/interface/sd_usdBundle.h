#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"

#include <list>

namespace ozu {

/// How a streaming service reaches its viewers.
enum sd_streaming_type : std::int32_t
{
    STREAMING_TYPE_NONE = 0,
    STREAMING_TYPE_BC_ONLY = 1,
    STREAMING_TYPE_BC_UC_CONTINUITY = 2,
    STREAMING_TYPE_MOOD = 3 ///< Never announced as such: it is a continuity service with a consumption report.
};

/// Which schema read a USD.
enum sd_usd_version : std::int32_t
{
    USD_VERSION_NONE = 0,
    USD_VERSION_R9 = 1,
    USD_VERSION_R12 = 2
};

/// Service areas in which a service is offered, and the frequencies that carry it there. Order counts for equality.
struct InfoBinding
{
    bool operator==(const InfoBinding& other) const;
    bool operator!=(const InfoBinding& other) const;

    std::list<std::uint32_t> _serviceAreaList;
    std::list<std::uint32_t> _radioFrequencyList;
};

struct usdDeliveryMethod
{
    std::string _sdpUri;
    std::string _adpUri;
    std::string _apn;
    std::list<std::string> _broadcastAppServices; ///< Base patterns.
    std::list<std::string> _unicastAppServices;   ///< Base patterns.
};

/// One user service as its USD describes it. It names its other fragments by URI; an empty URI names none.
class sd_usdBundle : public sd_parsedObject_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_USD; }
    void print(std::ostream& out) const override;

    std::string _serviceId;
    std::string _serviceClass;
    std::list<std::pair<std::string, std::string>> _nameLangList; ///< Each name, then its language.
    std::list<std::string> _serviceLangList;
    std::list<usdDeliveryMethod> _deliveryMethodList;
    std::string _mpdUri;
    std::string _mpdUriR12; ///< The MPD of the Rel-12 application service.
    sd_streaming_type _streamingType = STREAMING_TYPE_NONE;
    sd_usd_version _usdVersion = USD_VERSION_NONE;
    std::string _scheduleUri;
    std::string _crepURIR12; ///< The ADP that holds the consumption report.
    std::list<InfoBinding> _infoBindingList;
};

} // namespace ozu
