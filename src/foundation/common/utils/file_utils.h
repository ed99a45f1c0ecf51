#pragma once

#include "foundation/common/csw/file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file jobs on the mapped paths of the file layer. A load holds the content in memory, within the bound that its
// caller names; a copy streams, and holds a small piece at a time. An empty file cannot be read or copied, and a
// failure costs an ERROR line. Below the internal root, a job that writes a file or deletes a folder's files first
// moves aside a link in the place of a folder of its path that leads out of the root, as `file::clear_folder_places`
// does with `clearing::links_alone`: nothing is written or deleted where it leads. Other kinds in a folder's place
// stay, and fail the job.
namespace ozu::ozu_utils {

/// Creates the destination's directory, writes the copy beside the destination under the suffix ".copying" and
/// renames it into place, so a copy that fails (a source that cannot be read, a full disk) leaves the destination as
/// it was and no draft. A copy onto the source itself, by whatever path or link, changes nothing.
bool copyFile(const std::string& source, const std::string& destination);

// Handles stay open, and the destination is flushed. A source handle must stand at the start of its file.
bool copyFile(const std::string& source, csw::base::file_handle destination);
bool copyFile(csw::base::file_handle source, csw::base::file_handle destination);

/// Replaces what the descriptor `to` holds with what `from` holds, read and written at given positions from 0: other
/// readers of `from`, and other copies of it running at the same time, may move the offset that its descriptions
/// share, and change nothing here. With `whole`, only the first `whole` bytes are copied, and a shorter `from` is not
/// copied at all. Where both are one file (the same device and inode), nothing is copied and the file stays whole.
/// `to` is written over in place and then cut to the copied length, so that it never holds fewer bytes meanwhile than
/// it held before: copying into `to` the bytes that it holds already leaves it whole throughout. Both descriptors stay
/// their owners'. Descriptor 0 (and any below it) is refused on either side: no lender lends it.
bool copyDescriptor(std::int32_t from, std::int32_t to, std::optional<std::uint64_t> whole = std::nullopt);

/// Copies the `length` bytes of `from` that begin at `at` to the same place in `to`, read and written at given
/// positions, a `block` at a time. False on a failed read or write, or where `from` ends before them. Both descriptors
/// stay their owners'.
bool copyRange(std::int32_t from, std::int32_t to, std::uint64_t at, std::uint64_t length, std::vector<char>& block);

/// Creates the file's directory and replaces any old content.
bool writeGivenStringtoGivenFileLocation(const std::string& path, std::string_view content);
/// A file of more than `most` bytes, what the caller's file may hold, fails with one ERROR line before it is read.
bool loadContentFromGivenFilePathInGivenString(const std::string& path, std::string& content, std::uint64_t most);

/// True for a directory too.
bool fileExists(const std::string& path);

/// Gives the low 32 bits of the size.
bool fileSize(const std::string& path, std::uint32_t& size);

/// Deletes the files of the whole tree. The directories stay.
void clearDirectory(const std::string& directory);

/// Deletes the files directly in `directory` whose names begin with `prefix`, but for the names in `keep`: the
/// drafts and copies that a component writes under names of its own and that a process killed before it removed them
/// leaves behind. Reads the directory; a missing one holds nothing.
void removeLeftoverFiles(const std::string& directory, std::string_view prefix,
                         const std::vector<std::string>& keep = {});

/// Inflates a gzip file; one that would inflate past `max_output` bytes (0: no limit) counts as one that does not.
bool unZipTheSourceFileAndCopyToDestinationFile(const std::string& source, const std::string& destination,
                                                std::uint64_t max_output = 0);

} // namespace ozu::ozu_utils
