#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "foundation/common/csw/observer.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <condition_variable>
#include <memory>
#include <mutex>

/// The objects through which other components reach reception reporting (reception_reporting_intake.cpp). None holds
/// the component itself: each holds a link that the component cuts at `reset` and destruction, after which notices
/// are dropped. The schedule subscribers post their notices to the component's loop, since the file session
/// scheduler calls them under its own lock; the ADP monitor and the HTTP answers run on the caller's thread.
namespace ozu {
class reception_reporting;
} // namespace ozu

namespace ozu::reception {

/// The component while it is live. `with` runs work on it and holds no lock meanwhile, so the work may take `_mutex`
/// on any thread; `cut` waits for the work that runs, and then lets none begin.
class component_link
{
public:
    /// Runs `work(component)` and answers true, or answers false when the component has gone.
    template <class Work>
    bool with(Work&& work)
    {
        reception_reporting* const component = enter();
        if (component == nullptr)
            return false;
        const std::unique_ptr<component_link, void (*)(component_link*)> leaving(this, &component_link::leave);
        work(*component);
        return true;
    }
    void attach(reception_reporting* component);
    /// Not from within `with`.
    void cut();

private:
    reception_reporting* enter();
    static void leave(component_link* link);

    std::mutex _mutex;
    std::condition_variable _idle;
    reception_reporting* _component = nullptr;
    int _running = 0;
};

using link_ptr = std::shared_ptr<component_link>;

/// Reception reporting's subscriber to the session schedule; consumption reporting has one of the same name.
class sessionScheduleNotificationImpl final : public SessionScheduleNotificationInterface
{
public:
    explicit sessionScheduleNotificationImpl(link_ptr link) : _link(std::move(link)) {}

    void startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t sessionIndex) override;
    /// Only logged: the session ends with the file delivery manager's stop.
    void stopSession(std::int32_t serviceId) override;
    void deleteSession(std::int32_t serviceId, std::uint32_t sessionIndex) override;

private:
    const link_ptr _link;
};

/// Of the file schedule, only cancelled files count.
class fileScheduleNotificationImpl final : public FileScheduleNotificationInterface
{
public:
    explicit fileScheduleNotificationImpl(link_ptr link) : _link(std::move(link)) {}

    void startFile(std::int32_t, const std::string&, const std::string&) override {}
    void stopFile(std::int32_t, const std::string&) override {}
    void deleteFile(std::int32_t serviceId, const std::string& fileURI) override;
    void hintFile(std::int32_t, const std::string&) override {}

private:
    const link_ptr _link;
};

/// Hears ADP and service updates from service discovery, under its monitor lock.
class rr_adp_monitor_impl final : public csw::patterns::Observer<sd_notice>
{
public:
    explicit rr_adp_monitor_impl(link_ptr link) : _link(std::move(link)) {}
    void update(const sd_notice& notice) override;

private:
    const link_ptr _link;
};

/// Hears the answers to the report uploads, on the HTTP client's threads.
class http_client_callback_impl final : public http_client_callback_interface
{
public:
    explicit http_client_callback_impl(link_ptr link) : _link(std::move(link)) {}

    void http_post_response(const http_response& response) override;
    void http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text, std::uint32_t status) override;

private:
    const link_ptr _link;
};

} // namespace ozu::reception
