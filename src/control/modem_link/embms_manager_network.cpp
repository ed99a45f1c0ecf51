// What the network says of itself: its service areas, the cell, its operators and the time.

#include "control/modem_link/embms_manager_impl.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include <numeric>

namespace ozu {
namespace {

using csw::logging::logger_iface;

// How long an accepted request may stay unanswered before handleRequestPlmnTimer reports the SIM's
// PLMN in place of the modem's list.
constexpr std::chrono::seconds plmn_list_timeout{1};

/// The result of a request when there is no service to put it to.
constexpr std::int32_t no_service_error = 1;

/// Every cell belongs to it.
constexpr std::uint32_t nationwide_sai = 0;

/// `empty` and `entry` are the whole texts of the lines, such as "currentSAIGroup is empty" and "currentSAIGroup[".
void dumpGroup(const logger_iface* logger, const char* empty, const char* entry, const SaiList& group)
{
    if (group.empty())
        OZU_DEBUG(logger, empty);
    for (std::size_t i = 0; i < group.size(); ++i)
        OZU_DEBUG(logger, entry, i, "] = ", group[i]);
}

/// `empty` and `group` are the whole texts of the lines, such as "allSAIGroups is empty" and "allSAIGroups Group #".
void dumpGroups(const logger_iface* logger, const char* empty, const char* group, const SaiGroups& groups)
{
    if (groups.empty())
        OZU_DEBUG(logger, empty);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].empty())
            OZU_DEBUG(logger, group, g, " is empty");
        for (const std::uint32_t sai : groups[g])
            OZU_DEBUG(logger, group, g, " value = ", sai);
    }
}

/// Nothing when the sizes do not add up to the list.
std::optional<SaiGroups> splitIntoGroups(const logger_iface* logger, const std::vector<std::uint32_t>& sizes,
                                         const SaiList& available)
{
    // Summed in 64 bits, because 32 could wrap: sizes 4294967295 and 3 would come to 2 and match a
    // list of two, and the loop below would then read past its end.
    if (std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}) != available.size()) {
        OZU_ERROR(logger, "available SAI list does not have the same number of elements as the total of "
                          "numberofSAIperGroup");
        OZU_ERROR(logger, "Not proceeding further with service updates");
        return std::nullopt;
    }
    SaiGroups groups;
    std::size_t next = 0;
    for (const std::uint32_t size : sizes) {
        // `next` runs on from group to group, while each group fills up to its own size. Sizes {2,
        // 0, 1} with the list {10, 11, 12} give {10, 11}, {} and {12}: a size of zero still makes
        // a group, so the groups keep the numbering of the report.
        for (SaiList& group = groups.emplace_back(); group.size() < size; ++next) {
            OZU_DEBUG(logger, "availableSAIList[", next, "] = ", available[next]);
            group.push_back(available[next]);
        }
    }
    return groups;
}

/// Even to a group that has it already, but not to an empty one.
void addSaiZeroToGroups(const logger_iface* logger, SaiList& current, SaiGroups& groups)
{
    OZU_DEBUG(logger, "add SAI=0 to current and avialable groups");
    OZU_DEBUG(logger, "Before update currentSAIGroup");
    dumpGroup(logger, "currentSAIGroup is empty", "currentSAIGroup[", current);
    // An empty group stays empty, so it can still be told from one that was reported with areas.
    // Otherwise the zero goes to the front: {5, 7} becomes {0, 5, 7}, and {0, 9} becomes {0, 0,
    // 9}.
    if (current.empty())
        OZU_DEBUG(logger, "currentSAIGroup is empty, therefore not adding SAI=0");
    else
        current.insert(current.begin(), nationwide_sai);
    OZU_DEBUG(logger, "After update currentSAIGroup");
    dumpGroup(logger, "currentSAIGroup is empty", "currentSAIGroup[", current);

    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].empty())
            OZU_ERROR(logger, "allSAIGroups Group #", g, " is empty, therefore not adding SAI=0");
        else
            groups[g].insert(groups[g].begin(), nationwide_sai);
    }
    if (groups.empty())
        OZU_DEBUG(logger, "allSAIGroups is empty, therefore not adding SAI=0");
}

