#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/database/sd_service_rules.h"
#include "control/service_discovery/interface/sd_log.h"

#include <algorithm>
#include <array>
#include <forward_list>
#include <utility>
#include <vector>

namespace ozu {
namespace {

/// Says how many services a list of that type found among those held.
void log_listed(sd_service_type type, std::size_t total, std::size_t found)
{
    const bool dash = type == SD_STREAMING_SERVICE;
    OZU_INFO(sd_logger(),
             dash ? "Get dash services: Total services in database: " : "Get fd services: Total services in database: ",
             total);
    OZU_INFO(sd_logger(),
             dash ? "Get dash services: No:of dash services found: "
                  : "Get fd services: No:of file delivery services found: ",
             found);
}

/// The services that a list takes, in order, each with its record: they are kept in small blocks, not one that grows,
/// as a large block would have the allocator first merge every small block freed since, such as the nodes of the
/// caller's last list, scattered over the heap, which costs a list of many services more for each service than a list
/// of few.
class listed_records
{
public:
    void push_back(std::int32_t handle, const sd_service_map_holder::record_ptr& record)
    {
        if (_blocks.empty() || _last->count == block_size)
            _last = _blocks.emplace_after(_blocks.empty() ? _blocks.before_begin() : _last);
        _last->entries[_last->count++] = {handle, record};
    }
    /// Calls `visit(handle, record)` in order, which may take the record, and lets each block go once it is visited:
    /// what the visits make of the entries takes the place of what they were.
    template <typename Visit>
    void take_each(Visit visit)
    {
        while (!_blocks.empty()) {
            block& first = _blocks.front();
            for (std::size_t n = 0; n < first.count; ++n)
                visit(first.entries[n].first, first.entries[n].second);
            _blocks.pop_front();
        }
    }

private:
    static constexpr std::size_t block_size = 32;
    struct block
    {
        std::array<std::pair<std::int32_t, sd_service_map_holder::record_ptr>, block_size> entries;
        std::size_t count = 0;
    };
    std::forward_list<block> _blocks;
    std::forward_list<block>::iterator _last;
};

} // namespace

sd_serviceDescriptionDatabase::record_ptr sd_serviceDescriptionDatabase::findService(std::int32_t handle,
                                                                                     const char* not_found) const
{
    record_ptr service = _serviceDescMap.find_record(handle);
    if (!service)
        OZU_ERROR(sd_logger(), not_found, handle, " in the database");
    return service;
}

sd_serviceDescriptionDatabase::record_ptr
sd_serviceDescriptionDatabase::findValidService(std::int32_t handle, const char* not_found, const char* invalid) const
{
    record_ptr service = findService(handle, not_found);
    if (service && !is_offered_at(*service, getCurrentTime(), invalid))
        service.reset();
    return service;
}

bool sd_serviceDescriptionDatabase::isServiceValid(const sd_serviceDescription& service) const
{
    return is_valid_at(service, getCurrentTime());
}

bool sd_serviceDescriptionDatabase::getServiceDescription(std::int32_t handle, sd_serviceDescription& service) const
{
    std::optional<sd_serviceDescription> stored = _serviceDescMap.find(handle);
    if (!stored) {
        OZU_ERROR(sd_logger(), "getServiceDescription The service is not present in database");
        return false;
    }
    service = std::move(*stored);
    return true;
}

bool sd_serviceDescriptionDatabase::isAnnouncementServiceExists() const
{
    return _serviceDescMap.find_record(announcement_service_handle) != nullptr;
}

bool sd_serviceDescriptionDatabase::holdsAnnouncedContent() const
{
    if (!_currentURIEnvelopeItemMap.empty())
        return true;
    bool announced = false;
    _serviceDescMap.for_each(
        [&](std::int32_t handle, const sd_serviceDescription&) { announced |= handle != announcement_service_handle; });
    return announced;
}

void sd_serviceDescriptionDatabase::getServiceIdString(std::int32_t handle, std::string& id) const
{
    if (const auto service = findService(handle, "getServiceIdString: Couldn't find service Id : ")) {
        id = service->_serviceId;
        OZU_DEBUG(sd_logger(), "getServiceIdString: serviceId : ", handle, " serviceIdName: ", id);
    }
}

std::int32_t sd_serviceDescriptionDatabase::getServiceHandle(const std::string& id) const
{
    return _serviceDescMap.handle_of(id).value_or(no_service_handle);
}

bool sd_serviceDescriptionDatabase::get_download_service_description(
    std::int32_t handle, download_service_description_type& description) const
{
    const auto service = findValidService(handle, "Get download service description: Couldn't find service Id : ");
    if (!service)
        return false;

    const auto& methods = service->_deliveryMethodList;
    const auto method =
        std::find_if(methods.begin(), methods.end(), [](const deliveryMethodType& each) { return each._sdp; });
    if (method == methods.end()) {
        OZU_ERROR(sd_logger(),
                  methods.empty() ? "Get download service description: SDP list does not exist for service Id : "
                                  : "Get download service description: Couldn't find an SDP for service Id : ",
                  handle);
        return false;
    }

    description = method->_sdp->_downloadSrvDesc;
    description._service_id = handle;
    description._sa_serviceid = service->_serviceId;
    description._serviceType = service->getServiceType();
    description._protocol = method->_sdp->_connectionData._protocol == 6 ? 6 : 4;
    description._FECRedundancyLevel = service->_FECRedundancyLevel;
    return true;
}

bool sd_serviceDescriptionDatabase::get_apn_info(std::int32_t handle, std::string& feature,
                                                 std::list<std::int32_t>& capabilities, std::string& apn,
                                                 std::int32_t& profile_index) const
{
    const auto service = findValidService(handle, "get_apn_info: Couldn't find service Id : ");
    if (!service)
        return false;

    std::string name = service->_deliveryMethodList.empty() ? "" : service->_deliveryMethodList.back()._apn;
    OZU_INFO(sd_logger(), "get_apn_info: serviceId= ", handle, " APN= ", name);
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    if (!params) {
        OZU_ERROR(sd_logger(), "get_apn_info: Failed to get OzuParamsManager instance");
        return false;
    }
    apn = name;
    params->getAPNFeature(name, feature);
    params->getAPNNetworkCapability(name, capabilities);
    params->getAPNProfileIndex(name, profile_index);
    return true;
}

std::uint32_t sd_serviceDescriptionDatabase::get_mpd_availability_delay(std::int32_t) const
{
    OZU_ERROR(sd_logger(), "get_mpd_availability_delay: Not Implemented !!");
    return 0;
}

void sd_serviceDescriptionDatabase::listServices(sd_service_type type, sd_service_list& services) const
{
    // Each service's record is shared, not copied: the list holds a pointer and the session of each.
    listed_records listed;
    std::size_t count = 0;
    const std::uint64_t now = getCurrentTime();
    // The summaries tell which are offered: the records themselves, large and scattered, are not read.
    const std::size_t total = _serviceDescMap.for_each_summary_of_type(
        type, [&](std::int32_t handle, const sd_service_map_holder::service_summary& service) {
            if (!is_offered_at(service, now))
                return;
            listed.push_back(handle, service.record);
            ++count;
        });
    log_listed(type, total, count);
    if (!_fss)
        OZU_ERROR(sd_logger(), "_fss is nil");
    // The schedule of each listed service alone, outside the database's lock: the scheduler's answer for every
    // service would build the sessions and files of all of them. Each entry of the caller's list is made whole once,
    // with its session, rather than made under the lock and written again here.
    auto next = services.end();
    listed.take_each([&](std::int32_t handle, sd_service_map_holder::record_ptr& record) {
        FSSServiceInfo session;
        if (!_fss || !_fss->getServiceInfoOf(handle, session))
            OZU_DEBUG(sd_logger(), "unable to find service_id in FSS map ", handle);
        // Both ascend: each goes after the last one listed, unless the caller's list already has one there.
        const auto entry = services.insert_or_assign(
            next, handle,
            sd_listed_service{std::move(record), session.startTime, session.stopTime,
                              std::list<std::string>(session.fileUriSet.begin(), session.fileUriSet.end())});
        // The last entry's next is the end, found without climbing the tree from the new leaf to its root.
        next = entry == std::prev(services.end()) ? services.end() : std::next(entry);
    });
}

bool sd_serviceDescriptionDatabase::get_service(std::int32_t handle, sd_service_type type,
                                                sd_serviceDescription& service) const
{
    std::optional<sd_serviceDescription> found = _serviceDescMap.find(handle);
    if (!found || !is_offered_at(*found, getCurrentTime()) || found->getServiceType() != type)
        return false;
    FSSServiceInfo session;
    if (!_fss || !_fss->getServiceInfoOf(handle, session))
        OZU_DEBUG(sd_logger(), "unable to find service_id in FSS map ", handle);
    found->_startTime = session.startTime;
    found->_stopTime = session.stopTime;
    found->_fileUriList.assign(session.fileUriSet.begin(), session.fileUriSet.end());
    service = std::move(*found);
    return true;
}

void sd_serviceDescriptionDatabase::get_dash_services(sd_service_list& services) const
{
    listServices(SD_STREAMING_SERVICE, services);
}

void sd_serviceDescriptionDatabase::get_fd_services(sd_service_list& services) const
{
    listServices(SD_FILE_DELIVERY_SERVICE, services);
}

void sd_serviceDescriptionDatabase::get_fd_services(std::vector<std::uint32_t>& handles,
                                                    std::vector<shared_service_id>& ids) const
{
    // The services' summaries, not the services: the walk touches a few bytes of each, and shares the id of each
    // that it takes rather than copying it.
    const std::uint64_t now = getCurrentTime();
    std::size_t total = 0;
    std::size_t found = 0;
    _serviceDescMap.for_each_summary(
        [&](std::int32_t handle, const sd_service_map_holder::service_summary& service, std::size_t count) {
            if (total++ == 0) {
                handles.reserve(handles.size() + count);
                ids.reserve(ids.size() + count);
            }
            if (service.validFrom > now || now > service.validUntil) {
                OZU_INFO(sd_logger(), "Service ", service.serviceId, " is not valid.");
                return;
            }
            if (service.type != SD_FILE_DELIVERY_SERVICE)
                return;
            ++found;
            handles.push_back(handle);
            ids.push_back(service.sharedId);
        });
    OZU_INFO(sd_logger(), "Get fd services: Total services in database: ", total);
    OZU_INFO(sd_logger(), "Get fd services: No:of file delivery services found: ", found);
}

} // namespace ozu
