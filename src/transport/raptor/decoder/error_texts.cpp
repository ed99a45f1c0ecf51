/*
 * Turns a decoder error number into a fixed English text. One table serves both codes: each row
 * holds a number, a bit mask of the codes that know it and the text, and a lookup succeeds only if
 * number and mask both match. The two public functions differ only in the bit they pass to the
 * shared search. The result is a string literal, so it stays valid for the whole run and must not
 * be freed.
 */
#include "transport/raptor/decoder.h"

namespace {

using namespace tu::error;

// Each code has its own bit, so a row's mask can be tested with `&`: `both` is 1 | 2 = 3, and 3 &
// 2 is nonzero, while a row marked `raptor` gives 1 & 2 = 0 and stays hidden from the other code.
enum codes
{
    raptor = 1,
    raptorq = 2,
    both = raptor | raptorq,
};

constexpr struct
{
    int number;
    codes known_to;
    const char* text;
} error_texts[] = {
    {0, both, "Tu decoder - success"},
    {internal, both, "Tu decoder - internal error"},
    {null_block, both, "Tu decoder - null block memory"},
    {invalid_number_of_symbols, both, "Tu decoder - invalid number of symbols"},
    {invalid_symbol_size, both, "Tu decoder - invalid symbol size"},
    {invalid_block_size, raptorq, "Tu decoder - invalid block size"},
    {invalid_per_mille, both, "Tu decoder - invalid per mille input"},
    {null_state, both, "Tu decoder - null decoder memory"},
    {invalid_symbol_id, both, "Tu decoder - invalid symbol ID"},
    {too_many_symbols, both, "Tu decoder - too many symbols"},
    {insufficient_symbols, both, "Tu decoder - insufficient symbols"},
    {integrity_failure, both, "Tu decoder - integrity check failure"},
    {not_aligned, both, "Tu decoder - memory not aligned"},
    {unsupported_mode, both, "Tu decoder - unsupported library mode"},
    {not_initialized, both, "Tu decoder - decoder not initialized"},
    {null_requirement, both, "Tu decoder - null memory requirement structure"},
    {invalid_symbol_count, both, "Tu decoder - invalid symbol count"},
    {dma_not_enabled, raptor, "Tu decoder - DMA not enabled"},
    {invalid_dma_parameters, raptor, "Tu decoder - invalid DMA parameters"},
    {inconsistent_dma_parameters, raptor, "Tu decoder - inconsistent DMA parameters"},
    {dma_device_failure, raptor, "Tu decoder - DMA device failure"},
    {insufficient_dma_memory, raptor, "Tu decoder - insufficient DMA memory"},
    {source_not_received, both, "Tu decoder - unable to recover source symbol"},
    {wrong_scratch_usage, raptorq, "Tu decoder - wrong usage of the scratch pointer detected"},
};

// A number that is in the table but not marked for `code` gets the fallback text too:
// `dma_not_enabled` asked for with `raptorq` reads as unrecognized. The result is never null.
const char* text_of(int number, codes code)
{
    for (const auto& entry : error_texts)
        if (entry.number == number && (entry.known_to & code) != 0)
            return entry.text;
    return "Tu decoder - unrecognized error";
}

} // namespace

const char* TuR10DecErrorString(int number)
{
    return text_of(number, raptor);
}

const char* TuRQDecErrorString(int number)
{
    return text_of(number, raptorq);
}