/// Each MCC followed by its MNC; none when the lists do not pair up.
std::vector<std::string> joinPlmns(const logger_iface* logger, const std::vector<std::string>& mccs,
                                   const std::vector<std::string>& mncs)
{
    // The lists are paired by index, so with unequal lengths no pair can be relied on. Both are
    // then written out in full and nothing is joined, not even the part that they have in common.
    if (mccs.size() != mncs.size()) {
        OZU_ERROR(logger, "getPLMNListResponse - MCCList has ", mccs.size(), " elements where as MNCList has ",
                  mncs.size(), " elements. Invalid PLMNs received!!!");
        for (std::size_t i = 0; i < mccs.size(); ++i)
            OZU_ERROR(logger, "MCC[", i, "] = ", mccs[i]);
        for (std::size_t i = 0; i < mncs.size(); ++i)
            OZU_ERROR(logger, "MNC[", i, "] = ", mncs[i]);
        return {};
    }
    std::vector<std::string> plmns;
    for (std::size_t i = 0; i < mccs.size(); ++i) {
        // Joined as text, which keeps leading zeros: "310" and "004" give "310004".
        plmns.push_back(mccs[i] + mncs[i]);
        OZU_DEBUG(logger, "MCC[", i, "] = ", mccs[i], " MNC[", i, "] = ", mncs[i], " PLMN = ", plmns.back());
    }
    return plmns;
}

} // namespace

// Checks the whole report before it replaces anything: a report that fails either check leaves
// _currentSAIGroup and _allSAIGroups as the last good one set them, and the listener hears nothing
// of it.
void EmbmsManagerImpl::handleSaiNotification(const SaiList& camped, const std::vector<std::uint32_t>& numberPerGroup,
                                             const SaiList& available)
{
    OZU_DEBUG(_logger, "received SAI notification");
    if (!isStarted() || isShutBeforeReport())
        return;
    // Taken back by the next available TMGI list, which is then reported even if it has not
    // changed. It is set before the checks below, so a report that they turn down has this effect
    // too.
    _saiNotificationReceived = true;
    // The event holds the lists as they were received, without the zero that is added further
    // down.
    log_event(EMBMSSAINotificationLogEvent(now(), camped, numberPerGroup, available));

    // Compares the counts alone; whether each camped area is also among the available ones is not
    // looked at.
    if (camped.size() > available.size()) {
        OZU_ERROR(_logger, "SAI lists received from I2 are invalid. Not proceeding further with service updates");
        return;
    }
    auto groups = splitIntoGroups(_logger, numberPerGroup, available);
    if (!groups)
        return;
    // Dumped before the assignments below, while the members still hold the previous report, so
    // that the log shows old and new together.
    dumpGroup(_logger, "currentSAIGroup is empty", "currentSAIGroup[", camped);
    dumpGroup(_logger, "_currentSAIGroup is empty", "_currentSAIGroup[", _currentSAIGroup);
    dumpGroups(_logger, "allSAIGroups is empty", "allSAIGroups Group #", *groups);
    dumpGroups(_logger, "_allSAIGroups is empty", "_allSAIGroups Group #", _allSAIGroups);

    _currentSAIGroup = camped;
    _allSAIGroups = std::move(*groups);
    // Works on the members, after they are assigned, so that what is kept and what the listener
    // gets both contain the zero.
    addSaiZeroToGroups(_logger, _currentSAIGroup, _allSAIGroups);
    OZU_DEBUG(_logger, "Sending saiNotification to the callbacks");
    report(&Listener::saiNotification, _currentSAIGroup, _allSAIGroups);
}

