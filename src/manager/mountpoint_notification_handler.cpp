/*
 * Turns the application's lists of storage names and paths into mount points for the file layer
 * and then tells the observers. The device id becomes part of each directory, so it has to be set
 * before the update that should use it; setting it later does not redo mount points already
 * registered. One mutex covers the id and the whole of an update.
 */
#include "manager/mountpoint_notification_handler.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "foundation/common/csw/file.h"

#include <utility>

namespace ozu {
namespace {

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

// The reasons of the log event.
constexpr std::uint32_t first_list = 0;
constexpr std::uint32_t changed_list = 1;

} // namespace

void ozu_manager_mountpoint_notificationHandler::setDeviceId(const std::string& id)
{
    OZU_DEBUG(_logger, "set the device id  ", id);
    const csw::base::scope_lock lock(_mutex);
    _deviceId = id;
}

void ozu_manager_mountpoint_notificationHandler::registerForMountPointUpdate(
    csw::base::shared_ptr<csw::patterns::Observer<std::string>> observer)
{
    OZU_DEBUG(_logger, "Register for Update  mount points ");
    _observers.attach(std::move(observer));
}

void ozu_manager_mountpoint_notificationHandler::updateMountPoints(const std::vector<std::string>& names,
                                                                   const std::vector<std::string>& paths)
{
    OZU_DEBUG(_logger, "Updating mount points ");
    const csw::base::scope_lock lock(_mutex);
    const std::uint32_t reason = std::exchange(_firstUpdate, false) ? first_list : changed_list;
    // Logged before the length check, so a refused list leaves an event too and counts as the
    // first one.
    csw::logging::log_event(OZUCommonMountPointListUpdateNotification(CoordinatedTimeService::now(), reason, names));
    if (names.size() != paths.size()) {
        OZU_ERROR(_logger, "Invalid update of Mount points ");
        return;
    }

    csw::base::file::mount_map mounts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Path "/data" and id "42" give "/data/42/".
        const std::string directory = paths[i] + '/' + _deviceId + '/';
        // `emplace` leaves an existing key alone, which is why the first of two equal names
        // counts.
        mounts.emplace(names[i], directory);
        OZU_DEBUG(_logger, "Updating mount points mount point ", names[i], "path ", directory);
    }
    csw::base::file::update_mount_points(mounts);
    OZU_DEBUG(_logger, "Mount point Notified ");
    // Comes after the file layer has the new map, since observers read it from there. The lock is
    // still held, so concurrent updates are announced one at a time, in the order they were
    // applied.
    _observers.notify({});
}

} // namespace ozu
