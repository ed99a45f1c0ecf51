#include "transport/raptor/rq/parameters.h"

#include "transport/raptor/raptorq_engine.h"
#include "transport/raptor/rq/records.h"

#include <iterator>

using namespace tu;

namespace {

// Table 1, in section 5.3.5.2.
constexpr u32 degree_thresholds[] = {0,       5243,    529531,  704294,  791675,  844104,  879057,  904023,
                                     922747,  937311,  948962,  958494,  966438,  973160,  978921,  983914,
                                     988283,  992138,  995565,  998631,  1001391, 1003887, 1006157, 1008229,
                                     1010129, 1011876, 1013490, 1014983, 1016370, 1017662, 1048576};
constexpr u8 degrees[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

/// The bytes that vectors need beyond their PI bits grow with the number of rows, along these lines.
constexpr struct
{
    u32 first_n;
    u32 bytes;
    u32 slope; ///< in 1024ths of a byte for each further row
} vector_allowances[] = {{0, 0, 6144},         {418, 2508, 8294},      {1649, 12478, 11475},
                         {3697, 35427, 14446}, {10241, 127747, 23594}, {33282, 658623, 35391}};

/// What a schedule may take for each row: its record, its PI columns and the address of its vector.
constexpr u32 bytes_per_row = 34;
constexpr u32 bytes_per_column = 5;
static_assert(sizeof(row_record) + sizeof(progression) + sizeof(u32*) <= bytes_per_row);

tuple tuple_of(const code_parameters& code, u32 X)
{
    const u32 A = (53591 + 997u * code.J) | 1;
    const u32 B = 10267 * (code.J + 1u);
    const u32 y = B + X * A;
    const u8 d = std::min<u32>(TuRQDeg(TuRQRand(y, 0, 1 << 20), degrees, degree_thresholds), code.W - 2);
    const u16 a = 1 + TuRQRand(y, 1, code.W_prime - 1);
    const u16 b = TuRQRand(y, 2, code.W_prime);
    const u8 d1 = 2 + ((d < 4) & TuRQRand(X, 3, 2));
    const u16 a1 = 1 + TuRQRand(X, 4, code.P1 - 1);
    const u16 b1 = TuRQRand(X, 5, code.P1);
    return {{b, a, d}, {b1, a1, d1}};
}

/// The first row that has room for n symbols, or the last.
const systematic_row& row_for(int n)
{
    return *std::partition_point(systematic_table, systematic_table + systematic_rows - 1,
                                 [n](const systematic_row& row) { return row.padded_K < n; });
}

u32 pi_count(const systematic_row& row)
{
    return row.padded_K + row.S + row.H - row.W;
}

u32 aligned(u32 bytes)
{
    return round_up(bytes, arena::alignment);
}

int check_capacity(int n, int version)
{
    if (!rq::is_capacity(n))
        return status::bad_symbol_count;
    return version == rq::version ? 0 : status::bad_version;
}

} // namespace

code_parameters rq::parameters_for(u32 K)
{
    const systematic_row& row = row_for(K);
    code_parameters code{};
    code.K = K;
    code.padded_K = row.padded_K;
    code.J = row.J;
    code.S = row.S;
    code.H = row.H;
    code.W = row.W;
    code.P = pi_count(row);
    code.L = code.W + code.P;
    code.B = code.W - code.S;
    code.W_prime = TuRQNextPrime(code.W);
    code.P1 = TuRQNextPrime(code.P);
    code.tuple_of = ::tuple_of;
    return code;
}

int TuRQGetPaddedK(int K, int version)
{
    if (!rq::is_source_count(K))
        return status::bad_symbol_count;
    return version == rq::version ? row_for(K).padded_K : status::bad_version;
}

void TuRQGetSystematicParams(int K, int* S, int* H, int* W, int* P)
{
    const systematic_row& row = row_for(K);
    *S = row.S;
    *H = row.H;
    *W = row.W;
    *P = pi_count(row);
}

int TuRQGetIntermediateCount(int K, int version)
{
    const int padded_K = TuRQGetPaddedK(K, version);
    return padded_K < 0 ? padded_K : padded_K + row_for(K).S + row_for(K).H;
}

int TuRQGetAlignment()
{
    return block_alignment;
}

int TuRQGetMaxInactive(int n)
{
    if (!rq::is_capacity(n))
        return status::bad_symbol_count;
    if (n < 1000)
        return inactive_estimate(n, 54, 2300);
    return n < 10000 ? inactive_estimate(n, 114, 1016) : inactive_estimate(n, 336, 462);
}

int TuRQGetVectorAreaSize(int n, int P)
{
    if (!rq::is_capacity(n))
        return status::bad_symbol_count;
    const u32 rows = n;
    const auto& line = *std::find_if(std::rbegin(vector_allowances), std::rend(vector_allowances),
                                     [rows](const auto& candidate) { return candidate.first_n <= rows; });
    return rows * words_for(P) * sizeof(u32) + line.bytes + (rows - line.first_n) * line.slope / 1024;
}

int TuRQScheduleMemSize(int n, int version)
{
    if (const int refusal = check_capacity(n, version))
        return refusal;
    const u32 S = row_for(n).S;
    const u32 H = row_for(n).H;
    const u32 R = n + S + H;
    const u32 D = TuRQGetMaxInactive(n);
    const u32 vector_bytes = words_for(D) * sizeof(u32);
    const u32 octet_row_bytes = round_up(H, TuRQOctetMatrix::word_octets);

    const u32 records = aligned(R * bytes_per_row) + aligned(R * bytes_per_column);
    const u32 order_source_map_and_masks = 3 * aligned(R * sizeof(u16));
    const u32 inactive_lists = 2 * aligned(D * sizeof(u16));
    const u32 transform_and_vectors = aligned(D * vector_bytes) + aligned((S + 1) * vector_bytes);
    const u32 hdpc = aligned(H * octet_row_bytes) + aligned((H + 1) * octet_row_bytes) + aligned((H + 1) * sizeof(u16));
    return rq::schedule_head_size + records + order_source_map_and_masks + inactive_lists + transform_and_vectors +
           hdpc;
}

int TuRQScratchMemSize(int n, int version)
{
    if (const int refusal = check_capacity(n, version))
        return refusal;
    const systematic_row& row = row_for(n);
    const u32 vectors = aligned(TuRQGetVectorAreaSize(n, pi_count(row)));
    const u32 pairs =
        aligned(row.W * sizeof(u16)) + aligned(row.W / columns_per_component * sizeof(UnionFind::component));
    return vectors + pairs + rq::ready_capacity * sizeof(MinPQ::entry);
}

int TuRQScheduleScratchMemSize(int n, int version)
{
    const int size = TuRQScheduleMemSize(n, version);
    return size < 0 ? size : size + TuRQScratchMemSize(n, version);
}

int TuRQBlockParamsSize(int version)
{
    return version == rq::version ? static_cast<int>(rq::block_record_size) : status::bad_version;
}

i64 TuRQBlockMemSize(int n, int T, int version)
{
    if (const int refusal = check_capacity(n, version))
        return refusal;
    if (!in_range(T, 1, max_symbol_size))
        return status::bad_symbol_size;
    return work_memory_size(n + row_for(n).S + row_for(n).H, std::max<u32>(TuRQGetMaxInactive(n), spare_slots), T);
}
