#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/component/component_notification_callback_interface.h"
#include "foundation/component/component_report_handler.h"

namespace ozu {

/// Carries each report of a component to the manager's loop. Without a manager or a loop the report is dropped.
class ComponentNotificationCallbackImpl : public ComponentNotificationCallbackInterface
{
public:
    /// Neither is owned, and the manager must outlive its loop's work. `manager_loop` is the manager's own slot,
    /// read at every report; it may be filled or emptied only while no component reports.
    ComponentNotificationCallbackImpl(component_report_handler* manager,
                                      const csw::base::shared_ptr<csw::base::io_service>* manager_loop)
        : _ozu_manager(manager), _manager_loop(manager_loop)
    {}

    void componentStateNotification(std::uint32_t componentId, ComponentState state) override;
    void warningNotification(std::uint32_t componentId, std::uint32_t warning) override;
    void activeNotification(std::uint32_t componentId) override;
    void idleNotification(std::uint32_t componentId) override;

    virtual bool checkIfOZUStateValidToAcceptNotificationFromComponents() const;

private:
    template <typename Call>
    void post(const char* runnable_name, const char* run_text, Call call);

    component_report_handler* const _ozu_manager;
    const csw::base::shared_ptr<csw::base::io_service>* const _manager_loop;
};

} // namespace ozu
