/*
 * Works out how an object is cut into blocks, sub-blocks and symbols, and makes sample content.
 * The constructor of `object_layout` settles things in order: the symbol count, the scheme which
 * that count allows, the number of blocks and then the lengths that follow. The other methods only
 * compute from those fields, and those that divide by Z need at least one block.
 */
#include "tools/broadcaster/flute/object.h"

#include "tools/broadcaster/flute/wire.h"
#include "transport/raptor/constants.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace ozu::broadcaster {

namespace {

/// What the code and the fields of a scheme can carry.
struct scheme_limits
{
    std::uint32_t min_K;
    std::uint32_t max_K;
    std::uint32_t max_Z;
    std::uint32_t max_N;
};

constexpr scheme_limits no_code_limits{1, 65535, 65536, 1};
constexpr scheme_limits raptor_limits{tu::r10::min_source_symbols, tu::r10::max_source_symbols, 65535, 255};
constexpr scheme_limits raptorq_limits{tu::rq::min_source_symbols, tu::rq::max_source_symbols, 255, 65535};

const scheme_limits& limits_of(fec_scheme scheme)
{
    if (scheme == fec_scheme::no_code)
        return no_code_limits;
    return scheme == fec_scheme::raptor ? raptor_limits : raptorq_limits;
}

std::uint64_t divide_up(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

void require(bool condition, const object& sent, const char* complaint)
{
    if (!condition)
        throw std::invalid_argument("cannot send " + sent.uri + ": " + complaint);
}

} // namespace

std::string sample_content(std::size_t size, std::uint64_t seed)
{
    std::string content(size, '\0');
    std::mt19937_64 random(seed);
    for (std::size_t done = 0; done < size; done += sizeof(std::uint64_t)) {
        const std::uint64_t word = random();
        std::memcpy(&content[done], &word, std::min(sizeof word, size - done));
    }
    return content;
}

object_layout::object_layout(const object& sent)
    : F(sent.content.size()), T(sent.fec.symbol_length), B(sent.fec.max_block_length)
{
    const fec_options& fec = sent.fec;
    require(T > 0 && B > 0 && fec.symbols_per_packet > 0, sent, "a length is 0");
    const std::uint64_t symbols = divide_up(F, T);
    // An empty object keeps Z at 0, so it has no blocks and yields no packets.
    if (symbols == 0)
        return;
    if (symbols >= limits_of(fec.scheme).min_K)
        scheme = fec.scheme;

    const scheme_limits& limits = limits_of(scheme);
    require(symbols <= std::uint64_t{limits.max_K} * limits.max_Z, sent, "it has too many symbols");
    Kt = symbols;
    // Enough blocks that none exceeds B, unless the scheme cannot number so many or one would fall
    // below the code's minimum. With 5 symbols, B of 2 and a minimum of 4, that is min(3, 1) = 1
    // block of 5.
    Z = std::min<std::uint64_t>({divide_up(Kt, std::min(B, limits.max_K)), Kt / limits.min_K, limits.max_Z});
    // Block 0 is never shorter than another, so B rises to the true maximum where the blocks came
    // out longer than asked.
    B = std::clamp(B, K(0), limits.max_K);
    if (scheme == fec_scheme::no_code) {
        Z = divide_up(Kt, B); // as the receiver derives it
        return;
    }

    N = fec.sub_blocks;
    Al = fec.alignment;
    require(Al > 0 && T % Al == 0, sent, "its symbol length is no multiple of its alignment");
    require(N > 0 && N <= std::min(T / Al, limits.max_N), sent, "its symbols cannot have so many parts");
}

std::uint64_t object_layout::block_offset(std::uint32_t sbn) const
{
    // The longer blocks come first: 10 symbols in 3 blocks make 4, 3 and 3, so block 2 starts at
    // symbol 2 * 3 + min(2, 1) = 7.
    return (std::uint64_t{sbn} * (Kt / Z) + std::min(sbn, Kt % Z)) * T;
}

std::uint32_t object_layout::sub_symbol_length(std::uint32_t sub_block) const
{
    const std::uint32_t units = T / Al;
    return (units / N + (sub_block < units % N ? 1 : 0)) * Al;
}

std::string object_layout::scheme_specific_info() const
{
    std::string info;
    if (scheme != fec_scheme::no_code) {
        put(info, Z, scheme == fec_scheme::raptor ? 2 : 1);
        put(info, N, scheme == fec_scheme::raptor ? 1 : 2);
        put(info, Al, 1);
    }
    return info;
}

} // namespace ozu::broadcaster
