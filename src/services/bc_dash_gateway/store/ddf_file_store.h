#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/locked_map.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/component/ozu_component.h"
#include "frontend/http_server/interface/iDDFInterface.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/store/dash_storage_manager.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

class dash_segment_listing;
class dash_unicast_fallback;
class ozu_manager_component_interface;
class ozu_metrics_interface;

/// The process-wide table of DASH files by URI, with its own leaf lock, held for one step at a time. Neither the
/// store's reset nor its destruction clears it.
using ddf_uri_map = csw::base::locked_map<std::string, ddf_file_info>;

/// The DASH file store: every file that players may fetch from the DASH instance of the local HTTP server (MPDs,
/// SAND files, init and media segments, the UTC time file), by the URI under which they ask for it. A URI of a
/// service names "service_", its number and a later "/". A miss goes to the unicast fallback, which may fetch the
/// segment from an origin of the service's MPD while the player waits. The storage manager removes what has expired.
///
/// The component runs on the gateways' loop; the `iDDFInterface` operations and the fallback run on the HTTP server's
/// connection threads. Its handles are its own: a stop of a service force-closes the service's files, and a handle
/// that a connection thread still holds then reads nothing, fails to seek and to tell, and closes with 0. An open
/// that found its service running and ends after a stop of it hands out no handle. Handles are never reused, and those
/// still held when the store goes are closed with it. A close never calls the file delivery manager: a replaced file
/// that it counted goes on the store's loop once its last handle has closed, or at the latest at the store's reset. The
/// report lock is held across `notify404ForUri`, the time file's lock across that file's rewrite, open and report, and
/// the open lock across an entry's lookup, the open of its file and its registration, and across the cleanup's test and
/// erase of an entry; the cleanup's locks of the services' entry names and of their buffers' counts are held across the
/// look-ups of those entries; the fallback's lock of its windows is held across the look-up of a service's count of
/// stops; the lock of the storage manager is held across its calls, and so across the service lock where a fetched
/// body taken back was a stopped service's last entry; the lifecycle lock is held across the fallback's stop and
/// resume; every other lock is a leaf.
class ddf_file_store : public iDDFInterface, public ddf_file_store_interface, public OZUComponent
{
public:
    ddf_file_store(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                   ComponentNotificationCallbackInterface* reports);
    /// Closes the handles that players still hold and removes the bodies of unicast fetches; the rest of what it
    /// stored goes when a later store's `init` empties the root.
    ~ddf_file_store() override;

    /// Empties "DashRoot/" (on the device storage, the in-memory one too, which an earlier start of the process may
    /// have used), deletes the MPDs that an earlier run left on the device storage and writes the time file.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Ends the players' waits for unicast fetches, which fetch nothing more until the next `init`: until then, or
    /// the `reset` before it, a `serverStarting` starts nothing. The manager's stop calls it before the HTTP server
    /// joins its connection threads.
    void shutdown() override;
    /// Removes the replaced files whose last handle has closed and whose removal has not run: the manager's stop ends
    /// the loops before the HTTP server's connection threads close their files, and calls this after. Then deletes the
    /// storage manager; the table stays.
    void reset() override;

