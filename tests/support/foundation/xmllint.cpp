#include "tests/support/foundation/xmllint.h"

#include "tests/support/foundation/command_output.h"

namespace ozu::test {

std::string xmllint_faults(const std::string& schema, const std::string& path)
{
    const std::string output = output_of("xmllint --noout --nonet --schema '" + schema + "' '" + path + "' 2>&1");
    // xmllint ends a valid file's report with "<path> validates".
    return output == path + " validates\n" ? std::string() : output;
}

} // namespace ozu::test
