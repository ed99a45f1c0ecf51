#include "control/service_discovery/database/sd_service_rules.h"

#include "control/service_discovery/interface/sd_log.h"

#include <algorithm>

namespace ozu {
namespace {

bool UpdateServiceValidityTime(const std::string& uri, const sd_envelope_map& items, sd_serviceDescription& service)
{
    const auto entry = items.find(uri);
    if (entry == items.end()) {
        OZU_ERROR(sd_logger(), "UpdateServiceValidityTime: Requested URI ", uri, " is not in the uriEnvMap.");
        return false;
    }

    const sd_envelopeItem& item = *entry->second;
    const std::uint64_t start = std::max(service._validFrom, item._validFrom);
    const std::uint64_t end =
        service._validUntil == 0 ? item._validUntil : std::min(service._validUntil, item._validUntil);
    if (start > end) {
        OZU_DEBUG(sd_logger(), "UpdateServiceValidityTime: No intersection found.");
        return false;
    }
    service._validFrom = start;
    service._validUntil = end;
    return true;
}

} // namespace

bool is_valid_at(const sd_serviceDescription& service, std::uint64_t now)
{
    const bool valid = service._validFrom <= now && now <= service._validUntil;
    if (!valid)
        OZU_DEBUG(sd_logger(), "Service ", service._serviceId, " is not valid.");
    return valid;
}

bool is_offered_at(const sd_serviceDescription& service, std::uint64_t now, const char* opening)
{
    const bool valid = is_valid_at(service, now);
    if (!valid)
        OZU_INFO(sd_logger(), opening, service._serviceId, " is not valid.");
    return valid;
}

bool is_offered_at(const sd_service_map_holder::service_summary& service, std::uint64_t now)
{
    const bool valid = service.validFrom <= now && now <= service.validUntil;
    if (!valid) {
        OZU_DEBUG(sd_logger(), "Service ", service.serviceId, " is not valid.");
        OZU_INFO(sd_logger(), "Service ", service.serviceId, " is not valid.");
    }
    return valid;
}

bool updateValidityTime(const sd_envelope_map& items, sd_serviceDescription& service)
{
    if (is_announcement_service(service))
        return true;

    const auto narrow_to = [&](const auto& fragment) {
        return !fragment || UpdateServiceValidityTime(fragment->getUri(), items, service);
    };
    bool fits = UpdateServiceValidityTime(service._usdUri, items, service);
    fits &= narrow_to(service._schedule);
    for (const auto& mpd : {service._mpd, service._mpdR12}) {
        if (mpd && items.count(mpd->getUri()))
            fits &= narrow_to(mpd);
    }
    if (service.getServiceType() == SD_STREAMING_SERVICE)
        fits &= std::all_of(service._initSegList.begin(), service._initSegList.end(), narrow_to);
    if (!service._deliveryMethodList.empty())
        fits &= narrow_to(service._deliveryMethodList.front()._sdp);

    if (!fits)
        OZU_ERROR(sd_logger(), "updateValidityTime failed for service ", service._serviceId);
    return fits;
}

csw::base::shared_ptr<sd_adp> with_report_interval(const csw::base::shared_ptr<sd_adp>& adp)
{
    if (adp->_consumptionReport->_reportIntervalInSeconds != 0)
        return adp;

    OZU_INFO(sd_logger(), "Defaulting the _reportIntervalInSeconds to ", "5 mins as value received from network is 0");
    auto copy = csw::base::make_shared<sd_adp>(*adp);
    copy->_consumptionReport = csw::base::make_shared<ConsumptionReport>(*adp->_consumptionReport);
    copy->_consumptionReport->_reportIntervalInSeconds = ConsumptionReport::default_report_interval;
    return copy;
}

void drop_consumption_report(sd_serviceDescription& service)
{
    service._consumptionReportAdp.reset();
    service._streamingType = STREAMING_TYPE_BC_UC_CONTINUITY;
}

} // namespace ozu
