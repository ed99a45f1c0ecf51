/*
 * Runs a command in a shell through popen and gathers its standard output in blocks until the end;
 * if the pipe cannot be opened, the result is empty.
 */
#include "tests/support/foundation/command_output.h"

#include <cstdio>

namespace ozu::test {

std::string output_of(const std::string& command)
{
    std::string output;
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

std::string curl(const std::string& arguments)
{
    // The shell parses `arguments` as they stand, so a URL with "&" in it must come quoted.
    return output_of("curl -s --max-time 20 " + arguments);
}

} // namespace ozu::test
