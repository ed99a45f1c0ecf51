// What the middleware tells the modem: content descriptions and diagnostic log packets.

#include "control/modem_link/embms_manager_impl.h"

namespace ozu {
namespace {

using csw::logging::logger_iface;

enum object_control : std::uint8_t
{
    never = 0,
    always = 1,
    on_threshold = 2
};

const char* nameOfKey(std::int32_t key)
{
#define OZU_KEY_NAME(name)                                                                                             \
    case name:                                                                                                         \
        return #name;

    switch (key) {
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_OBJ_DELIVERY_DURATION)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_SESSION_REDUNDANCY_LEVEL)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_SERVICE_TYPE)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_PRIORITY)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_1)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_2)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_3)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_4)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_TSI)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_TOI)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_OBJECT_SIZE)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_SYMBOL_SIZE)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_STATUS_TSI)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_STATUS_TOI)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_STATUS_STATUS)
        OZU_KEY_NAME(EMBMS_CONTENT_DESC_STATUS_LAST_ESI)
    }
#undef OZU_KEY_NAME
    return nullptr;
}

void dumpContentDescriptionParameters(const logger_iface* logger, const ContentDescriptionParameters& parameters)
{
    for (const auto& [key, value] : parameters) {
        if (const char* const name = nameOfKey(key))
            OZU_DEBUG(logger, "parameters[", name, "(", key, ")] = ", value);
        else
            OZU_ERROR(logger, "Unknown type(", key, ")!");
    }
}

/// What the decision on a report about one object rests on.
struct object_report
{
    std::uint64_t tmgi;
    std::int32_t size;
    std::int32_t threshold;
    std::size_t parameter_count;
};

bool wantsObjectReport(const logger_iface* logger, std::uint8_t control, const object_report& report)
{
    switch (control) {
    case never:
        OZU_DEBUG(logger, "Content description object reporting disabled for tmgi ", report.tmgi,
                  ". Not sending the report");
        return false;
    case always:
        OZU_DEBUG(logger, "Content description object reporting enabled. Sending the report");
        return true;
    case on_threshold: {
        const bool large = report.size >= report.threshold;
        OZU_DEBUG(logger, "Content description object reporting on-threshold enabled.", " Object size = ", report.size,
                  " and threshold = ", report.threshold, large ? ". Sending the report" : ". Not sending the report");
        return large;
    }
    default:
        OZU_ERROR(logger, "Unknown content control value! Not sending report.");
        return false;
    }
}

bool wantsStatusReport(const logger_iface* logger, std::uint8_t control, const object_report& report)
{
    switch (control) {
    case never:
        OZU_DEBUG(logger, "Content description per-object status reporting disabled for tmgi ", report.tmgi,
                  ". Not sending the report");
        return false;
    case always:
        OZU_DEBUG(logger, "Content description per-object status reporting enabled. Sending the reportwith ",
                  report.parameter_count, " parameters.");
        return true;
    case on_threshold: {
        const bool large = report.size >= report.threshold;
        OZU_DEBUG(logger, "Content description per-object status reporting on-threshold enabled.",
                  " Object size = ", report.size, " and threshold = ", report.threshold,
                  large ? csw::base::concat(". Sending the report with ", report.parameter_count, " parameters.")
                        : ". Not sending the report");
        return large;
    }
    default:
        OZU_ERROR(logger, "Unknown status control value! Not sending report.");
        return false;
    }
}

} // namespace

void EmbmsManagerImpl::contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                                std::int32_t type)
{
    OZU_DEBUG(_logger, "contentDescriptionUpdate: tmgi = ", tmgi);
    if (isBlockedByGroupCall(tmgi)) {
        OZU_DEBUG(_logger,
                  "Content Description Updates are blocked due to Active GCSE service, Not sending CDU to Modem for "
                  "TMGI: ",
                  tmgi);
        return;
    }

    const bool is_status = type == CONTENT_DESCRIPTION_OBJECT_STATUS;
    const auto count = static_cast<std::int64_t>(parameters.size()) - (is_status ? 1 : 0);
    OZU_DEBUG(_logger, "numOfParameters = ", count, " parameters.size() = ", parameters.size(),
              is_status ? " CONTENT_DESCRIPTION_OBJECT_STATUS" : "");
    if (count < 1) {
        OZU_ERROR(_logger, "Invalid number of parameters: ", count, ". Not sending the report!");
        return;
    }

    std::int32_t object_size = 0;
    ContentDescriptionParameters sent;
    for (const auto& [key, value] : parameters) {
        if (key == EMBMS_CONTENT_DESC_OBJECT_SIZE)
            object_size = value;
        if (key == EMBMS_CONTENT_DESC_OBJECT_SIZE && is_status)
            OZU_DEBUG(_logger, "Read the object size to be: ", value);
        else
            sent.emplace_back(key, value);
    }
    dumpContentDescriptionParameters(_logger, sent);
    if (!sent.empty() && isReportWanted(tmgi, type, object_size, sent.size()))
        sendContentDescription(tmgi, sent);
}

