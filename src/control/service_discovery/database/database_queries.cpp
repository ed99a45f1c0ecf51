#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/database/sd_service_rules.h"
#include "control/service_discovery/interface/sd_log.h"

#include <algorithm>
#include <iterator>

namespace ozu {
namespace {

namespace level = csw::logging::level;
using sai_list = std::list<std::uint32_t>;

/// Lets `pick(service, put)` call `put` with the entry of each valid service. The last one put stays. `size_text`
/// opens the line that gives the size of `map`.
template <typename Map, typename Pick>
void collect(const sd_service_map_holder& services, const char* size_text, Map& map, Pick pick)
{
    const std::uint64_t now = sd_serviceDescriptionDatabase::getCurrentTime();
    // The handles ascend: each entry goes in after the one put before it, not looked up from the root.
    auto next = map.begin();
    services.for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
        if (is_offered_at(service, now))
            pick(service, [&](const auto& entry) { next = std::next(map.insert_or_assign(next, handle, entry)); });
    });
    OZU_DEBUG(sd_logger(), size_text, map.size());
}

/// The same, for the named services alone.
template <typename Map, typename Pick>
void collect_of(const sd_service_map_holder& services, const std::set<std::int32_t>& handles, Map& map, Pick pick)
{
    const std::uint64_t now = sd_serviceDescriptionDatabase::getCurrentTime();
    services.for_each_of(handles, [&](std::int32_t handle, const sd_serviceDescription& service) {
        if (is_offered_at(service, now))
            pick(service, [&](const auto& entry) { map[handle] = entry; });
    });
}

bool carries_parameters(const sd_adp& adp);

const auto pick_adp = [](const sd_serviceDescription& service, auto put) {
    for (const deliveryMethodType& method : service._deliveryMethodList) {
        if (method._adp && carries_parameters(*method._adp))
            put(method._adp);
    }
};

const auto pick_sdp = [](const sd_serviceDescription& service, auto put) {
    for (const deliveryMethodType& method : service._deliveryMethodList) {
        if (method._sdp)
            put(method._sdp);
    }
};

const auto pick_schedule = [](const sd_serviceDescription& service, auto put) {
    if (service._schedule)
        put(service._schedule);
};

const auto pick_metrics = [](const sd_serviceDescription& service, auto put) {
    for (const deliveryMethodType& method : service._deliveryMethodList) {
        if (method._sdp && method._sdp->_qoeMetrics)
            put(method._sdp->_qoeMetrics);
    }
};

bool carries_parameters(const sd_adp& adp)
{
    sd_adp bare;
    bare.setUri(adp.getUri());
    return !(bare == adp);
}

/// Adds the TMGIs, or the radio frequencies, of each service that names any of `sais`.
template <typename Values>
void add_from_areas(const sd_service_map_holder& services, const sai_list& sais, bool frequencies, Values& values)
{
    using value_type = typename Values::value_type;
    services.for_each_value_in(
        sais, frequencies, [&](std::uint64_t value) { values.insert(values.end(), static_cast<value_type>(value)); });
}

template <typename Values>
void log_list(std::int32_t heading_level, const char* heading, const char* label, const Values& values)
{
    OZU_LOG(sd_logger(), heading_level, heading);
    for (const auto value : values)
        OZU_DEBUG(sd_logger(), label, value);
}

void log_request(std::int32_t heading_level, const sai_list& sais)
{
    log_list(heading_level, "Requested SAI List:", "SAI ID - ", sais);
}

} // namespace

void sd_serviceDescriptionDatabase::get_adp_params(fragment_map<sd_adp>& adps) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    collect(_serviceDescMap, "serviceToAdpMap size is  ", adps, pick_adp);
}

void sd_serviceDescriptionDatabase::get_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const
{
    collect_of(_serviceDescMap, handles, adps, pick_adp);
}

void sd_serviceDescriptionDatabase::get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const
{
    collect_of(_serviceDescMap, handles, adps,
               [](const sd_serviceDescription& service, auto put) { put(service._consumptionReportAdp); });
}

void sd_serviceDescriptionDatabase::get_service_ids_of(const handle_set& handles,
                                                       std::map<std::int32_t, std::string>& ids) const
{
    collect_of(_serviceDescMap, handles, ids,
               [](const sd_serviceDescription& service, auto put) { put(service._serviceId); });
}

void sd_serviceDescriptionDatabase::get_qoeMetric_params_of(const handle_set& handles,
                                                            fragment_map<sdpQoeMetrics>& metrics) const
{
    collect_of(_serviceDescMap, handles, metrics, pick_metrics);
}

