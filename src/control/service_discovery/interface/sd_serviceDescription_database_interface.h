#pragma once

#include "control/service_discovery/interface/sd_serviceDescription.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ozu {

enum sd_mpd_version : std::int32_t
{
    MPD_VERSION_R9 = 0,
    MPD_VERSION_R12 = 1
};

/// Answers questions about the announced services, on any thread.
///
/// Answers are added to the caller's container, which is not cleared. Records are copies, but for those of the lists,
/// which are shared; the fragments in them, and those in the maps, are shared too. None of them may be changed. A
/// service is valid from its first to its last second, both included. The database's lock is a leaf, but the two lists
/// of whole records call the file session scheduler.
class sd_serviceDescription_database_interface
{
public:
    template <typename Fragment>
    using fragment_map = std::map<std::int32_t, csw::base::shared_ptr<Fragment>>;

    static constexpr std::int32_t no_service_handle = -1;

    virtual ~sd_serviceDescription_database_interface() = default;

    // The valid services of one type, each with its next session and its files still to come. The records are shared,
    // not copied: a list costs a few bytes and a look-up of the schedule for each service that it names.
    virtual void get_dash_services(sd_service_list& services) const = 0;
    virtual void get_fd_services(sd_service_list& services) const = 0;
    /// Appends the handle and the id of each valid file delivery service, in ascending handle order: a walk of every
    /// service's summary, and two allocations for the lists. The ids are shared with the database, which never
    /// changes one it handed out but puts a new one in its place.
    virtual void get_fd_services(std::vector<std::uint32_t>& handles, std::vector<shared_service_id>& ids) const = 0;
    /// The one service as those lists give it, at a look-up and its schedule's; false when it is not valid or not of
    /// that type. This stand-in lists them all, for a source that holds few.
    virtual bool get_service(std::int32_t handle, sd_service_type type, sd_serviceDescription& service) const
    {
        sd_service_list services;
        type == SD_STREAMING_SERVICE ? get_dash_services(services) : get_fd_services(services);
        const auto found = services.find(handle);
        if (found == services.end())
            return false;
        service = found->second.description();
        return true;
    }

    // These fail for a service that is unknown or not valid, and for one that lacks what is asked for. `get_mpd` and
    // `get_init_seg` also fail where the stored file is damaged, missing or empty: service discovery then takes the
    // announcement again, and until it has stored the file anew each lookup of it fails at once.

    /// `path` names a plain copy of the MPD. It is set even if the copy could not be made.
    virtual bool get_mpd(std::int32_t handle, std::string& uri, std::string& path, sd_mpd_version version) const = 0;
    /// The caller could not use the MPD that `get_mpd` copied to `path`, as it does not parse: its stored file is
    /// refused as damaged, once, and service discovery takes the announcement again. If the file that the announcement
    /// taken again stored cannot be used either while it holds the bytes that its first lookup read, the announcement
    /// carries it so: that is told in one line, and the file is kept and not taken again in this life. Nothing for a
    /// file that the service no longer names. Costs a look-up and a read of the stored file. This stand-in is for a
    /// source that stores no file.
    virtual void refuse_mpd(std::int32_t /*handle*/, const std::string& /*path*/, sd_mpd_version /*version*/) const {}
    virtual bool get_download_service_description(std::int32_t handle,
                                                  download_service_description_type& description) const = 0;
    virtual bool get_apn_info(std::int32_t handle, std::string& feature, std::list<std::int32_t>& capabilities,
                              std::string& apn, std::int32_t& profile_index) const = 0;

    /// Plain copies of the init segments held under the URIs `named` (those that the service's MPD names), in the
    /// order of `named`; a URI that no init segment has is passed over. Costs a look-up and a copy for each URI named,
    /// whatever else is held; `handle` is not read. Stops at the first that cannot be copied, whose URI is then the
    /// last of `uris`. With none `named`, hands every init segment held that can be copied, each under its own URI, at
    /// a copy each: one that cannot is left out. If one left out may be read at a later lookup, the call fails with the
    /// others handed, so that the caller serves those and asks again; one refused is left out without failing it, as
    /// the count below rises once its announcement has stored it anew.
    virtual bool get_init_seg(std::int32_t handle, const std::set<std::string>& named, std::list<std::string>& uris,
                              std::list<std::string>& paths) const = 0;
    /// A count that rises whenever the init segments held change: while it stays, `get_init_seg` hands the same files.
    /// This stand-in is for a source whose init segments never change.
    virtual std::uint64_t init_segments_version() const { return 0; }

