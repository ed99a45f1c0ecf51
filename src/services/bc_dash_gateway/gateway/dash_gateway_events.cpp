/*
 * Turns values its callers already hold into diagnostic log events. Each logging function reads
 * the coordinated clock once, builds one event stamped with those seconds and microseconds, and
 * passes it to the shared log_events instance. Nothing is kept between calls, and no lock is taken
 * here, so a record passed by reference must not be changed by another thread during the call.
 */
#include "services/bc_dash_gateway/gateway/dash_gateway_events.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/logging/log_events.h"
#include "services/bc_dash_gateway/gateway/dash_records.h"
#include "services/bc_dash_gateway/store/tsb_log_events.h"

#include <sys/sysinfo.h>

namespace ozu {
namespace {

constexpr std::uint64_t bytes_per_mib = 1048576;

// The product is formed in 64 bits because freeram counts blocks of mem_unit bytes and may itself
// be only 32 bits wide. With 3670016 free blocks of 1 byte, the division gives 3, not 3.5.
float free_memory_mib()
{
    struct sysinfo info
    {};
    // A failed query yields 0, which a reader of the event cannot tell from less than one MiB
    // free.
    if (sysinfo(&info) != 0)
        return 0.0F;
    // NOLINTNEXTLINE(bugprone-integer-division): the packet carries whole MiB, the bytes divided toward zero
    return static_cast<float>(static_cast<std::uint64_t>(info.freeram) * info.mem_unit / bytes_per_mib);
}

} // namespace

void log_local_mpd_update(const dash_service_info& service, std::uint32_t reason, std::uint32_t method,
                          std::uint32_t httpxsdateState)
{
    const csw::base::time_spec now = CoordinatedTimeService::now();
    const mpd_handler& mpd = service.mpd;
    csw::logging::log_events::get_instance()->log_event(
        TSBLocalMPDUpdate(now.seconds, now.microseconds(), reason, service.service_id, mpd.getMaxSegmentDuration(), 0,
                          mpd.get_schema_type(), service.mpd_uri, method, mpd.parsed_availability_start_time(),
                          mpd.availability_start_time(), mpd.previous_tsb_depth(), mpd.tsb_depth(),
                          mpd.has_mpd_base_url(), mpd.mpd_base_url(), static_cast<std::int32_t>(httpxsdateState)));
}

void log_tsb_setup(const OzuParamsManagerInterface& params, std::int32_t serviceId)
{
    const csw::base::time_spec now = CoordinatedTimeService::now();
    csw::logging::log_events::get_instance()->log_event(TSBSetup(
        now.seconds, now.microseconds(), serviceId, params.getTimeShiftedBufferDepth(), params.getMaxTSBDepth(),
        params.getTSBMarginSecond(), params.getTSBMarginPercentage(), free_memory_mib(), params.getDASHSegmentTTL()));
}

void log_drift_monitoring(std::int32_t serviceId, std::uint32_t periodicity, double delayFactor,
                          csw::base::time_spec reception, csw::base::time_spec adjusted, const std::string& url,
                          std::uint32_t segmentDuration)
{
    const csw::base::time_spec now = CoordinatedTimeService::now();
    // The cast keeps only the low 16 bits of the periodicity, so 65535 is the largest value logged
    // intact; 65536 would appear as 0.
    csw::logging::log_events::get_instance()->log_event(
        DriftMonitoringEvent(now.seconds, now.microseconds(), serviceId, static_cast<std::uint16_t>(periodicity),
                             static_cast<float>(delayFactor), reception, adjusted, url, true, true, segmentDuration));
}

} // namespace ozu
