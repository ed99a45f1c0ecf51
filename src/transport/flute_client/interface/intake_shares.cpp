/*
 * Bounds how many datagrams of each flow wait for a loop, and moves that bound with the pace the
 * loop shows. `admit` trims a batch and books what stays on the flow's account; the same admission
 * must later go to `release`, which takes it off again and feeds the count to `measure_pace`. That
 * sets `_limit`, which the next `admit` divides among the busy flows. One mutex guards the
 * accounts and the pace, while `carries_fdt` keeps no state and sorts the packets that no longer
 * fit the share.
 */
#include "transport/flute_client/interface/intake_shares.h"

#include "foundation/vkosal/clock.h"

#include <algorithm>

namespace fdc::flute {
namespace {

std::chrono::nanoseconds monotonic_time()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return std::chrono::seconds(now.seconds) + std::chrono::nanoseconds(now.nanoseconds);
}

} // namespace

intake_shares::admission intake_shares::admit(const ipaddressport& flow, ozu::datagram_batch& packets)
{
    const std::lock_guard lock(_mutex);
    flow_account& account = _flows[flow];
    // The batch's own flow counts as busy even with nothing waiting, so the divisor is at least 1.
    // With a limit of 4096 and two other flows waiting, the share is 4096 / 3 = 1365.
    const std::size_t busy_flows =
        1 + static_cast<std::size_t>(std::count_if(_flows.begin(), _flows.end(), [&](const auto& other) {
            return other.second.waiting != 0 && other.first != flow;
        }));
    const std::size_t share = _limit / busy_flows;
    // `waiting` can exceed the share once the limit shrinks or another flow turns busy; the
    // comparison keeps the unsigned difference from wrapping.
    std::size_t room = share > account.waiting ? share - account.waiting : 0;
    if (account.waiting == 0 && account.reserved == 0)
        room = std::max<std::size_t>(room, 1);
    const std::size_t reserve = fdt_reserve - std::min(fdt_reserve, account.reserved);
    // Past the share the FDT's packets move up over the data packets dropped before them.
    admission taken;
    std::size_t kept = 0;
    for (ozu::datagram_buffer& packet : packets) {
        // With room for 2 and an unused reserve, a batch of data, data, data, FDT, data keeps the
        // first two and the FDT packet: shared 2, reserved 1, dropped 2. Headers are parsed only
        // once the room is used up.
        if (taken.shared < room)
            ++taken.shared;
        else if (taken.reserved < reserve && packet && carries_fdt(*packet))
            ++taken.reserved;
        else
            continue;
        if (&packets[kept] != &packet)
            packets[kept] = std::move(packet);
        ++kept;
    }
    const std::size_t dropped = packets.size() - kept;
    packets.resize(kept);
    account.waiting += taken.shared;
    account.reserved += taken.reserved;
    _waiting += taken.size();
    if (dropped != 0) {
        if (const std::uint64_t told = account.dropped.count(dropped))
            OZU_WARN(_logger, "Dropped ", told, " datagrams of ", flow, ": ", account.waiting,
                     " of the flow wait on the loop already, its share of ", share, " (of ", _limit,
                     " in all, what the loop takes in ", max_backlog_time.count(), " ms, at most ", _max, "), and ",
                     account.reserved, " of its FDT past it");
    }
    return taken;
}

void intake_shares::release(const ipaddressport& flow, const admission& taken)
{
    const std::lock_guard lock(_mutex);
    const auto account = _flows.find(flow);
    if (account == _flows.end())
        return;
    // Clamped to what is booked, so that releasing too much cannot wrap the counters.
    const std::size_t shared = std::min(taken.shared, account->second.waiting);
    const std::size_t reserved = std::min(taken.reserved, account->second.reserved);
    account->second.waiting -= shared;
    account->second.reserved -= reserved;
    _waiting -= std::min(shared + reserved, _waiting);
    if (account->second.waiting == 0 && account->second.reserved == 0 && account->second.dropped.idle())
        _flows.erase(account);
    // Comes after `_waiting` is lowered, so that the measurement sees whether this release emptied
    // the queue. It relies on the lock taken above.
    measure_pace(shared + reserved);
}

void intake_shares::measure_pace(std::size_t taken)
{
    const std::chrono::nanoseconds now = monotonic_time();
    if (!_window_start || now < *_window_start) { // the first, or a clock that went back: a window begins
        _window_start = now;
        _taken_in_window = 0;
        _ran_empty = _waiting == 0;
        return;
    }
    _taken_in_window += taken;
    _ran_empty = _ran_empty || _waiting == 0;
    const std::chrono::nanoseconds window = now - *_window_start;
    if (window < max_backlog_time)
        return;
    // `std::clamp` needs its lower bound no higher than its upper one, which a `_max` below
    // `min_waiting` would break.
    const std::size_t floor = std::min(min_waiting, _max);
    if (_ran_empty) { // the loop kept up
        _limit = std::min(_max, _limit * 2);
    } else { // some waited all along: so many are what the loop takes in the time
        // The window ends at the first release past its length, so the count is scaled to the real
        // duration: 3000 datagrams in 150 ms give a limit of 2000 for 100 ms. The 1e6 turns
        // milliseconds into nanoseconds.
        const auto in_time = static_cast<std::uint64_t>(static_cast<double>(_taken_in_window) *
                                                        static_cast<double>(max_backlog_time.count()) * 1e6 /
                                                        static_cast<double>(window.count()));
        _limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(in_time, floor, _max));
    }
    _window_start = now;
    _taken_in_window = 0;
    _ran_empty = _waiting == 0;
}

std::size_t intake_shares::limit() const
{
    const std::lock_guard lock(_mutex);
    return _limit;
}

bool carries_fdt(const std::string& datagram)
{
    // The LCT header as the receiver reads it: its first word's flags size the fields before and after the TOI.
    constexpr std::size_t word = 4;
    constexpr std::size_t half_word = 2;
    if (datagram.size() < 2 * word)
        return false;
    const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(datagram[index]); };
    const std::size_t cci_words = (byte(0) >> 2 & 3U) + 1;
    const std::size_t half = byte(1) >> 4 & 1U;
    const std::size_t tsi_size = word * (byte(1) >> 7 & 1U) + half_word * half;
    const std::size_t toi_size = word * (byte(1) >> 5 & 3U) + half_word * half;
    const std::size_t times = (byte(1) >> 3 & 1U) + (byte(1) >> 2 & 1U); // SCT and ERT
    // For example, a second byte of 0xA0 with a one-word CCI means a TSI and a TOI of 4 bytes
    // each: the TOI begins at 12 and the header must span at least 16 bytes.
    const std::size_t toi_begin = word * (1 + cci_words) + tsi_size;
    const std::size_t header_size = word * byte(2);
    // This check keeps the loop below inside the datagram, whatever sizes the flags claim.
    if (header_size > datagram.size() || toi_begin + toi_size + word * times > header_size)
        return false;
    for (std::size_t index = toi_begin; index < toi_begin + toi_size; ++index) {
        if (byte(index) != 0)
            return false;
    }
    return true;
}

} // namespace fdc::flute