void EmbmsManagerImpl::handleCellGlobalIdNotification(const std::string& mcc, const std::string& mnc,
                                                      const std::string& cellId)
{
    OZU_DEBUG(_logger, "received cellGlobalId notification with cellId ", cellId, " mcc ", mcc, " mnc ", mnc);
    if (!isStarted())
        return;
    log_event(EMBMSCellGlobalIdLogEvent(now(), mcc, mnc, cellId));
    {
        // The lock covers the second shutdown test and the assignment together: a shutdown after
        // the first test is noticed here, and one that needs the lock cannot come between the two.
        const state_lock lock(_stateMutex);
        if (isShutSinceStarted())
            return;
        // With "310", "410" and "1A2B" the identity kept is "3104101A2B", while the observers
        // below are told "310410", the operator without the cell.
        _cellGlobalId = mcc + mnc + cellId;
    }
    // Notified after the lock is released, so an observer may call back into the manager without
    // meeting a lock held by its own thread.
    _cellPlmnSubject.notify(mcc + mnc);
}

// An accepted request is followed by the modem's list, through handleGetPLMNListResponse, or by
// the SIM's PLMN when the timer expires. A refused one is followed by the SIM's PLMN at once.
// Without a service, or after a shutdown, the method returns and the listener hears nothing.
void EmbmsManagerImpl::getPLMNListRequest()
{
    OZU_DEBUG(_logger, "Calling getPLMNListRequest");
    const auto service = modem();
    if (!service)
        return;
    // Started first, because the loop may handle the answer before the request has returned. The disabled service
    // answers nothing, so from the shutdown on nothing is asked.
    if (!scheduleRequestPlmnTimer())
        return;
    // Called without the lock, since the answer's handler takes it and may run before this call
    // returns.
    const std::int32_t result = service->getPLMNListRequest();
    const auto when = now();
    log_event(EMBMSRequestInfoLogEvent(when, embms_request_type::plmn_list));
    log_event(EMBMSGetPLMNListRequestLogEvent(when));
    // Accepted: the timer armed above keeps running, and either the answer stops it or it expires.
    if (!logIfRefused(when, embms_request_type::plmn_list, result)) {
        OZU_DEBUG(_logger, "getPLMNListRequest() successfully sent. Starting the timeout timer!");
        return;
    }
    OZU_ERROR(_logger, "Synchronous error number: ", result, " received while calling getPLMNListRequest(). ");
    {
        const state_lock lock(_stateMutex);
        // The refusal is dealt with right here, so the timer must not stay armed: its expiry would
        // send the SIM's PLMN as well.
        if (stopTimer(_requestPlmnTimer))
            OZU_DEBUG(_logger, "Stopped request plmn timer");
        // A shutdown while the request was on its way has ended what waited for its answer.
        if (_shut) {
            OZU_DEBUG(_logger, "embms manager is shut down: not sending the SIM PLMN");
            return;
        }
    }
    sendSimPlmnAsCellPlmn();
}

/// False, with nothing armed, from the shutdown on: the check and the arming take the lock once, so that a shutdown
/// cannot come between them.
bool EmbmsManagerImpl::scheduleRequestPlmnTimer()
{
    const state_lock lock(_stateMutex);
    if (armsNoTimerWhenShut("request plmn timer"))
        return false;
    // A timer that fails to start is logged but does not hold the request back, so the result is
    // still true. The modem's answer is then the one thing that can end the wait.
    if (startTimer(_requestPlmnTimer, plmn_list_timeout, &EmbmsManagerImpl::handleRequestPlmnTimer))
        OZU_DEBUG(_logger, "Scheduled request plmn timer with timer_id: ", _requestPlmnTimer.id);
    else
        OZU_ERROR(_logger, "timer with timer_id: ", _requestPlmnTimer.id, " failed for schedule request plmn timer");
    return true;
}

// Takes no lock itself: the caller holds _stateMutex, as handleGetPLMNListResponse does.
void EmbmsManagerImpl::stopRequestPlmnTimer()
{
    if (stopTimer(_requestPlmnTimer))
        OZU_DEBUG(_logger, "Stopped request plmn timer");
}

