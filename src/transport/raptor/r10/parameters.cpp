/*
 * Derives the parameters of the R10 code from K and, from the same arithmetic, the memory that
 * callers must provide. S and H follow from K, their sum with K gives L, and nearly every size is
 * a multiple of L. The public functions check their arguments first and return a negative status
 * in place of a number.
 */
#include "transport/raptor/r10/parameters.h"

#include "transport/raptor/r10/records.h"
#include "transport/raptor/raptor_engine.h"
#include "transport/raptor/support/random_tables.h"

#include <climits>

namespace tu {
namespace {

tuple triple_of(const code_parameters& code, u32 X)
{
    constexpr u32 Q = 65521;
    const u32 A = (53591 + code.J * 997u) % Q;
    const u32 B = 10267 * (code.J + 1u) % Q;
    // For X up to 65535 the sum stays below 2^32, so nothing wraps before the remainder is taken.
    const u16 Y = (B + X * A) % Q;
    // A small code may have fewer columns than the largest degree: K = 10 gives L = 23, which caps
    // a degree of 40.
    const u8 d = std::min<u32>(RaptorDegree(RaptorRand(Y, 0, 1 << 20), M_D, M_F), code.L);
    // The step is never zero, and since W' is prime, it reaches every position before one repeats.
    const u16 a = 1 + RaptorRand(Y, 1, code.W_prime - 1);
    const u16 b = RaptorRand(Y, 2, code.W_prime);
    return {{b, a, d}, {}};
}

/// choose(H, ceil(H / 2))
u32 half_code_words(u32 H)
{
    u32 words = 1;
    // Each division is exact, as `words` is then choose(H, i). H = 5 gives 5, then 10.
    for (u32 i = 1; i <= H / 2; ++i)
        words = words * (H + 1 - i) / i;
    return words;
}

} // namespace

u32 RaptorRand(u16 X, u8 i, u32 m)
{
    return (random_tables[0][(X + i) % 256] ^ random_tables[1][(X / 256 + i) % 256]) % m;
}

// For K = 100, X is 15, as 14 * 13 falls short of 200, and S is the prime after 16, 17. H must
// then offer a distinct word for each of 117 columns: 8 gives 70 and 9 gives 126, so H is 9.
void RaptorCalculateSymbolNumber(u32 K, u16& S, u16& H)
{
    u32 X = 2;
    while (X * (X - 1) < 2 * K)
        ++X;
    S = RaptorNextPrime(ceil_div(K, 100) + X);
    for (H = 1; half_code_words(H) < K + S;)
        ++H;
}

// K must have been checked, since it indexes the table. R10 has no padding and no PI columns, so
// the padded and full counts coincide.
code_parameters r10::parameters_for(u32 K)
{
    code_parameters code{};
    code.K = code.padded_K = code.B = K;
    code.J = RaptorSysIndices[K - 1];
    RaptorCalculateSymbolNumber(K, code.S, code.H);
    code.L = code.W = K + code.S + code.H;
    code.W_prime = RaptorNextPrime(code.L);
    code.tuple_of = triple_of;
    return code;
}

u32 r10::max_inactive(u32 K)
{
    // K = 100 gives 38 + 7 = 45, rounded up to whole words.
    const u32 expected = K < 500 ? inactive_estimate(K, 38, 2156) : inactive_estimate(K, 138, 554);
    return std::min(expected, spare_slots);
}

} // namespace tu

using namespace tu;

int TuGetPaddedSrcSymbolNumber(int K, int version)
{
    if (!r10::is_source_count(K))
        return status::bad_symbol_count;
    return r10::is_version(version) ? K : status::bad_version;
}

int TuGetIntermediateSymbolNumber(int K, int version)
{
    const int padded_K = TuGetPaddedSrcSymbolNumber(K, version);
    return padded_K < 0 ? padded_K : r10::parameters_for(padded_K).L;
}

int TuGetScheduleSize(int N, int version)
{
    if (!r10::is_capacity(N))
        return status::bad_symbol_count;
    if (!r10::is_version(version))
        return status::bad_version;
    u16 S, H;
    RaptorCalculateSymbolNumber(N, S, H);
    const u32 L = N + S + H;
    const u32 M = r10::max_inactive(N);

    const u32 head = r10::schedule_head_size + (H + 1) * sizeof(u16); // the two lists of inactive columns included
    // At 24 bytes for a row and a column together, N = 100 with L = 126 takes 3024.
    const u32 records = L * (sizeof(row_record) + sizeof(column_record));
    const u32 order_and_source_map = 2 * L * sizeof(u16);
    const u32 transform_and_vectors = (M + L + 1) * words_for(M) * sizeof(u32);
    const u32 pairs = L * sizeof(u16) + L / columns_per_component * sizeof(UnionFind::component);
    const u32 ready = r10::ready_capacity * sizeof(MinPQ::entry);
    return head + records + order_and_source_map + transform_and_vectors + pairs + ready;
}

int TuGetBlockParamsSize(int version)
{
    return r10::is_version(version) ? static_cast<int>(sizeof(TuBlockParams)) : status::bad_version;
}

int TuGetBlockSize(int N, int T, int version)
{
    if (!r10::is_version(version))
        return status::bad_version;
    if (!r10::is_capacity(N))
        return status::bad_symbol_count;
    if (!in_range(T, 1, max_symbol_size))
        return status::bad_symbol_size;
    u16 S, H;
    RaptorCalculateSymbolNumber(N, S, H);
    // Computed in 64 bits, because a large N and T can exceed what an int holds.
    const i64 size = work_memory_size(N + S + H, spare_slots, T);
    return size <= INT_MAX ? static_cast<int>(size) : status::bad_block_size;
}