void sd_serviceDescriptionDatabase::get_CR_adp_params(fragment_map<sd_adp>& adps) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    // The services' summaries, not the services: the walk reads a few bytes of each, in order, where the services are
    // large and scattered; and each entry goes in after the one before it.
    const std::uint64_t now = getCurrentTime();
    auto next = adps.begin();
    _serviceDescMap.for_each_summary(
        [&](std::int32_t handle, const sd_service_map_holder::service_summary& service, std::size_t) {
            if (is_offered_at(service, now))
                next = std::next(adps.insert_or_assign(next, handle, service.consumptionReportAdp));
        });
    OZU_DEBUG(sd_logger(), "serviceToAdpMap size is  ", adps.size());
}

void sd_serviceDescriptionDatabase::get_sdp_params(fragment_map<sd_sdp>& sdps) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    collect(_serviceDescMap, "serviceToSdpMap size is  ", sdps, pick_sdp);
}

void sd_serviceDescriptionDatabase::get_sdp_params_of(const handle_set& handles, fragment_map<sd_sdp>& sdps) const
{
    collect_of(_serviceDescMap, handles, sdps, pick_sdp);
}

void sd_serviceDescriptionDatabase::get_schedule_params(fragment_map<sd_schedule>& schedules) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    collect(_serviceDescMap, "serviceToScheduleMap size is  ", schedules, pick_schedule);
}

void sd_serviceDescriptionDatabase::get_schedule_params_of(const handle_set& handles,
                                                           fragment_map<sd_schedule>& schedules) const
{
    collect_of(_serviceDescMap, handles, schedules, pick_schedule);
}

void sd_serviceDescriptionDatabase::get_service_ids(std::map<std::int32_t, std::string>& ids) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    collect(_serviceDescMap, "serviceIdsMap size is  ", ids,
            [](const sd_serviceDescription& service, auto put) { put(service._serviceId); });
}

void sd_serviceDescriptionDatabase::get_qoeMetric_params(fragment_map<sdpQoeMetrics>& metrics) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    collect(_serviceDescMap, "serviceToMetricsMap size is  ", metrics, pick_metrics);
}

void sd_serviceDescriptionDatabase::getTMGISet(const sai_list& sais, std::set<std::uint64_t>& tmgis) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    add_from_areas(_serviceDescMap, sais, false, tmgis);
    log_request(level::error, sais);
    log_list(level::error, "Responded TMGI List:", "TMGI ID - ", tmgis);
}

void sd_serviceDescriptionDatabase::getRadioFrequencySet(const sai_list& sais,
                                                         std::set<std::uint32_t>& frequencies) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    add_from_areas(_serviceDescMap, sais, true, frequencies);
    log_request(level::debug, sais);
    log_list(level::debug, "Responded Radio Frequency Set :", "Radio Frequency  ID - ", frequencies);
}

void sd_serviceDescriptionDatabase::getServiceHandleSet(const sai_list& sais, std::set<std::uint32_t>& handles,
                                                        std::int32_t type) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    const bool any_type = type != SD_STREAMING_SERVICE && type != SD_FILE_DELIVERY_SERVICE;
    const auto found = _serviceDescMap.handles_in(
        sais, any_type ? std::nullopt : std::optional<sd_service_type>(static_cast<sd_service_type>(type)), true);
    for (const std::int32_t handle : found)
        handles.insert(handles.end(), static_cast<std::uint32_t>(handle));
    log_request(level::debug, sais);
    log_list(level::debug, "Responded ServiceHandle List:", "Service Handle ID - ", handles);
}

void sd_serviceDescriptionDatabase::getServiceAreaIdSet(std::int32_t handle, std::set<std::uint32_t>& sais) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    const auto service = _serviceDescMap.find_record(handle);
    if (!service)
        return;
    for (const std::uint32_t sai : service->_SAIdSet) {
        OZU_TRACE(sd_logger(), "sd_serviceDescriptionDatabase::getServiceAreaIdSet() SAID value - ", sai);
        sais.insert(sai);
    }
}

void sd_serviceDescriptionDatabase::getRadioFrequencySet(std::int32_t handle,
                                                         std::set<std::uint32_t>& frequencies) const
{
    OZU_SCOPE_TRACE(sd_logger(), __func__);
    const auto service = _serviceDescMap.find_record(handle);
    if (!service) {
        OZU_ERROR(sd_logger(),
                  "sd_serviceDescriptionDatabase::getRadioFrequencySet() Service handle not found in database - ",
                  handle);
        return;
    }
    if (service->_radioFrequencySet.empty())
        OZU_ERROR(sd_logger(),
                  "sd_serviceDescriptionDatabase::getRadioFrequencySet() The radio frequency set is empty for given "
                  "service handle - ",
                  handle);
    for (const std::uint32_t frequency : service->_radioFrequencySet) {
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::getRadioFrequencySet() RF value - ", frequency);
        frequencies.insert(frequency);
    }
}

} // namespace ozu
