// The bearers' records: finding them, their timers and their retries.

#include "control/modem_link/embms_manager_impl.h"

#include <utility>

namespace ozu {

const TmgiInfo* EmbmsManagerImpl::findTmgi(std::uint64_t tmgi) const
{
    const auto entry = _tmgiInfoMap.find(tmgi);
    return entry == _tmgiInfoMap.end() ? nullptr : &entry->second;
}

TmgiInfo* EmbmsManagerImpl::findTmgi(std::uint64_t tmgi)
{
    return const_cast<TmgiInfo*>(std::as_const(*this).findTmgi(tmgi));
}

TmgiInfo* EmbmsManagerImpl::findTmgiOrLog(std::uint64_t tmgi)
{
    TmgiInfo* const info = findTmgi(tmgi);
    if (!info)
        OZU_INFO(_logger, "did not find Tmgi: ", tmgi, " in tmgi info map");
    return info;
}

TmgiInfo* EmbmsManagerImpl::findHandle(std::uint32_t embmsHandle)
{
    const auto entry = _tmgiOfHandle.find(embmsHandle);
    return entry == _tmgiOfHandle.end() ? nullptr : findTmgi(entry->second);
}

TmgiInfo EmbmsManagerImpl::takeTmgi(std::uint64_t tmgi)
{
    TmgiInfo info = std::move(_tmgiInfoMap.extract(tmgi).mapped());
    _tmgiOfHandle.erase(info._embmsHandle);
    _activeGroupCalls.erase(tmgi);
    return info;
}

void EmbmsManagerImpl::setTmgiState(TmgiInfo& info, TmgiInfo::state state)
{
    info._state = state;
    if (info._serviceType != tmgi_service_type::group_call)
        return;
    if (state == TmgiInfo::ACTIVATED)
        _activeGroupCalls.insert(info._tmgi);
    else
        _activeGroupCalls.erase(info._tmgi);
}

bool EmbmsManagerImpl::isTmgiActivated(std::uint64_t tmgi) const
{
    OZU_DEBUG(_logger, "isTmgiActivated called");
    const state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgi(tmgi);
    if (!info)
        OZU_DEBUG(_logger, "isTmgiActivated, tmgi : ", tmgi, " Not Found");
    return info && info->_state == TmgiInfo::ACTIVATED;
}

bool EmbmsManagerImpl::isTMGI_OOS(std::uint64_t tmgi) const
{
    OZU_DEBUG(_logger, "isTMGI_OOS called ");
    const state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgi(tmgi);
    if (!info)
        OZU_DEBUG(_logger, "isTMGI_OOS, tmgi : ", tmgi, " Not Found");
    return info && info->_oosState == TmgiInfo::MCAST_OOS;
}

/// Walks every record only to write each one's debug line; otherwise it reads the active group calls alone.
bool EmbmsManagerImpl::isAnyOtherGcseTmgiActive() const
{
    if (!csw::logging::is_enabled(_logger, csw::logging::level::debug)) {
        for (const std::uint64_t tmgi : _activeGroupCalls)
            OZU_ERROR(_logger, "GCSE service found - TMGI :  ", tmgi);
        return !_activeGroupCalls.empty();
    }
    for (const auto& [tmgi, info] : _tmgiInfoMap) {
        OZU_DEBUG(_logger, "isAnyOtherGcseTmgiActive  _serviceType: ", info._serviceType, "_state: ", info._state);
        if (_activeGroupCalls.count(tmgi) != 0)
            OZU_ERROR(_logger, "GCSE service found - TMGI :  ", tmgi);
    }
    return !_activeGroupCalls.empty();
}

bool EmbmsManagerImpl::getGroupCallSaiAndFreqLists(std::uint64_t tmgi, SaiList& sais, FrequencyList& frequencies) const
{
    const state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgi(tmgi);
    if (!info) {
        OZU_ERROR(_logger, "GCSE tmgi doesn't exists in tmgiInfoMap tmgi value: ", tmgi);
        return false;
    }
    if (info->_serviceType != tmgi_service_type::group_call) {
        OZU_ERROR(_logger, "Not a valid GCSE tmgi : ", tmgi);
        return false;
    }
    sais = info->_saiList;
    frequencies = info->_freqList;
    OZU_DEBUG(_logger, "Fetched SAI and FREQ Lists for Group Call TMGI: ", tmgi);
    return true;
}

void EmbmsManagerImpl::scheduleTmgiTimer(TmgiInfo& info, std::int64_t seconds)
{
    if (armsNoTimerWhenShut("timer of a bearer"))
        return;
    info._timerId = ++_lastTimerId;
    if (info._timer.start(_inbox, std::chrono::seconds(seconds), &EmbmsManagerImpl::handleTmgiTimer, info._tmgi,
                          info._timerId))
        OZU_INFO(_logger, "Scheduled Timer with timer id: ", info._timerId);
    else
        OZU_ERROR(_logger, "failure in scheduling activation timer for tmgi: ", info._tmgi);
}

void EmbmsManagerImpl::announceAndSchedule(TmgiInfo& info, std::int64_t seconds, std::int32_t level)
{
    OZU_LOG(_logger, level, "Timer is going to be scheduled for ", seconds, " seconds for service with TMGI ",
            info._tmgi);
    scheduleTmgiTimer(info, seconds);
}

/// A group call gets no retry unless it is out of service: its application asks again.
void EmbmsManagerImpl::scheduleRetry(TmgiInfo& info, bool outOfService)
{
    const bool streaming = info._serviceType == tmgi_service_type::streaming;
    if (streaming && info._retryTimerInSeconds != 0) {
        announceAndSchedule(info, info._retryTimerInSeconds);
    } else if (outOfService) {
        announceAndSchedule(info, _paramsManager->getFileDeliveryOOSTMGIActivationRetryTimeOut());
    } else if (streaming) {
        announceAndSchedule(info, _paramsManager->getStreamingTMGIActivationRetryTimeOut());
    } else if (info._serviceType == tmgi_service_type::file_delivery) {
        announceAndSchedule(info, _paramsManager->getFileDeliveryTMGIActivationRetryTimeOut());
    } else {
        OZU_ERROR(_logger, "serviceType is not defined for service with TMGI ", info._tmgi);
        info._timer.stop();
    }
}

void EmbmsManagerImpl::handleTmgiTimer(std::uint64_t tmgi, std::uint64_t id)
{
    // Another thread may have removed the record, or started its timer again, while this call waited for the lock.
    state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgi(tmgi);
    if (!info) {
        OZU_DEBUG(_logger, "TMGI deleted", " with timer_id: ", id);
        return;
    }
    OZU_DEBUG(_logger, "Timer expired for tmgi: ", tmgi, " with timer id: ", id);
    if (id != info->_timerId) {
        OZU_ERROR(_logger, "Invalid timer Id received in handle_timer_event: the expected timer id is ",
                  info->_timerId);
        return;
    }
    const TmgiInfo::state state = info->_state;
    lock.unlock();

    switch (state) {
    case TmgiInfo::STALLED:
        OZU_DEBUG(_logger, "Bearer retry timer expired");
        return retryStalledTmgi(tmgi);
    case TmgiInfo::INITIAL:
        OZU_DEBUG(_logger, "Re-activating due to IN coverage");
        return reactivateTmgi(tmgi);
    case TmgiInfo::ACTIVATING:
        OZU_DEBUG(_logger, "Activation timer expired");
        return reactivateTmgi(tmgi);
    case TmgiInfo::ACTIVATED:
        OZU_ERROR(_logger, "Timer expired in wrong state ", state, " for tmgi: ", tmgi, " with timer id: ", id);
    }
}

void EmbmsManagerImpl::retryStalledTmgi(std::uint64_t tmgi)
{
    bool retry = true;
    report(&Listener::tmgiRetryTimerExpired, tmgi, retry);
    // The listener may have shut the link down meanwhile: the disabled service is asked nothing more.
    if (isShutBeforeReport())
        return;
    if (retry) {
        reactivateTmgi(tmgi);
        return;
    }

    OZU_ERROR(_logger, "Trying to deactivate TMGI: ", tmgi);
    const auto service = modem();
    if (!service || service->deactivateTmgi(tmgi) != EMBMS_SUCCESS)
        OZU_ERROR(_logger, "Deactivation failed: ", tmgi);

    const state_lock lock(_stateMutex);
    if (TmgiInfo* const info = findTmgiOrLog(tmgi))
        announceAndSchedule(*info, _paramsManager->getTMGIActivationTimeout());
}

void EmbmsManagerImpl::setTmgiRetryTimer(std::uint64_t tmgi, std::uint32_t retryTimerInSeconds)
{
    _inbox.post(&EmbmsManagerImpl::handleSetTmgiRetryTimer, tmgi, retryTimerInSeconds);
}

void EmbmsManagerImpl::handleSetTmgiRetryTimer(std::uint64_t tmgi, std::uint32_t retryTimerInSeconds)
{
    const state_lock lock(_stateMutex);
    TmgiInfo* const info = findTmgi(tmgi);
    if (!info)
        return;
    OZU_ERROR(_logger, "set TMGI retry timer processed");
    info->_retryTimerInSeconds = retryTimerInSeconds;
    if (info->_state != TmgiInfo::STALLED)
        return;
    scheduleTmgiTimer(*info, retryTimerInSeconds);
    OZU_DEBUG(_logger, "Timer is going to be scheduled for ", retryTimerInSeconds, " seconds for  TMGI ", tmgi);
}

void EmbmsManagerImpl::markActiveTmgisStalled()
{
    forEachTmgi([this](state_lock& lock, TmgiInfo& info) {
        if (!info.isUpOrComingUp())
            return;
        const std::uint64_t tmgi = info._tmgi;
        OZU_DEBUG(_logger, "STALLED tmgi ", tmgi);
        setTmgiState(info, TmgiInfo::STALLED);
        announceAndSchedule(info, _paramsManager->getFileDeliveryOOSTMGIActivationRetryTimeOut());
        lock.unlock();
        report(&Listener::stalledNotification, tmgi, true);
    });
}

} // namespace ozu