    // iDDFInterface
    std::uint32_t DDF_fopen(const char* url, std::uint64_t* handle) override;
    std::uint32_t DDF_fclose(std::uint64_t handle) override;
    std::uint32_t DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count) override;
    std::uint32_t DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin) override;
    std::uint32_t DDF_ftell(std::uint64_t handle, std::uint64_t* position) override;
    std::uint32_t DDF_getFileInfo(const char* url, DDFFileInfo* info) override;
    std::uint32_t DDF_feof(std::uint64_t handle) override;
    std::uint32_t DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value) override;
    /// Deletes nothing: segments are shared between players. Always 1.
    std::uint32_t DDF_deleteFile(const std::string& url) override;
    std::uint32_t DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri) override;

    // ddf_file_store_interface
    void addFileToStore(const std::string& uri, const ddf_file_info& info) override;
    std::optional<std::string> location_of(const std::string& uri) const override;
    void making_ended(const std::string& uri, bool again) override;
    bool rewrite_checked(const std::string& uri, const std::string& location,
                         const std::function<bool()>& write) override;
    /// Stores the fallback's fetched body as `addFileToStore` does, unless an entry of `uri` was stored meanwhile (by
    /// broadcast, or another fetch), the test and the store as one step: false then, with nothing changed. A dropped
    /// copy of `uri` is still asked for until `fetched_body_kept`.
    bool add_fetched(const std::string& uri, const ddf_file_info& info);
    /// The body at `location` that `add_fetched` stored for `uri` stays: while it is the entry of `uri`, a copy of
    /// `uri` dropped before it is no longer asked for.
    void fetched_body_kept(const std::string& uri, const std::string& location);
    /// Takes back the entry of `uri` that `add_fetched` stored at `location`, and its body, as soon as no player holds
    /// it open; an entry stored since in its place stays.
    void withdraw_fetched(const std::string& uri, const std::string& location);
    void addToMpdUriSandUriMap(const std::string& mpd_uri, const std::string& sand_uri) override;
    void setServiceInBroadcast(std::uint32_t service, bool unicast_allowed) override;
    void setUnicastOrigins(std::uint32_t service, std::set<std::string> origins) override;
    void setListedSegments(std::uint32_t service, dash_listed_segments listed) override;
    void listedSegmentsServed(std::uint32_t service) override;
    void listedSegmentsWithdrawn(std::uint32_t service) override;
    void setBroadcastCoverage(bool out_of_coverage) override { _outOfCoverage = out_of_coverage; }
    /// Both forget what the service set and what it left: its unicast rights, origins and listing, its MPDs' SAND
    /// files, its pending miss and the fallback's fetches for it. A start sets them again.
    void storage_cleanup_onstopservice(std::uint32_t service) override;
    void serviceStopped(std::uint32_t service) override;
    void createHttpClientCallback(dash_store_gateway_interface* gateway) override;
    void resetSegmentRequestCount(std::uint32_t service) override;
    void serverStopping() override;
    void serverStarting() override;

    /// The table of every store of the process.
    /// This store's entries; a new store starts with none.
    ddf_uri_map& uri_location_map() { return _uriLocationMap; }
    const ddf_uri_map& uri_location_map() const { return _uriLocationMap; }

    /// Logs the heading of the table only; its entries would flood the log.
    void printUriLocationMap() const;
    std::string getLocationForUri(const char* uri) const;
    bool isMpdUri(const char* uri) const;
    /// The number after the first "service_", which a "/" must follow somewhere.
    bool extractServiceHandleFromFilePath(const std::string& uri, std::uint32_t& service) const;
    /// Whether a player holds the file of `location` open through this store.
    bool is_open(const std::string& location) const;
    /// Forgets the entry of `uri` while it is still `checked` (its generation) and no player holds its file open. No
    /// open and no store falls between the tests and the erase.
    dash_storage_manager::erase_outcome erase_unless_open(const std::string& uri, const ddf_file_info& checked);
    /// Rewrites the UTC time file with the current coordinated time: 24 bytes, milliseconds never ending in 0.
    void writeUTCTimeToFile();
    const std::string& utc_time_file_path() const { return _utcTimeFilePath; }

    /// The open result of a segment, for the 404 bookkeeping of the service. Only the fallback and `DDF_fopen` call.
    void reportDDFFileOpenResult(const std::string& url, std::uint32_t service, std::uint32_t result);
    /// The entries held for services: unicast rights, origins and listings, SAND files, pending misses and the
    /// fallback's fetches and first-segments windows. None once every service has stopped and the given-up fetches have
    /// had their time.
    std::size_t service_entries() const;
    /// The number of stops of `service` so far. An open reads it before it asks whether the service runs.
    std::uint64_t stops_of(std::uint32_t service) const;
    std::uint64_t stops_locked(std::uint32_t service) const; ///< under `_openMutex`
    /// Registers a file that was opened for `service`, so that a stop of the service closes it, and returns the
    /// handle. When the service has stopped since `stops` was read, closes the file instead and returns 0.
    std::uint64_t adopt_open_file(std::uint32_t service, std::uint64_t stops, const std::string& location,
                                  csw::base::file_handle file);
    /// Opens `location`, while the entry of `uri` names it, for reading and registers it as `adopt_open_file` does, as
    /// one step against a removal of the file, which keeps a file that is open: nullopt when the entry names another
    /// file, or none, or the file cannot be opened.
    std::optional<std::uint64_t> open_and_adopt(const std::string& uri, std::uint32_t service, std::uint64_t stops,
                                                const std::string& location);
    /// Opens the file of the entry of `uri`, as it stands when the open takes the lock, and reports the result of a
    /// segment's open; 0 when there is no entry or the service has stopped since its count of stops was `stops`.
    /// For a request of a URI that no entry holds: when it names a checked copy dropped as changed and not stored
    /// since, the gateway is asked again to make it.
    void ask_again_if_dropped(const std::string& uri);
    std::uint32_t open_stored(const std::string& uri, std::uint32_t service, std::uint64_t stops,
                              std::uint64_t* handle);

    /// For tests of two stores of one URI at once: while set, each store calls `hook` with the URI just before it takes
    /// the map's lock. Set before the stores run.
    void set_store_hook(std::function<void(const std::string& uri)> hook) { _store_hook = std::move(hook); }

    dash_store_gateway_interface* gateway() const { return _dashGateway.load(); }
    bool out_of_coverage() const { return _outOfCoverage; }
    /// Whether the service may fetch over unicast; none when it has not been set.
    std::optional<bool> unicast_allowed(std::uint32_t service) const;
    /// Whether the service's MPD names `origin`, or the MPD still served does.
    bool is_unicast_origin(std::uint32_t service, const std::string& origin) const;
    /// Whether the service's MPD lists the segment of `unicast_url`, or the MPD still served names it; true when the
    /// service has set no listing.
    bool lists_segment(std::uint32_t service, const std::string& unicast_url) const;
    /// Whether `uri` is a stored segment, captured or fetched, of a Representation that the service's MPD dropped (it
    /// fits only a pattern that an earlier MPD listed): until the clean-up takes it, a request for it is answered as
    /// one for a segment that the store lacks. What came over the air under any other name is served as it came.
    bool unlisted_segment(const std::string& uri, std::uint32_t service) const;
    csw::logging::logger_iface* logger() const { return _logger; }
    ozu_manager_component_interface* manager() const { return _componentInterface; }

