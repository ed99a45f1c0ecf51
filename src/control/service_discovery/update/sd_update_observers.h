#pragma once

#include "foundation/common/csw/observer.h"
#include "foundation/common/csw/runnable.h"
#include "manager/interface/network_options.h"

#include <functional>
#include <memory>

namespace ozu {

/// Carries the state monitor's capture option to the update manager's loop. `deliver` posts; it is empty when there
/// is no loop, and the notice is then dropped.
class sd_announcementFileCaptureOption_observer : public csw::patterns::Observer<announcementFileCaptureOption>
{
public:
    explicit sd_announcementFileCaptureOption_observer(std::function<void(announcementFileCaptureOption)> deliver);

    void update(const announcementFileCaptureOption& option) override;
    const char* name() const { return "sd_announcementFileCaptureOption_observer"; }

private:
    const std::function<void(announcementFileCaptureOption)> _deliver;
};

/// Carries the state monitor's recapture time to the update manager's loop, in the same way.
class sd_recaptureAnnouncementFileTrigger_observer : public csw::patterns::Observer<recaptureAnnouncementFile>
{
public:
    explicit sd_recaptureAnnouncementFileTrigger_observer(std::function<void(std::uint64_t)> deliver);

    void update(const recaptureAnnouncementFile& trigger) override;
    const char* name() const { return "sd_recaptureAnnouncementFileTrigger_observer"; }

private:
    const std::function<void(std::uint64_t)> _deliver;
};

class fd_callback_ServiceDiscovery;

/// Runs the time-out of one capture of the announcement, on the update manager's loop. The callback may be gone by
/// then, and the capture over.
class sd_announcement_capturetimeout_handler : public csw::base::runnable
{
public:
    sd_announcement_capturetimeout_handler(std::weak_ptr<fd_callback_ServiceDiscovery> callback, std::uint32_t capture);

    void run() override;
    std::string name() override { return "sd_announcement_capturetimeout_handler"; }

private:
    const std::weak_ptr<fd_callback_ServiceDiscovery> _callback;
    const std::uint32_t _capture;
};

} // namespace ozu
