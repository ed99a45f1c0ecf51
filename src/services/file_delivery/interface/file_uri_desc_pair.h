#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// One of an app's temporary files: its URI and an open descriptor.
struct FileUriDescPair
{
    std::string uri;
    std::int32_t fd = 0;
};

/// The two temporary files of one download.
struct temp_file_pair
{
    FileUriDescPair undecoded;
    FileUriDescPair final_file;
};

} // namespace ozu
