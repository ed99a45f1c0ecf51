#include "control/platform_services/kordi_logger.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace ozu::logging {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_kordi);

/// In the order in which the modem is asked about them.
std::vector<std::int32_t> all_packet_ids()
{
    return {0, 1, 2, 3, 4, 5, 6, 7, 9, 13, 11, 12, 8, 10, 14, 15, 16, 17, 18};
}

/// The ids that a packet can carry, sorted and each once: at most 65,536 however long the modem's list, and a packet
/// finds its own in a logarithm of them. Marks each id in a map of one bit an id and reads the map in order, so that
/// the list costs one pass over what the modem named and one over the 8 KB map, and only the result is allocated.
std::vector<std::int32_t> wanted_ids(const std::vector<std::int32_t>& ids)
{
    using word = std::uint64_t;
    constexpr std::size_t word_bits = std::numeric_limits<word>::digits;
    constexpr std::size_t id_count = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
    std::array<word, id_count / word_bits> marked{};
    std::size_t count = 0;
    for (const std::int32_t id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= id_count)
            continue;
        word& bits = marked[static_cast<std::size_t>(id) / word_bits];
        const word bit = word{1} << (static_cast<std::size_t>(id) % word_bits);
        count += (bits & bit) == 0;
        bits |= bit;
    }
    std::vector<std::int32_t> wanted;
    wanted.reserve(count);
    for (std::size_t index = 0; index < marked.size() && wanted.size() < count; ++index) {
        for (word bits = marked[index]; bits != 0; bits &= bits - 1) {
            const auto lowest = static_cast<std::size_t>(__builtin_ctzll(bits));
            wanted.push_back(static_cast<std::int32_t>(index * word_bits + lowest));
        }
    }
    return wanted;
}

} // namespace

kordi_logger::kordi_logger(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _manager(manager), _activePacketIDList(wanted_ids(all_packet_ids()))
{}

void kordi_logger::init()
{
    OZU_DEBUG(logger, "Calling kordi_logger init");
    if (auto link = _manager->get_embms()) {
        OZU_DEBUG(logger, "Received embms manager handle");
        const csw::base::scope_lock lock(_mutex);
        _embms = std::move(link);
    } else {
        OZU_ERROR(logger, "get_embms Failed inside  :");
    }
    _request_period = OzuParamsManager::getInstance()->getKORDIRequestFrequencyInSeconds();
    OZU_DEBUG(logger, "Request Frequency is set to = ", _request_period);
    setStateInitialized();
}

void kordi_logger::start(const corruption_set& /*corruptions*/)
{
    OZU_INFO(logger, "Start called ");
    if (const auto link = modem_link()) {
        OZU_DEBUG(logger, "Register callback listener for KORDI logger");
        link->registerLogPacketListener(this);
        request_active_ids(*link);
    }
    setStateStarted();
}

void kordi_logger::reset()
{
    // Released outside the lock: this may be the modem link's last owner.
    csw::base::shared_ptr<EmbmsManagerInterface> released;
    const csw::base::scope_lock lock(_mutex);
    released.swap(_embms);
}

csw::base::shared_ptr<EmbmsManagerInterface> kordi_logger::modem_link()
{
    const csw::base::scope_lock lock(_mutex);
    return _embms;
}

void kordi_logger::handle_timer_event(csw::base::timer_id /*id*/)
{
    if (const auto link = modem_link()) {
        OZU_TRACE(logger, "Sending request to get active log packet IDs to EMBMS service over JNI");
        request_active_ids(*link);
    }
}

void kordi_logger::request_active_ids(EmbmsManagerInterface& link)
{
    link.getActiveLogPacketIDs(all_packet_ids());
    if (csw::base::timer_id id = 0; !_request_timer.schedule(this, id, _request_period, 0)) {
        OZU_ERROR(logger, "timer failed request active log packet IDs disabled");
        return;
    }
    OZU_TRACE(logger, "Scheduled timer for: ", _request_period, " seconds");
}

void kordi_logger::activeLogPacketIDsListUpdate(const std::vector<std::int32_t>& packetIds)
{
    OZU_TRACE(logger, "Received the list of active log packet IDs from embms service manager");
    std::vector<std::int32_t> wanted = wanted_ids(packetIds);
    const csw::base::scope_lock lock(_mutex);
    _activePacketIDList.swap(wanted);
    if (packetIds.empty()) {
        OZU_DEBUG(logger, "All log levels have been cleared");
    }
}

void kordi_logger::log_packet(std::uint16_t packet_id, std::string payload)
{
    const csw::base::scope_lock lock(_mutex);
    if (_activePacketIDList.empty() || !_embms) {
        explain_silence();
        return;
    }
    if (!is_wanted(packet_id, payload.size())) {
        return;
    }
    const std::uint32_t maximum = OzuParamsManager::getInstance()->getKORDIMessageLengthInBytes();
    if (payload.size() > maximum) {
        OZU_ERROR(logger, "Message is longer than maximum allowed. Message len = ", payload.size(),
                  " but Max length allowed = ", maximum, " Message will be truncated to ", maximum);
        payload.resize(maximum);
    }
    _embms->deliverLogPacket(packet_id, payload);
}

bool kordi_logger::is_wanted(std::uint16_t packet_id, std::size_t size) const
{
    const auto found = std::lower_bound(_activePacketIDList.begin(), _activePacketIDList.end(), packet_id);
    if (found == _activePacketIDList.end() || *found != packet_id) {
        OZU_DEBUG(logger, "The packet ID ", packet_id, " is not active, not sending the log packet to embms");
        return false;
    }
    OZU_DEBUG(logger, "activePacketIDList[", found - _activePacketIDList.begin(), "] = ", packet_id);
    OZU_DEBUG(logger, "The packet ID ", packet_id, " is active, sending the log packet to embms. Packet size = ", size);
    return true;
}

void kordi_logger::explain_silence() const
{
    OZU_TRACE(logger, "Not sending the log packet");
    if (_activePacketIDList.empty()) {
        OZU_DEBUG(logger, "Packet IDs not active. Size = ", _activePacketIDList.size());
    } else {
        OZU_TRACE(logger, "Packet IDs active. Size = ", _activePacketIDList.size());
    }
    if (_embms) {
        OZU_TRACE(logger, "EMBMS handle is not NULL");
    } else {
        OZU_DEBUG(logger, "EMBMS handle is NULL");
    }
}

void kordi_logger::activation_failure(std::uint64_t, std::int32_t)
{
    OZU_DEBUG(logger, "KORDI logger received activationFailure - ignoring silently");
}

void kordi_logger::activeTmgiListUpdate(const TmgiList&)
{
    OZU_DEBUG(logger, "KORDI logger received activeTmgiListUpdate - ignoring silently");
}

void kordi_logger::signalStrengthResponse(const SignalStrengthResponseParams&)
{
    OZU_DEBUG(logger, "KORDI logger received signal strength response - ignoring silently");
}

void kordi_logger::saiNotification(const SaiList&, const SaiGroups&)
{
    OZU_DEBUG(logger, "KORDI logger received SAI notification - ignoring silently");
}

void kordi_logger::getPLMNListResponse(const std::vector<std::string>&, const std::vector<std::string>&)
{
    OZU_DEBUG(logger, "KORDI logger received getPLMNListResponse - ignoring silently");
}

} // namespace ozu::logging
