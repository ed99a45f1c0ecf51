#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/fec/agent/agent_fixture.h"
#include "transport/raptor/rq/parameters.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace fdc::fec {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::Pair;

class configuration : public agent_fixture
{
protected:
    /// Starts an agent on an FDT entry with these FEC parameters, and lets it take its FDCP record.
    void configure(std::uint64_t encoding, std::uint64_t F, std::uint64_t T, std::uint64_t B,
                   const std::string& scheme_specific = {})
    {
        info->entry.transfer_length = F;
        info->entry.fec_info._Encoding_ID = encoding;
        info->entry.fec_info._Encoding_Symbol_Length = T;
        info->entry.fec_info._Maximum_Source_Block_Length = B;
        info->entry.fec_info._Scheme_Specific_Info = scheme_specific;
        start_agent();
        deliver_batch({});
        loop->run();
    }
};

TEST_F(configuration, partitions_a_no_code_object_into_blocks)
{
    configure(0, 1'000'000, 1024, 64);
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    const auto blocks = subject().get_source_symbols_per_block();
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks[0], 62u);
    EXPECT_THAT(std::vector<std::uint32_t>(blocks.begin() + 1, blocks.end()), Each(61u));
    EXPECT_EQ(subject().get_sub_symbol_sizes().size(), 16u);
    EXPECT_THAT(subject().get_sub_symbol_sizes(), Each(Pair(testing::_, 1024u)));
    EXPECT_THAT(subject().get_sub_symbol_offsets(), Each(Pair(testing::_, 0u)));
    EXPECT_EQ(subject().get_extra(), 0u);
    EXPECT_EQ(agent->get_encoding_symbol_length(), 1024u);
    EXPECT_EQ(agent->get_transfer_length(), 1'000'000u);
    EXPECT_EQ(agent->get_progress_data()->get_total_needed_symbols_inBytes(), 977u * 1024);
}

TEST_F(configuration, partitions_a_raptor_object_into_blocks_and_sub_blocks)
{
    configure(1, 1'000'000, 1024, 0, ozu::test::bytes_of("0002 03 04"));
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    EXPECT_THAT(subject().get_source_symbols_per_block(), ElementsAre(489u, 488u));
    using key = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_THAT(subject().get_sub_symbol_sizes(),
                ElementsAre(Pair(key{0, 0}, 344u), Pair(key{0, 1}, 340u), Pair(key{0, 2}, 340u), Pair(key{1, 0}, 344u),
                            Pair(key{1, 1}, 340u), Pair(key{1, 2}, 340u)));
    EXPECT_THAT(subject().get_sub_symbol_offsets(),
                ElementsAre(Pair(key{0, 0}, 0u), Pair(key{0, 1}, 344u), Pair(key{0, 2}, 684u), Pair(key{1, 0}, 0u),
                            Pair(key{1, 1}, 344u), Pair(key{1, 2}, 684u)));
    EXPECT_EQ(subject().get_extra(), 40u);
    EXPECT_EQ(agent->get_fec_type(), RAPTOR);
}

TEST_F(configuration, gives_raptorq_its_own_code_and_surplus)
{
    configure(6, 1'000'000, 1024, 0, ozu::test::bytes_of("02 0003 04"));
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    EXPECT_THAT(subject().get_source_symbols_per_block(), ElementsAre(489u, 488u));
    EXPECT_EQ(subject().get_extra(), 2u);
    EXPECT_EQ(agent->get_fec_type(), RAPTOR_Q);
}

/// Once for each block: a Raptor FDCP at DEBUG only, RaptorQ at INFO from its first small block on.
TEST_F(configuration, tells_the_sub_block_partition_of_each_block)
{
    const auto partition_lines = [](const ozu::test::capturing_log& log, std::string_view level) {
        const std::vector<std::string> messages = log.messages();
        return std::count_if(messages.begin(), messages.end(), [level](const std::string& line) {
            return line.rfind(level, 0) == 0 &&
                   line.find(" T/Al = 256 N = 3 Tl = 86 Ts = 85 Nl = 1 Ns = 2") != std::string::npos;
        });
    };
    {
        const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::debug);
        configure(1, 1'000'000, 1024, 0, ozu::test::bytes_of("0002 03 04"));
        EXPECT_EQ(partition_lines(log, "[DEBUG]"), 2);
        EXPECT_EQ(partition_lines(log, "[INFO]"), 0);
    }
    agent->shutdown();
    element._handle = 13; // the first left its symbol file behind
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::debug);
    configure(6, 1'000'000, 1024, 0, ozu::test::bytes_of("03 0003 04"));
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    ASSERT_THAT(subject().get_source_symbols_per_block(), ElementsAre(326u, 326u, 325u));
    EXPECT_EQ(partition_lines(log, "[DEBUG]"), 2);
    EXPECT_EQ(partition_lines(log, "[INFO]"), 1);
}

