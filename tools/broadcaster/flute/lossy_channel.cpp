/*
 * Impairs a stream of packets: each one is dropped, passed on or passed on twice, and what passes
 * may wait in a window that it leaves in random order.
 */
#include "tools/broadcaster/flute/lossy_channel.h"

namespace ozu::broadcaster {

void lossy_channel::operator()(std::string_view packet)
{
    if (happens(_air.loss))
        return;
    pass_on(packet);
    if (happens(_air.duplication))
        pass_on(packet);
}

void lossy_channel::flush()
{
    while (!_held.empty())
        release_one();
}

/// The standard fixes the generator's numbers, but not what its distributions make of them.
bool lossy_channel::happens(double chance)
{
    return _random() < chance * (std::mt19937::max() + 1.0);
}

void lossy_channel::pass_on(std::string_view packet)
{
    if (_air.reorder_window == 0) {
        _sink(packet);
        return;
    }
    _held.emplace_back(packet);
    if (_held.size() > _air.reorder_window)
        release_one();
}

void lossy_channel::release_one()
{
    // The pick trades places with the last packet, so its removal moves nothing else. At least one
    // packet must be held.
    _held[_random() % _held.size()].swap(_held.back());
    _sink(_held.back());
    _held.pop_back();
}

} // namespace ozu::broadcaster
