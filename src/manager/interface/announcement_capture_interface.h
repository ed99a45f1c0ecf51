#pragma once

#include "foundation/common/csw/observer.h"
#include "manager/interface/network_options.h"

namespace ozu {

/// The component that obtains the service announcement, as the manager connects it to the state monitor. Both
/// observers are asked for once, before the component's `init`.
class announcement_capture_interface
{
public:
    virtual ~announcement_capture_interface() = default;

    virtual csw::base::shared_ptr<csw::patterns::Observer<announcementFileCaptureOption>>
    getAnnouncementFileCaptureOptionObserver() = 0;

    virtual csw::base::shared_ptr<csw::patterns::Observer<recaptureAnnouncementFile>>
    getRecaptureAnnouncementFileTriggerObserver() = 0;
};

} // namespace ozu
