#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "control/service_manager/interface/user_service_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/observer.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/component/ozu_component.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/gateway/service_names.h"
#include "services/file_delivery/interface/dropped_link.h"
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/interface/fd_gateway_events.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace adp {
class ozs_manager_interface;
}

namespace ozu {

class fd_file_store_interface;
class met_interface;
class FileSessionSchedulerInterface;
class OzuParamsManagerInterface;
class ozu_manager_component_interface;
class sd_manager_interface;
class sd_serviceDescription_database_interface;
class ServiceManagerInterface;

/// One broadcast service as the gateway shares it among its applications.
struct FDServiceData
{
    std::int32_t service_id = 0;
    std::uint64_t reserved = 0;
    std::uint64_t in_band_handle = 0;
    bool has_in_band_handle = false;
    std::int32_t starter_value = 0;
    pathlist paths; ///< every application's requests, one element per (application, path); changed only as below
    std::list<std::string> app_list;
    /// A stall has been told to the apps that capture the service. An app that begins to capture it clears it, so
    /// that the stall, told again, reaches that app.
    bool stalled_notified = false;

    /// The first request of the app for the path, or null.
    path_params_type* find(const std::string& appInstanceId, const std::string& path);
    /// Appends a request of `params.app_instance_id`.
    path_params_type& add(const std::string& path, const path_params_type& params);
    /// Takes out the first request of the app for the path; false when it has none.
    bool erase(const std::string& appInstanceId, const std::string& path);
    /// Whether the app has a request, and its paths, in the order they were requested.
    bool holds(const std::string& appInstanceId) const { return _requests_of.count(appInstanceId) != 0; }
    std::vector<std::string> paths_of(const std::string& appInstanceId) const;
    /// The same, of the paths alone that another request names too and that a request of the app downloads itself:
    /// those whose download another may take over. Costs what it gives, and a logarithm for each of the app's shared
    /// paths or of its own, whichever are fewer.
    std::vector<std::string> own_shared_paths_of(const std::string& appInstanceId) const;
    /// Every app's requests for the path, in the order they were added.
    std::vector<const path_params_type*> requests_for(const std::string& path) const;
    /// The same, of the own downloads alone (the requests that ride on none): costs a logarithm and what it gives, not
    /// the path's riders.
    std::vector<const path_params_type*> own_requests_for(const std::string& path) const;
    /// Whether a request rides on a download of the path. Costs a logarithm.
    bool has_riders(const std::string& path) const;
    /// The number of own downloads of the path. Costs a logarithm.
    std::size_t own_downloads_of(const std::string& path) const;
    /// Whether the riders of the path hear the failure of the file that the app's own download tells, `serving` the
    /// app whose download serves them now (none where none does). With two own downloads or more of the path, each
    /// tells the failure, and the one that serves may change between their notices: the riders hear it once, from
    /// the first notice that comes from the serving download, or from a later one where the serving download told it
    /// before it served. The round ends when every teller of
    /// the path that it waits for has told it, or when fewer than two are left; a download that tells the file again
    /// begins a round of its own. Costs a logarithm.
    bool riders_hear_failure(const std::string& appInstanceId, const std::optional<std::string>& serving,
                             const std::string& path, const std::string& file);
    /// The same, of a failure that `giver`'s download of the path told just before it stopped, while its hand-over
    /// has not run: it served the riders, and tells in the place of the rider that takes it over. Costs a logarithm
    /// and the path's tellers.
    bool riders_hear_handed_over_failure(const std::string& giver, const std::string& path, const std::string& file);
    /// An own download of the path delivered the file: a failure of it told since is of a round of its own.
    void end_failure_round(const std::string& path, const std::string& file);
    /// The apps that tell the failures of the path to its riders: those with an own download of it, each counted once
    /// whatever the number of its requests, and those that take one over from an app that stopped it. Costs a
    /// logarithm.
    std::size_t tellers_of(const std::string& path) const;
    /// `taker`, a rider of the path, takes over the download of `giver`, which stops it now or has handed it on to
    /// `taker` already: `taker` takes `giver`'s place among the path's tellers, with what it told, and stands in for it
    /// until its hand-over has run. A `giver` that still downloads the path by another request of its own keeps its
    /// place, and `taker` takes one of its own as its hand-over runs. Costs a logarithm, and touches no round; a
    /// `taker` that holds a place already lets `giver`'s go as a leave does.
    void hand_rounds_on(const std::string& giver, const std::string& taker, const std::string& path);
    /// The hand-over of the path to `taker` has run, or gone nowhere: a place that `taker` held in the path's rounds
    /// without downloading the path itself goes, as at a leave. Costs a logarithm where `taker` held none.
    void hand_over_ended(const std::string& taker, const std::string& path);
    /// The app's place among the path's tellers (`teller::joined`), which goes with its download from giver to taker
    /// at each hand-over; none where it has none. Costs a logarithm.
    std::optional<std::uint64_t> teller_place(const std::string& appInstanceId, const std::string& path) const;
    /// The app that holds the place among the path's tellers now, or none. Costs the path's tellers.
    std::optional<std::string> teller_at(const std::string& path, std::uint64_t place) const;
    /// At most this many rounds of the service stay open: its schedule holds no more events, so no more of its files
    /// fail at once. One more ends the oldest.
    static constexpr std::size_t failure_rounds_bound = FileSessionSchedulerInterface::max_events_per_service;
    /// How many rounds are open.
    std::size_t open_failure_rounds() const { return _rounds_by_age.size(); }
    /// Those of the app's shared paths whose first request of the app is its own download, which another request rides
    /// on, in no order. Costs a logarithm for each of the app's shared paths or of its paths that it downloads itself,
    /// whichever are fewer, whatever other apps request them: a ride serves none.
    std::vector<std::string> own_paths_ridden_on(const std::string& appInstanceId) const;
    /// The app's first request for the path, a ride, has taken a download over and is an own download from now on;
    /// null when it has none. Its flag is changed here alone, so that the own downloads stay indexed.
    path_params_type* ride_taken_over(const std::string& appInstanceId, const std::string& path);
    /// Whether the app has a request of its own (not riding on another app's download) with that manager handle.
    bool holds_own_handle(const std::string& appInstanceId, std::uint64_t handle) const;
    /// The handle, or the capture of envelopes, of the app's first request for the path was changed in place.
    void handle_changed(const std::string& appInstanceId, const std::string& path);
    /// Whether one of the app's requests holds its capture of the service's envelopes. An app makes one such capture
    /// a service, whatever the number of its requests: each is called back for every file of the service.
    bool captures_envelopes(const std::string& appInstanceId) const { return _envelopes_of.count(appInstanceId) != 0; }
    /// Gives the app's capture of envelopes, `handle`, to another of its requests; false when it has none left, or
    /// when the one that would take it holds a capture of its own (then the caller cancels `handle`).
    bool hand_envelopes_on(const std::string& appInstanceId, std::uint64_t handle);

private:
    /// Where each app's requests lie in `paths`, by their path, each with the order in which it was added, so that
    /// one app's request costs a look-up and not a walk through every app's.
    struct place
    {
        std::uint64_t order = 0;
        pathlist::iterator at;
        bool indexed_handle = false; ///< found in `_requests_by_handle` under `handle`
        std::uint64_t handle = 0;
    };
    /// Where the app's first request for the path lies, or null.
    place* first_place_of(const std::string& appInstanceId, const std::string& path);
    void index_handle(const std::string& appInstanceId, place& where);
    void unindex_handle(const std::string& appInstanceId, place& where);
    std::map<std::string, std::multimap<std::string, place>> _requests_of;
    /// The same requests by their path, then by their order.
    std::map<std::string, std::map<std::uint64_t, pathlist::iterator>> _requests_for;
    /// The same, of the requests that ride on no download.
    std::map<std::string, std::map<std::uint64_t, pathlist::iterator>> _own_for;
    /// The same requests by their app and manager handle, then by their order.
    std::map<std::pair<std::string, std::uint64_t>, std::map<std::uint64_t, pathlist::iterator>> _requests_by_handle;
    /// The request of each app that holds its capture of envelopes.
    std::map<std::string, pathlist::iterator> _envelopes_of;
    /// The paths of each app that two requests or more name.
    std::map<std::string, std::set<std::string>> _shared_of;
    /// The paths of each app that a request of it downloads itself (rides on no download).
    std::map<std::string, std::set<std::string>> _own_paths_of;
    void unshare(const std::string& appInstanceId, const std::string& path);
    /// Visits the app's paths that another request names too and that a request of the app downloads itself, in no
    /// order. Costs a logarithm for each path of the smaller of the two sets.
    /// The app's place among the path's tellers goes: what it told counts no more towards a round's end, and the open
    /// rounds of the path that waited for it and that every teller left has told end. Costs a logarithm and the rounds
    /// that waited for it, or, with one teller left, those of the path, which end.
    void rounds_lose_teller(const std::string& appInstanceId, const std::string& path);
    /// The app downloads the path itself from now on. It joins the path's tellers, unless it stood in for a download
    /// that it took over: the rounds open already wait for none of its notices, which still take part in them where
    /// they come. Costs a logarithm.
    void own_path_added(const std::string& appInstanceId, const std::string& path);
    /// Whether the app downloads the path by an own request other than its first.
    bool downloads_beside_first(const std::string& appInstanceId, const std::string& path) const;
    void each_own_shared_path(const std::string& appInstanceId,
                              const std::function<void(const std::string&)>& visit) const;
    /// A file's failure told by some of the own downloads of its path. It waits for the tellers that had joined before
    /// it opened, and for none that joined after, since their downloads may have begun after the file went by.
    struct failure_round
    {
        std::set<std::uint64_t> told_by;  ///< the places (`teller::joined`) whose downloads told it
        std::set<std::uint64_t> awaiting; ///< the places of the tellers joined before it opened that have not told it
        bool riders_heard = false;
        std::uint64_t begun = 0; ///< its key in `_rounds_by_age`, on the sequence of `teller::joined`
    };
    /// An app's place among the tellers of a path.
    struct teller
    {
        std::uint64_t joined = 0; ///< when the place was taken, on the sequence of the rounds' openings
        bool stands_in = false;   ///< held by a rider that takes over the download of one that stopped it
        std::string stands_for;   ///< the app that stopped that download, where the place was taken over so
    };
    /// The app's place among the path's tellers, or null.
    const teller* teller_of(const std::string& appInstanceId, const std::string& path) const;
    /// The place `joined` tells the failure of the file: the round that it is of, opened where none is, takes it,
    /// and ends once every teller that it waits for has told it. Whether the riders hear it by this notice, as they
    /// have not yet and `serving_told` holds of the round.
    bool told_in_round(std::uint64_t joined, const std::string& path, const std::string& file,
                       const std::function<bool(const failure_round&)>& serving_told);
    /// The open rounds by their path, then their file: only of paths that two own downloads or more download.
    std::map<std::string, std::map<std::string, failure_round>> _failure_rounds;
    /// The open rounds' paths and files, oldest first.
    std::map<std::uint64_t, std::pair<std::string, std::string>> _rounds_by_age;
    /// The files of the open rounds of each path by the places that they await (`failure_round::awaiting`), so that a
    /// teller that goes costs the rounds that waited for it, not every round of its path.
    std::map<std::string, std::map<std::uint64_t, std::set<std::string>>> _rounds_awaiting;
    /// The round of the file no longer awaits the place.
    void stop_awaiting(const std::string& path, std::uint64_t place, const std::string& file);
    /// The sequence of the rounds' openings and the tellers' places.
    std::uint64_t _next_round = 0;
    /// The tellers of each path: the apps in `_own_paths_of` under it, and the riders that take over the download of
    /// an app that stopped it, until their hand-over has run.
    std::map<std::string, std::map<std::string, teller>> _tellers_for;
    void end_failure_rounds_of(const std::string& path);
    std::uint64_t _next_order = 0;
};

using service_map = std::map<std::int32_t, csw::base::shared_ptr<FDServiceData>>;

/// The applications that run file delivery for the middleware itself. They never make the gateway active.
bool is_system_app(const std::string& appInstanceId);

/// The file-delivery gateway: registers applications, shares their captures among their file delivery managers,
/// and tells each what became of its files. Keeps the applications in the app table across restarts.
///
/// Application requests run on their caller's thread under `_mutex`. From `shutdown` until the next `init` they do
/// nothing and answer as for a request that the gateway cannot serve. Everything that other components report is
/// posted to the gateway's loop and handled there under `_mutex`, but for four calls of the pools, which run on the
/// pool's loop under `_mutex`, the pool holding none of its locks: a request for temporary files (`tempFileRequest`),
/// a stored service id (`stored_service_id`), pairs let go of at a restart (`lent_pair_let_go`, `lent_pairs_let_go`)
/// and pairs lost at one (`lent_pairs_lost`, which, for an app without a manager, leaves `_mutex` before it calls the
/// element table). Lock order:
/// `_mutex`, then the app table's or the service map's mutex, each held for one access. The managers, the pools and the
/// store are called under `_mutex`; they only post back.
class fd_gateway : public fd_gateway_interface,
                   public OZUComponent,
                   public UserServiceInterface,
                   public csw::patterns::Observer<std::string>,
                   public std::enable_shared_from_this<fd_gateway>
{
public:
    fd_gateway(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
               ComponentNotificationCallbackInterface* callback);
    ~fd_gateway() override;

    /// The store of the files handed to applications; the manager gives it before `init`.
    void set_fd_file_store(csw::base::shared_ptr<fd_file_store_interface> store) { _fdFileStore = std::move(store); }

    // Registration (fd_gateway_registration.cpp).
    bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                     csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                     bool monitorOption, bool flagB, const std::string& mountPoint) override;
    void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) override;
    std::uint16_t get_registered_app_count() const;
    void restartActionComplete(const std::string& appInstanceId);
    /// The id that the handle named when the stored captures were written, until the restore; else empty.
    std::string stored_service_id(std::uint32_t serviceHandle) const;
    /// The app's pool let go by itself, at a restart, of the pair of the app's copy of the element with that handle:
    /// the app's manager, or the element table where the app has no manager yet, never tells or lists it again.
    /// `final_uri` names the pair's final file where the pool's record holds it: a copy of the element captured again
    /// since into another pair stays.
    void lent_pair_let_go(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& uri,
                          std::uint32_t element, const std::string& final_uri, const lent_file_identity& final_file);
    /// As `lent_pair_let_go` for each of `pairs`, which the pool let go of together: the element table stores the links
    /// that they change in one write, and the app's manager, where it has one, hears of each.
    void lent_pairs_let_go(const std::string& appInstanceId, std::uint32_t serviceId,
                           std::vector<lent_copy_link> pairs);
    /// The app's pool lost, at a restart, pairs of the service that it cannot name: the element table never tells or
    /// lists again the app's copy of any lent element of the service but those of `kept`, whose pairs the pool kept,
    /// and the app's manager, where it has one, hears of each copy that went as of a pair let go of.
    void lent_pairs_lost(const std::string& appInstanceId, std::uint32_t serviceId,
                         const std::set<std::uint32_t>& kept);
    void start_services_for_app();
    /// `from`, where given, is the pool that calls, as for the other calls of the pools below: the call of a pool that
    /// is not the one of the app's entry (one that went with an entry of the app's before) is dropped.
    void cancelPendingDownloadsForApp(const std::string& appInstanceId, std::uint32_t flag,
                                      const FileDescPoolMgrInterface* from = nullptr);
    void stop_all_services_for_app(const std::string& appInstanceId);
    void cleanup_app(const std::string& appInstanceId);
    bool cleanup(const std::string& appInstanceId);
    void handle_rttl_expiry(const std::string& appInstanceId);
    /// Under `_mutex`, for a user application that has no entry: true when the table has room for it, after the
    /// application that left first has made room if the table was full; false when every one is registered. Until
    /// the restore, an application loaded from the table is one that left: those retained before the restart left
    /// first, those registered then left with it, and either leaves before any retained since the start.
    bool make_room_for(const std::string& appInstanceId);
    /// Under `_mutex`: a loaded application that is not back yet ends as at the end of its retention, before the
    /// restore takes it in: it is made, without its captures, and cleaned up.
    void let_loaded_app_go(const std::string& appInstanceId);
    /// Under `_mutex`: no restore is coming, so the applications loaded from the table hold no place. Their pools'
    /// requests still reach them by the temp roots loaded.
    void drop_loaded_apps();
    /// The stored app table was refused or lost, and the apps' stored data went with it: the file element table and
    /// the map of served files forget what they held, in memory and on file, and the table's files are deleted, so
    /// that every file comes again once, not twice. One line names what went, the stored service ids among it.
    void forget_delivered_files();
    /// The stored app table, or the apps of one read late, was read: the file element table is given each stored
    /// app's storage, and drops the links to files on another storage (see
    /// `storage_manager_interface::keep_links_on_app_storages`); the served entries of those links go with them. On
    /// the gateway's loop.
    void keep_links_on_app_storages(std::map<std::string, app_storage> storages);
    /// As `keep_links_on_app_storages`, for the apps of a table read late, but those registered again since. On the
    /// gateway's loop.
    void keep_links_of_taken_back_apps(std::map<std::string, app_storage> storages);
    /// Each app's storage, as its record was written.
    static std::map<std::string, app_storage> storages_of(const app_map& apps);
    /// The file store forgets the served entries of links that the element table dropped. On the gateway's loop.
    void forget_served_links(const std::vector<dropped_link>& links);
    /// On the gateway's loop, and at `reset` for those that the stopped loop left: the element table read late set
    /// apart the files of the services in `_ids_apart`, which held no handle as it read, or its load found them so, as
    /// a life that ended before their bind was stored leaves them. Each follows its service to the handle it holds by
    /// now, or waits under its id's key, so that it follows the service once it is described, at this start or a later
    /// one. Only once the start has numbered the stores (`_stores_numbered`): those told before wait for it.
    void bind_files_set_apart();
    /// The app's storage is now this one, for the links of a stored element table read late.
    void note_app_storage(const std::string& app, std::uint32_t mount_type, const std::string& mount_point);
    /// Under `_mutex`, after the service ids are loaded: one line when their file is gone while stored captures or
    /// files name services by handle or key, whose ids went with it. Walks the apps' services and the stored files'.
    void name_absent_service_ids();
    /// At a start whose services are numbered anew: each stored file follows the id that its stored handle named
    /// (kept for the captures) to the handle that the id holds now, or waits without a service, under its id's key of
    /// the service names, until it holds one, so that a capture of the service that now holds an old handle is told
    /// none of another service's files. A file of a handle whose id is not kept stays with its apps under no service,
    /// offered to no capture. Under `_mutex`.
    void renumber_stored_elements();
    /// At a start whose services are not numbered anew: a stop amid the writes of an earlier renumbering left the
    /// stores in two numberings, which a store's own ids show where they hold a service on the handle that the
    /// descriptions give it now and differ from the stored ids on that handle's service or that service's handle. Then
    /// each store that says which numbering its handles are in moves from it to the handles that their ids hold now,
    /// and one that says none, in the stored ids' numbering, moves by them. Without that sign no store moves. Under
    /// `_mutex`; costs a look-up of each id that the stores and the stored ids keep, and the moves only where a store
    /// lags.
    void bring_stores_to_one_numbering();
    /// Gives the service descriptions the stored service ids and the highest handle that the stored captures and
    /// files name, for a start that could not read the stored descriptions. Under the lock.
    void tell_stored_handles();
    /// The awaited services that now hold a handle take back the stored files and the taken-back captures that waited
    /// under their keys, before any capture of theirs is started, and their keys go, written once. While the app table
    /// or the file table is unread, the files that it holds follow only when it reads, so the keys stay written until
    /// both are read; the first call after that forgets those that nothing carries. Under `_mutex`. With `named`, a
    /// notice's changed services, costs a look-up of each of those; without, of each awaited id.
    void rebind_waiting_files(const named_service_ids& named = {});
    /// The keys that the stores' files wait under for an id, as their renumbering stored them beside the files, are
    /// awaited again where the stored service ids lack them, as a stop before their write leaves them; before a
    /// renumbering, so that it gives their service the same key. Under `_mutex`; costs a look-up of each id that the
    /// stores keep.
    void adopt_stored_keys();
    /// The moves of a store's files and the ids of their handles after them.
    struct numbering
    {
        std::map<std::int32_t, std::optional<std::int32_t>> handles;
        std::map<std::int32_t, std::string> ids;
    };
    /// A store's files move by `handles`, which the stored ids gave, save for the handles whose ids the store keeps
    /// itself (`own`): those move by the store's own ids. `kept` are the stored ids by their stored handles, `held` the
    /// handles that the element table's files carry. Costs a look-up of each id.
    numbering numbered_from(std::map<std::int32_t, std::optional<std::int32_t>> handles,
                            const std::map<std::uint32_t, std::string>& kept, const std::set<std::int32_t>& held,
                            const std::map<std::int32_t, std::string>& own);
    /// Forgets the awaited ids under whose keys no stored file nor capture waits, nor the app table writes a loaded
    /// capture, once both tables are read. Under `_mutex`; costs a walk of the services that the stored files name.
    void forget_unawaited_ids();
    /// Whether the restore is still to bring back captures of the app's stored entry: until then an app that came
    /// back holds them, though its own list is empty, and leaves retained with its files.
    bool awaits_stored_captures(const std::string& appInstanceId) const;

    // Starting (fd_gateway_start.cpp).
    void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                          const std::string& opaqueData) override;
    void start_fd_service_capture_once(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::string& path, std::int32_t value) override;
    void update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                const std::vector<std::string>& paths, std::int32_t optIn) override;
    bool is_path_requested(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    bool is_service_in_service_map(std::uint32_t serviceId) const;
    void add_service_to_service_map(std::uint32_t serviceId, std::int32_t value);
    /// Records the application's request for `path` on the service, with no capture behind it yet.
    void add_path_to_service(std::uint32_t serviceId, const std::string& path, const std::string& appInstanceId);

    // Stopping (fd_gateway_stop.cpp).
    void stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                         fd_request_result& result) override;
    void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) override;
    void stop_service(std::uint32_t serviceId, const std::string& appInstanceId);
    void stop_service_all(std::uint32_t serviceId);
    void cancelPendingDownloadsForService(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t flag,
                                          const FileDescPoolMgrInterface* from = nullptr);

    // Lists and settings (fd_gateway_queries.cpp).
    void get_fd_services(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void setOptInOptOut(const std::string& appInstanceId, std::int32_t option) override;
    bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) override;
    void get_running_service_list(const std::string& appInstanceId, std::vector<fd_running_service>& services) override;
    void get_running_service_list(const std::string& appInstanceId, std::vector<PendingDownload>& downloads) override;
    void get_file_download_state_list(const std::string& appInstanceId,
                                      std::vector<captured_file_entry>& files) override;
    void get_file_download_status(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                  const std::string& sourceUri, const std::string& fileUri,
                                  DwnldStatusRspParams& reply) override;
    void download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                   const std::string& sourceUri, const std::string& unused,
                                   const std::string& enable) override;
    void getStartedServices(std::list<std::uint32_t>& serviceIds) override;
    bool is_path_in_app_service_list(const std::string& appInstanceId, std::uint32_t serviceId,
                                     const std::string& path) const;
    bool is_service_in_app_service_list(const std::string& appInstanceId, std::uint32_t serviceId) const;
    bool is_app_registered(const std::string& appInstanceId) const;

    // Files (fd_gateway_files.cpp).
    void file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack) override;
    void get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files) override;
    void get_captured_files_on_path(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                    std::vector<captured_file_entry>& files) override;
    void return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                               const std::vector<captured_file_entry>& files) override;
    void delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                     bool fileSystemOnly) override;
    void delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                         fd_request_result& result) override;

    // Storage (fd_gateway_storage.cpp).
    void set_storage_location(const std::string& appInstanceId, const std::string& location) override;
    void set_temp_root(const std::string& appInstanceId, const std::string& tempRoot, std::string& result) override;
    void setTempRootInAppMap(const std::string& appInstanceId, const std::string& tempRoot);
    /// As `FdgwFdpmCallbackInterface::tempFileRequest`: true where the app was registered as it was asked.
    bool tempFileRequest(const std::string& appInstanceId, std::uint32_t serviceId,
                         const TempFileRequestParams& request, const FileDescPoolMgrInterface* from = nullptr);
    void cleanupRequest(const std::string& appInstanceId, std::uint32_t serviceId, const CleanupRequestParams& request,
                        const FileDescPoolMgrInterface* from = nullptr);
    void tempFileResponse(const std::string& appInstanceId, const TempFilesResponse& response) override;

    // Component (fd_gateway_component.cpp, fd_gateway_activity.cpp).
    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;
    /// Any thread: the lifecycle manager asks from its loop.
    void getNextScheduledEvent(NextScheduledEvent& event) override;
    /// The mount points have changed.
    void update(const std::string& mountPoints) override;

    // What the managers, the service manager and the pools report; any thread. Each is posted to the gateway's loop
    // (fd_gateway_events.cpp).
    void post_capture_complete(fd_capture_complete_params params);
    void post_inaccessible_location(fd_capture_complete_params params);
    void post_insufficient_storage(fd_capture_complete_params params);
    void post_file_previously_downloaded(file_previously_downloaded_params params);
    void post_session_event(session_event_kind kind, session_params params);
    void post_decoding(bool started, decoding_params params);
    void post_download_progress(file_download_progress_params params);
    void post_download_progress_suspended(file_download_progress_suspended_params params);
    /// `named` null when the update may concern any service.
    void post_service_list_update(ServiceTypeEnum type, named_service_ids named = {});
    void post_download_state_event();
    void post_activation_failure(ActivationFailureData data);
    void post_stalled_event(fd_stalled_notification_params params);
    /// A manager's report of a file that will not come, perhaps after a random delay.
    void file_download_error(file_unavailable_parameters notice, bool randomise);
    /// A manager's capture that ended unfinished and is told to nobody: the riders of its download let the rides go.
    void capture_ended_untold(file_unavailable_parameters notice);

    /// The record the application's notices are built from; a copy of the pointer. False for an unknown one.
    bool get_app_params(const std::string& appInstanceId, csw::base::shared_ptr<fd_app_params_type>& out) const;
    bool lookup_service(std::uint32_t serviceId, csw::base::shared_ptr<FDServiceData>& out) const;
    bool is_active() const { return _isActive != 0; }
    /// The decodings of the app counted as running, on every service.
    std::int32_t counted_decodings(const std::string& appInstanceId) const;
    std::size_t pending_unavailable_notices() const;

    /// The table of apps, for tests.
    const app_table& stored_apps() const { return *_app_table; }
    const service_names& stored_service_ids() const { return _service_names; }

