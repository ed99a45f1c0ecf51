/*
 * Encodes test blocks and runs the Raptor and RaptorQ decoders through one set of calls, on memory
 * that is filled with a known pattern and checked for overruns. An encoder solves its block once,
 * in the constructor, and later derives symbols from the record and block it keeps. A decoder
 * lists the IDs it has accepted, and that list tells `decode` which symbol goes into which slot.
 * The order is: add IDs, prepare until nothing remains, fill the block, attach, recover until
 * nothing remains. Negative library results become exceptions where `checked` wraps the call; the
 * thin decoder calls return them as they are.
 */
#include "tests/support/raptor/codec.h"

#include "transport/raptor/raptor_engine.h"
#include "transport/raptor/raptorq_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tu::test {
namespace {

constexpr std::uint8_t dirt = 0xA5;
constexpr std::align_val_t cache_line{64};

#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t guard_size = 0; // the sanitizer's own guard sees reads too
#else
// Here only writes are noticed, if they change one of the 4096 bytes behind the area, and not
// before the destructor runs.
constexpr std::size_t guard_size = 4096;
#endif

// Positive results must pass through: prepare and recover use them to say that work remains.
int checked(int result)
{
    if (result < 0)
        throw std::runtime_error("the decoder library returned " + std::to_string(result));
    return result;
}

std::int64_t encoder_block_size(code kind, int K, int T)
{
    if (kind == code::raptor)
        return TuGetBlockSize(K, T, r10::decoder_version);
    return TuRQBlockMemSize(TuRQGetPaddedK(K, rq::version), T, rq::version);
}

// The one block is passed for both block arguments, so it must hold the source before this call
// and is worked on in place. The schedule is gone on return; later symbol calls get only the
// record.
void solve_raptor(TuBlockParams* record, void* block, int K, int T)
{
    const memory schedule(TuGetScheduleSize(K, r10::decoder_version));
    auto* const plan = schedule.as<TuSchedule>();
    checked(TuInitSchedule(plan, K, r10::decoder_version));
    checked(TuAddESIs(plan, 0, K));
    checked(TuSetSchedule(plan, K));
    checked(TuBuildSchedule(plan, 100));

    // The record's memory arrives full of `dirt`, so it is cleared before the library initialises
    // it.
    std::memset(static_cast<void*>(record), 0, TuGetBlockParamsSize(r10::decoder_version));
    checked(TuInitBlockParams(record, block, block, encoder_block_size(code::raptor, K, T), r10::decoder_version));
    checked(TuSetBlockParams(record, K, T));
    checked(TuBuildBlock(record, plan, 100));
}

void solve_raptorq(TuRQBlockParams* record, void* block, int K, int T)
{
    // The schedule is sized and initialised for the padded K, while only the IDs 0 to K - 1 are
    // added.
    const int padded_K = checked(TuRQGetPaddedK(K, rq::version));
    const memory schedule(TuRQScheduleScratchMemSize(padded_K, rq::version));
    auto* const plan = schedule.as<TuRQSchedule>();
    checked(TuRQScheduleInit(plan, padded_K, rq::version));
    checked(TuRQScheduleAddSymbolIDs(plan, 0, K));
    checked(TuRQScheduleSetupDefault(plan, K));
    checked(TuRQScheduleBuild(plan, 100));

    std::memset(static_cast<void*>(record), 0, TuRQBlockParamsSize(rq::version));
    checked(TuRQBlockInit(record, block, block, encoder_block_size(code::raptorq, K, T), rq::version));
    checked(TuRQBlockSetup(record, K, T));
    checked(TuRQBlockSolve(record, plan, 100));
}

/// RaptorQ's record has the fields of both.
TuRQDecMemRequirement request(flavour way, int K, int T, int N)
{
    // The Raptor branch leaves the scratch fields at zero, so `caller_scratch` goes with RaptorQ
    // flavours only.
    TuRQDecMemRequirement sizes{};
    if (way.kind == code::raptorq) {
        checked(TuRQDecMemRequest(K, T, N, way.mode, &sizes));
        return sizes;
    }
    TuDecMemRequirement raptor{};
    checked(TuR10DecMemRequest(K, T, N, way.mode, &raptor));
    sizes.blockSize = raptor.blockSize;
    sizes.secondBlockSize = raptor.secondBlockSize;
    sizes.decoderSize = raptor.decoderSize;
    sizes.capacity = raptor.maxReceivedSymbols;
    return sizes;
}

} // namespace

// A linear congruential generator seeded with K, so equal K and T give equal bytes. For K = 1 the
// first state is 1664525 + 1013904223 = 1015568748, whose top eight bits give the byte 60.
bytes sample_source(int K, int T)
{
    bytes source(static_cast<std::size_t>(K) * T);
    std::uint32_t state = K;
    for (auto& byte : source) {
        state = state * 1664525 + 1013904223;
        byte = state >> 24;
    }
    return source;
}

ids id_range(int first, int count)
{
    ids list(count);
    std::iota(list.begin(), list.end(), first);
    return list;
}

// With K = 10, lost = 2 and surplus = 1, the shuffled source IDs are resized to 11 and positions 8
// to 10 overwritten by three consecutive repair IDs, leaving 8 source IDs. `lost` must lie between
// 0 and K. The same generator state gives the same list.
ids lossy_ids(int K, int lost, int surplus, std::mt19937& random)
{
    ids list = id_range(0, K);
    std::shuffle(list.begin(), list.end(), random);
    list.resize(K + surplus);
    std::iota(list.begin() + (K - lost), list.end(), K + random() % 20000);
    std::shuffle(list.begin(), list.end(), random);
    return list;
}

