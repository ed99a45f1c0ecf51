#pragma once

#include "foundation/common/csw/observer.h"

#include <string>
#include <vector>

namespace ozu {

/// Registers the application's storage places with the file layer, each with a directory of this device's own, and
/// tells the components. Any thread may call. Lock order: the handler's, then whatever an observer takes.
class ozu_manager_mountpoint_notificationHandler
{
public:
    void setDeviceId(const std::string& id);

    /// The observer is kept for good. It gets an empty text, and reads the mount points from the file layer.
    void registerForMountPointUpdate(csw::base::shared_ptr<csw::patterns::Observer<std::string>> observer);

    /// Of two equal names the first counts. Lists of unequal length change nothing.
    void updateMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths);

private:
    csw::base::mutex _mutex;
    std::string _deviceId;
    csw::patterns::Subject<std::string> _observers;
    bool _firstUpdate = true;
};

} // namespace ozu
