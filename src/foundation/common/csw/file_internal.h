#pragma once

/// What the source files of the file layer share.

#include "foundation/common/csw/file.h"

namespace csw::base::file {

bool is_ram_path(path_ref path);

/// Stores `code` as the last error and returns -1.
int fail(std::uint32_t code);

/// Both pass on the result of a call, to the OS layer or to the RAM store, and store the cause if it is negative.
int os_result(int result);
int ram_result(int result);

} // namespace csw::base::file