TEST_F(configuration, flushes_the_symbols_every_two_pages_of_each_block)
{
    configure(1, 3 * 1024 * 100, 1024, 0, ozu::test::bytes_of("0003 01 04"));
    EXPECT_EQ(subject().get_flush_frequency(), 100u);
    agent->shutdown();
    element._handle = 13; // the first left its symbol file behind
    configure(1, 100 * 1024 * 100, 1024, 0, ozu::test::bytes_of("0064 01 04"));
    EXPECT_EQ(subject().get_flush_frequency(), 800u);
}

struct refusal
{
    const char* name;
    std::uint64_t encoding, F, T, B;
    const char* scheme_specific;
    const char* error = ""; ///< the agent's ERROR text, where the agent is the one to refuse
};

class refused_parameters : public configuration, public testing::WithParamInterface<refusal>
{};

/// None of these objects could be stored or decoded whole, so none begins to collect.
TEST_P(refused_parameters, never_reach_collect)
{
    const auto& p = GetParam();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    configure(p.encoding, p.F, p.T, p.B, ozu::test::bytes_of(p.scheme_specific));
    EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP);
    if (*p.error != '\0') {
        EXPECT_TRUE(log.contains(p.error)) << testing::PrintToString(log.messages());
    }
    agent->pause(0);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::paused);
    EXPECT_EQ(agent->get_capture_error(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    agent, refused_parameters,
    testing::Values(
        refusal{"zero_symbol_length", 0, 1000, 0, 10, "", " process fdcp: Compact NO CODE FDCP es_len is invalid"},
        refusal{"zero_raptor_symbol_length", 1, 1000, 0, 0, "0001 01 04",
                " process fdcp: RAPTOR 11 FDCP es_len is invalid"},
        refusal{"zero_block_length", 0, 1000, 100, 0, "", " process fdcp: Compact NO CODE FDCP maxsbLen is invalid"},
        refusal{"zero_transfer_length", 0, 0, 100, 10, ""},
        refusal{"too_many_no_code_blocks", 0, 70'000, 1, 1, "",
                " process fdcp: Compact NO CODE FDCP too many source blocks"},
        refusal{"zero_blocks", 1, 1000, 100, 0, "0000 01 04", " process fdcp: RAPTOR 11 FDCP numsrcblocks is invalid"},
        refusal{"zero_sub_blocks", 1, 1000, 100, 0, "0001 00 04",
                " process fdcp: RAPTOR 11 FDCP numsubblocks is invalid"},
        refusal{"zero_alignment", 6, 1000, 100, 0, "01 0001 00", " process fdcp: RAPTOR Q FDCP alignment is invalid"},
        refusal{"symbol_no_multiple_of_alignment", 1, 10'000, 1030, 0, "0001 02 04",
                " process fdcp: RAPTOR 11 FDCP es_len is no multiple of the alignment"},
        refusal{"more_sub_blocks_than_units", 6, 10'000, 8, 0, "01 0003 04",
                " process fdcp: RAPTOR Q FDCP more sub-blocks than the symbol has alignment units"},
        refusal{"too_many_blocks_and_sub_blocks", 6, 100'000'000, 4096, 0, "ff 0102 04",
                " process fdcp: RAPTOR Q FDCP too many source blocks and sub-blocks"},
        refusal{"unknown_encoding", 3, 1000, 100, 10, ""},
        refusal{"short_scheme_specific_information", 1, 1000, 100, 0, "0001 01"},
        refusal{"transfer_length_above_32_bits", 0, 1ULL << 32, 1000, 100, ""},
        refusal{"symbol_length_above_16_bits", 0, 100'000, 65536, 10, ""},
        // Layouts that any sender could make coarser, whose bookkeeping would cost more than the object's bytes.
        refusal{"one_byte_raptor_symbols", 1, 16 << 20, 1, 0, "0800 01 01",
                " process fdcp: RAPTOR 11 FDCP symbols, blocks or sub-blocks too short for the object"},
        refusal{"one_byte_raptorq_symbols", 6, 16 << 20, 1, 0, "ff 0001 01",
                " process fdcp: RAPTOR Q FDCP symbols, blocks or sub-blocks too short for the object"},
        refusal{"one_byte_no_code_symbols", 0, 16 << 20, 1, 65535, "",
                " process fdcp: Compact NO CODE FDCP symbols or blocks too short for the object"},
        refusal{"raptor_blocks_of_a_kib", 1, 16 << 20, 256, 0, "4000 01 01",
                " process fdcp: RAPTOR 11 FDCP symbols, blocks or sub-blocks too short for the object"},
        refusal{"no_code_blocks_of_a_kib", 0, 16 << 20, 256, 4, "",
                " process fdcp: Compact NO CODE FDCP symbols or blocks too short for the object"},
        refusal{"no_code_blocks_just_short_of_32_kib", 0, 100'000'000, 1428, 22, "",
                " process fdcp: Compact NO CODE FDCP symbols or blocks too short for the object"},
        refusal{"a_page_for_each_short_sub_block", 6, 16 << 20, 256, 0, "ff 0100 01",
                " process fdcp: RAPTOR Q FDCP symbols, blocks or sub-blocks too short for the object"}),
    [](const auto& test) { return std::string(test.param.name); });

/// The layout that a sender derives the standard way from an object's size, its packets' payload and the working memory
/// it allows a receiver: Raptor by RFC 5053, section 4.2, and RaptorQ by RFC 6330, section 4.3, with Al = 4.
struct derived_layout
{
    std::uint32_t T, Z, N;
};

std::uint64_t up(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

derived_layout raptor_layout(std::uint64_t F, std::uint64_t P, std::uint64_t W)
{
    constexpr std::uint64_t Al = 4, Kmin = 1024, Kmax = 8192, Gmax = 10;
    const std::uint64_t G = std::min({up(P * Kmin, F), P / Al, Gmax});
    const std::uint64_t T = P / (Al * G) * Al;
    const std::uint64_t Kt = up(F, T);
    const std::uint64_t Z = up(Kt, Kmax);
    const std::uint64_t N = std::min(up(up(Kt, Z) * T, W), T / Al);
    return {static_cast<std::uint32_t>(T), static_cast<std::uint32_t>(Z), static_cast<std::uint32_t>(N)};
}

derived_layout raptorq_layout(std::uint64_t F, std::uint64_t P, std::uint64_t WS)
{
    constexpr std::uint64_t Al = 4, SS = 8;
    const std::uint64_t T = P / Al * Al;
    const std::uint64_t Kt = up(F, T);
    const std::uint64_t N_max = T / (SS * Al);
    // KL(n): the largest K' of the systematic table that fits WS / (Al * ceil(T / (Al * n))).
    const auto KL = [&](std::uint64_t n) {
        const std::uint64_t room = WS / (Al * up(T, Al * n));
        std::uint64_t largest = 0;
        for (const tu::systematic_row& row : tu::systematic_table)
            if (row.padded_K <= room)
                largest = std::max<std::uint64_t>(largest, row.padded_K);
        return largest;
    };
    const std::uint64_t Z = up(Kt, KL(N_max));
    std::uint64_t N = 1;
    while (N < N_max && up(Kt, Z) > KL(N))
        ++N;
    return {static_cast<std::uint32_t>(T), static_cast<std::uint32_t>(Z), static_cast<std::uint32_t>(N)};
}

// The bounds on what a layout may cost refuse what no sender needs, never what one derives the standard way: objects
// from a few kilobytes to 4 GB (15,269,943 bytes at a 932-byte payload is Raptor's dearest, three blocks of 233
// sub-blocks), payloads from 500 bytes to a full Ethernet frame's, and working memories from the least that either
// code can use to 1 MiB. Raptor's sub-blocks cannot be shorter than the alignment, so a working memory of Al bytes
// gives the finest layout that any working memory gives; RaptorQ's least is 32 KiB here, since below it the standard
// sets no floor and its blocks shrink towards ten symbols.
TEST_F(configuration, takes_every_layout_that_a_sender_derives_the_standard_way)
{
    int started = 0;
    const auto expect_taken = [&](std::uint64_t encoding, std::uint64_t F, std::uint64_t T, std::uint64_t B,
                                  const std::string& scheme, const std::string& what) {
        if (started++ > 0) {
            agent->shutdown();
            ++element._handle; // each leaves its symbol file behind
        }
        configure(encoding, F, T, B, scheme.empty() ? std::string{} : ozu::test::bytes_of(scheme));
        EXPECT_EQ(agent->get_state(), S::COLLECT) << what << " F " << F << " T " << T;
    };
    const std::uint64_t objects[] = {10'000ULL,      1'000'000ULL,     15'269'943ULL,   16ULL << 20,
                                     100'000'000ULL, 1'000'000'000ULL, 4'000'000'000ULL};
    for (const std::uint64_t F : objects)
        for (const std::uint64_t P : {500ULL, 932ULL, 1024ULL, 1428ULL})
            for (const std::uint64_t W : {4ULL, 32ULL << 10, 64ULL << 10, 128ULL << 10, 256ULL << 10, 1ULL << 20})
                for (const bool raptor_q : {false, true}) {
                    if (raptor_q && W < (32U << 10))
                        continue;
                    const derived_layout layout = raptor_q ? raptorq_layout(F, P, W) : raptor_layout(F, P, W);
                    // A layout past the fields of its FEC information could not be sent at all, and one of more than
                    // 65,535 sub-blocks in all (4 GB in sub-blocks of a few bytes) is past the symbol file's table.
                    if ((raptor_q ? layout.Z : layout.N) > 0xff || std::uint64_t{layout.Z} * layout.N > 0xffff)
                        continue;
                    char scheme[16];
                    if (raptor_q)
                        std::snprintf(scheme, sizeof scheme, "%02x %04x 04", layout.Z, layout.N);
                    else
                        std::snprintf(scheme, sizeof scheme, "%04x %02x 04", layout.Z, layout.N);
                    expect_taken(raptor_q ? 6 : 1, F, layout.T, 0, scheme,
                                 std::string(raptor_q ? "RaptorQ" : "Raptor") + " P " + std::to_string(P) + " W " +
                                     std::to_string(W) + " Z " + std::to_string(layout.Z) + " N " +
                                     std::to_string(layout.N));
                }
    // No-code blocks as short as the scheme lets a sender cut them: any length, as long as the blocks are numbered in
    // 16 bits; 23 symbols of 1,428 bytes are the shortest blocks taken at any size.
    for (const std::uint64_t F : objects)
        for (const std::uint64_t T : {1024ULL, 1428ULL})
            for (const std::uint64_t B : {23ULL, 64ULL, 256ULL, 8192ULL}) {
                if ((T < 1428 && B < 64) || (F + T - 1) / T > 65535 * B)
                    continue;
                expect_taken(0, F, T, B, {}, "no code B " + std::to_string(B));
            }
}

TEST(agent_tables, map_failure_reasons_to_capture_errors_and_states_to_names)
{
    const std::vector<std::uint32_t> codes = {0, 20, 20, 2, 2, 20, 3, 8, 6, 1, 7, 20, 4, 20, 20, 20, 20, 20};
    for (std::uint32_t reason = 0; reason < codes.size(); ++reason)
        EXPECT_EQ(Agent::error_code_of(reason), codes[reason]) << reason;
}

TEST(agent_tables, group_missing_symbols_into_runs_longest_first)
{
    const auto runs = Agent::group_missing_runs({{4, {3, 4, 5, 9, 11, 12}}, {1, {1, 3, 5}}});
    using run_list = std::vector<std::vector<std::int32_t>>;
    EXPECT_THAT(runs, ElementsAre(Pair(4, run_list{{3, 4, 5}, {11, 12}, {9}}), Pair(1, run_list{{1}, {3}, {5}})));
}

} // namespace
} // namespace fdc::fec
