// What the modem can receive: its lists of bearers, loss of service, coverage and signal strength.

#include "control/modem_link/embms_manager_impl.h"
#include "control/service_manager/interface/service_manager_interface.h"

#include <algorithm>
#include <utility>

namespace ozu {
namespace {

/// A notice's TMGIs, sorted once and asked about the held records in ascending order: one walk of the two together.
class listed_tmgis
{
public:
    // _next is set only after the sort and points into this object's own list. A copy of the
    // object would keep an iterator into the original, so it is to be used where it is made.
    explicit listed_tmgis(TmgiList tmgis) : _tmgis(std::move(tmgis))
    {
        std::sort(_tmgis.begin(), _tmgis.end());
        _next = _tmgis.cbegin();
    }

    /// `tmgi` is not below the one asked before.
    bool has(std::uint64_t tmgi)
    {
        // _next only moves forward, which is why the questions must ascend. With {3, 5, 9}, asking
        // for 4 stops at 5 and gives false, and 5 then gives true; asking for 3 after that would
        // give false although it is listed. Repeated entries are stepped over.
        while (_next != _tmgis.cend() && *_next < tmgi)
            ++_next;
        return _next != _tmgis.cend() && *_next == tmgi;
    }

private:
    TmgiList _tmgis;
    TmgiList::const_iterator _next;
};

void dumpTmgis(const csw::logging::logger_iface* logger, const TmgiList& tmgis)
{
    for (std::size_t i = 0; i < tmgis.size(); ++i)
        OZU_DEBUG(logger, "TMGI-", i + 1, " =", tmgis[i]);
}

} // namespace

// Passes the list on, then compares it with the held records. An activated bearer that is missing
// from it has been dropped by the modem: it becomes stalled, gets a retry, and the listener is
// told.
void EmbmsManagerImpl::handleActiveTMGIListNotification(const TmgiList& tmgis)
{
    if (!isStarted())
        return;
    OZU_DEBUG(_logger, "received active TMGI list notification with ", tmgis.size(), " TMGIS");
    dumpTmgis(_logger, tmgis);
    log_event(EMBMSActiveAvailableTMGIListLogEvent(now(), EMBMSActiveAvailableTMGIListLogEvent::active, tmgis));
    if (isShutBeforeReport())
        return;
    report(&Listener::activeTmgiListUpdate, tmgis);

    listed_tmgis active(tmgis);
    // Relies on the records being visited in ascending TMGI order, as listed_tmgis requires. The
    // callback may return with the lock held or released.
    forEachTmgi([&](state_lock& lock, TmgiInfo& info) {
        // Copied while the lock is held, because the record must not be read after the unlock
        // below, and the reports still need the number.
        const std::uint64_t tmgi = info._tmgi;
        const bool activated = info._state == TmgiInfo::ACTIVATED;
        if (active.has(tmgi)) {
            // Listed without an activation answer: this is logged and the record's state stays as
            // it is. The list does not take the place of the answer.
            if (!activated)
                OZU_ERROR(_logger, "tmgi: ", tmgi,
                          "is in active list notification whereas activation resp was not received for it");
            return;
        }
        OZU_DEBUG(_logger, "tmgi: ", tmgi, " is deactivated by modem");
        // A bearer that was not active has nothing to lose by being absent, so one that is still
        // waiting for its activation answer is not stalled here.
        if (!activated)
            return;
        OZU_DEBUG(_logger, "stalled tmgi ", tmgi);
        setTmgiState(info, TmgiInfo::STALLED);
        // The second argument is true while the bearer is marked out of service. State and retry
        // are set under one lock, so no other thread sees a stalled record without its retry.
        scheduleRetry(info, info._oosState != TmgiInfo::OOS_CLEARED);
        // Released first, so that the listener is not called with the state locked.
        lock.unlock();
        report(&Listener::deactivatedByModem, tmgi);
        report(&Listener::stalledNotification, tmgi, true);
    });
}

void EmbmsManagerImpl::handleAvailableTMGIListNotification(const TmgiList& tmgis)
{
    if (!isStarted())
        return;
    dumpTmgis(_logger, tmgis);
    OZU_DEBUG(_logger, "received available TMGI list notification with ", tmgis.size(), " TMGIS");
    log_event(EMBMSActiveAvailableTMGIListLogEvent(now(), EMBMSActiveAvailableTMGIListLogEvent::available, tmgis));

    state_lock lock(_stateMutex);
    if (isShutSinceStarted())
        return;
    // Compared before the assignment below, which would otherwise make the two lists equal every
    // time.
    const bool changed = compareTMGILists(_availableTmgiList, tmgis);
    _availableTmgiList = tmgis;
    // Reads and clears the flag in one step, so one SAI report forces at most one update, and an
    // SAI report that sets it right afterwards is not lost.
    const bool follows_sais = _saiNotificationReceived.exchange(false);
    lock.unlock();
    for (const std::uint64_t tmgi : tmgis)
        OZU_DEBUG(_logger, "Available TMGI = ", tmgi);

    // A list with the same bearers is passed over unless it follows an SAI report.
    if (!changed && !follows_sais) {
        OZU_DEBUG(_logger, "compareTMGILists returned false");
        return;
    }
    report(&Listener::availableTmgiListUpdate);
    OZU_DEBUG(_logger, "compareTMGILists returned true");
}

/// True when they differ as sets. Each list is sorted in one copy of its own, not a node for each bearer.
bool EmbmsManagerImpl::compareTMGILists(const TmgiList& first, const TmgiList& second) const
{
    const auto asSet = [](TmgiList tmgis) {
        std::sort(tmgis.begin(), tmgis.end());
        tmgis.erase(std::unique(tmgis.begin(), tmgis.end()), tmgis.end());
        return tmgis;
    };
    const TmgiList wanted = asSet(first);
    const TmgiList rest = asSet(second);
    OZU_DEBUG(_logger, "compareTMGILists list1.size = ", wanted.size(), " list2.size = ", rest.size());
    // Order and repeats do not count: {7, 5, 5} and {5, 7} both become {5, 7}, so the result is
    // false.
    const bool differ = wanted != rest;
    OZU_DEBUG(_logger, differ ? "compareTMGILists lists are not equivalent" : "compareTMGILists lists are equivalent");
    return differ;
}

void EmbmsManagerImpl::handleGetInterestedTMGIListRequest()
{
    OZU_DEBUG(_logger, "handleGetInterestedTMGIListRequest received");
    TmgiList tmgis;
    // The loaded pointer keeps the service manager alive during the call, even if the member is
    // replaced meanwhile. Without one, the answer holds at most the SDCH bearer, and an empty list
    // is still sent.
    if (const auto service_manager = std::atomic_load(&_serviceManager))
        service_manager->getStartedUserServices(tmgis);

    state_lock lock(_stateMutex);
    // Zero means that no SDCH bearer is known yet.
    if (_sdchTmgi != 0) {
        tmgis.push_back(_sdchTmgi);
        OZU_ERROR(_logger, "SDCH TMGI is ", _sdchTmgi, " and is added to getInterestedTMGIListResponse");
    } else {
        OZU_ERROR(_logger, "SDCH TMGI is not initialized and is not added to getInterestedTMGIListResponse");
    }
    lock.unlock();

    // The SDCH bearer may also be among the started services: {20, 10} with 10 added becomes {10,
    // 20}, so the modem gets each bearer once.
    std::sort(tmgis.begin(), tmgis.end());
    tmgis.erase(std::unique(tmgis.begin(), tmgis.end()), tmgis.end());
    getInterestedTMGIListResponse(tmgis);
}

void EmbmsManagerImpl::getInterestedTMGIListResponse(const TmgiList& tmgis)
{
    const auto service = modem();
    if (!service)
        return;
    OZU_DEBUG(_logger, "getInterestedTMGIListResponse. Sending ", tmgis.size(), " TMGIs");
    for (std::size_t i = 0; i < tmgis.size(); ++i)
        OZU_DEBUG(_logger, "TMGI[", i, "] = ", tmgis[i]);

    const auto when = now();
    log_event(EMBMSGetInterestedTMGIListResponseLogEvent(when, tmgis));
    const std::int32_t result = service->getInterestedTMGIListResponse(tmgis);
    if (logIfRefused(when, embms_request_type::interested_tmgi_list, result))
        OZU_ERROR(_logger, "Synchronous error number: ", result,
                  " received while calling getInterestedTMGIListResponse(). ");
}

/// Only marks the records. The mark decides how soon a bearer is retried once the modem drops it.
void EmbmsManagerImpl::handleOosNotification(std::int32_t reason, const TmgiList& tmgis)
{
    if (!isStarted())
        return;
    OZU_DEBUG(_logger, "received oos notification with ", tmgis.size(), " TMGIS and oos reason ", reason);
    dumpTmgis(_logger, tmgis);

    const state_lock lock(_stateMutex);
    if (isShutSinceStarted())
        return;
    // The reasons are numbered like the states that they lead to.
    switch (reason) {
    case TmgiInfo::UNICAST_OOS:
        OZU_DEBUG(_logger, "handleUnicastOos called ");
        return setOosStateOfAll(TmgiInfo::UNICAST_OOS);
    case TmgiInfo::MCAST_OOS:
        return handleMulticastOos(tmgis);
    case TmgiInfo::OOS_CLEARED:
        OZU_DEBUG(_logger, "handleOosCleared called: all tmgis OOS_CLEARED");
        return setOosStateOfAll(TmgiInfo::OOS_CLEARED);
    }
}

// The caller holds _stateMutex. The notice is taken as the complete list: with records 3 and 5 and
// a notice of {5}, 5 becomes MCAST_OOS and 3 is cleared, even if it was UNICAST_OOS before. A
// listed TMGI without a record is ignored. The walk needs _tmgiInfoMap to be in ascending order.
void EmbmsManagerImpl::handleMulticastOos(const TmgiList& tmgis)
{
    OZU_DEBUG(_logger, "handleMulticastOos called ");
    listed_tmgis out_of_service(tmgis);
    for (auto& [tmgi, info] : _tmgiInfoMap) {
        const bool listed = out_of_service.has(tmgi);
        info._oosState = listed ? TmgiInfo::MCAST_OOS : TmgiInfo::OOS_CLEARED;
        OZU_DEBUG(_logger, "tmgi ", tmgi, listed ? " is MCAST_OOS" : " is OOS_CLEARED");
    }
}

void EmbmsManagerImpl::setOosStateOfAll(TmgiInfo::oos_state state)
{
    for (auto& [tmgi, info] : _tmgiInfoMap)
        info._oosState = state;
}

void EmbmsManagerImpl::handleBroadcastCoverageNotification(bc_coverage_state_enum state)
{
    if (!isStarted())
        return;
    log_event(EMBMSBroadcastCoverageLogEvent(now(), state));

    state_lock lock(_stateMutex);
    // The shutdown may have come since the test above: the disabled service has no bearer to stall or to send, and
    // the listener hears nothing more.
    if (isShutSinceStarted())
        return;
    // _broadcastCoverageKnown makes the first report count even when it equals the value that the
    // state member started with.
    if (_broadcastCoverageKnown && state == _broadcastCoverageState) {
        OZU_DEBUG(_logger, "ignore broadcast coverage notification as system is already in same broadcast state");
        return;
    }
    _broadcastCoverageState = state;
    _broadcastCoverageKnown = true;
    OZU_DEBUG(_logger, "coverage state ", state, "Radio state : ", _radioState);
    // Coverage alone is not enough: with IN_COVERAGE but a radio that is not available, the active
    // bearers are stalled below. It is worked out under the lock, because the radio state may
    // change once that is released.
    const bool can_receive = state == IN_COVERAGE && _radioState == RADIO_AVAILABLE;
    lock.unlock();

    if (can_receive)
        activateWaitingTmgis();
    else
        markActiveTmgisStalled();
    // Tested again, because a shutdown may have come while the bearers were being walked without
    // this lock.
    if (isShutBeforeReport())
        return;
    // The listener hears one of two values: each state other than IN_COVERAGE is reported as
    // OUT_OF_COVERAGE, while the member keeps the state as received.
    report(&Listener::broadcastCoverageNotification, state == IN_COVERAGE ? IN_COVERAGE : OUT_OF_COVERAGE);
}

void EmbmsManagerImpl::activateWaitingTmgis()
{
    forEachTmgi([this](state_lock& lock, TmgiInfo& info) {
        if (info.isUpOrComingUp())
            return;
        OZU_DEBUG(_logger, "ACTIVATING tmgi  ", info._tmgi, "  TMGI state State  ", info._state);
        // The record is put into its waiting state and copied before the unlock. The request then
        // works from the copy, as the record may change or go once the lock is released.
        awaitActivationAnswer(info);
        TmgiActivation activation = info;
        lock.unlock();
        performTmgiActivation(std::move(activation));
    });
}

void EmbmsManagerImpl::getSignalStrength()
{
    OZU_DEBUG(_logger, "embms_manager_impl::getSignalStrength");
    state_lock lock(_stateMutex);
    if (_embmsMode == ON_DEMAND_MODE) {
        // The request is remembered when the wake-up goes ahead, since the service may not be
        // enabled yet when the test below is reached.
        if (wakeOnDemand())
            _signalStrengthRequestPending = true;
        if (!_sdchNotActivated)
            enterInteractiveModeForSdch();
    }
    // A separate test rather than an else, so that a mode changed by the block above is seen here.
    // Restarting a pending stop timer keeps the service from being stopped just after it was asked
    // for something.
    if (_embmsMode == INTERACTIVE_MODE && _stopTimer.pending) {
        OZU_DEBUG(_logger, "getSignalStrength in interactive mode, reset the stop timer if it is pending");
        restartStopTimer();
    }

    const auto service = modem();
    // Returns without asking the modem and leaves _signalStrengthRequestPending as it is, so a
    // request remembered above is still marked.
    if (!service || _embmsState != EMBMS_ENABLED)
        return;
    // Cleared under the lock just before the modem is asked, so that this call also settles a
    // request remembered earlier.
    _signalStrengthRequestPending = false;
    lock.unlock();

    const std::int32_t result = service->getSignalStrength();
    const auto when = now();
    log_event(EMBMSRequestInfoLogEvent(when, embms_request_type::signal_strength));
    logIfRefused(when, embms_request_type::signal_strength, result);
}

void EmbmsManagerImpl::handleSignalStrengthResponse(const SignalStrengthResponseParams& response)
{
    OZU_DEBUG(_logger, "embms_manager_impl::signalStrengthResponse");
    if (!isStarted())
        return;
    log_event(EMBMSSignalStrengthLogEvent(now(), response));
    // Comes after the event, so an answer that arrives during a shutdown is still logged though
    // the listener does not get it.
    if (isShutBeforeReport())
        return;
    report(&Listener::signalStrengthResponse, response);
}

} // namespace ozu
