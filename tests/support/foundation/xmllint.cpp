#include "tests/support/foundation/xmllint.h"

#include <cstdio>
#include <memory>

namespace ozu::test {

std::string xmllint_faults(const std::string& schema, const std::string& path)
{
    const std::string command = "xmllint --noout --nonet --schema '" + schema + "' '" + path + "' 2>&1";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    for (int c = 0; pipe && (c = std::fgetc(pipe.get())) != EOF;)
        output += static_cast<char>(c);
    // xmllint ends a valid file's report with "<path> validates".
    return output == path + " validates\n" ? std::string() : output;
}

} // namespace ozu::test
