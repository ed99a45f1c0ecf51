#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"

// What announcements, in-band updates and lookups all do with one service.

namespace ozu {

inline bool is_announcement_service(const sd_serviceDescription& service)
{
    return service._serviceId == ServiceAnnouncementService;
}

/// Whether `fragment` is there and goes by that URI.
template <typename Fragment>
bool has_uri(const csw::base::shared_ptr<Fragment>& fragment, const std::string& uri)
{
    return fragment && fragment->getUri() == uri;
}

/// Both ends of the validity count.
bool is_valid_at(const sd_serviceDescription& service, std::uint64_t now);

/// The same for a lookup that passes an invalid service over, which it says at INFO: `opening`, the id and
/// " is not valid.".
bool is_offered_at(const sd_serviceDescription& service, std::uint64_t now, const char* opening = "Service ");
/// The same, read from the service's summary, with the opening "Service ".
bool is_offered_at(const sd_service_map_holder::service_summary& service, std::uint64_t now);

/// Narrows the service's validity to that of its fragments. Fails, with an error, if they have no time in common, or
/// if `items` lacks the USD, the schedule, the SDP or an init segment. The announcement service is left as it is.
bool updateValidityTime(const sd_envelope_map& items, sd_serviceDescription& service);

/// The ADP, which must have a consumption report; or a copy with the default interval, if it asks for one of 0.
csw::base::shared_ptr<sd_adp> with_report_interval(const csw::base::shared_ptr<sd_adp>& adp);

/// Makes a MooD service a continuity service again.
void drop_consumption_report(sd_serviceDescription& service);

} // namespace ozu
