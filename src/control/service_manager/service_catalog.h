#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace ozu {

/// A service of the service manager's own lists: the database's record, shared with it and never copied while it is
/// held, with its session and the state decided for it. The lists handed out are copies of these.
struct held_service
{
    held_service() = default;
    held_service(ServiceAvailabilityState state, sd_listed_service service)
        : availabilityState(state), listed(std::move(service))
    {}

    ServiceAvailabilityState availabilityState = VALID;
    sd_listed_service listed;

    const sd_serviceDescription& record() const { return *listed.record; }

    /// The record as a list hands it out, built from `handedFrom` with the MPDs in the folder of `handedFolder` (a
    /// count that grows with each change of the folder, 0 before the first): fragments of its own, which every list
    /// since then shares and nobody changes. Built again once the record or the folder changes. Kept in the entry
    /// itself, so that a list reads each service where it walks, with no block of its own to reach.
    mutable std::optional<sd_serviceDescription> handed;
    mutable std::weak_ptr<const sd_serviceDescription> handedFrom; ///< keeps no replaced record alive
    mutable std::uint64_t handedFolder = 0;
};

/// The streaming or the file-delivery services, as the service manager holds them.
struct held_service_list
{
    using by_id = std::map<std::uint32_t, held_service>;

    by_id services; ///< by service id
    ServiceGroup currentGroup;
    std::vector<ServiceGroup> groups;
    std::vector<std::uint32_t> groupedServiceIds; ///< those of any of `groups`, ascending without repeats
};

/// The TMGIs of the service's first delivery method that has an SDP, as its download description gives them; null
/// when it has none. They live as long as the record.
const tmgi_set* sdpTmgisOf(const sd_serviceDescription& service);

/// What the service manager asks of the service description database, by unsigned service id. Without a database no
/// service is known. Any thread may call.
class service_catalog
{
public:
    using database_ptr = csw::base::shared_ptr<sd_serviceDescription_database_interface>;
    using id_set = std::set<std::uint32_t>;

    void setDatabase(database_ptr database) { std::atomic_store(&_sdDatabase, std::move(database)); }

    /// The valid ones, by handle, each with the database's record shared: a pointer and the session of each.
    sd_service_list services(sd_service_type type) const;
    /// One of them, at the cost of that one; empty when it is not valid or not of that type.
    std::optional<sd_serviceDescription> service(std::uint32_t serviceId, sd_service_type type) const;
    /// The same as the list gives it, with a record of its own.
    std::optional<sd_listed_service> listed(std::uint32_t serviceId, sd_service_type type) const;

    /// Logs an unknown service as the error `unknown`, followed by its id, if there is one.
    std::optional<download_service_description_type> describe(std::uint32_t serviceId,
                                                              const char* unknown = nullptr) const;

    id_set serviceAreasOf(std::uint32_t serviceId) const;
    id_set frequenciesOf(std::uint32_t serviceId) const;

    // What is offered in any of the areas.
    id_set servicesIn(const SaiList& areas, sd_service_type type) const;
    std::set<std::uint64_t> tmgisIn(const SaiList& areas) const;

private:
    database_ptr database() const { return std::atomic_load(&_sdDatabase); }

    database_ptr _sdDatabase;
};

} // namespace ozu
