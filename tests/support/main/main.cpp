#include "foundation/vkosal/debug.h"
#include "tests/support/main/source_tree.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Starts this program again in a private network namespace. Returns only on failure.
void restart_in_private_network(int argc, char** argv)
{
    std::string script = ozu::test::source_path("scripts/private-network");
    std::vector<char*> command{script.data()};
    // A program built for another processor starts again under the emulator that runs it.
    std::vector<std::string> emulator;
#ifdef OZU_TEST_EMULATOR
    std::istringstream words(OZU_TEST_EMULATOR);
    for (std::string word; words >> word;)
        emulator.push_back(word);
#endif
    for (std::string& word : emulator)
        command.push_back(word.data());
    command.insert(command.end(), argv, argv + argc + 1);
    execv(script.c_str(), command.data());
    std::perror(script.c_str());
}

/// Keeps the base library's trace out of the output, unless OZU_TEST_TRACE is set.
void choose_debug_level()
{
    vkosal_dbg_lib_init();
    if (std::getenv("OZU_TEST_TRACE") == nullptr) {
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("OZU_PRIVATE_NETWORK") == nullptr) {
        restart_in_private_network(argc, argv);
        return EXIT_FAILURE;
    }
    choose_debug_level();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