void EmbmsManagerImpl::handleRequestPlmnTimer(std::uint64_t id)
{
    state_lock lock(_stateMutex);
    // The id tells this expiry from that of an earlier or stopped timer. One that was already on
    // its way when the answer stopped the timer ends here, so the SIM's PLMN does not follow the
    // modem's list.
    if (!isCurrent(_requestPlmnTimer, id)) {
        OZU_DEBUG(_logger,
                  "PLMN list response timer was not pending when it expired, so not sending default PLMN value");
        return;
    }
    // Cleared under the same lock as the test, so that from here on the timer counts as expired.
    // The lock is then released before the parameters are read and the listener is called.
    _requestPlmnTimer.pending = false;
    lock.unlock();

    OZU_ERROR(_logger, "getPLMNListResponse() not received within timeout duration, so sending the SIM PLMN as the "
                       "current cell PLMN");
    sendSimPlmnAsCellPlmn();
}

// Stands in for the modem's answer: the SIM's MCC and MNC go out as two lists of one element
// through the same listener call, so the listener needs no separate case for it.
void EmbmsManagerImpl::sendSimPlmnAsCellPlmn()
{
    const PLMNData sim = _paramsManager->getSIMPLMN();
    const std::string mcc = getMCCStringForGivenMCCValue(sim.mcc);
    const std::string mnc = getMNCStringForGivenMNCValue(sim.mnc);
    OZU_DEBUG(_logger, "Sending SIM PLMN [MCC = ", mcc, ", MNC = ", mnc, "] as current cell PLMN");
    report(&Listener::getPLMNListResponse, std::vector{mcc}, std::vector{mnc});
}

// Does not ask whether the timer is still pending. An answer that comes after the timeout is
// reported too, and the listener then gets the SIM's PLMN first and the modem's list second.
void EmbmsManagerImpl::handleGetPLMNListResponse(const std::vector<std::string>& mccs,
                                                 const std::vector<std::string>& mncs)
{
    if (!isStarted())
        return;
    const auto plmns = joinPlmns(_logger, mccs, mncs);
    {
        const state_lock lock(_stateMutex);
        if (isShutSinceStarted())
            return;
        // Stopped before the report and under the lock, so that an expiry handled later finds the
        // timer no longer pending.
        stopRequestPlmnTimer();
    }
    log_event(EMBMSGetPLMNListResponseLogEvent(now(), plmns));
    // The listener gets the two lists as they came; the joined form is made for the event alone.
    report(&Listener::getPLMNListResponse, mccs, mncs);
}

void EmbmsManagerImpl::getTime()
{
    OZU_DEBUG(_logger, "embms_manager_impl::getTime");
    // Registration is tried once when there is no service. The service is then fetched afresh
    // below, so one that has become available by then is used for this very request.
    if (!modem()) {
        OZU_ERROR(_logger, "EmbmsServiceInterface is not available");
        registerCallback();
    }

    const auto service = modem();
    // A missing service is turned into an error result, so that it takes the same path as a
    // refusal by the modem and the callback is told in both cases.
    const std::int32_t result = service ? service->getTime() : no_service_error;
    const auto when = now();
    log_event(EMBMSRequestInfoLogEvent(when, embms_request_type::time));
    if (!logIfRefused(when, embms_request_type::time, result))
        return;

    // No answer will come, and the time service asks again only after one.
    TimeResponseParams refusal;
    refusal.responseCode = static_cast<std::uint32_t>(result);
    // Posted rather than called, so that the callback is not entered from inside getTime. It goes
    // straight to passTimeOn and skips handleTimeResponse, which would log an event for an answer
    // that the modem did not give.
    _inbox.post(&EmbmsManagerImpl::passTimeOn, refusal);
}

void EmbmsManagerImpl::handleTimeResponse(const TimeResponseParams& response)
{
    OZU_ERROR(_logger, "time Response received ");
    log_event(EMBMSTimeNotificationLogEvent(now(), response));
    passTimeOn(response);
}

void EmbmsManagerImpl::passTimeOn(const TimeResponseParams& response)
{
    // Read once into a local, so that the test and the call use the same pointer even if the
    // member is changed in between.
    if (EmbmsTimeCallbackInterface* const callback = _embmsTimeCallback)
        callback->timeResponse(response);
    else
        OZU_ERROR(_logger, "EmbmsTimeCallbackInterface is not available");
}

} // namespace ozu
