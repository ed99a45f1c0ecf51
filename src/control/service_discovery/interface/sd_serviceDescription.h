#pragma once

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/interface/sd_usdBundle.h"

#include <map>

namespace ozu {

/// The handle and the id of the service that carries the announcements themselves. Others count from 1.
inline constexpr std::int32_t announcement_service_handle = 0;
inline constexpr char ServiceAnnouncementService[] = "ServiceAnnouncementService";

enum sd_service_type : std::int32_t
{
    SD_STREAMING_SERVICE = 0,
    SD_FILE_DELIVERY_SERVICE = 1
};

struct deliveryMethodType
{
    /// The patterns are not compared.
    bool operator==(const deliveryMethodType& other) const;
    bool operator!=(const deliveryMethodType& other) const;

    csw::base::shared_ptr<sd_sdp> _sdp;
    csw::base::shared_ptr<sd_adp> _adp = csw::base::make_shared<sd_adp>();
    std::string _apn;
    std::list<std::string> _broadcastAppServices; ///< Base patterns.
    std::list<std::string> _unicastAppServices;   ///< Base patterns.
};

/// One user service with its fragments. A plain copy shares the fragments, which nobody may then change: the database
/// replaces a stored fragment and never edits it, so any thread may read one. Times are seconds since 1970.
class sd_serviceDescription final
{
public:
    /// Gives `destination` fragments of its own, with the MPDs' paths in the current service discovery folder.
    /// It keeps its init segments, and its consumption report if `source` has none. Always true.
    static bool copyServiceDescription(const sd_serviceDescription& source, sd_serviceDescription& destination);

    /// Valid from 0, without an end.
    void setDefaultValidity();

    /// A service streams when it has either MPD.
    sd_service_type getServiceType() const { return _mpd || _mpdR12 ? SD_STREAMING_SERVICE : SD_FILE_DELIVERY_SERVICE; }
    bool isSAIdPresent(std::uint32_t service_area_id) const { return _SAIdSet.count(service_area_id) != 0; }

    /// Shows the record, both MPDs, each delivery method's SDP and ADP, and the schedule.
    void accept(const sd_visitor_ptr& visitor) const;
    void print(std::ostream& out) const;

    /// Ignores the streaming type, the USD version, the consumption report, the redundancy level and what the file
    /// session scheduler adds.
    bool operator==(const sd_serviceDescription& other) const;
    bool operator!=(const sd_serviceDescription& other) const;

    std::string _serviceId = "SERVICE_ID_UNKNOWN";
    std::string _serviceClass;
    std::string _usdUri;
    std::list<std::pair<std::string, std::string>> _nameLangList; ///< Each name, then its language.
    std::list<std::string> _serviceLangList;
    std::uint64_t _validFrom = 0;
    std::uint64_t _validUntil = sd_end_of_time;
    std::list<deliveryMethodType> _deliveryMethodList;
    csw::base::shared_ptr<sd_mpd> _mpd;
    csw::base::shared_ptr<sd_mpd> _mpdR12;
    sd_streaming_type _streamingType = STREAMING_TYPE_NONE;
    sd_usd_version _usdVersion = USD_VERSION_NONE;
    csw::base::shared_ptr<sd_schedule> _schedule;

    // The current or next session and the files still to come. Set only in the copies of a listed service and of a
    // service looked up as a list would give it.
    std::uint64_t _startTime = 0;
    std::uint64_t _stopTime = 0;
    std::list<std::string> _fileUriList;

    csw::base::shared_ptr<sd_adp> _consumptionReportAdp;
    std::list<csw::base::shared_ptr<sd_initSegment>> _initSegList; ///< An entry may be null.
    std::list<InfoBinding> _infoBindingList;
    std::set<std::uint32_t> _SAIdSet;           ///< Of all bindings.
    tmgi_set _TMGISet;                          ///< Of the SDP.
    std::set<std::uint32_t> _radioFrequencySet; ///< Of all bindings.
    std::int32_t _FECRedundancyLevel = -1;      ///< Of the SDP.
};

/// Writes what `print` writes.
std::ostream& operator<<(std::ostream& out, const sd_serviceDescription& service);

/// Services by their handle.
using sd_service_map = std::map<std::int32_t, sd_serviceDescription>;
/// A service's id as a list shares it with the database; never changed once handed out.
using shared_service_id = csw::base::shared_ptr<const std::string>;

/// A service as the lists of services hand it out: the database's record of it, shared with the database and with
/// every list given since, and its current or next session and the files still to come. The database never changes a
/// record it holds, but replaces it whole, so a list stays as it was handed out whatever comes after.
struct sd_listed_service
{
    /// A plain copy of the record, with the session and the files filled in.
    sd_serviceDescription description() const;

    csw::base::shared_ptr<const sd_serviceDescription> record; ///< Never null in a list; its session is not set.
    std::uint64_t startTime = 0;
    std::uint64_t stopTime = 0;
    std::list<std::string> fileUriList;
};

/// Listed services by their handle.
using sd_service_list = std::map<std::int32_t, sd_listed_service>;

} // namespace ozu
