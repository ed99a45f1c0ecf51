/*
 * Renames the storage's directory to a sibling ending in ".live" and copies it back to the old
 * path; the destructor deletes the copy and reverses the rename.
 */
#include "tests/support/foundation/copy_of_the_stores.h"

#include "foundation/common/csw/file.h"

#include <filesystem>
#include <system_error>

namespace ozu::test {

namespace fs = std::filesystem;

copy_of_the_stores::copy_of_the_stores()
{
    csw::base::file::get_base_path(_root);
    _aside = _root + ".live";
    fs::rename(_root, _aside);
    fs::copy(_aside, _root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

copy_of_the_stores::~copy_of_the_stores()
{
    // A destructor must not throw, so both steps use the overloads that report through an error
    // code.
    std::error_code ignored;
    // The copy has to go first, because a rename cannot replace a directory that is not empty.
    fs::remove_all(_root, ignored);
    fs::rename(_aside, _root, ignored);
}

} // namespace ozu::test
