#pragma once

#include "foundation/common/csw/concat.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ozu::test {

/// Checks an event whose packet numbers a list in a count field that reaches `reach`: `make(n)` builds it with n
/// entries. One entry past the reach packs and prints as exactly `reach` entries do, so that the count written is the
/// count of the entries written, and the one left out costs one WARN line that names `what`.
template <typename Make>
void expect_cut_where_the_count_reaches(Make make, std::size_t reach, std::string_view what)
{
    const capturing_log log(log_tag::ozu_kordi, csw::logging::level::warn);
    const auto whole = make(reach);
    const std::string packed = whole.pack();
    const std::string printed = text_of(whole);
    EXPECT_EQ(log.count("were left out"), 0u) << "with " << reach << " " << what;

    const auto past = make(reach + 1);
    const std::string past_packed = past.pack();
    EXPECT_EQ(past_packed.size(), packed.size()) << what;
    EXPECT_TRUE(past_packed == packed) << what;
    EXPECT_TRUE(text_of(past) == printed) << what;
    EXPECT_EQ(log.count(csw::base::concat("at most ", reach, " ", what, ": 1 of ", reach + 1, " were left out")), 1u);
}

} // namespace ozu::test