private:
    struct open_file;

    std::shared_ptr<open_file> find_open(std::uint64_t handle) const;
    void deleteAllMPDFilesinDashRootDirectory(const std::string& directory);
    /// Removes the file of a replaced entry now, or, while a player reads it, when its last handle closes: an
    /// in-memory file cannot be removed while open, and would otherwise stay for good.
    void remove_replaced(const ddf_file_info& replaced);
    /// The entry is in the map: the storage manager learns of it, and its clean-up runs.
    void entry_added(const std::string& uri, const ddf_file_info& entry);
    /// A handle of `location` has closed. A counted file that was to go once closed goes through `remove_closed`,
    /// posted to the store's loop; any other goes at once.
    void closed(const std::string& location);
    /// Removes the file of `location` while it is still marked to go with `sequence` and no handle holds it.
    void remove_closed(const std::string& location, std::uint64_t sequence);
    /// Does what `remove_closed` does for each marked file that no handle holds, now, and forgets it: the removal
    /// posted for it may have been dropped with the loop, or run later and find nothing.
    void remove_closed_marked();
    /// Forgets the drop of the copy of `uri` when it was dropped before the store of `generation`.
    void forget_drop_before(const std::string& uri, std::uint64_t generation);
    /// Removes the file of a replaced entry, stored with `sequence` (`store_sequence`). The file delivery manager
    /// counts each capture into a place until its file goes: a counted file goes through it, with its count, and stays
    /// when the place holds another capture since, or the manager no longer knows the place. A file that no capture
    /// counted, or one with no manager to ask, goes here.
    void remove_stored(const std::string& location, std::uint64_t sequence);
    /// Under `_openMutex`: whether `opened`, the file of `entry` or null when it could not be opened, is a checked copy
    /// that differs from what was written there, and no rewrite of it is under way. One look at the open file, or at
    /// the path when there is none.
    bool changed_from_outside(const ddf_file_info& entry, csw::base::file_handle opened) const;
    /// Both under `_openMutex`; a look-up of the open locations, whatever number of handles is held.
    bool open_locked(const std::string& location) const;
    /// Takes a handle that is closing or force-closed out of the count of its location's open handles, once.
    void uncount_locked(open_file& open);
    /// Takes a closing handle out of its service's handles, where a stop has not taken it already.
    void unindex_locked(std::uint32_t service, std::uint64_t handle);
    /// The service's segment that the player asked for and did not get, until it asks for another: told to the gateway
    /// as missing then. The caller holds `_reportMutex`.
    void trackPending404(const std::string& url, std::uint32_t result);
    void forget_service(std::uint32_t service);

    csw::logging::logger_iface* const _logger;
    ddf_uri_map _uriLocationMap;
    /// The last generation given to a stored entry. Drawn under the map's lock as the map takes the entry, so that a
    /// later generation is a later store in the map.
    std::atomic<std::uint64_t> _generations{0};
    std::function<void(const std::string& uri)> _store_hook;
    csw::base::shared_ptr<csw::base::io_service> _ioService;
    ozu_manager_component_interface* const _componentInterface;
    csw::base::file::mount_type _mountType = csw::base::file::MOUNT_RAM;
    std::string _utcTimeFilePath;
    std::atomic<dash_store_gateway_interface*> _dashGateway{nullptr};
    std::atomic<bool> _outOfCoverage{false};

    mutable csw::base::mutex _serviceMutex;
    std::map<std::uint32_t, bool> _serviceUnicastCapable;
    using origin_map = std::map<std::uint32_t, std::set<std::string>>;
    origin_map _unicastOrigins;
    /// The origins that the MPD players read names, while a newer one is set and not yet served.
    origin_map _servedOrigins;
    using listing_map = std::map<std::uint32_t, std::shared_ptr<const dash_segment_listing>>;
    /// The service's listing in `listings`, or null; read under the service lock.
    std::shared_ptr<const dash_segment_listing> listing_of(const listing_map& listings, std::uint32_t service) const;
    /// The service's listing and the one still served, if any, as they stood together: a failed replacement puts the
    /// served one back as the listing, and one read apart from the other could miss both.
    struct service_listings
    {
        std::shared_ptr<const dash_segment_listing> listing;
        std::shared_ptr<const dash_segment_listing> served;
    };
    service_listings listings_of(std::uint32_t service) const;
    listing_map _listings;
    /// The listing of the MPD that players read while a newer one is set and not yet served.
    listing_map _servedListings;
    /// The last listing of a stopped service, while entries of the service are stored: the listing that the
    /// service's next one follows.
    listing_map _stoppedListings;

    mutable csw::base::mutex _sandMutex;
    std::map<std::string, std::string> mpduri_sanduri_map;

    mutable csw::base::mutex _reportMutex;
    std::map<std::uint32_t, std::string> _pending404;

    mutable csw::base::mutex _openMutex;
    std::map<std::uint64_t, std::shared_ptr<open_file>> _openFiles; ///< by handle, in the order of opening
    /// The handles of `_openFiles` by service, in the order of opening, until they close or a stop of their service
    /// force-closes them: a stop looks at its own service's handles only.
    std::map<std::uint32_t, std::map<std::uint64_t, std::shared_ptr<open_file>>> _openByService;
    /// The handles of `_openFiles` that are neither closed nor force-closed, counted by location.
    std::map<std::string, std::size_t> _openLocations;
    std::uint64_t _lastHandle = 0;
    /// The checked copies that the gateway is writing again, counted by location: an open of one serves it unchecked.
    std::map<std::string, std::size_t> _rewriting;
    /// Replaced files that players still read, with their counts in the file delivery manager.
    std::map<std::string, std::uint64_t> _removeOnClose;
    /// A checked copy dropped as changed and not stored since: the first request after a making of it ended asks the
    /// gateway again, so a making that failed is tried again by the next player that asks, one at a time, until the
    /// copy is stored or its service stops.
    struct dropped_copy
    {
        std::uint32_t service = 0;
        bool asked = true;            ///< a making is asked for and has not ended
        std::uint64_t generation = 0; ///< of the entry dropped: a store of a later one only makes it
    };
    std::map<std::string, dropped_copy> _dropped; ///< by URI
    /// Stops by service, of every service stopped once: one number a service of the announcement, kept for the process
    /// so that an open under way can tell a stop from a stop and a start.
    std::map<std::uint32_t, std::uint64_t> _stops;

    csw::base::mutex _utcMutex; ///< keeps a rewrite of the time file apart from its opens

    csw::base::shared_ptr<ozu_metrics_interface> theOZUMetricsInterface; ///< set in init
    std::unique_ptr<dash_unicast_fallback> _fallback;
    /// Held across a change of `_shut` and the fallback's stop or resume that goes with it.
    csw::base::mutex _lifecycleMutex;
    bool _shut = false; ///< from `shutdown` to the next `reset` or `init`
    mutable csw::base::mutex _dsmgrMutex;
    std::unique_ptr<dash_storage_manager> _dsmgr;
    csw::base::inbox<ddf_file_store> _inbox;
};

} // namespace ozu
