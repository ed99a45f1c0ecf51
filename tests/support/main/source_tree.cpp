/*
 * Puts OZU_SOURCE_DIR, a string literal fixed at compile time, before a relative path.
 */
#include "tests/support/main/source_tree.h"

namespace ozu::test {

std::string source_path(const std::string& relative)
{
    return OZU_SOURCE_DIR "/" + relative;
}

} // namespace ozu::test
