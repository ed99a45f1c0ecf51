#pragma once

// The Raptor and RaptorQ calls behind one face, with their memory. A call that should not fail throws if it does.

#include "transport/raptor/decoder.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace tu::test {

using bytes = std::vector<std::uint8_t>;
using ids = std::vector<int>;

enum class code
{
    raptor,
    raptorq,
};

/// The K x T bytes of the known answers.
bytes sample_source(int K, int T);

/// `first`, `first` + 1, ...
ids id_range(int first, int count);

/// K + `surplus` IDs in random order: the source IDs less `lost` of them, and repair IDs from a random start.
ids lossy_ids(int K, int lost, int surplus, std::mt19937& random);

/// Dirty memory of exactly the size asked for, aligned to 16 and no better. Ends the process if it was overrun.
class memory
{
public:
    explicit memory(std::size_t size = 0);
    memory(const memory&) = delete;
    ~memory();

    std::uint8_t* data() const { return _data; }
    void soil() const;

    template <class Record>
    Record* as() const
    {
        return reinterpret_cast<Record*>(_data);
    }

private:
    std::size_t _size;
    std::uint8_t* _data;
};

/// Makes any encoding symbol of one source block.
class encoder
{
public:
    encoder(code kind, int K, int T, const bytes& source);

    bytes symbol(int id) const;

    /// Writes the symbols to consecutive slots. A placeholder leaves its slot alone.
    void write(const ids& list, std::uint8_t* slots) const;

private:
    code _kind;
    int _T;
    memory _block;
    memory _record;
};

/// A way to run a decoder.
struct flavour
{
    code kind;
    int mode;
    bool caller_scratch = false;
};

std::ostream& operator<<(std::ostream& out, const flavour& way);
std::vector<flavour> all_flavours();

/// An initialised decoder state with its blocks, sized for K, T and N.
class decoder
{
public:
    decoder(flavour way, int K, int T, int N = 0);

    // The library's calls, with their results
    int reset();
    int add(int first_id, int count = 1);
    int prepare(int K, int per_mille = 1000);
    int attach();
    int recover(int per_mille = 1000);
    int position_of(int source_index);

    void add_all(const ids& list);

    /// Prepares until that ends. Returns 0 or the failure.
    int prepare_fully(int K, int per_mille = 1000);

    /// Puts the registered symbols into the block and recovers the source, after spoiling the caller's scratch area.
    bytes decode(int K, const encoder& sender, int per_mille = 1000);

    void* state() const { return _state.data(); }
    std::uint8_t* block() const { return _block.data(); }
    std::uint8_t* work_block() const { return _work.data(); }

private:
    bool is_raptorq() const { return _way.kind == code::raptorq; }

    flavour _way;
    int _T;
    TuRQDecMemRequirement _sizes;
    memory _state;
    memory _scratch;
    memory _block;
    memory _work;
    ids _registered;
};

} // namespace tu::test
