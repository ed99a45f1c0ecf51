#pragma once

#include "tests/support/xml/verdict.h"

#include <gtest/gtest.h>

namespace xml::testing {

using texts = std::vector<std::string>;

/// One change to a Release 12 fragment, and what each of its two documents must say.
struct edit_of_both
{
    std::string from;
    std::string to;
    std::string release_12;
    std::string earlier;
};

template <class Release12, class Earlier>
void expect_verdicts(const Release12& release_12, const Earlier& earlier, const std::string& fragment,
                     std::initializer_list<edit_of_both> edits)
{
    for (const edit_of_both& each : edits) {
        SCOPED_TRACE(each.from + " -> " + each.to);
        const std::string text = edited(fragment, each.from, each.to);
        EXPECT_EQ(verdict(release_12, text), each.release_12);
        EXPECT_EQ(verdict(earlier, text), each.earlier);
    }
}

} // namespace xml::testing
