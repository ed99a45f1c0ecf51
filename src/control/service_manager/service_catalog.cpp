/*
 * Answers questions about services from the service description database, turning unsigned ids
 * into its signed handles and area vectors into the lists it takes. Each query loads its own
 * shared pointer to the database, so a setDatabase call meanwhile cannot destroy the one in use.
 * Without a database the results are empty containers or empty optionals. `listed` builds on
 * `service` and parts the session from the record.
 */
#include "control/service_manager/service_catalog.h"

#include "control/service_discovery/interface/sd_sdp.h"
#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <utility>

namespace ozu {
namespace {

const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);

std::int32_t handleOf(std::uint32_t serviceId)
{
    return static_cast<std::int32_t>(serviceId);
}

std::list<std::uint32_t> listOf(const SaiList& areas)
{
    return {areas.begin(), areas.end()};
}

} // namespace

const tmgi_set* sdpTmgisOf(const sd_serviceDescription& service)
{
    // The first method with an SDP decides, even if its TMGI list is empty: the result then points
    // to an empty list and is not null.
    const auto& methods = service._deliveryMethodList;
    const auto method =
        std::find_if(methods.begin(), methods.end(), [](const deliveryMethodType& each) { return each._sdp; });
    return method == methods.end() ? nullptr : &method->_sdp->_downloadSrvDesc._tmgi_list;
}

sd_service_list service_catalog::services(sd_service_type type) const
{
    sd_service_list found;
    // Any type other than streaming is answered with the file-delivery services.
    if (const auto source = database())
        type == SD_STREAMING_SERVICE ? source->get_dash_services(found) : source->get_fd_services(found);
    return found;
}

std::optional<sd_serviceDescription> service_catalog::service(std::uint32_t serviceId, sd_service_type type) const
{
    sd_serviceDescription found;
    const auto source = database();
    if (source && source->get_service(handleOf(serviceId), type, found))
        return found;
    return std::nullopt;
}

std::optional<sd_listed_service> service_catalog::listed(std::uint32_t serviceId, sd_service_type type) const
{
    std::optional<sd_serviceDescription> found = service(serviceId, type);
    if (!found)
        return std::nullopt;
    // The session moves out before the record is wrapped, leaving both times at 0, so the shared
    // record carries no session data.
    sd_listed_service listed{nullptr, std::exchange(found->_startTime, 0), std::exchange(found->_stopTime, 0),
                             std::move(found->_fileUriList)};
    // A moved-from container may still hold something; clearing it makes the record's list surely
    // empty.
    found->_fileUriList.clear();
    // Has to come last: it moves from the description, and the record is const from here on.
    listed.record = csw::base::make_shared<const sd_serviceDescription>(std::move(*found));
    return listed;
}

std::optional<download_service_description_type> service_catalog::describe(std::uint32_t serviceId,
                                                                           const char* unknown) const
{
    download_service_description_type description;
    const auto source = database();
    if (source && source->get_download_service_description(handleOf(serviceId), description))
        return description;
    // With a null `unknown` the miss goes unlogged, which leaves the message to the caller, as
    // getDownloadServiceDescription does.
    if (unknown)
        OZU_ERROR(logger, unknown, serviceId);
    return std::nullopt;
}

service_catalog::id_set service_catalog::serviceAreasOf(std::uint32_t serviceId) const
{
    id_set areas;
    if (const auto source = database())
        source->getServiceAreaIdSet(handleOf(serviceId), areas);
    return areas;
}

service_catalog::id_set service_catalog::frequenciesOf(std::uint32_t serviceId) const
{
    id_set frequencies;
    if (const auto source = database())
        source->getRadioFrequencySet(handleOf(serviceId), frequencies);
    return frequencies;
}

service_catalog::id_set service_catalog::servicesIn(const SaiList& areas, sd_service_type type) const
{
    id_set serviceIds;
    if (const auto source = database())
        source->getServiceHandleSet(listOf(areas), serviceIds, type);
    return serviceIds;
}

std::set<std::uint64_t> service_catalog::tmgisIn(const SaiList& areas) const
{
    std::set<std::uint64_t> tmgis;
    if (const auto source = database())
        source->getTMGISet(listOf(areas), tmgis);
    return tmgis;
}

} // namespace ozu
