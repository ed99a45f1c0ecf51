// The files that an app lends the middleware, made on disk for rows that list them.
#pragma once

#include "services/file_delivery/interface/lent_file_identity.h"
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace ozu::bench::held {

/// Writes the final file of a lent pair at `path` and returns its identity, as the descriptor that its app lent shows
/// it, with a generation where the file system keeps none, as one that keeps one gives it: a list then opens the file
/// to check it, as on a device.
inline lent_file_identity lent_file_at(const std::string& path)
{
    test::write_file(path, "content of a lent file");
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    lent_file_identity identity = lent_file_identity::of_descriptor(descriptor);
    if (descriptor >= 0)
        ::close(descriptor);
    if (identity.generation == 0)
        identity.generation = 1;
    return identity;
}

} // namespace ozu::bench::held
