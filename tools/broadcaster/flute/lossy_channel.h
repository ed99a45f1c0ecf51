#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ozu::broadcaster {

/// Takes one datagram, whose bytes last only for the call.
using packet_sink = std::function<void(std::string_view packet)>;

/// What the air does to packets. The same seed does the same on every machine.
struct impairments
{
    double loss = 0;                ///< The chance of each packet, from 0 to 1.
    double duplication = 0;         ///< The chance of each that is not lost.
    std::size_t reorder_window = 0; ///< So many are held back, and leave in random order.
    std::uint32_t seed = 1;
};

class lossy_channel
{
public:
    lossy_channel(const impairments& air, packet_sink sink) : _air(air), _sink(std::move(sink)), _random(air.seed) {}

    void operator()(std::string_view packet);

    /// Lets the packets go that are held back.
    void flush();

private:
    bool happens(double chance);
    void pass_on(std::string_view packet);
    void release_one();

    const impairments _air;
    const packet_sink _sink;
    std::mt19937 _random;
    std::vector<std::string> _held;
};

} // namespace ozu::broadcaster
