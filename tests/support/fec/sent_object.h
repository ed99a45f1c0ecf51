#pragma once

#include "tools/broadcaster/flute/object.h"

#include <cstddef>
#include <cstdint>

namespace ozu::test {

/// An object of TOI 5 of the given scheme and size, with its symbol length, source blocks and sub-blocks, sent with
/// 40 % repair.
inline broadcaster::object object_of(broadcaster::fec_scheme scheme, std::size_t size, std::uint16_t T,
                                     std::uint16_t max_block, std::uint16_t sub_blocks = 1, std::uint64_t seed = 7)
{
    broadcaster::object sent;
    sent.toi = 5;
    sent.uri = "http://example.com/object.bin";
    sent.content = broadcaster::sample_content(size, seed);
    sent.fec.scheme = scheme;
    sent.fec.symbol_length = T;
    sent.fec.max_block_length = max_block;
    sent.fec.sub_blocks = sub_blocks;
    sent.fec.repair_percent = 40;
    return sent;
}

} // namespace ozu::test
