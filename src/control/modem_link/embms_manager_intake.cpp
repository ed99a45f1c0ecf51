// The modem's reports arrive on the application's threads, and cross to the link's loop here.

#include "control/modem_link/embms_manager_impl.h"

namespace ozu {

// Touches none of the manager's state: the list goes to the inbox, and the handler makes the
// started and shutdown checks when its turn comes. A report can therefore be posted before a
// shutdown and handled after it, so a check made here could not replace the one in the handler.
void EmbmsManagerImpl::activeTMGIListNotification(const TmgiList& tmgis)
{
    _inbox.post(&EmbmsManagerImpl::handleActiveTMGIListNotification, tmgis);
}

void EmbmsManagerImpl::availableTMGIListNotification(const TmgiList& tmgis)
{
    _inbox.post(&EmbmsManagerImpl::handleAvailableTMGIListNotification, tmgis);
}

// The reason decides whether the list matters: the handler reads it for a multicast loss of
// service, and for the other known reasons marks every record whatever the list says.
void EmbmsManagerImpl::oosNotification(std::int32_t reason, const TmgiList& tmgis)
{
    _inbox.post(&EmbmsManagerImpl::handleOosNotification, reason, tmgis);
}

void EmbmsManagerImpl::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    _inbox.post(&EmbmsManagerImpl::handleBroadcastCoverageNotification, state);
}

// Ends here: the state is written to the debug log, nothing is posted and no handler runs.
void EmbmsManagerImpl::transportStatusNotification(std::int32_t state)
{
    OZU_DEBUG(_logger, "Received Transport Status Notification with state ", state);
}

void EmbmsManagerImpl::cellGlobalIdNotification(const std::string& mcc, const std::string& mnc,
                                                const std::string& cellId)
{
    _inbox.post(&EmbmsManagerImpl::handleCellGlobalIdNotification, mcc, mnc, cellId);
}

void EmbmsManagerImpl::radioStateNotification(radio_state_enum state)
{
    _inbox.post(&EmbmsManagerImpl::handleRadioStateNotification, state);
}

// `numberPerGroup` holds the sizes by which the handler cuts the flat `available` list into
// groups, so the three arguments belong to one report and have to travel in one post.
void EmbmsManagerImpl::saiNotification(const SaiList& camped, const std::vector<std::uint32_t>& numberPerGroup,
                                       const SaiList& available)
{
    _inbox.post(&EmbmsManagerImpl::handleSaiNotification, camped, numberPerGroup, available);
}

void EmbmsManagerImpl::enableResponse(std::int32_t responseCode, const std::string& interfaceName, std::int32_t index)
{
    _inbox.post(&EmbmsManagerImpl::handleEnableResponse, responseCode, interfaceName, index);
}

void EmbmsManagerImpl::disableResponse(embms_response_code_enum responseCode)
{
    _inbox.post(&EmbmsManagerImpl::handleDisableResponse, responseCode);
}

void EmbmsManagerImpl::activateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi)
{
    _inbox.post(&EmbmsManagerImpl::handleActivateTMGIResponse, responseCode, tmgi);
}

void EmbmsManagerImpl::deactivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi)
{
    _inbox.post(&EmbmsManagerImpl::handleDeactivateTMGIResponse, responseCode, tmgi);
}

void EmbmsManagerImpl::activeLogPacketIDsResponse(const std::vector<std::int32_t>& packetIds)
{
    _inbox.post(&EmbmsManagerImpl::handleActiveLogPacketIDsResponse, packetIds);
}

void EmbmsManagerImpl::signalStrengthResponse(const SignalStrengthResponseParams& response)
{
    _inbox.post(&EmbmsManagerImpl::handleSignalStrengthResponse, response);
}

// The answer goes on to the time callback through passTimeOn, not to the listener as the signal
// strength does.
void EmbmsManagerImpl::timeResponse(const TimeResponseParams& response)
{
    _inbox.post(&EmbmsManagerImpl::handleTimeResponse, response);
}

void EmbmsManagerImpl::contentDescriptionPerObjectControl(std::uint64_t tmgi, std::int32_t perObjectContentControl,
                                                          std::int32_t perObjectStatusControl)
{
    _inbox.post(&EmbmsManagerImpl::handlePerObjectControl, tmgi, perObjectContentControl, perObjectStatusControl);
}

void EmbmsManagerImpl::getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs)
{
    _inbox.post(&EmbmsManagerImpl::handleGetPLMNListResponse, mccs, mncs);
}

void EmbmsManagerImpl::getInterestedTMGIListRequest()
{
    OZU_DEBUG(_logger, "getInterestedTMGIListRequest received");
    // Tested before posting, unlike the other reports here, because
    // handleGetInterestedTMGIListRequest does not test it again. A request that comes before the
    // start is dropped without an event or an answer.
    if (!isStarted())
        return;
    // Logged before the post, so that the event carries the time at which the request arrived, not
    // the time at which the loop got to it.
    log_event(EMBMSGetInterestedTMGIListRequestLogEvent(now()));
    _inbox.post(&EmbmsManagerImpl::handleGetInterestedTMGIListRequest);
}

} // namespace ozu
