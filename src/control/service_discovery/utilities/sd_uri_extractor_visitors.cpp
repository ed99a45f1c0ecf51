#include "control/service_discovery/utilities/sd_uri_extractor_visitors.h"

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/interface/sd_serviceDescription.h"

namespace ozu {

void sd_uri_visitor::visit(const sd_serviceDescription& service)
{
    visit_uri("const sd_serviceDescription & aServiceDescription", MBMS_USD, service._usdUri);
}

void sd_uri_visitor::visit(const sd_mpd& mpd)
{
    visit_uri("sd_mpd", MBMS_MPD, mpd.getUri());
}

void sd_uri_visitor::visit(const deliveryMethodType&)
{
    OZU_DEBUG(sd_logger(), _log_prefix, "visit(deliveryMethodType) invoked");
    OZU_DEBUG(sd_logger(), _log_prefix, "visit(deliveryMethodType) leaving");
}

void sd_uri_visitor::visit(const sd_sdp& sdp)
{
    visit_uri("sd_sdp", MBMS_SDP, sdp.getUri());
}

void sd_uri_visitor::visit(const sd_adp& adp)
{
    visit_uri("sd_adp", MBMS_ADPD, adp.getUri());
}

void sd_uri_visitor::visit(const sd_schedule& schedule)
{
    visit_uri("sd_schedule", MBMS_SCHEDULE, schedule.getUri());
}

void sd_uri_visitor::visit(const sd_initSegment& segment)
{
    visit_uri("sd_initSegment", MBMS_BASE64, segment.getUri());
}

void sd_uri_visitor::visit_uri(const char* element, CONTENT_TYPE_ENUM kind, const std::string& uri)
{
    OZU_DEBUG(sd_logger(), _log_prefix, "visit(", element, ") invoked");
    OZU_DEBUG(sd_logger(), _log_prefix, "visit(", element, ") uri is ", uri);
    take(kind, uri);
    OZU_DEBUG(sd_logger(), _log_prefix, "visit(", element, ") leaving");
}

sd_USD_uri_extractor_visitor::sd_USD_uri_extractor_visitor() : sd_uri_visitor("")
{
    OZU_DEBUG(sd_logger(), "sd_USD_uri_extractor_visitor() invoked");
    OZU_DEBUG(sd_logger(), "sd_USD_uri_extractor_visitor() leaving");
}

std::string sd_USD_uri_extractor_visitor::uri_of(CONTENT_TYPE_ENUM kind) const
{
    const auto entry = _uris.find(kind);
    return entry == _uris.end() ? std::string() : entry->second;
}

sd_USDDatabase_uri_fragment_extractor_visitor::sd_USDDatabase_uri_fragment_extractor_visitor()
    : sd_uri_visitor("sd_USDDatabase_uri_fragment_extractor_visitor::")
{
    OZU_DEBUG(sd_logger(), "sd_USDDatabase_uri_fragment_extractor_visitor() invoked");
    OZU_DEBUG(sd_logger(), "sd_USDDatabase_uri_fragment_extractor_visitor() leaving");
}

} // namespace ozu