bool EmbmsManagerImpl::isBlockedByGroupCall(std::uint64_t tmgi) const
{
    const state_lock lock(_stateMutex);
    const TmgiInfo* const info = findTmgi(tmgi);
    return _cduBlockedByGcse && info && info->_serviceType != tmgi_service_type::group_call;
}

std::optional<EmbmsManagerImpl::object_controls> EmbmsManagerImpl::findObjectControls(std::uint64_t tmgi) const
{
    const state_lock lock(_stateMutex);
    const auto entry = _tmgiControlMap.find(tmgi);
    return entry == _tmgiControlMap.end() ? std::nullopt : std::optional(entry->second);
}

bool EmbmsManagerImpl::isReportWanted(std::uint64_t tmgi, std::int32_t type, std::int32_t objectSize,
                                      std::size_t count) const
{
    if (type == CONTENT_DESCRIPTION_SESSION) {
        OZU_DEBUG(_logger, "Sending ", count, " parameters for per-session reporting - TMGI - ", tmgi);
        return true;
    }
    const bool is_status = type == CONTENT_DESCRIPTION_OBJECT_STATUS;
    if (!is_status && type != CONTENT_DESCRIPTION_OBJECT) {
        OZU_ERROR(_logger, "Invalid type");
        return false;
    }
    const auto controls = findObjectControls(tmgi);
    if (!controls) {
        OZU_ERROR(_logger, "TMGI: ", tmgi,
                  is_status ? " not found in tmgi content status map" : " not found in tmgi content control map");
        return false;
    }
    const auto threshold = static_cast<std::int32_t>(_paramsManager->getTuneAwayVideoSizeThresholdInBytes());
    const object_report object{tmgi, objectSize, threshold, count};
    return is_status ? wantsStatusReport(_logger, controls->status, object)
                     : wantsObjectReport(_logger, controls->content, object);
}

void EmbmsManagerImpl::sendContentDescription(std::uint64_t tmgi, const ContentDescriptionParameters& parameters)
{
    const auto service = modem();
    if (!service)
        return;
    std::vector<std::int32_t> keys;
    std::vector<std::int32_t> values;
    for (const auto& [key, value] : parameters) {
        keys.push_back(key);
        values.push_back(value);
    }
    const auto when = now();
    const std::int32_t result = service->contentDescription(tmgi, keys, values);
    log_event(EMBMSContentDescriptionUpdateLogEvent(when, tmgi, parameters));
    logIfRefused(when, embms_request_type::content_description, result);
}

void EmbmsManagerImpl::handlePerObjectControl(std::uint64_t tmgi, std::int32_t contentControl,
                                              std::int32_t statusControl)
{
    if (!isStarted())
        return;
    OZU_DEBUG(_logger, "contentDescriptionPerObjectControl: tmgi = ", tmgi,
              " perObjectContentControl = ", contentControl, " perObjectStatusControl = ", statusControl);
    {
        const state_lock lock(_stateMutex);
        _tmgiControlMap[tmgi] = {static_cast<std::uint8_t>(contentControl), static_cast<std::uint8_t>(statusControl)};
    }
    log_event(EMBMSContentDescriptionUpdatePerObjectControlLogEvent(now(), tmgi, contentControl, statusControl));
}

void EmbmsManagerImpl::getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds)
{
    OZU_TRACE(_logger, "embms_manager_impl::getActiveLogPacketIDs");
    const auto service = modem();
    if (!service) {
        OZU_ERROR(_logger, "getActiveLogPacketIDs() error embms is not initialized!");
        return;
    }
    const std::int32_t result = service->getActiveLogPacketIDs(packetIds);
    const auto when = now();
    log_event(EMBMSActiveLogPacketIDsLogEvent(when, EMBMSActiveLogPacketIDsLogEvent::request, packetIds));
    logIfRefused(when, embms_request_type::log_packet_ids, result);
}

void EmbmsManagerImpl::handleActiveLogPacketIDsResponse(const std::vector<std::int32_t>& packetIds)
{
    OZU_TRACE(_logger, "embms_manager_impl::activeLogPacketIDsResponse");
    if (!isStarted())
        return;
    log_event(EMBMSActiveLogPacketIDsLogEvent(now(), EMBMSActiveLogPacketIDsLogEvent::response, packetIds));
    if (isShutBeforeReport())
        return;
    if (Listener* const listener = _logPacketListener)
        listener->activeLogPacketIDsListUpdate(packetIds);
}

void EmbmsManagerImpl::deliverLogPacket(std::uint32_t packetId, const std::string& packet)
{
    OZU_TRACE(_logger, "embms_manager_impl::deliverLogPacket");
    if (const auto service = modem())
        service->deliverLogPacket(packetId, packet);
    else
        OZU_ERROR(_logger, "embms service is not initialized. Not sending packet ID ", packetId, " to binary logger");
}

} // namespace ozu
