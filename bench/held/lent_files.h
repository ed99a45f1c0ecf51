// The files that an app lends the middleware, made on disk for rows that list them.
#pragma once

#include "services/file_delivery/interface/lent_file_identity.h"
#include "tests/support/file_delivery/lent_identity.h"
#include "tests/support/foundation/temp_storage.h"

#include <string>

namespace ozu::bench::held {

/// Writes the final file of a lent pair at `path` and returns its identity, with a generation as a file system that
/// keeps one gives it (`test::lent_identity_at`).
inline lent_file_identity lent_file_at(const std::string& path)
{
    test::write_file(path, "content of a lent file");
    return test::lent_identity_at(path);
}

} // namespace ozu::bench::held
