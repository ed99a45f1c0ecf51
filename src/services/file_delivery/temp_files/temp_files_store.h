#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/logging/logger.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ozu {

/// The descriptors that the application lends are the middleware's to close: each is closed once, where the pool
/// gives its file up, and the number is cleared. A number of 0 or below names none and closes nothing. Tests replace
/// the closing; an empty function restores it.
void setLentDescriptorCloser(std::function<void(std::int32_t)> closer);
void giveUpDescriptor(FileUriDescPair& file);
void giveUpDescriptors(std::vector<FileUriDescPair>& files);

/// The hand-back of a lent descriptor that another component works with outside the pool, such as a repair that
/// writes a fetched file into a download's pair on its own thread. While any hold is on a number, giving it up (a
/// stop, a cancelled capture, the pool's end) does not close it, so the number cannot pass to another file under
/// that work: it is closed, once, when the last hold is let go. Without a give-up, letting go closes nothing and the
/// pool keeps the descriptor.
///
/// Take the hold while the pair is still lent to the download that the work serves (before the work leaves the
/// thread that got the pair from the download's element), and let it go exactly once for each hold, whatever becomes
/// of the work: answered, failed, cancelled or dropped late. `holdLentDescriptor` returns false, and holds nothing,
/// for a number of 0 or below. Any thread may call both.
bool holdLentDescriptor(std::int32_t descriptor);
void letGoOfLentDescriptor(std::int32_t descriptor);

/// A pair given to a download, with the request that it serves. It is named by its source and file URI.
struct UsedTempFilesInfo
{
    FileUriDescPair undecodedTempFile;
    FileUriDescPair finalTempFile;
    element_info elementInfo;
    std::string sourceUri;
    std::string fileUri;
    std::uint32_t serviceHandle = 0;
};

enum class TempFilePairMatch
{
    NO_MATCH = 0,
    UNDECODED_FOUND = 1,
    FINAL_FOUND = 2,
    PAIR_FOUND = 3
};

/// The temporary files of one service of one application: the free ones, in the order in which they came, and the
/// pairs in use. It has no lock; the pool map holds its own around every call.
class TempFilesStore
{
public:
    TempFilesStore();

    /// Reuses the pair that the request names, or the one of its source and file URI, and completes it from the free
    /// files; otherwise takes the two oldest free files, the older as the undecoded one. False, with the store as it
    /// was, when too few files are free.
    bool allocateFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair);

    /// Keeps the files that have a name and a descriptor; the descriptor of a file without a name is closed.
    void addFreeTempFiles(const std::vector<FileUriDescPair>& files);

    /// Takes the descriptors of the files that the application still holds, for the pairs restored without them. A
    /// pair whose final file is not listed loses that file; one whose undecoded file alone is missing leaves the
    /// list. A pair that holds a descriptor keeps what it holds, and the application's copies are closed.
    void mergeTempFilesResponse(const std::vector<FileUriDescPair>& held);

    /// These give the dropped files' descriptors up.
    void removeUsedBySourceUri(const std::string& sourceUri);
    void releaseUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri);
    /// Releases the used pair whose undecoded file is that of `pair`; false when none is.
    bool releaseUsedPair(const TempFilePair& pair);
    /// An empty pair if none is used for those URIs.
    TempFilePair getUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri) const;

    /// Appends the undecoded and then the final URI of each used pair.
    void getUsedTempFileUris(std::vector<std::string>& uris) const;

    void clearFreeTempFiles();
    void clearAll();

    /// Files, not pairs.
    std::uint32_t getFreeTempFileCount() const { return static_cast<std::uint32_t>(_free.size()); }
    std::uint32_t getUsedTempFileCount() const { return static_cast<std::uint32_t>(2 * _used.size()); }
    bool hasUsedPairs() const { return !_used.empty(); }

    /// The count of used pairs, then each without its descriptors, as far as `out` keeps within `most` bytes: the
    /// pairs lent first are kept. Returns how many were left out.
    std::size_t packUsedFileDescData(std::string& out, std::size_t most = SIZE_MAX) const;
    /// Appends the pairs read, with descriptors 0. False, with no used pair left at all, if the data is cut short.
    bool unpackUsedFileDescData(csw::base::byte_stream_reader& in);

private:
    using used_list = std::vector<UsedTempFilesInfo>;

    used_list::iterator findUsed(const std::string& sourceUri, const std::string& fileUri);
    used_list::const_iterator findUsed(const std::string& sourceUri, const std::string& fileUri) const;
    TempFilePairMatch matchUsedFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair,
                                            used_list::iterator& matched);
    bool completeFromFreeFiles(const FreeFileDescReqParams& request, TempFilePair& pair);
    FileUriDescPair takeFreeFile();

    std::deque<FileUriDescPair> _free;
    used_list _used;
    const csw::logging::logger_iface* _logger;
};

} // namespace ozu