    /// No delay is known: logs an error and gives 0.
    virtual std::uint32_t get_mpd_availability_delay(std::int32_t handle) const = 0;

    // One entry for each valid service that has such a thing.

    /// The ADPs that ask for file repair or reception reporting.
    virtual void get_adp_params(fragment_map<sd_adp>& adps) const = 0;
    /// Has a null entry for a service without a consumption report.
    virtual void get_CR_adp_params(fragment_map<sd_adp>& adps) const = 0;
    virtual void get_sdp_params(fragment_map<sd_sdp>& sdps) const = 0;
    virtual void get_schedule_params(fragment_map<sd_schedule>& schedules) const = 0;
    virtual void get_service_ids(std::map<std::int32_t, std::string>& ids) const = 0;
    virtual void get_qoeMetric_params(fragment_map<sdpQoeMetrics>& metrics) const = 0;

    // The same for the services named alone, which a notice names: the database costs what they name. These stand-ins
    // read every service and keep the named, for a source that holds few.

    using handle_set = std::set<std::int32_t>;

    virtual void get_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_adp_params, handles, adps);
    }
    virtual void get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_CR_adp_params, handles, adps);
    }
    virtual void get_sdp_params_of(const handle_set& handles, fragment_map<sd_sdp>& sdps) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_sdp_params, handles, sdps);
    }
    virtual void get_schedule_params_of(const handle_set& handles, fragment_map<sd_schedule>& schedules) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_schedule_params, handles, schedules);
    }
    virtual void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& ids) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_service_ids, handles, ids);
    }
    virtual void get_qoeMetric_params_of(const handle_set& handles, fragment_map<sdpQoeMetrics>& metrics) const
    {
        keep_named(&sd_serviceDescription_database_interface::get_qoeMetric_params, handles, metrics);
    }

    // The rest knows every stored service, valid or not.

    /// Of the services that are offered in any of the service areas.
    virtual void getTMGISet(const std::list<std::uint32_t>& sais, std::set<std::uint64_t>& tmgis) const = 0;
    virtual void getRadioFrequencySet(const std::list<std::uint32_t>& sais,
                                      std::set<std::uint32_t>& frequencies) const = 0;
    /// Here a service without service areas is offered in every one. A `type` that is no `sd_service_type` means both.
    virtual void getServiceHandleSet(const std::list<std::uint32_t>& sais, std::set<std::uint32_t>& handles,
                                     std::int32_t type) const = 0;

    // An unknown handle changes nothing.
    virtual void getServiceAreaIdSet(std::int32_t handle, std::set<std::uint32_t>& sais) const = 0;
    virtual void getRadioFrequencySet(std::int32_t handle, std::set<std::uint32_t>& frequencies) const = 0;
    virtual void getServiceIdString(std::int32_t handle, std::string& id) const = 0;

    /// The lowest handle with that id, or `no_service_handle`.
    virtual std::int32_t getServiceHandle(const std::string& id) const = 0;

    /// For a start that could not read the stored database, from the stores that could: `ids` gives the service id
    /// that each stored handle named, and `highest` the highest handle that a stored capture or file names. A service
    /// of one of those ids takes its stored handle again, and any other one a handle above `highest`, so that what was
    /// stored under a handle names its own service, or none. Ignored in a start that read the database. Any thread;
    /// before the first service comes.
    virtual void keep_stored_handles(const std::map<std::uint32_t, std::string>& /*ids*/, std::int32_t /*highest*/) {}

private:
    template <typename Map>
    void keep_named(void (sd_serviceDescription_database_interface::*whole)(Map&) const, const handle_set& handles,
                    Map& kept) const
    {
        Map all;
        (this->*whole)(all);
        for (auto& [handle, entry] : all) {
            if (handles.count(handle) != 0)
                kept[handle] = std::move(entry);
        }
    }
};

} // namespace ozu