// The allocation starts on a multiple of 64 and the data `block_alignment` bytes later, so the
// destructor must step back by as much before it frees.
memory::memory(std::size_t size)
    : _size(size),
      _data(static_cast<std::uint8_t*>(operator new(block_alignment + size + guard_size, cache_line)) + block_alignment)
{
    std::memset(_data, dirt, size + guard_size);
}

memory::~memory()
{
    if (std::count(_data + _size, _data + _size + guard_size, dirt) != guard_size)
        std::abort();
    operator delete(_data - block_alignment, cache_line);
}

void memory::soil() const
{
    std::memset(_data, dirt, _size);
}

encoder::encoder(code kind, int K, int T, const bytes& source)
    : _kind(kind),
      _T(T),
      _block(encoder_block_size(kind, K, T)),
      _record(kind == code::raptor ? TuGetBlockParamsSize(r10::decoder_version) : TuRQBlockParamsSize(rq::version))
{
    std::copy(source.begin(), source.end(), _block.data());
    if (kind == code::raptor)
        solve_raptor(_record.as<TuBlockParams>(), _block.data(), K, T);
    else
        solve_raptorq(_record.as<TuRQBlockParams>(), _block.data(), K, T);
}

bytes encoder::symbol(int id) const
{
    bytes result(_T);
    write({id}, result.data());
    return result;
}

// The slot advances for a placeholder too, so the position in the list stays the position in the
// block. With T = 4, the second ID of a list belongs to bytes 4 to 7 whatever the first was.
void encoder::write(const ids& list, std::uint8_t* slots) const
{
    for (const int id : list) {
        if (id != r10::placeholder_id)
            checked(_kind == code::raptor ? TuGetSymbols(_record.as<TuBlockParams>(), id, 1, slots)
                                          : TuRQBlockGetSymbols(_record.as<TuRQBlockParams>(), id, 1, slots));
        slots += _T;
    }
}

std::ostream& operator<<(std::ostream& out, const flavour& way)
{
    return out << (way.kind == code::raptor ? "raptor" : "raptorq") << "_mode_" << way.mode
               << (way.caller_scratch ? "_with_scratch" : "");
}

std::vector<flavour> all_flavours()
{
    return {{code::raptor, r10::mode_in_place},        {code::raptor, r10::mode_one_schedule},
            {code::raptor, r10::mode_two_blocks},      {code::raptorq, rq::mode_in_place},
            {code::raptorq, rq::mode_in_place, true},  {code::raptorq, rq::mode_two_blocks},
            {code::raptorq, rq::mode_two_blocks, true}};
}

// `_sizes` is declared before the memories, so it is filled by the time they are sized from it.
decoder::decoder(flavour way, int K, int T, int N)
    : _way(way),
      _T(T),
      _sizes(request(way, K, T, N)),
      _state(way.caller_scratch ? _sizes.decoderSizeWithoutScratch : _sizes.decoderSize),
      _scratch(way.caller_scratch ? _sizes.scratchSize : 0),
      _block(_sizes.blockSize),
      _work(_sizes.secondBlockSize)
{
    _registered.reserve(_sizes.capacity);
    checked(is_raptorq() ? TuRQDecInit(state(), &_sizes) : TuR10DecInit(state(), way.mode, _sizes.capacity));
}

int decoder::reset()
{
    _registered.clear();
    return (is_raptorq() ? TuRQDecReset : TuR10DecReset)(state());
}

// IDs are listed only once the library has accepted them, which keeps the list in step with its
// slots. `add(5, 3)` lists 5, 6, 7; a placeholder is repeated `count` times instead of counted up.
int decoder::add(int first_id, int count)
{
    const int result = (is_raptorq() ? TuRQDecAddRcvSymbolIDs : TuR10DecAddRcvSymbolIDs)(state(), first_id, count);
    for (int i = 0; result == 0 && i < count; ++i)
        _registered.push_back(first_id == r10::placeholder_id ? first_id : first_id + i);
    return result;
}

int decoder::prepare(int K, int per_mille)
{
    if (_way.caller_scratch)
        return TuRQDecPrepareWithScratch(state(), K, _T, _scratch.data(), per_mille);
    return (is_raptorq() ? TuRQDecPrepare : TuR10DecPrepare)(state(), K, _T, per_mille);
}

int decoder::attach()
{
    return (is_raptorq() ? TuRQDecInitRcvBlock : TuR10DecInitRcvBlock)(state(), block(), work_block());
}

int decoder::recover(int per_mille)
{
    return (is_raptorq() ? TuRQDecRecoverSource : TuR10DecRecoverSource)(state(), per_mille);
}

int decoder::position_of(int source_index)
{
    return (is_raptorq() ? TuRQDecObtainSrcSymbolPosition : TuR10DecObtainSrcSymbolPosition)(state(), source_index);
}

void decoder::add_all(const ids& list)
{
    for (const int id : list)
        checked(add(id));
}

int decoder::prepare_fully(int K, int per_mille)
{
    int remaining;
    do
        remaining = prepare(K, per_mille);
    while (remaining > 0);
    return remaining;
}

// The IDs must have been added before. The scratch area is soiled once preparation is over, so a
// recovery that still read it would go wrong visibly. The source is then read from the first K * T
// bytes of the block, in every mode.
bytes decoder::decode(int K, const encoder& sender, int per_mille)
{
    checked(prepare_fully(K, per_mille));
    _scratch.soil();
    sender.write(_registered, block());
    checked(attach());
    while (checked(recover(per_mille)) > 0) {
    }
    return {block(), block() + static_cast<std::size_t>(K) * _T};
}

} // namespace tu::test
