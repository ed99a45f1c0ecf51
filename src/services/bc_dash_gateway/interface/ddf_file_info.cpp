/*
 * Builds a store entry from its path and MPD flag, stamping its arrival; all other fields keep
 * their defaults.
 */
#include "services/bc_dash_gateway/interface/ddf_file_info.h"

#include "control/modem_link/interface/coordinated_time_service.h"

#include <utility>

namespace ozu {

ddf_file_info::ddf_file_info(std::string location_, bool is_mpd_) : location(std::move(location_)), is_mpd(is_mpd_)
{
    if (const auto time = CoordinatedTimeService::getInstance())
        arrival = time->getCurrentTime();
}

} // namespace ozu
