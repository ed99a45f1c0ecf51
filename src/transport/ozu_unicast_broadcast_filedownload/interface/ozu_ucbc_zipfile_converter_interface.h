#pragma once

#include <string>

namespace ozu {

/// Inflates a downloaded gzip file next to itself. Holds no state, so any thread may call.
class ozu_ucbc_zipfile_converter_interface
{
public:
    virtual ~ozu_ucbc_zipfile_converter_interface() = default;

    /// `output` always becomes `input` followed by "_temp". True when that file now holds the inflated content; the
    /// input is never changed.
    virtual bool extractGivenZipFileAndReturnTheExtractedFile(const std::string& input, std::string& output) = 0;
};

} // namespace ozu
