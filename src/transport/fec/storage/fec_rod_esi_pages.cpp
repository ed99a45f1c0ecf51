/*
 * Packs the ESIs of a page into a short list of entries and unpacks them again, with two entries
 * for a run of any length. A block's pages are linked from the first to the current one named in
 * its metadata entry. The chain reader follows those links and takes only as many ESIs as the
 * entry counts, even if the current page holds more.
 */
#include "transport/fec/storage/fec_rod_format.h"

namespace fdc::fec {

namespace {

constexpr std::uint32_t run_start = 1U << 30;
constexpr std::uint32_t run_end = 1U << 31;

} // namespace

std::uint32_t esi_page::word(std::uint32_t index) const
{
    std::uint32_t value;
    std::memcpy(&value, _bytes + index * sizeof value, sizeof value);
    return value;
}

void esi_page::set_word(std::uint32_t index, std::uint32_t value)
{
    std::memcpy(_bytes + index * sizeof value, &value, sizeof value);
}

void esi_page::append(std::uint32_t esi)
{
    set_word(esi_count_word, esi_count() + 1);
    const std::uint32_t entries = word(entry_count_word);
    const std::uint32_t free_word = first_entry_word + entries;
    const std::uint32_t last = word(free_word - 1);

    // ESIs 5, 6, 7 and 9 end up as 5 with `run_start`, 7 with `run_end`, and a plain 9: three
    // entries for a count of four. On an empty page `last` is the entry count itself, hence the
    // test of `entries`.
    if (entries > 0 && (last & largest_esi) + 1 == esi) {
        esi |= run_end;
        // The end of a run moves on in place, so this needs no free slot.
        if (last & run_end)
            return set_word(free_word - 1, esi);
        set_word(free_word - 1, last | run_start);
    }
    set_word(free_word, esi);
    set_word(entry_count_word, entries + 1);
}

bool esi_page::read(std::uint32_t count, std::vector<std::uint32_t>& esis) const
{
    const std::uint32_t entries = word(entry_count_word);
    if (entries > entry_slots || count > esi_count())
        return false;

    bool in_run = false;
    for (std::uint32_t index = 0; index < entries && count > 0; ++index) {
        const std::uint32_t entry = word(first_entry_word + index);
        const std::uint32_t last = entry & largest_esi;
        // The start of a run has just been pushed, so `back()` exists and the end entry fills in
        // what follows it.
        const std::uint32_t first = in_run ? esis.back() + 1 : last;
        const bool ends_run = entry & run_end;
        const bool starts_run = entry & run_start;
        if (ends_run != in_run || (starts_run && ends_run) || first > last)
            return false;
        for (std::uint32_t esi = first; esi <= last && count > 0; ++esi, --count)
            esis.push_back(esi);
        in_run = starts_run;
    }
    return count == 0;
}

std::optional<esi_chain> esi_chain::read(const rod_metadata& metadata, std::uint32_t sbn, RODReaderInterface& file)
{
    const std::uint32_t current = metadata[metadata.current_esi_page(sbn)];
    std::uint32_t number = metadata[metadata.first_esi_page(sbn)];
    std::uint32_t left = metadata[metadata.esi_count(sbn)];
    esi_chain chain;
    if (left == 0)
        return number == 0 && current == 0 ? std::optional(chain) : std::nullopt;

    rod_page bytes;
    const esi_page page(bytes.data());
    // Every page before the current one uses up some of the count, so even a loop of links comes to an end.
    for (;; number = page.next()) {
        if (number == 0 || number >= metadata[rod_metadata::next_free_page] || !file.readPages(number, 1, bytes.data()))
            return std::nullopt;
        chain.pages.push_back(number);
        if (number == current)
            break;
        const std::uint32_t count = page.esi_count();
        // Each slot of a full page stands for at least one ESI, so a smaller count is damage.
        if (!page.full() || count < esi_page::entry_slots || count > left || !page.read(count, chain.esis))
            return std::nullopt;
        left -= count;
    }
    chain.esis_in_current_page = left;
    return page.read(left, chain.esis) ? std::optional(std::move(chain)) : std::nullopt;
}

} // namespace fdc::fec
