#pragma once

#include "services/reception_reporting/interface/fdm_notification_interface.h"

namespace ozu {

/// Consumption reporting hears the file delivery managers through the same interface as reception reporting. Of it
/// the managers call only `stopSession`, when the last request of a service goes; the component posts the stop to
/// its loop.
using ConsumptionReportingFDMNotification = FDMNotificationInterface;

} // namespace ozu