private:
    // The settings that an application made itself before the restore, which the restore then leaves alone.
    static constexpr std::uint32_t setting_filter = 1;
    static constexpr std::uint32_t setting_opt_in = 2;
    static constexpr std::uint32_t setting_temp_root = 4;
    void note_setting_made(const std::string& appInstanceId, std::uint32_t setting);
    /// Under `_mutex`: whether the gateway has shut down and not been initialised since, so that the application's
    /// `request` must do nothing; one line then says that it is dropped.
    bool dropped_after_stop(const char* request, const std::string& appInstanceId) const;

    // Registration.
    void add_entry_to_map(const std::string& appInstanceId, const std::string& wakeupDestination,
                          csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl,
                          std::uint32_t mountType, bool monitorOption, const std::string& mountPoint);
    void remove_entry_frm_map(const std::string& appInstanceId);
    void start_services_if_ready();
    /// Whether the service descriptions know the service, so that a capture of it can start. Without them, every
    /// service is taken as known.
    bool service_known(std::uint32_t serviceId) const;
    /// Starts the restored captures whose service the descriptions know now; the others wait on. `named` is the
    /// notice's: with it, only the captures of the services that it names are looked at, each by a logarithm of those
    /// that wait; without, every one that waits.
    void start_awaited_captures(const named_service_ids& named = {});
    /// Under `_mutex`: starts those of `candidates`, by their orders, whose service the descriptions know and whose
    /// app's pool has completed its restart's actions.
    void start_awaited_of(const std::set<std::uint64_t>& candidates);
    /// Whether the app's temporary file pool still waits for the app's answer to the restart's requests: its stored
    /// captures wait for it, since their downloads would ask for the files that its answer brings.
    bool restart_pending(const std::string& appInstanceId) const;
    /// Under `_mutex`: keeps the id of the service that a capture starts on, for a start that finds the service
    /// descriptions lost. Costs a logarithm of the handles named, and an appended change when the handle's id is new.
    void remember_service_id(std::uint32_t serviceId);
    /// Under `_mutex`: the handles that a capture of an app, live or loaded, names. Walks the apps' services.
    std::set<std::uint32_t> named_services() const;
    /// Under `_mutex`: the awaited ids' keys under which a capture of an app, live or (before the restore) loaded,
    /// waits, or under which the app table writes a loaded capture. Costs the keys named, not the apps' services.
    std::set<std::int32_t> named_keys() const;
    /// Under `_mutex`: whether a capture of an app, live or (before the restore) loaded, names the handle. Costs a
    /// logarithm of the handles named.
    bool names_service(std::uint32_t serviceId) const;
    /// Under `_mutex`: a live app's list of services gained one of the handle.
    void name_service(std::uint32_t serviceId);
    /// Under `_mutex`: a live (or, with `loaded`, a loaded) app's list of services lost one of the handle; once none
    /// names it, its stored id goes with the next change of the ids.
    void unname_service(std::uint32_t serviceId, bool loaded = false);
    /// Under `_mutex`: counts the services of the loaded apps, as the load leaves them.
    void count_loaded_services();
    /// A table of no apps yet, stored below the gateway's root, that writes each capture's service id and is tried
    /// again on the loop after a whole write that failed; each start's, from the constructor's on.
    std::unique_ptr<app_table> make_app_table();
    /// On the loop, by `_app_table_retry`: the table's owed whole write, made under `_mutex` and stored without it.
    void retry_app_table_write();
    /// Under `_mutex`, before the restore: the loaded app is not restored, and its stored record goes.
    void forget_loaded_app(const std::string& appInstanceId);

    // The stored captures of an app back before the restore (fd_gateway_stored_requests.cpp). Until the restore such an
    // app holds them beside its own list: each request of it acts on them as it would on its list after the restore.
    /// Under `_mutex`: the loaded entry of an app that is back before the restore, or null.
    fd_app_params_type* stored_entry_of(const std::string& appInstanceId) const;
    /// The handle that the service of a stored capture holds now, as the restore finds it; none where the restore
    /// drops the capture, its service renumbered and no id of it kept. One whose service holds no handle yet waits on
    /// the handle that `waiting_handle` gives it.
    std::optional<std::uint32_t> stored_handle_now(std::int32_t storedHandle) const;
    /// The id kept of a stored capture's handle: the one stored beside the handle, or, for a capture stored under an
    /// awaited id's key, that id.
    std::optional<std::string> loaded_id_of(std::uint32_t storedHandle) const;
    /// The handle on which a stored capture of the service `id`, which holds no handle now, waits for it: its stored
    /// one while no service holds that, else the key of its awaited id, which no description gives out.
    std::uint32_t waiting_handle(std::uint32_t storedHandle, const std::string& id) const;
    /// Under `_mutex`: `waiting_handle`, after the id is given a key where it needs one; on its stored handle while no
    /// key can be given.
    std::uint32_t give_waiting_handle(std::uint32_t storedHandle, const std::string& id);
    /// Under `_mutex`, until the restore: the app table and the stored ids write the loaded captures under the handles
    /// that `stored_handle_now` gives them, as the live ones are written, so that a restart before the restore finds
    /// each on its service: one numbering, this life's, with one service a handle. A capture whose service holds no
    /// handle now waits on its stored handle, or, where this life gives that to another service, under its id's key,
    /// awaited from then on. At the start and at each notice of the service list. A notice that names its services
    /// looks again only at the stored handles that their descriptions can move, and those whose loaded captures went
    /// since: a few look-ups each, and a logarithm of those the loaded captures name. Otherwise a few look-ups a stored
    /// handle that they name. Writes only what that changes.
    void write_loaded_numbered_now(const named_service_ids& named = {});
    /// Under `_mutex`: the stored handles whose loaded captures a change of the descriptions of the `named` services
    /// can move: each named handle, those written under it, and those of the id that one holds now, with its key.
    std::set<std::uint32_t> loaded_handles_moved_by(const std::set<std::uint32_t>& named) const;
    /// Under `_mutex`: the stored handle is written under `now`, or under its own where none; whether that changed.
    bool set_loaded_move(std::uint32_t handle, std::optional<std::optional<std::uint32_t>> now);
    /// A stored request in the app's loaded entry.
    struct stored_place
    {
        app_service_list::iterator service;
        request_list::iterator path;
    };
    /// Under `_mutex`: calls `visit` with each of the app's stored services that the service holding `serviceId` now
    /// holds, by its place in the loaded entry. Looks up the few stored handles whose service may hold it, no walk.
    void each_stored_service_of(fd_app_params_type& stored, std::uint32_t serviceId,
                                const std::function<void(app_service_list::iterator)>& visit) const;
    /// Under `_mutex`: the app's stored request for exactly `path` on the service that holds `serviceId` now, in the
    /// first of its stored services that holds it; none when it holds none. Costs a logarithm of the app's stored
    /// services and paths: it looks up the few stored handles whose service may hold `serviceId` now.
    std::optional<stored_place> stored_path_of(fd_app_params_type& stored, std::uint32_t serviceId,
                                               const std::string& path) const;
    /// Under `_mutex`: takes the app's stored request for exactly `path` on the service out of what the restore will
    /// start, and logs that change of the app's record; false when it holds none.
    bool drop_stored_request(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    /// Under `_mutex`: the stored capture that `drop_stored_request` took out ends in the app's pool and manager, as a
    /// stop after the restore ends it, unless the app's own list holds the path. `serviceLeft`: none of the app's
    /// stored paths on the service is left.
    void end_stored_capture(const std::string& appInstanceId, std::uint32_t storedHandle, std::uint32_t serviceId,
                            const std::string& path, bool serviceLeft);
    /// Under `_mutex`: the app's stored request for exactly `path` on the service that its own list lacks, if any.
    std::optional<path_params_type> stored_request(const std::string& appInstanceId, std::uint32_t serviceId,
                                                   const std::string& path) const;
    /// Under `_mutex`: calls `visit(handle, service, app)` for each stored service of the app whose service holds a
    /// handle now, by that handle, with the app's own entry; none after the restore. Copies nothing.
    void each_stored_service_now(
        const std::string& appInstanceId,
        const std::function<void(std::uint32_t, const service_info&, const fd_app_params_type&)>& visit) const;
    /// Under `_mutex`: calls `visit(handle, service)` for each stored service of the app, by the handle it holds now,
    /// with the paths that the app's own list lacks; none after the restore.
    void each_stored_service(const std::string& appInstanceId,
                             const std::function<void(std::uint32_t, const service_info&)>& visit) const;
    /// Under `_mutex`: the app's progress request on its stored requests for exactly `path` on the service, which the
    /// restore starts with it; the change of that path is logged in the app's stored record. False when it holds none.
    bool set_stored_progress(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                             bool report);
    /// Under `_mutex`: a request that the restore started reports its progress to its app, as it did before the
    /// restart, and its manager is told so; nothing when `report` is false, the new request's own setting.
    void restore_progress(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          bool report);
    /// Under `_mutex`, at the registration of a loaded app that has no entry yet: its entry takes the stored filter
    /// and opt-in, which the restore would give it, until it makes its own.
    void take_stored_settings(const std::string& appInstanceId);
    /// Under `_mutex`, at the registration of a stored app that has no entry yet, before the restore or after it: its
    /// entry takes the stored notes of the services that its stops took off its list before the restart, so that its
    /// pool's cleanups of them reach it.
    void take_stopped_services(const std::string& appInstanceId);
    /// The handle that the service of that id has in the service descriptions now.
    std::optional<std::uint32_t> handle_of_service(const std::string& id) const;
    /// Whether the stored service descriptions were found damaged at this start, so that they number the services
    /// anew and a stored capture's handle may name another service or none. A removed file is not told apart from a
    /// first start: a capture that has a kept id follows it whatever this says.
    bool services_renumbered() const;
    std::string app_root_for(const std::string& appInstanceId) const;

    // Starting.
    void start_capture(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                       bool reportProgress, const std::string& opaqueData, std::uint32_t subId);
    void start_capture_once(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    void add_to_list(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                     const std::string& opaqueData, std::uint32_t subId);
    bool is_path_requested_by_app(const std::string& appInstanceId, std::uint32_t serviceId,
                                  const std::string& path) const;
    bool is_path_started_by_other_app(const std::string& appInstanceId, std::uint32_t serviceId,
                                      const std::string& path) const;
    /// Calls `visit` with "" and each folder of `fileUri` where the app holds a download of its own, other than
    /// `path`: the downloads that cover the file besides the one that names it.
    void for_each_own_download_covering(const FDServiceData& service, const std::string& appInstanceId,
                                        const std::string& path, const std::string& fileUri,
                                        const std::function<void(const std::string&)>& visit) const;
    const path_params_type* find_request(const FDServiceData& service, const std::string& appInstanceId,
                                         const std::string& path) const;
    void increment_ref_count(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    bool decrement_ref_count(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    /// Adds the apps that ride on the downloads of `path` that the owner's can serve: those that keep their files as
    /// the owner does.
    void get_apps_sharing_download(const std::string& owner, std::uint32_t serviceId, const std::string& path,
                                   std::list<std::string>& apps) const;
    /// Whether both apps lend pairs from their pools, or neither does: a ride on lent pairs is filled from the pair of
    /// the download that it rides on, and one that keeps its files at a path has none. An app that has gone matches
    /// either.
    bool store_alike(const std::string& appInstanceId, const std::string& other) const;
    bool is_own_download(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path) const;
    /// Whether the request is an own download that can serve the apps riding on it: an app that has left, or whose
    /// pool gave the service up, would leave a ride on it with nothing.
    bool is_serving_download(const path_params_type& request, std::uint32_t serviceId) const;
    /// Whether the riders of `path` ride on the application's own download, the last of the path's serving ones in
    /// request order: after a hand-over, the app that gave its download up may serve again beside the taker, and
    /// the riders follow the taker alone. Where none serves (every owner is away), the last own download of the path.
    /// Walks the path's own downloads, not its riders.
    bool riders_ride_on(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path) const;
    /// The app whose own download the riders of `path` that keep their files as `like` does ride on, as above; none
    /// where the path has no own download of such an app.
    std::optional<std::string> serving_download_of(const std::string& like, std::uint32_t serviceId,
                                                   const std::string& path) const;
    /// Whether the application's own downloads of the service can serve the apps that ride on them: not once it has
    /// left, nor once its pool has given the service up.
    bool serves_riders(const std::string& appInstanceId, std::uint32_t serviceId) const;
    /// Whether the application's pool has given the service up.
    bool is_blocked_on(const std::string& appInstanceId, std::uint32_t serviceId) const;
    /// The app that takes over the application's download of exactly `path`: none when the download is not its own,
    /// no app rides on it or another app's download serves them. A rider that can serve comes first, in request order;
    /// one whose pool gave the service up is never chosen.
    std::optional<std::string> next_owner_of(const std::string& appInstanceId, std::uint32_t serviceId,
                                             const std::string& path) const;
    /// `next_owner_of` for a download whose owner is gone: the rider other than `appInstanceId` that takes `path` over.
    std::optional<std::string> rider_to_take_over(const std::string& appInstanceId, std::uint32_t serviceId,
                                                  const std::string& path) const;
    /// The services and paths of the application's downloads that its riders ride on.
    using served_downloads = std::set<std::pair<std::uint32_t, std::string>>;
    /// Calls `visit` with each service of the application (`serviceId` alone, when given) that the gateway runs.
    void each_service_of(const std::string& appInstanceId, std::optional<std::uint32_t> serviceId,
                         const std::function<void(FDServiceData&, std::uint32_t)>& visit) const;
    /// Those of the application's own downloads (on `serviceId` only, when given) whose riders ride on them: taken
    /// before it is blocked or leaves, as that changes which download serves them. A path that no request rides on
    /// costs a logarithm, whatever other apps download it.
    served_downloads downloads_serving_riders(const std::string& appInstanceId,
                                              std::optional<std::uint32_t> serviceId) const;
    /// Hands over each download of the application (on `serviceId` only, when given) that cannot serve its riders any
    /// more, while its own capture goes on. Where none takes one of `served` over, as another own download of the path
    /// serves, its riders are told that it went.
    void hand_over_downloads_of(const std::string& appInstanceId, std::optional<std::uint32_t> serviceId,
                                const served_downloads& served);
    /// The handle and the shared flag of the application's request for exactly `path`; false when it has none.
    bool get_handle_of_path(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                            path_params_type& out) const;
    /// The duplicates of a stopped download's descriptors, closed when the last holder lets go: after the hand-over
    /// that copies from them has run, or when the gateway's loop drops it.
    struct closing_descriptors
    {
        closing_descriptors() = default;
        closing_descriptors(const closing_descriptors&) = delete;
        closing_descriptors& operator=(const closing_descriptors&) = delete;
        ~closing_descriptors();
        std::vector<int> fds;
    };
    void handle_capture_from_other_app(const capture_handover_params& params,
                                       const std::shared_ptr<const closing_descriptors>& duplicates);
    /// A stopped download, from its stop until its hand-over has run: a file that its app finished just before the
    /// stop, whose report is still queued, is offered to the riders and takers as that of an own download, from the
    /// pairs that the giver's pool keeps until then.
    struct download_in_hand_over
    {
        std::uint32_t service_id = 0;
        std::string path;
        std::string giver;
        csw::base::shared_ptr<FileDescPoolMgrInterface> pool; ///< the giver's, which may leave meanwhile
        /// The giver's request of the download at its manager, whose pairs alone its pool takes back at the end.
        std::optional<std::uint64_t> handle;
        /// The giver's manager, whose reports alone the hand-over serves: a manager of the giver's life before it
        /// finished its files for no rider of this download.
        fd_manager_number manager = 0;
        /// The download's place among the path's tellers, which the taker holds from the stop on; none where it had
        /// none, or once the service's record has gone.
        std::optional<std::uint64_t> place;
    };
    bool is_in_hand_over(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                         fd_manager_number manager) const;
    /// Runs after the hand-over of a stopped download: the giver's pool takes the download's lent pairs back only now,
    /// once the reports queued before the stop have offered their copies. A request of the path made since keeps them.
    void end_hand_over(std::uint32_t serviceId, const std::string& path, const std::string& giver);
    /// Whether the giver asked for the path again by a request without a handle, whose pairs stay lent: the pool
    /// cannot tell them from those of the stopped request. Logs the give-back where one comes. Under `_mutex`.
    bool keeps_pairs_asked_again(const download_in_hand_over& download) const;
    /// The giver's pool takes back the pairs of the request handed over; posted to the pool's loop.
    void give_pairs_back(const download_in_hand_over& download);
    /// Empties `_downloads_in_hand_over` at a stop of the gateway, adding their pools to `pools`, to be let go of
    /// outside the lock, once each has been given its pairs back as the hand-over's end would (`give_pairs_back`).
    void take_pools_in_hand_over(std::vector<csw::base::shared_ptr<FileDescPoolMgrInterface>>& pools);
    void update_app_handle(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                           std::uint64_t handle);
    void storeFile(const TempFilePair& source, const TempFilePair& destination);
    /// The service and the application of a request; false, with nothing to do, when either is unknown.
    bool find_request_parties(std::uint32_t serviceId, const std::string& appInstanceId,
                              csw::base::shared_ptr<FDServiceData>& service,
                              csw::base::shared_ptr<fd_app_params_type>& app) const;
    /// The automatic capture of the service's metadata envelopes, for a request that does not ride on another's.
    void capture_envelopes(fd_app_params_type& app, const std::string& appInstanceId, FDServiceData& service,
                           path_params_type& request);
    void report_inaccessible_if(std::uint32_t result, const fd_app_params_type& app, const std::string& appInstanceId,
                                std::uint32_t serviceId);

    // Stopping.
    void stop_capture(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    void remove_path_from_list(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    void remove_service_from_list(const std::string& appInstanceId, std::uint32_t serviceId);
    void removeTheAssociationBetweenGivenServiceAndGivenAPP(const std::string& appInstanceId, std::uint32_t serviceId);
    std::size_t getTheNumberOfAPPSAssociatedWithGivenService(std::uint32_t serviceId) const;
    bool is_last_request_of_app(const std::string& appInstanceId) const;

    // Queries.
    /// The application's request that `path` names: the one of exactly that path, else the first that begins
    /// with it. None for an unknown application or service.
    std::optional<path_params_type> request_for_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                                     const std::string& path) const;
    bool get_opaque_data(const std::string& appInstanceId, std::uint32_t serviceId, std::string& out,
                         const std::string& path) const;
    std::int32_t get_sub_id(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path) const;
    bool get_path_for_handle(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle,
                             std::string& out) const;
    /// The path of the request that the manager's handle serves, or served before a hand-over renewed it: the last
    /// made of those that hold it now, else the last made of those that held it.
    bool get_path_served_by(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle,
                            std::string& out) const;
    std::string service_id_string(std::uint32_t serviceId) const;
    /// The application of a list request, or null with the caller's `unknown` text logged.
    void log_running_service(const service_info& info) const;
    csw::base::shared_ptr<fd_app_params_type> listed_app(const std::string& appInstanceId, const char* request,
                                                         const char* unknown) const;

    // Notices (fd_gateway_notices.cpp).
    void handle_capture_complete(const fd_capture_complete_params& params);
    /// Any thread: a report of an app's file is posted to the loop (`_reports_on_way`).
    void report_posted(const fd_capture_complete_params& params);
    /// On the loop, of each report posted: whether the app asked since it was posted for the deletion of its path,
    /// which takes the file the report tells of.
    bool report_taken(const fd_capture_complete_params& params);
    /// Under `_mutex`: the app deletes its file of the service at `fileUri`, or every file of the service where it is
    /// empty; the reports of them on their way tell nothing, nor do their notices that wait for the riders' copies.
    void reports_deleted(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri);
    /// Under `_mutex`: a notice that waits for the riders' copies ends (`_held_notices`). Whether the app deleted the
    /// file's path since the notice was held, when the file's deletions were `deletions`.
    bool held_notice_ended(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                           std::uint64_t deletions);
    /// Under `_mutex`: the pool of a removed app is to finish its work, which may wait for the gateway's lock, so
    /// that its end, wherever its last holder lets go of it, waits for nothing. It is kept until
    /// `close_leaving_pools` runs on the loop, or in the shutdown once the loops have stopped.
    void let_go_of_pool(csw::base::shared_ptr<FileDescPoolMgrInterface> pool);
    /// Under `_mutex`: as `let_go_of_pool`, for the app's pool that went; where the app is one of
    /// `_apps_whose_pool_went`, its next pool is handed the requests that this one has still out.
    void let_go_of_apps_pool(const std::string& appInstanceId, csw::base::shared_ptr<FileDescPoolMgrInterface> pool);
    /// With no lock held: closes the work of the pools of the apps that have gone.
    void close_leaving_pools();
    /// Offers the file to the applications that ride on the download and tells the capturing application of it once
    /// every rider that copies it into a pair of its own has let go of the offer's `copy_hold`: until then the
    /// application must not write or lend again the files that the copies read. Without `toTheApp` (the file is of a
    /// manager that went with the app's entry, which may be gone for good) the riders alone are offered it.
    /// `awaited`: the file's decoding awaits the app's answer, and ends if the app is not told of the file after all.
    /// With `giveBack` and without `toTheApp` (the app deleted the file's path since the report came), the lent pair
    /// goes back to the pool once the copies have ended (`give_back_deleted_pair`).
    void handleCaptureCompleteExternalApp(const fd_capture_complete_params& params, const std::string& tempRoot,
                                          bool toTheApp, bool awaited = false, bool giveBack = false);
    /// Takes `_mutex`: gives back to its pool the lent pair of a file whose path the app deleted since its report
    /// came, unless the pool has taken it back already.
    void give_back_deleted_pair(const fd_capture_complete_params& params);
    /// Takes `_mutex`: the capturing application's notice, once the riders' copies of its file have ended. `held`
    /// keeps the pair's numbers until then.
    /// `made` is the capturing request's: a request made since, as by the app back after it went for good, is told
    /// nothing of the file; nor is an app that left since the report came, whose manager tells the file at its return
    /// (`departures` is the app's count of departures then), nor one that deleted the file's path since the notice
    /// was held (`deletions`, the count of `_held_notices` then): the lent pair of `report` goes back to its pool.
    void send_notification_after_copies(std::uint32_t serviceId, fd_params params, std::uint64_t made,
                                        const std::shared_ptr<const held_lent_pair>& held, fdm_capture_origin origin,
                                        bool awaited, std::uint64_t departures, std::uint64_t deletions,
                                        const std::shared_ptr<const fd_capture_complete_params>& report);
    /// Adds the applications whose request of the path took over `giver`'s download while that download went on.
    void add_takers_of_download(const std::string& giver, std::uint32_t serviceId, const std::string& path,
                                std::list<std::string>& apps) const;
    /// Where the pool has let go by itself of the pair that `held` holds, the app's manager forgets the copy of the
    /// element of `origin` in it, whether or not the app still asks or is told of it: the pool's cleanup lets the app
    /// delete those files, which no return, list or later life may name again. Once for each report that ends. The
    /// pair is the one whose final file is `final_uri`: a copy of the element told since in another pair stays.
    void forget_copy_let_go(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& uri,
                            const fdm_capture_origin& origin, const held_lent_pair* held, const std::string& final_uri);
    /// Hands the record to the app's callback, or to the socket server where it has none. Whether it was handed over.
    bool send_notification(std::uint32_t serviceId, fd_params params);
    /// On the loop, after the notices that the app's manager posted as the app came back, when it had left
    /// `departures` times: the files told to the app before then while it was away are told normally again.
    void forget_told_while_away(const std::string& appInstanceId, std::uint64_t departures);
    /// `send_notification`, unless the app requests `params.source_uri` on the service no more with the manager's
    /// request of `origin` that the file was captured for, or the pool has taken back the pair that `held` holds. A
    /// pair that the pool let go of by itself leaves the app, which still asks, told that the file is unavailable, as
    /// its manager tells it when that comes before the file is whole.
    /// `awaited`, the number of the request whose file awaits the app's answer: its wait ends if the app is not told.
    void send_notification_if_asked(std::uint32_t serviceId, fd_params params, const fdm_capture_origin& origin = {},
                                    const held_lent_pair* held = nullptr,
                                    std::optional<std::uint64_t> awaited = std::nullopt);
    /// Whether the app still requests the path on the service with the request that the manager's `request` serves,
    /// or with any request where none is named.
    static bool asks_with(FDServiceData& service, const std::string& appInstanceId, const std::string& path,
                          const std::optional<std::uint64_t>& request);
    /// The pair of a file dropped for its stopped request goes back to the pool that lent it, the one of the reporting
    /// manager's life, by the element that it was lent for, and not at all where the pool has it back already (the
    /// same files lent again since stay lent) or has gone: a new life's pool lent it nothing.
    void give_back_dropped_pair(const fd_capture_complete_params& params, bool taken_back);
    fd_params file_available_record(const fd_capture_complete_params& params) const;
    void handle_file_previously_downloaded(const file_previously_downloaded_params& params);
    void handle_stalled_notification(const fd_stalled_notification_params& params);
    /// Tells a stall, or an activation failure below, to each app that holds a capture of the service, and to no
    /// other that is still in its list.
    void send_stalled_notification(std::uint32_t serviceId, std::uint32_t errorCode);
    void handle_activation_failure(const ActivationFailureData& data);
    /// Whether the app is known, found in `app`, and holds a capture of the service.
    bool is_capturing(const std::string& appInstanceId, std::uint32_t serviceId,
                      csw::base::shared_ptr<fd_app_params_type>& app) const;
    void service_error(const std::string& appInstanceId, std::uint32_t serviceId);
    void handle_inaccessible_location(const fd_capture_complete_params& params);
    void send_inaccessible_location_notification(const std::string& appInstanceId, const std::string& warning,
                                                 const std::string& mountPoint);
    void handle_insufficient_storage(const fd_capture_complete_params& params);
    void handle_file_download_error(const file_unavailable_parameters& notice, bool randomise);
    void handle_capture_ended_untold(const file_unavailable_parameters& params);
    /// What a file-unavailable notice follows.
    enum class unavailable_after
    {
        /// The file's capture failed or was withdrawn, or its FDT never came: a transmission of it ahead is captured
        /// again, and the riders are told with the app.
        failure,
        /// Its manager reported the file whole, into a pair that the pool let go of by itself since: the manager has
        /// stored it and tells no more of it, a later transmission of the same version included, and the riders have
        /// their copies.
        whole_report,
    };
    /// Tells the app unless the file failed and is sent again later, for which the app then waits. The pair lent to
    /// the app for the element that failed goes back to its pool in either case.
    void handle_file_unavailable(const file_unavailable_parameters& params,
                                 unavailable_after after = unavailable_after::failure);
    /// The pair that the app's pool lent for the notice's element, or for none, goes back; nothing without an element.
    void give_back_failed_pair(const file_unavailable_parameters& params, const std::string& path);
    void handle_refused_captured_file(const file_unavailable_parameters& params);
    /// Tells the app, and with `with_riders` the apps that ride on its downloads (`add_riders_told`), that the file
    /// will not come. `of_a_request` where the app's request of `path` told it, "" for the whole service's; else no
    /// request of the app told it. `handed_over` where the app stopped its download of `path` after its manager told
    /// the file, and the download's hand-over has not run: its riders alone are told, the app asking for it no more.
    void notify_file_unavailable(const file_unavailable_parameters& params, const std::string& path,
                                 bool with_riders = true, bool of_a_request = true, bool handed_over = false);
    /// The stopped download, kept until its hand-over has run, that the notice's request of its manager served.
    const download_in_hand_over* handed_over_download(const file_unavailable_parameters& params) const;
    /// The stopped download of a request, kept until its hand-over has run, whose place among the path's tellers the
    /// taker holds meanwhile; null where none. Costs the hand-overs that have not run.
    const download_in_hand_over* hand_over_of_place(std::uint32_t serviceId, const std::string& path,
                                                    std::uint64_t place) const;
    /// What becomes of a delayed notice of a request that stopped and whose download was handed over, once the
    /// hand-over has run.
    enum class handed_on_notice
    {
        unknown, ///< the request handed nothing over while the notice waited, or nothing took it over in the end
        dropped, ///< the app that holds the download now hears the file's failure by a notice of its own
        told,    ///< the notice names the app that holds the download now, its request and its manager
    };
    /// Follows the download that the notice's stopped request handed over, down every hand-over since, by its place
    /// among the path's tellers; `heard` is then where the files told to its holder so are kept, for as long as the
    /// giver's notices wait. Costs a logarithm and the path's tellers.
    handed_on_notice hand_notice_on(file_unavailable_parameters& params, std::string& path,
                                    std::set<std::string>*& heard);
    /// The app's own notice of the file, of a download that another's stopped request handed over while the giver's
    /// notice of the same file waited out the back-off: the app is told by one of the two alone. False where the
    /// giver's was told to it already. Costs a logarithm.
    bool first_of_handed_notices(const file_unavailable_parameters& params, const std::string& path);
    /// The file was delivered on the path, which ends its failure: a notice of it told since, by a download's holder
    /// or by a giver whose notices follow that download, is of a new failure, which the holder hears whichever of the
    /// two told it the last one. Costs a logarithm and the path's places that notices follow.
    void forget_handed_failures_heard(std::uint32_t serviceId, const std::string& path, const std::string& file);
    /// The file was delivered on the path by `deliverer`'s download: the notices of its failure that wait out the
    /// back-off, that app's own and those that follow a download handed over to it, are dropped, each with one line;
    /// another app's own download of the path is given nothing, and its notice is told. A failure told after this is
    /// a new one, and waits and is told as any. Costs a logarithm and the notices under the path, and for each that
    /// follows a download handed over, the path's places.
    void drop_delayed_notices_of(std::uint32_t serviceId, const std::string& path, const std::string& file,
                                 const std::string& deliverer);
    /// Under `_timer_mutex`: takes the delayed notice `found` out of every table that holds it, with its timer.
    file_unavailable_parameters
    take_delayed_notice(std::map<std::uint64_t, file_unavailable_parameters>::iterator found);
    /// The giver's request `handle` of its manager, stopped, handed the download of `path` over, at `place` among the
    /// path's tellers: where notices of the giver on the service wait out the back-off, they follow the download. At
    /// the stop, or where a notice that the giver's manager told before it begins its back-off during the hand-over.
    /// Under `_mutex`, not `_timer_mutex`. Costs a logarithm.
    void hand_delayed_notices_on(const std::string& giver, std::uint32_t serviceId, const std::string& path,
                                 std::uint64_t handle, fd_manager_number manager, std::optional<std::uint64_t> place);
    /// The service's record goes, and the places among its paths' tellers with it: the links to them go too, so that
    /// a notice still waiting reaches no download of a record made later, whose places are numbered anew, and so do
    /// the places of its hand-overs still queued. Costs a logarithm, the links it takes out and a look at each
    /// hand-over in flight.
    void forget_handed_downloads_of(std::uint32_t serviceId);
    /// The delayed notice has been handled: where none of the app's on the service waits any longer, its stopped
    /// requests' links to their downloads go. Costs a logarithm and the links it takes out.
    void forget_handed_notices(const file_unavailable_parameters& notice);
    /// Whether a notice of the app on the service, of that file, or of any with none, waits out the back-off.
    bool delays_notice(const std::string& appInstanceId, std::uint32_t serviceId, const std::string* file) const;
    /// The riders told of a file that the app's download of `path` failed, each with the path of its ride: those of
    /// `path`, and, of a file whose FDT never came, or of any failed file of an app on lent pairs, those of the app's
    /// other downloads of the whole service and of the file's folders, each once, which its manager tells the file for
    /// the closest of alone. Walks the file's folders and their requests.
    void add_riders_told(const file_unavailable_parameters& params, const std::string& path,
                         std::list<std::pair<std::string, std::string>>& recipients, bool handed_over);
    /// The riders of `path` that the app's download served ride on another, or on none, from now on: their managers
    /// await none of its notices of the files whose rounds are open.
    void riders_lose_download(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    /// Looks again at the running services that `named` holds, or at all of them when it is null.
    void handle_service_list_update(ServiceTypeEnum type, const named_service_ids& named);
    void handle_file_download_state_update();
    void handle_mount_point_update();
    void handle_download_status(const DwnldStatusNotifParams& params);
    void handleFileDownloadProgressNotification(const file_download_progress_params& params);
    void handleFileDownloadProgressSuspendedNotification(const file_download_progress_suspended_params& params);
    void postHandleTimerEvent(std::uint64_t timerId);

    /// Under `_mutex`: whether the report, which the manager numbered `manager` posted, is of the app's manager of now.
    /// One of a manager that went with the app's entry (the app left, made room or was let go, and may be back with a
    /// new manager, whose handles name its new requests) is of requests that went with it: one line says that the
    /// report of `what` and `which` is dropped.
    bool reported_by_its_manager(const std::string& appInstanceId, fd_manager_number manager, const char* what,
                                 const std::string& which = {}) const;
    /// Under `_mutex`: whether the call of `what`, which the pool `from` made, comes from a pool that went with an
    /// entry of the app's, while the app has an entry with another pool. Its requests and services went with it: one
    /// line says that the call is dropped. A call that names no pool, or of an app that has no entry, is not.
    bool called_by_a_former_pool(const std::string& appInstanceId, const FileDescPoolMgrInterface* from,
                                 const char* what) const;
    /// What the entry's pool calls the gateway through, so that its calls are told apart from those of the app's other
    /// pools: the same as `_fdpmCallback`, which names no pool, with the pool as long as it is there.
    csw::base::shared_ptr<FdgwFdpmCallbackInterface>
    calls_of_pool(const csw::base::shared_ptr<FileDescPoolMgrInterface>& pool) const;

    // Activity.
    void handle_session_event(session_event_kind kind, const session_params& params);
    /// Counted only while the app's manager captures the service for the request that the file is of: a start that
    /// comes after its capture ended, even after a new start of the same path, counts nothing.
    void handle_decoding_started(const decoding_params& params);
    /// Lowers only a count that a start of the same file raised.
    void handle_decoding_ended(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri);
    void handle_decoding(bool started, const decoding_params& params);
    void notify_active_if_needed();
    void notify_idle_if_needed();
    /// A session, file transmission or decoding of a user app is running.
    bool activity_running() const;
    /// The app's request for a path of the service is in the service's record: its manager captures for it.
    bool holds_capture(const std::string& appInstanceId, std::uint32_t serviceId) const;
    /// Whether the app's own request with that manager handle is in the service's record.
    bool holds_request(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle) const;
    /// Ends what the app began on the service (sessions, files, decodings, its block), or on every service.
    /// A decoding delivered into a lent pair waits for the app's answer, or for the app to deregister or leave. The
    /// wait is the file's of the request numbered `made`, which captured it.
    void await_answer(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                      std::uint64_t made);
    /// The file of the request numbered `made` is told to the app now: its wait is one that the app's answer ends.
    void wait_told(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                   std::uint64_t made);
    /// The app's answer for the file, which names its URI alone, ends the wait of the file of that URI told to it
    /// last; a file that waits untold (for riders' copies, say) is never the answer's.
    void answer_came(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri);
    /// The file of the request numbered `made` is not told to the app after all: its own wait ends, if it still
    /// waits, and no other file's of the same URI, as one of a request made since.
    void wait_ended(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                    std::uint64_t made);
    void end_awaited_answers(const std::string& appInstanceId);
    /// The app stops its request of `path` on the service, which is still in its list, while it keeps others there:
    /// the files of the request told to the app await no answer now, and their decodings end. Those that wait untold
    /// (for riders' copies) end when they are told or dropped. The waits name their request by its number alone, which
    /// every restored request shares: a restored one ends none while another restored one of the app is there.
    void end_told_waits_of(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path);
    void end_activity_of(const std::string& appInstanceId, std::uint32_t serviceId);
    void end_activity_of(const std::string& appInstanceId);
    /// Forgets every count and block, as at a start.
    void clear_activity();
    bool has_persisted_user_app() const;

    // Files over HTTP (fd_gateway_http.cpp).
    std::string create_httpurl(const std::string& fileUri, std::uint32_t serviceId, std::uint32_t port,
                               std::string& mapping, const std::string& appInstanceId, const std::string& location);
    bool generate_unique_hashString_forGivenFile(const std::string& location, std::string& hash) const;
    std::string get_FDOverHTTP_HostServerName(const std::string& appInstanceId);
    /// The socket-server manager, through which applications without a callback are reached; null without one.
    csw::base::shared_ptr<adp::ozs_manager_interface> socket_server() const;
    /// The temporary-file root of an application that the app table restored and that has not registered again;
    /// none, with `missing` logged, for an unknown one. Under `_mutex`.
    std::optional<std::string> restored_temp_root(const std::string& appInstanceId, const char* missing) const;
    /// A pool's request of an application that neither the table nor the stored table knows, which no one answers:
    /// before the restore, the request for the files that the pool kept is answered with none at once.
    void answer_absent_app(const std::string& appInstanceId, const TempFileRequestParams& request);
    /// Closes, once, the descriptors that a temporary-file response lent, which no pool takes.
    static void give_up_files_of(const TempFilesResponse& response);
    /// Whether the registered app stopped its last capture of the service, whose pool's cleanup `request` then is;
    /// the pool's last cleanup of it ends that.
    bool stopped_by_app(const std::string& appInstanceId, std::uint32_t serviceId, const CleanupRequestParams& request);
    /// A cleanup of a stored app that has not registered again, before the restore: the last one of a service that the
    /// app stopped before the restart lets its note go, stored too.
    void stopped_before_restart(const std::string& appInstanceId, std::uint32_t serviceId,
                                const CleanupRequestParams& request);
    /// Under `_mutex`: an answer of the app that no pool took counts off the oldest of the requests of its pool gone
    /// for the service; a request of that pool that the app is never asked, the one with deadline `unsent`, if any.
    void answered_for_pool_gone(const std::string& appInstanceId, std::uint32_t serviceId,
                                const csw::base::time_spec* unsent = nullptr);
    std::uint32_t getFDHTTPServerListeningPortNumber() const;
    fd_file_info make_fd_file_info(const captured_file_entry& entry, const std::string& appInstanceId) const;
    /// Under `_mutex`: the app's manager, which lists its captured files; none, logged, for an unknown app.
    csw::base::shared_ptr<mgmnt_interface> manager_of(const std::string& appInstanceId);
    /// Takes `list` of the app's manager, unless the gateway has shut down, without `_mutex`, as the list looks at the
    /// app's files on disk, then under it serves each file of the list in one batch of the store
    /// (`serve_captured_file`). A list that ends after the gateway's shutdown, or once the app has gone or has another
    /// manager, is dropped, with a line, and what it took goes back to the manager that listed it through `hand_back`.
    /// A file that was deleted of the app's while the list ran is left out (`_deleted_while_listed`); one of a service
    /// whose files were all deleted goes back through `hand_back`, as the manager may have listed it after the
    /// deletion, and one deleted alone goes back behind its deletion (`return_captured_files_once_deleted`).
    /// The store's entries that a list added for `files`, which the app was not told of, go (their files stay), so
    /// that a file handed back lives as before its list; a lent file whose notice went out keeps its entry.
    void forget_untold_served_files(const std::string& appInstanceId, const std::vector<captured_file_entry>& files);
    void
    serve_listed(const char* request, const std::string& appInstanceId, std::vector<captured_file_entry>& files,
                 const std::function<std::vector<captured_file_entry>(mgmnt_interface&)>& list,
                 const std::function<void(mgmnt_interface&, const std::vector<captured_file_entry>&)>& hand_back = {});
    /// Under `_mutex`, in a batch of the store: adds one captured file of the app to the file store, with its URL over
    /// HTTP, and appends it to `files`; a file that the store refuses is deleted and reported unavailable. A lent file
    /// whose path no longer names the file that its app lent is left out, with a line. One stat for a lent file, which
    /// the list has just opened (`lent_file_identity::names_by_number`). Under the store's `hold_cleanup`, a file that
    /// the app's link in the element table `table` no longer holds in use, as once the cleanup deleted it after the
    /// list took it, is left out, with a line; one look-up a file.
    void serve_captured_file(captured_file_entry entry, const std::string& appInstanceId, met_interface* table,
                             std::vector<captured_file_entry>& files);
    /// Whether the app's link in `table` still holds the listed file's element in use; true without a table.
    static bool still_holds(met_interface* table, const captured_file_entry& entry, const std::string& appInstanceId);
    /// Under `_mutex`: the app's file of the service at `fileUri` is being deleted, or every file that the app has of
    /// the service where `fileUri` is empty. The lists of the app's captured files that run meanwhile serve none of
    /// them, under `fileUri` or the URI that the lists name the file by (`fdm`'s `listed_uri`), looked up only while
    /// a list runs.
    void note_deleted_while_listed(const std::string& appInstanceId, std::uint32_t serviceId,
                                   const std::string& fileUri, mgmnt_interface* fdm);
    /// Takes `_mutex`: deletes every file that the app has of the service through its manager (`cleanup_met`), as a
    /// stop or a deletion of the whole service does, and tells the app's lists that run meanwhile.
    void delete_files_of_service(const std::string& appInstanceId, mgmnt_interface& fdm, std::uint32_t serviceId);
    /// Serves the file under `mapping` in place of the URL that an older version of it had, if any.
    bool add_served_file(const std::string& mapping, const fd_file_info& record);

    std::uint64_t getCurrentTime() const;
    /// The coordinated time with its part below the second; zero without a time service.
    void getCurrentTime(csw::base::time_spec& now) const;
    std::uint64_t getMaxFileDeliveryTTL() const;
    std::uint64_t get_file_delete_time() const;

    // The services of all applications. The one gateway of the process owns them, so a test's gateway starts empty.
    csw::base::mutex& service_map_mutex() const { return _service_map_mutex; }
    service_map& _service_map() const { return _services; }
    service_map copy_service_map() const;

    bool _nonHTTPMode = true;
    bool _late_init_done = false;
    csw::base::shared_ptr<fdm_factory> _fdmFactory;
    csw::base::shared_ptr<FileDescPoolMgrFactory> _fdpmFactory;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    std::uint16_t _system_services = 0;
    ozu_manager_component_interface* const _mgr;
    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<ServiceManagerListenerInterface> _serviceManagerListener;
    csw::base::shared_ptr<FdgwFdpmCallbackInterface> _fdpmCallback;
    std::uint32_t _serviceManagerListenerHandle = 0;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _fileSessionScheduler;
    const csw::logging::logger_iface* const _logger;
    OzuParamsManagerInterface* _theParamsMgr = nullptr;
    csw::base::shared_ptr<fd_file_store_interface> _fdFileStore;
    csw::base::shared_ptr<ServiceManagerInterface> _serviceManager;
    std::uint64_t _next_timer_id = 1;
    std::uint64_t _requests_made = 0; ///< the paths' requests made so far, which number them (`made`)
    /// Under `_mutex`: the managers made so far for the apps' entries, which number them, in every start of the
    /// gateway.
    fd_manager_number _managers_made = 0;
    std::minstd_rand _random; ///< seeded at `init`
    std::map<std::uint64_t, file_unavailable_parameters> _fileUnavailableTimerMap;
    std::map<std::uint64_t, csw::base::loop_timer> _fileUnavailableTimers;
    /// Under `_timer_mutex`: the delayed notices by service, path and file, by their timers' ids, and the key of each
    /// of them that has one (the path that its request, or the download it handed over, served as it was told).
    using delayed_on_path = std::tuple<std::uint32_t, std::string, std::string>;
    std::map<delayed_on_path, std::set<std::uint64_t>> _delayed_on_paths;
    std::map<std::uint64_t, delayed_on_path> _delayed_path_of;
    /// Under `_timer_mutex`: the delayed notices by their app and service, then by file, each with their number.
    std::map<std::pair<std::string, std::uint32_t>, std::map<std::string, std::size_t>> _delayed_files;
    /// Under `_mutex`: the stopped requests (service, giver, its manager and handle) whose download was handed over
    /// while a notice of the giver waited out the back-off, each with the path and the download's place among its
    /// tellers; kept until none of the giver's notices on the service waits.
    using stopped_request = std::tuple<std::uint32_t, std::string, fd_manager_number, std::uint64_t>;
    struct handed_download
    {
        std::string path;
        std::uint64_t place = 0;
    };
    std::map<stopped_request, handed_download> _handed_downloads;
    /// Under `_mutex`: the same by the download's service, path and place, with the givers whose notices follow it and
    /// the files that its holder has been told by one of the two notices of the file.
    struct handed_place
    {
        std::set<std::string> givers;
        std::set<std::string> heard;
    };
    std::map<std::tuple<std::uint32_t, std::string, std::uint64_t>, handed_place> _handed_places;
    mutable csw::base::mutex _timer_mutex; ///< a leaf: guards the delayed notices, their timers and `_random`
    bool _timers_stopped = false;          ///< under `_timer_mutex`: the shutdown has come, and no timer is armed again
    corruption_set corruptionEnumSet;
    // What keeps the gateway active, and the blocks on services, each under `_mutex` and by service and then by the
    // user app that holds it: whatever an app began ends when that app leaves the service, however it leaves.
    using apps_of_service = std::map<std::uint32_t, std::set<std::string>>;
    apps_of_service _blockedServiceIds;                         ///< the apps whose pool gave the service up
    std::vector<download_in_hand_over> _downloads_in_hand_over; ///< under `_mutex`
    apps_of_service _activeSessionServiceIds;                   ///< the apps with a session of the service running
    apps_of_service _activeFileServiceIds; ///< the apps with a file transmission of the service running
    std::uint32_t _isActive = 0;
    using decode_counts = std::map<std::string, std::map<std::string, std::int32_t>>; ///< by app, then file URI
    std::map<std::int32_t, decode_counts> _activeDecodeMap; ///< the decodings running, of each app
    mutable csw::base::mutex _activeDecodeMutex;
    /// Under `_mutex`, by app: the counted decodings delivered into lent pairs of a registered app, which end with its
    /// answer or when it deregisters or leaves, by service, file URI and the number (`made`) of the request that
    /// captured the file, each with the order in which it was told to the app (0 while it is untold). A retained app is
    /// not waited for: its answer ends nothing.
    using awaited_file = std::tuple<std::uint32_t, std::string, std::uint64_t>;
    std::map<std::string, std::multimap<awaited_file, std::uint64_t>> _awaiting_answers;
    /// Under `_mutex`: of an app whose captured files are being listed, the lists that run and what was deleted of the
    /// app's files since the first of them began, by the app or by the end of its capture of a service, by service and
    /// URI (empty for every file of the service). The manager may delete on its own thread, later: a list that
    /// ends serves none of those files, nor puts them back into the store. The entry goes once its last list ends.
    struct deleted_while_listed
    {
        std::size_t lists = 0;
        std::set<std::pair<std::uint32_t, std::string>> files; ///< looked up for each file that a list serves
    };
    std::map<std::string, deleted_while_listed> _deleted_while_listed;
    /// The reports of the apps' files (envelopes aside) that are posted to the loop and not yet taken, by app,
    /// service and URI, and how many of those came before the app's deletion of the path. An entry lives while its
    /// reports are on their way. Under `_reports_mutex`, a leaf.
    struct reports_on_way
    {
        std::size_t posted = 0;
        std::size_t deleted = 0; ///< the first ones of `posted`
    };
    std::map<std::tuple<std::string, std::uint32_t, std::string>, reports_on_way> _reports_on_way;
    mutable csw::base::mutex _reports_mutex;
    /// The ids whose files the element table read late set apart, until `bind_files_set_apart` takes them: kept here
    /// as well as posted, so that a stop whose loop drops the post still binds them. Under `_apart_mutex`, a leaf,
    /// which the table's callback takes under the table's lock.
    std::set<std::string> _ids_apart;
    csw::base::mutex _apart_mutex;
    /// Under `_mutex`: the start has moved the stored files to this life's numbering, after which a bind of the ids
    /// set apart gives them this life's handles; until the next reset.
    bool _stores_numbered = false;
    /// Under `_mutex`: the notices of the apps' files that wait for the riders' copies, by app, service and URI, and
    /// the app's deletions of the path since the first of them was held. An entry lives while its notices wait.
    struct held_notices
    {
        std::size_t held = 0;
        std::uint64_t deletions = 0;
    };
    std::map<std::tuple<std::string, std::uint32_t, std::string>, held_notices> _held_notices;
    std::uint64_t _waits_told = 0; ///< under `_mutex`: the awaited files told so far, which order them
    /// Under `_mutex`: runs while the app table owes a whole write, and tries it on the loop. Before the table, which
    /// may arm it at its end.
    csw::base::loop_timer _app_table_retry;
    std::unique_ptr<app_table> _app_table;
    std::uint64_t _app_table_life = 0; ///< under `_mutex`: the tables that `reset` made, so that a write knows its own
    /// Under `_mutex`: runs while the stored service ids owe a whole write, and tries it on the loop.
    csw::base::loop_timer _service_names_retry;
    service_names _service_names; ///< under `_mutex`: the id of each service that a stored capture names
    mutable csw::base::mutex _mutex;
    /// Under `_mutex`: set by `shutdown`, cleared by `init`. Meanwhile the app socket server may still pass requests.
    bool _stopped = false;
    bool _mountPointUpdateReceived = false;
    bool _restartActionComplete = false;
    bool _tempAppMapProcessed = false;
    /// Loaded applications that registered again before the restore, with the settings they have made since.
    std::map<std::string, std::uint32_t> _registered_before_restore;
    /// Under `_mutex`: the pools of applications that left while their own restart's actions still waited for the
    /// application's answer, by application, kept working until the restore, since the report that it waits for may be
    /// theirs. Each stays its application's pool meanwhile: an application back before the restore takes it again, and
    /// answers it.
    std::map<std::string, csw::base::shared_ptr<FileDescPoolMgrInterface>> _pools_kept_for_restore;
    /// Under `_mutex`: the pools of apps that have gone, whose work is still to be closed outside the lock.
    std::vector<csw::base::shared_ptr<FileDescPoolMgrInterface>> _pools_leaving;
    /// Under `_mutex`: the apps whose pool went with their entry, the latest last, as many as the gateway holds apps:
    /// a new pool of theirs may get the answers to the requests of the one before.
    std::deque<std::string> _apps_whose_pool_went;
    /// Under `_mutex`: of those apps, whose pool was let go with requests for files still out, the deadlines of those
    /// requests by service, less the answers that no pool took since: the next pool of the app is handed them.
    std::map<std::string, RequestDeadlines> _requests_of_pools_gone;
    /// A stored capture that the restore took back before its service was described: it is in its app's list, and
    /// starts when the service comes.
    struct awaited_capture
    {
        std::string app_instance_id;
        std::uint32_t service_id = 0;
        std::string path;
        std::int32_t opt_in = 0;
        std::uint32_t sub_id = 0;
        std::string opaque_data;
        /// After a loss of the service descriptions, the id of its service, by which it is bound to the service's
        /// new handle when the service comes; empty when it waits for its stored handle.
        std::string service_name;
    };
    /// Under `_mutex`: the restored captures that wait for their service, by the order in which the restore took them
    /// back, and their orders by the stored handle that they wait for (those without an id) and by their service's id.
    std::map<std::uint64_t, awaited_capture> _awaited_captures;
    std::map<std::uint32_t, std::set<std::uint64_t>> _awaited_by_handle;
    std::map<std::string, std::set<std::uint64_t>> _awaited_by_name;
    std::uint64_t _next_awaited = 0;
    /// Under `_mutex`: the services of the live apps' lists by handle, and of the loaded apps' until the restore.
    std::map<std::uint32_t, std::size_t> _service_refs;
    std::map<std::uint32_t, std::size_t> _loaded_service_refs;
    /// Under `_mutex`, until the restore: what `write_loaded_numbered_now` last gave the app table, the stored handles
    /// that it moves, each to the handle it is written under (none: dropped by the restore), and by that handle; the
    /// stored handles that the loaded captures named no more since; whether the moves were made at this start.
    std::map<std::uint32_t, std::optional<std::uint32_t>> _loaded_moves;
    std::multimap<std::uint32_t, std::uint32_t> _loaded_moved_onto;
    std::set<std::uint32_t> _loaded_gone;
    bool _loaded_moves_made = false;
    /// Under `_mutex`: the capture waits for its service, last in the order.
    void await_capture(awaited_capture capture);
    /// Under `_mutex`: takes the capture out of the waiting ones and their indexes.
    awaited_capture take_awaited_capture(std::map<std::uint64_t, awaited_capture>::iterator at);
    void clear_awaited_captures();
    /// Under `_mutex`: the stored service ids that the load read, kept from the start's drop of the loaded apps (no
    /// restore comes) for its renumbering of the stored files, and let go of by it.
    std::optional<std::map<std::uint32_t, std::string>> _ids_before_drop;
    /// Under `_mutex`: a service held a handle while a table was unread, and its key was kept for a start that ends
    /// before the table reads; it goes once both tables are read.
    bool _rebound_while_unread = false;
    /// Under `_mutex`: the retention timer of each deregistered application that is kept for its services.
    std::map<std::string, csw::base::loop_timer> _rttl_timers;
    fdc::flute::line_budget _refused_lines; ///< under `_mutex`: a flood of registrations at the bound
    std::string _fd_http_host_cache;
    mutable service_map _services;
    mutable csw::base::mutex _service_map_mutex;
    csw::base::inbox<fd_gateway> _inbox; // last, so that it closes first
};

} // namespace ozu
