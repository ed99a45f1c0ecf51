#pragma once

#include "control/modem_link/interface/embms_manager_callback_interface.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/net/ipaddress.h"

#include <map>

namespace ozu {

/// What a bearer is activated with.
struct TmgiActivation
{
    std::uint64_t _tmgi = 0;
    std::uint32_t _serviceId = 0;
    SaiList _saiList;
    FrequencyList _freqList;
    std::vector<ipaddressport> _sessionAddressList;
};

/// A bearer, from the first request to activate it until its handle is deactivated.
struct TmgiInfo : TmgiActivation
{
    enum state : std::uint32_t
    {
        INITIAL = 0,    ///< waiting for coverage
        ACTIVATING = 1, ///< waiting for the modem's answer
        ACTIVATED = 2,
        STALLED = 3 ///< failed or lost, and waiting for its retry
    };

    enum oos_state : std::uint32_t
    {
        UNICAST_OOS = 0,
        MCAST_OOS = 1,
        OOS_CLEARED = 2
    };

    bool isUpOrComingUp() const { return _state == ACTIVATING || _state == ACTIVATED; }

    state _state = INITIAL; ///< changed through the modem link's `setTmgiState` alone
    oos_state _oosState = OOS_CLEARED;
    std::uint32_t _embmsHandle = 0;
    EmbmsManagerCallbackInterface* _callback = nullptr; ///< of whoever holds the handle
    std::uint32_t _serviceType = tmgi_service_type::streaming;
    std::uint32_t _retryTimerInSeconds = 0; ///< 0 until the service manager sets one

    csw::base::loop_timer _timer; ///< by turns the activation time-out and the wait before a retry
    std::uint64_t _timerId = 0;
};

using TmgiInfoMap = std::map<std::uint64_t, TmgiInfo>;

} // namespace ozu
