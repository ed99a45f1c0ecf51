// The identity of a file that an app lends, for tests and benchmarks that list lent files.
#pragma once

#include "services/file_delivery/interface/lent_file_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace ozu::test {

/// The identity of the file at `path` as the descriptor that its app lent shows it, with a generation where the file
/// system keeps none, as one that keeps one gives it: a check of the file then opens it, as on a device.
inline lent_file_identity lent_identity_at(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    lent_file_identity identity = lent_file_identity::of_descriptor(descriptor);
    if (descriptor >= 0)
        ::close(descriptor);
    if (identity.generation == 0)
        identity.generation = 1;
    return identity;
}

} // namespace ozu::test
