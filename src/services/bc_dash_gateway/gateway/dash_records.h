#pragma once

#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/common/csw/timer.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

class bc_dash_callback_interface;
class SandMsg;

/// Where a started DASH service stands.
enum dash_service_state : std::uint32_t
{
    SERVICE_STARTING = 1,
    SERVICE_STOPPED = 2,
    SERVICE_STARTED = 3,
    SERVICE_STALLED = 4,
    SERVICE_UNICAST_PENDING = 5,
};

/// How a service's segments reach the device.
enum dash_casting_type : std::uint32_t
{
    casting_release9 = 0,  ///< a Release-9 MPD: broadcast only
    casting_broadcast = 1, ///< a Release-12 MPD, delivered over broadcast
    casting_unicast = 2,   ///< a Release-12 MPD, delivered over unicast
};

/// What an app was last told of a service.
enum class app_notification_enum : std::uint32_t
{
    none = 0,
    service_started = 1,
};

/// One started DASH service, shared by the apps that started it. Held by the service map and by whoever copied its
/// pointer; a handler that holds a copy may go on using it after the service left the map.
struct dash_service_info
{
    std::int32_t service_id = 0;
    std::uint32_t state = 0; ///< a `dash_service_state`; 0 until the record enters the map
    std::uint32_t status = 0;
    std::uint64_t capture_handle = 0;
    std::uint64_t envelope_capture_handle = 0;
    bool capture_started = false;          ///< `capture_handle` was written by the delivery manager
    bool envelope_capture_started = false; ///< `envelope_capture_handle` was written
    bool reports_opted_in = false;         ///< the delivery manager counts the service's reports as opted in
    mpd_handler mpd;
    std::string mpd_location; ///< the local file of the rewritten MPD
    std::string mpd_uri;      ///< the URI under which the local server serves it
    /// The database's count of init segment changes when this MPD's init segments were last added to the store, all
    /// of them; none while one that could not be read now, and may be at a later lookup, is left out.
    std::optional<std::uint64_t> init_segments_version;
    bool first_segment_received = false;
    std::uint32_t ref_count = 0;
    std::list<std::string> app_list; ///< apps using the service, in order of start
    bool tsb_applied = false;
    std::uint32_t tsb_depth = 0; ///< seconds; 0 when free memory was short
    std::uint32_t tsb_files = 0; ///< the unkept files its buffer may hold; 0 until the buffer is sized
    csw::base::time_spec delta_ast{};
    bool first_fdt_received = false;
    std::uint32_t first_fdt_segment_number = 0;
    std::uint32_t drift_check_count = 0;
    std::uint32_t dsync_attempts = 0;
    bool fdt_matched = false;
    bool ast_updated = false;
    bool delta_ast_positive = false; ///< the corrected start is `delta_ast` later than the MPD's
    std::uint64_t startup_timer_id = 0;
    std::uint32_t casting_type = casting_release9;
    std::string mpd_url; ///< the MPD's network URL, for unicast fetches
    bool mpd_update_timer_running = false;
    std::string unicast_mpd_location;
    std::uint64_t min_update_period = 0; ///< seconds
    csw::base::timer mpd_update_timer;
    std::uint64_t mpd_update_timer_id = 0;
    std::list<std::list<std::string>> base_url_patterns; ///< the broadcast group, then the unicast group
    std::string sand_uri;
    std::string sand_location;
    csw::base::shared_ptr<SandMsg> sand_msg; ///< made by the first MPD preparation that writes a SAND message
    bool unicast_active = false;
    bool session_started = false;
    bool streaming_method_sent = false;
};

/// One registered app.
struct dash_app_info
{
    std::list<std::int32_t> _service_list; ///< services the app started, in order; may hold an id twice
    std::uint32_t _optInOut = 0;
    csw::base::shared_ptr<bc_dash_callback_interface> _callback;
    std::set<std::string> _serviceClassFilter;
    std::map<std::int32_t, app_notification_enum> _notificationMap;
    std::string _app_version_info;
};

/// The started DASH services of the process, by id, with the lock that guards the map (not the records). Lock
/// order: the gateway's lock before this one. Iterate over a snapshot, never the live map.
class dash_service_map
{
public:
    using map_type = std::map<std::int32_t, csw::base::shared_ptr<dash_service_info>>;

    /// The caller holds `mutex()`. Empty when the id is absent.
    csw::base::shared_ptr<dash_service_info> find(std::int32_t id) const;
    /// True when it inserted; a present id keeps its record.
    bool add(std::int32_t id, csw::base::shared_ptr<dash_service_info> service);
    void snapshot(map_type& target) const;
    /// The removed record, or empty.
    csw::base::shared_ptr<dash_service_info> remove(std::int32_t id);
    void clear();
    csw::base::mutex& mutex() const { return _mutex; }

private:
    map_type _services;
    mutable csw::base::mutex _mutex;
};

// What the service manager and the delivery manager report, copied to the gateway's loop.

struct stalled_notification_params
{
    std::int32_t service_id = 0;
    bool stalled = false; ///< false: the stall cleared
    std::uint32_t error_code = 0;
};

struct activation_failure_params
{
    std::int32_t service_id = 0;
    std::uint32_t reason = 0;
};

struct capture_complete_params
{
    std::int32_t service_id = 0;
    std::vector<fdm_path_time_type> files;
    std::string location;
    std::string content_type;
    std::string md5;
    std::uint64_t sequence = 0; ///< the store's count of the file's move into `location`; 0 unknown
};

struct monitor_complete_params
{
    std::int32_t service_id = 0;
    element_info element; ///< the file's FDT entry, with its arrival time
    std::string fdt_uri;
    std::string unused;
};

} // namespace ozu
