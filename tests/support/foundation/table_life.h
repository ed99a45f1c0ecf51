#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace ozu::test {

/// Plays the life of a stored table from empty to twice its bound (16 MiB unless given), one change at a time:
/// `change(n)` makes the n-th, from 0, `written()` tells the bytes written so far, and `whole()` writes the table
/// whole. Every write counts: the whole writes as the log outgrows the table, near the bound, and past it. Fails unless
/// a change costs under four times its own record over the life, up to half the bound, from there to it, and past it; a
/// life that writes far more is given up at once. Returns how many changes filled the table to its bound.
inline std::size_t expect_a_life_of_a_few_records(const char* what, const std::function<void(std::size_t)>& change,
                                                  const std::function<std::uint64_t()>& written,
                                                  const std::function<void()>& whole, double bound = 16 << 20)
{
    // What one record takes: the log's record of one change, and the stored table's of one entry.
    constexpr std::size_t first = 64;
    for (std::size_t number = 0; number < first; ++number)
        change(number);
    std::uint64_t before = written();
    whole();
    const double entry = static_cast<double>(written() - before) / first;
    before = written();
    change(first);
    const double own = static_cast<double>(written() - before);
    const auto at_bound = static_cast<std::size_t>(bound / entry);
    std::vector<std::pair<std::size_t, std::uint64_t>> marks = {{first, written()}};
    // A fold follows within as many changes again as the table held at the last one: by twice the bound, one has
    // found the table past it.
    for (const double part : {0.5, 1.0, 2.1}) {
        const auto until = static_cast<std::size_t>(part * at_bound);
        for (std::size_t number = marks.back().first + 1; number <= until; ++number) {
            change(number);
            if ((number & 255) == 0 && written() - marks.front().second > 4 * own * number + 2 * bound) {
                ADD_FAILURE() << what << ": " << written() - marks.front().second << " bytes after " << number
                              << " changes";
                return at_bound;
            }
        }
        marks.emplace_back(until, written());
    }
    const auto per_change = [&](std::size_t from, std::size_t to) {
        return static_cast<double>(marks[to].second - marks[from].second) / (marks[to].first - marks[from].first);
    };
    std::printf("%s: a record of %.0f bytes, an entry of %.0f stored, %zu entries at the bound; bytes a change over "
                "the life %.0f, to half the bound %.0f, from there to it %.0f, past it %.0f\n",
                what, own, entry, at_bound, per_change(0, 3), per_change(0, 1), per_change(1, 2), per_change(2, 3));
    EXPECT_LT(per_change(0, 3), 4 * own) << what << " over the life";
    EXPECT_LT(per_change(0, 1), 4 * own) << what << " to half the bound";
    EXPECT_LT(per_change(1, 2), 4 * own) << what << " near the bound";
    EXPECT_LT(per_change(2, 3), 4 * own) << what << " past the bound";
    return at_bound;
}

} // namespace ozu::test
