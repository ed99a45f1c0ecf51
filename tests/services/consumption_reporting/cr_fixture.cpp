/*
 * Reads a whole file under the internal mount into a string; one that cannot be opened gives an
 * empty string.
 */
#include "tests/services/consumption_reporting/cr_fixture.h"

#include "foundation/common/csw/file.h"

#include <fstream>
#include <sstream>

namespace ozu::test {

std::string cr_fixture::file_text(const std::string& relative) const
{
    std::ifstream in(csw::base::file::map_path(relative, csw::base::file::MOUNT_INTERNAL));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ozu::test
