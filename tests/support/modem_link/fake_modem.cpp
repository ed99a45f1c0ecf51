/*
 * Plays the modem's side of the eMBMS service interface from a script. Each request locks
 * `_mutex`, records its arguments where a test may want them, and calls `take`, which notes the
 * request, sends the scripted answer over `_link` and returns the scripted result. Answers
 * therefore arrive on the caller's thread, before the request returns and with `_mutex` held.
 * `registerCallback` has to come first, since without a link requests are recorded but not
 * answered.
 */
#include "tests/support/modem_link/fake_modem.h"

#include "foundation/vkosal/clock.h"

#include <algorithm>

namespace ozu::test {

// Stays in force for every later request of this kind until it is scripted again; `take` does not
// use it up.
void fake_modem::script(request kind, behaviour next)
{
    const std::lock_guard lock(_mutex);
    _script[kind] = next;
}

void fake_modem::configure(const std::function<void(settings&)>& change)
{
    // `change` runs under the lock, so no request sees settings that are half changed.
    const std::lock_guard lock(_mutex);
    change(_settings);
}

csw::base::shared_ptr<EmbmsServiceCallbackInterface> fake_modem::link() const
{
    const std::lock_guard lock(_mutex);
    return _link;
}

void fake_modem::disconnect()
{
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // callback object is destroyed with `_mutex` already free.
    csw::base::shared_ptr<EmbmsServiceCallbackInterface> released;
    const std::lock_guard lock(_mutex);
    _link.swap(released);
}

fake_modem::history fake_modem::seen() const
{
    const std::lock_guard lock(_mutex);
    return _seen;
}

std::size_t fake_modem::count(request kind) const
{
    const std::lock_guard lock(_mutex);
    return static_cast<std::size_t>(std::count(_seen.requests.begin(), _seen.requests.end(), kind));
}

void fake_modem::forget()
{
    const std::lock_guard lock(_mutex);
    // Clears the record only; the script, the settings, the link and the active TMGIs stay.
    _seen = {};
}

TmgiList fake_modem::active_tmgis() const
{
    const std::lock_guard lock(_mutex);
    return {_active.begin(), _active.end()};
}

// The caller must hold `_mutex`. Result and answer are independent: with result 0 and answer 3,
// `enable` returns 0 after `enableResponse` was given 3. No answer is sent when the request passes
// no `send`, when there is no link, or when the script has no answer.
std::int32_t fake_modem::take(request kind, const reply& send)
{
    _seen.requests.push_back(kind);
    const behaviour scripted = _script[kind];
    if (send && _link && scripted.answer)
        send(*_link, *scripted.answer);
    return scripted.result;
}

std::int32_t fake_modem::registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback)
{
    const std::lock_guard lock(_mutex);
    // The swap leaves the previous link in the parameter, which outlives the lock, so that link is
    // not released under `_mutex`.
    _link.swap(callback);
    return take(request::connect);
}

std::int32_t fake_modem::enable()
{
    const std::lock_guard lock(_mutex);
    return take(request::enable, [this](auto& link, std::int32_t code) {
        link.enableResponse(code, _settings.interface_name, _settings.interface_index);
    });
}

std::int32_t fake_modem::disable()
{
    const std::lock_guard lock(_mutex);
    return take(request::disable, [this](auto& link, std::int32_t code) {
        // Every TMGI goes before the response is sent, whatever code it carries.
        _active.clear();
        link.disableResponse(static_cast<embms_response_code_enum>(code));
    });
}

std::int32_t fake_modem::activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                                      const FrequencyList& frequencies, const std::vector<SessionAddress>& addresses)
{
    const std::lock_guard lock(_mutex);
    // Recorded outside the reply, so an activation that is refused or never answered still shows
    // up in `seen`.
    _seen.activations.push_back({tmgi, priority, sais, frequencies, addresses});
    return take(request::activate, [&](auto& link, std::int32_t code) {
        // A TMGI becomes active only through a successful answer. If the script holds the answer
        // back, `active_tmgis` does not list it, even when the call itself returns success.
        if (code == EMBMS_SUCCESS)
            _active.insert(tmgi);
        link.activateTMGIResponse(code, tmgi);
    });
}

std::int32_t fake_modem::deactivateTmgi(std::uint64_t tmgi)
{
    const std::lock_guard lock(_mutex);
    _seen.deactivations.push_back(tmgi);
    return take(request::deactivate, [&](auto& link, std::int32_t code) {
        // Erasing a TMGI that is not active does nothing, so a repeated deactivation is answered
        // like the first.
        _active.erase(tmgi);
        link.deactivateTMGIResponse(code, tmgi);
    });
}

std::int32_t fake_modem::getAvailableTMGIList()
{
    const std::lock_guard lock(_mutex);
    // The scripted code is not passed on, as this notification has no place for one; only whether
    // there is an answer matters.
    return take(request::available_list,
                [this](auto& link, std::int32_t) { link.availableTMGIListNotification(_settings.available_tmgis); });
}

std::int32_t fake_modem::getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds)
{
    const std::lock_guard lock(_mutex);
    return take(request::log_packet_ids, [&](auto& link, std::int32_t) {
        // Echoes the request unless the test has set a list: asked for 1 and 2, it confirms 1 and
        // 2.
        link.activeLogPacketIDsResponse(_settings.log_packet_ids.value_or(packetIds));
    });
}

std::int32_t fake_modem::deliverLogPacket(std::uint32_t packetId, const std::string& packet)
{
    const std::lock_guard lock(_mutex);
    _seen.log_packets.emplace_back(packetId, packet);
    return take(request::log_packet);
}

std::int32_t fake_modem::getSignalStrength()
{
    const std::lock_guard lock(_mutex);
    return take(request::signal_strength,
                [this](auto& link, std::int32_t) { link.signalStrengthResponse(_settings.signal_strength); });
}

std::int32_t fake_modem::getTime()
{
    const std::lock_guard lock(_mutex);
    return take(request::time, [this](auto& link, std::int32_t code) {
        vkosal_timespec now;
        vkosal_clock_get_system_time(&now);
        TimeResponseParams response;
        response.responseCode = static_cast<std::uint32_t>(code);
        // The system clock moved by the test's offset: with an offset of 5000 ms the modem is five
        // seconds ahead.
        response.milliseconds = (now.to_milliseconds() + _settings.time_offset).count();
        link.timeResponse(response);
    });
}

std::string fake_modem::getVersion()
{
    const std::lock_guard lock(_mutex);
    // The version is the return value itself, so the scripted result decides here and a scripted
    // answer has no effect.
    return take(request::version) == EMBMS_SUCCESS ? _settings.version : unknown_version;
}

std::int32_t fake_modem::contentDescription(std::uint64_t tmgi, const std::vector<std::int32_t>& keys,
                                            const std::vector<std::int32_t>& values)
{
    const std::lock_guard lock(_mutex);
    _seen.descriptions.push_back({tmgi, keys, values});
    // Without a reply function the request is recorded and its result returned, but nothing goes
    // over the link.
    return take(request::content_description);
}

std::int32_t fake_modem::getPLMNListRequest()
{
    const std::lock_guard lock(_mutex);
    return take(request::plmn_list,
                [this](auto& link, std::int32_t) { link.getPLMNListResponse(_settings.mccs, _settings.mncs); });
}

std::int32_t fake_modem::getInterestedTMGIListResponse(const TmgiList& tmgis)
{
    const std::lock_guard lock(_mutex);
    _seen.interested_lists.push_back(tmgis);
    return take(request::interested_list);
}

} // namespace ozu::test
