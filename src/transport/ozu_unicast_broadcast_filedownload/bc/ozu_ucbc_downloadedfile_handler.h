#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <string>

namespace ozu {

class ozu_ucbc_zipfile_converter_interface;

/// Makes the private copy of a file delivered over broadcast or downloaded over unicast, next to it: the path followed
/// by "_temp", inflated when the file inflates as gzip, else byte for byte. The file itself is never changed. Holds no
/// state that changes, so any thread may call; copies of one file made at once, as for a caller joining a capture
/// while the download loop copies a new delivery, each write a draft of their own and put it in place whole.
class ozu_ucbc_downloadedfile_handler
{
public:
    /// `zipConverter` may be empty; every copy is then plain.
    explicit ozu_ucbc_downloadedfile_handler(csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> zipConverter);
    virtual ~ozu_ucbc_downloadedfile_handler() = default;

    /// True when a copy of `source` now lies at `destination`, which is then `source` followed by "_temp". A missing
    /// source leaves `destination` as it was. A failed attempt may leave a partial copy behind.
    virtual bool createAnCopyOfTheDownloadedFile(const std::string& source, std::string& destination);

    /// True when the converter inflated `source` into the path that it left in `destination`.
    virtual bool handleDownloadedZippedFileScenario(const std::string& source, std::string& destination);

    /// A name beside `destination` that no other draft of this process bears.
    static std::string draftPathFor(const std::string& destination);
    /// Renames `draft` onto `destination`, replacing it in one step; on failure removes the draft.
    static bool putDraftInPlace(const std::string& draft, const std::string& destination);

private:
    const csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> theZipFileInterfaceSharedPointer;
};

} // namespace ozu
