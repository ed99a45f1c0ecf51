#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_zipfile_converter_interface.h"

#include <cstdint>

namespace ozu {

/// Accepts a gzip stream only. A file from outside that would inflate past `max_inflated_size` counts as one that
/// does not inflate.
class ozu_ucbc_zipfile_converter_impl : public ozu_ucbc_zipfile_converter_interface
{
public:
    static constexpr std::uint64_t max_inflated_size = 64ULL * 1024 * 1024;

    bool extractGivenZipFileAndReturnTheExtractedFile(const std::string& input, std::string& output) override;
};

} // namespace ozu
