#include "tools/broadcaster/flute/symbol_encoder.h"

#include "transport/raptor/raptor_engine.h"
#include "transport/raptor/raptorq_engine.h"

#include <algorithm>
#include <stdexcept>

namespace ozu::broadcaster {

namespace {

constexpr int r10_version = tu::r10::decoder_version;
constexpr int rq_version = tu::rq::version;
constexpr int in_one_call = 100;

std::int64_t checked(std::int64_t result)
{
    if (result < 0)
        throw std::runtime_error("the Raptor engine refuses to encode: " + std::to_string(result));
    return result;
}

template <class Record, class Memory>
Record* as(Memory& memory)
{
    return reinterpret_cast<Record*>(memory.data());
}

/// Gives the memory at least `size` zero bytes.
template <class Record, class Memory>
Record* renewed(Memory& memory, std::int64_t size)
{
    memory.assign(checked(size) / sizeof memory[0] + 1, {});
    return as<Record>(memory);
}

} // namespace

void symbol_encoder::append_symbol(std::uint32_t sbn, std::uint32_t esi, std::string& out)
{
    const bool has_code = _layout.scheme != fec_scheme::no_code;
    if (sbn >= _layout.Z || (!has_code && esi >= _layout.K(sbn)))
        throw std::out_of_range("the object has no such symbol");
    if (!has_code) {
        out.append(_content, _layout.block_offset(sbn) + std::uint64_t{esi} * _layout.T, _layout.T);
        return;
    }

    out.resize(out.size() + _layout.T);
    char* const symbol = &out[out.size() - _layout.T];
    if (esi < _layout.K(sbn)) {
        copy_source_symbol(sbn, esi, symbol);
        return;
    }
    if (_solved_sbn != sbn)
        solve(sbn);
    checked(_layout.scheme == fec_scheme::raptor ? TuGetSymbols(as<TuBlockParams>(_record), esi, 1, symbol)
                                                 : TuRQBlockGetSymbols(as<TuRQBlockParams>(_record), esi, 1, symbol));
}

/// A block is its sub-blocks one after the other, and a symbol has a piece of each. The padding is left untouched.
void symbol_encoder::copy_source_symbol(std::uint32_t sbn, std::uint32_t esi, char* symbol) const
{
    std::uint64_t sub_block_offset = _layout.block_offset(sbn);
    for (std::uint32_t sub_block = 0; sub_block < _layout.N; ++sub_block) {
        const std::uint64_t length = _layout.sub_symbol_length(sub_block);
        _content.copy(symbol, length, std::min(sub_block_offset + esi * length, _layout.F));
        symbol += length;
        sub_block_offset += _layout.K(sbn) * length;
    }
}

/// The codes treat each byte of a symbol alike, so coding whole symbols codes all sub-blocks at once.
void symbol_encoder::solve(std::uint32_t sbn)
{
    const bool is_raptor = _layout.scheme == fec_scheme::raptor;
    const int K = _layout.K(sbn);
    const int T = _layout.T;
    _solved_sbn.reset();
    if (_planned_K != K)
        plan(K);

    const std::int64_t size =
        is_raptor ? TuGetBlockSize(K, T, r10_version) : TuRQBlockMemSize(TuRQGetPaddedK(K, rq_version), T, rq_version);
    char* const block = renewed<char>(_block, size);
    for (int esi = 0; esi < K; ++esi)
        copy_source_symbol(sbn, esi, block + std::int64_t{esi} * T);

    if (is_raptor) {
        auto* const record = renewed<TuBlockParams>(_record, TuGetBlockParamsSize(r10_version));
        checked(TuInitBlockParams(record, block, block, size, r10_version));
        checked(TuSetBlockParams(record, K, T));
        checked(TuBuildBlock(record, as<TuSchedule>(_schedule), in_one_call));
    } else {
        auto* const record = renewed<TuRQBlockParams>(_record, TuRQBlockParamsSize(rq_version));
        checked(TuRQBlockInit(record, block, block, size, rq_version));
        checked(TuRQBlockSetup(record, K, T));
        checked(TuRQBlockSolve(record, as<TuRQSchedule>(_schedule), in_one_call));
    }
    _solved_sbn = sbn;
}

/// The schedule of the source symbols serves every block of the same K.
void symbol_encoder::plan(int K)
{
    _planned_K = 0;
    if (_layout.scheme == fec_scheme::raptor) {
        auto* const schedule = renewed<TuSchedule>(_schedule, TuGetScheduleSize(K, r10_version));
        checked(TuInitSchedule(schedule, K, r10_version));
        checked(TuAddESIs(schedule, 0, K));
        checked(TuSetSchedule(schedule, K));
        checked(TuBuildSchedule(schedule, in_one_call));
    } else {
        const int padded_K = checked(TuRQGetPaddedK(K, rq_version));
        auto* const schedule = renewed<TuRQSchedule>(_schedule, TuRQScheduleScratchMemSize(padded_K, rq_version));
        checked(TuRQScheduleInit(schedule, padded_K, rq_version));
        checked(TuRQScheduleAddSymbolIDs(schedule, 0, K));
        checked(TuRQScheduleSetupDefault(schedule, K));
        checked(TuRQScheduleBuild(schedule, in_one_call));
    }
    _planned_K = K;
}

} // namespace ozu::broadcaster
