// Keeps the base library's trace out of a fuzzer's output, unless OZU_TEST_TRACE is set. It runs before main, and
// so before libFuzzer's or the replay's first input.

#include "foundation/vkosal/debug.h"

#include <cstdlib>

namespace {

const bool quiet = [] {
    vkosal_dbg_lib_init();
    if (std::getenv("OZU_TEST_TRACE") == nullptr)
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    return true;
}();

} // namespace
