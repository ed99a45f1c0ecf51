#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/logging/logger.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

/// A pair given to a download, with the request that it serves. It is named by its source and file URI.
struct UsedTempFilesInfo
{
    FileUriDescPair undecodedTempFile;
    FileUriDescPair finalTempFile;
    element_info elementInfo;
    std::string sourceUri;
    std::string fileUri;
    std::uint32_t serviceHandle = 0;
    /// The request that the pair was lent for last (`FreeFileDescReqParams::request`); none for a pair restored from
    /// a pool file, which does not store it, or asked for by no request.
    std::optional<std::uint64_t> request;
    /// The handle of the element that the pair was lent for last; none for a pair restored and not lent since.
    std::optional<std::uint32_t> element;
    /// The final file as it was lent, for a pair restored from a pool file that stores it; unknown otherwise, and for a
    /// pair whose final descriptor is open, which tells it. Its path may name another file by a restart's let-go.
    lent_file_identity finalFile;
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
    /// Forgets the numbers that the store keeps, without closing them.
    ~TempFilesStore();
    TempFilesStore(const TempFilesStore&) = delete;
    TempFilesStore& operator=(const TempFilesStore&) = delete;

    /// Reuses the pair that the request names, or the one of its source and file URI, and completes it from the free
    /// files; otherwise takes the two oldest free files, the older as the undecoded one. False, with the store as it
    /// was, when too few files are free.
    bool allocateFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair);

    /// Keeps the files that have a name and a descriptor; the descriptor of a file without a name is closed.
    void addFreeTempFiles(const std::vector<FileUriDescPair>& files);

    /// Takes the descriptors of the files that the application still holds, for the pairs restored without them. A
    /// pair whose final file is not listed loses that file; one whose undecoded file alone is missing leaves the
    /// list. A pair that holds a descriptor keeps what it holds, and the application's copies are closed. The pairs
    /// that leave are appended to `let_go`, when given.
    void mergeTempFilesResponse(std::vector<FileUriDescPair> held, std::vector<UsedTempFilesInfo>* let_go = nullptr);

    /// These give the dropped files' descriptors up. With a `request`, only the pairs lent for that request, or for
    /// none, go: a late give-up leaves the pairs lent since for a newer request of the source. The pairs carried for
    /// the source, lent for none of this store's requests, go too.
    void removeUsedBySourceUri(const std::string& sourceUri, std::optional<std::uint64_t> request = std::nullopt);
    /// The undecoded files of the pairs that `removeUsedBySourceUri` gives up for the same source and request, the
    /// carried ones with them. A look-up of the source's pairs.
    std::set<std::string> pairsEndedBy(const std::string& sourceUri, std::optional<std::uint64_t> request) const;
    /// Lets go of the pairs carried for `sourceUri` whose undecoded file is one of `undecoded`, as changes for the
    /// log, and of no pair of this store's own. Returns whether any went.
    bool letGoCarriedOf(const std::string& sourceUri, const std::set<std::string>& undecoded);
    /// The application's answer for the file of those URIs: with `elements`, the elements whose notices it answers,
    /// only a pair lent for one of them, or for none, goes, and a pair lent since for a newer version stays. A pair
    /// restored and not lent since counts as lent for the element of its stored record, if it names one: `elements`
    /// that do not name it, or that name none, leave it.
    /// Each element named lets go of one pair: the store's own lent for it, or else a carried one; an element lent an
    /// own pair of the file takes no carried one, also where the answer lets another element's own pair go. An answer
    /// sent again lets nothing go: an element, or an answer that names none, after an answer that let go of the store's
    /// own pair of a file still carried. Returns the pair released, an empty one if none is.
    TempFilePair releaseUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri,
                                         const std::optional<std::vector<std::uint32_t>>& elements = std::nullopt);
    /// The pair that `releaseUsedFileDescPair` with `elements` releases among the store's own, for a file that failed:
    /// no answer of the application, it lets no carried pair go, whose copy the application still holds.
    TempFilePair giveBackUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri,
                                          const std::vector<std::uint32_t>& elements);
    /// Releases the used pair whose undecoded file is that of `pair`, lent for `request` and for the `element` or for
    /// none where they are given; false when none is.
    bool releaseUsedPair(const TempFilePair& pair, std::optional<std::uint64_t> request = std::nullopt,
                         std::optional<std::uint32_t> element = std::nullopt);
    /// An empty pair if none is used for those URIs.
    TempFilePair getUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri) const;
    /// The pair that `releaseUsedFileDescPair` with those `elements` would release; an empty one if it releases none.
    TempFilePair getPairLentFor(const std::string& sourceUri, const std::string& fileUri,
                                const std::vector<std::uint32_t>& elements) const;
    /// Whether a used pair that holds either file of `pair` was lent last for an element other than `element`; a pair
    /// restored and not lent since, for the element of its stored record.
    bool lentForAnother(const TempFilePair& pair, std::uint32_t element) const;
    /// The used pair of both files of `pair`, lent last for the element `lent_for` (or restored with it), holds a copy
    /// of the element `holds` now, which its application is told of: it counts as lent for that one, here and in the
    /// record that a later start restores. False, with nothing changed, where no such pair is.
    bool holdElement(const TempFilePair& pair, std::uint32_t lent_for, std::uint32_t holds);

    /// Adds the element that each used pair was lent for last, that of its stored record for one restored and not lent
    /// since, and that of each pair carried for the pool file alone, whose copy the gateway still tells.
    void lentElements(std::set<std::uint32_t>& elements) const;
    /// Appends the undecoded and then the final URI of each used pair.
    void getUsedTempFileUris(std::vector<std::string>& uris) const;
    /// Appends the URI of each free file.
    void getFreeTempFileUris(std::vector<std::string>& uris) const;
    /// Appends the undecoded and then the final URI of each pair carried for the pool file alone.
    void getCarriedTempFileUris(std::vector<std::string>& uris) const;
    /// The pairs carried for the pool file alone, in the order in which `carryUsedFileDescData` took them. A copy.
    std::vector<UsedTempFilesInfo> carriedPairs() const;
    bool hasCarriedPairs() const { return !_carried.empty(); }
    /// How many answers are remembered so that, sent again, they take no carried pair. A look-up.
    std::size_t rememberedAnswerCount() const { return _rememberedAnswers; }

    void clearFreeTempFiles();
    void clearAll();

    /// Files, not pairs.
    std::uint32_t getFreeTempFileCount() const { return static_cast<std::uint32_t>(_free.size()); }
    /// Files, not pairs; the carried ones count, so that a pool that lends none of its own still keeps its file.
    std::uint32_t getUsedTempFileCount() const
    {
        return static_cast<std::uint32_t>(2 * (_used.size() + _carried.size()));
    }
    bool hasUsedPairs() const { return !_used.empty(); }
    /// The bytes that `packUsedFileDescData` gives the used pairs, the count before them left aside, when it leaves
    /// none out. Kept as the pairs change.
    std::uint64_t usedPairBytes() const { return _usedBytes + _carriedBytes; }
    /// What lending a pair for `request` would add to `usedPairBytes`: the bytes of the record that the two oldest free
    /// files would make for a new pair; for a pair already lent, of its source and file or holding a file that it
    /// names, what its record grows by as it takes the request's element or free files for its halves. 0 where the
    /// record shrinks or stays, or where too few files are free. A look-up.
    std::uint64_t bytesToLend(const FreeFileDescReqParams& request) const;

    /// The count of used pairs, then each without its descriptors, as far as `out` keeps within `most` bytes: the
    /// pairs lent first are kept, the carried ones before all. Returns how many were left out.
    std::size_t packUsedFileDescData(std::string& out, std::size_t most = SIZE_MAX) const;
    /// The changes, as `takeUsedChanges` writes them, that put each pair that `packUsedFileDescData` with `most` leaves
    /// out, its `out` holding `head` bytes: a log that begins with them brings those pairs back to a start, which
    /// leaves them out in turn. Returns how many. The store's own changes are not touched.
    std::size_t packLeftOutPairs(std::size_t head, std::size_t most, std::string& changes) const;
    /// Appends the pairs read, with descriptors 0. False, with none of the pairs read kept, if the data is cut short;
    /// the pairs held before stay, with their descriptors.
    bool unpackUsedFileDescData(csw::base::byte_stream_reader& in);
    /// Reads what `packUsedFileDescData` wrote as pairs carried for the pool file alone: packed before the used pairs
    /// and in their room, but found by no look-up, lent or given back by nothing. One goes, as a change for the log,
    /// with the end of its source's capture (`removeUsedBySourceUri`), or
    /// with the application's answer for its source, file and version (`releaseUsedFileDescPair`), unless a used pair
    /// lent for that version goes with it; an answer that names no version, or an empty list of them, takes the first
    /// carried pair alone, and no used one, where one is carried. False, with none of them kept, if the data is cut
    /// short.
    bool carryUsedFileDescData(csw::base::byte_stream_reader& in);

    /// Gives up the pairs that `packUsedFileDescData` with `most` would leave out, its `out` holding `head` bytes, as
    /// if the store were written whole now; returns how many. A start does so after its log of changes, which also
    /// holds the pairs lent since a whole write that left pairs out. Those given up are appended to `let_go`, when
    /// given.
    std::size_t leaveOutPast(std::size_t head, std::size_t most, std::vector<UsedTempFilesInfo>* let_go = nullptr);

    /// Moves the changes to the used pairs since the last call to the end of `out`, a count and each change, for the
    /// pool file's log of changes; returns that count. What the pairs are restored with is no change.
    std::size_t takeUsedChanges(std::string& out);
    /// Applies changes that `takeUsedChanges` wrote, over the pairs restored from the pool file. A change of a pair
    /// that the file left out puts the pair's new state; its give-up gives up nothing. False, with the changes read
    /// before kept, at a change that does not read.
    bool replayUsedChanges(csw::base::byte_stream_reader& in);

private:
    /// By the order in which they were lent.
    using used_list = std::map<std::uint64_t, UsedTempFilesInfo>;

    /// The first pair lent that `matches` takes among those whose undecoded or final file is `uri`; end for none.
    used_list::iterator firstNaming(const std::string& uri,
                                    const std::function<bool(const UsedTempFilesInfo&)>& matches);
    /// The first pair lent that holds either file of `wanted` through a descriptor, and which of them it holds.
    struct holder
    {
        used_list::iterator record;
        bool undecoded = false;
        bool final = false;
    };
    holder holderOf(const TempFilePair& wanted);
    /// Of two pairs, or end, the one lent first.
    used_list::iterator earlier(used_list::iterator one, used_list::iterator other);
    used_list::iterator addUsed(UsedTempFilesInfo record);
    /// Whether a used pair holds what `stored` stores: the same files, source, file, service and element. Costs a
    /// logarithm and the pairs that name its undecoded file.
    bool holdsStoredPair(const UsedTempFilesInfo& stored) const;
    used_list::iterator eraseUsed(used_list::iterator record);
    /// Indexes the pair and counts its bytes; a pair changes only between `unindex` and `index`.
    void index(used_list::const_iterator record);
    void unindex(used_list::const_iterator record);

    used_list::iterator findUsed(const std::string& sourceUri, const std::string& fileUri);
    /// The first pair of those URIs lent for one of `elements`, as `releaseUsedFileDescPair` takes them; end for none,
    /// with `others` set where the URIs have pairs lent for other elements.
    used_list::iterator lentForOneOf(const std::string& sourceUri, const std::string& fileUri,
                                     const std::optional<std::vector<std::uint32_t>>& elements, bool& others);
    used_list::const_iterator findUsed(const std::string& sourceUri, const std::string& fileUri) const;
    TempFilePairMatch matchUsedFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair,
                                            used_list::iterator& matched);
    /// Gives up the half of a used pair and takes the oldest free file in its place, which it returns.
    FileUriDescPair replaceHalf(used_list::iterator record, FileUriDescPair UsedTempFilesInfo::*half);
    bool completeFromFreeFiles(const FreeFileDescReqParams& request, TempFilePair& pair);
    FileUriDescPair takeFreeFile();
    /// True, with one line, for a file whose descriptor a store keeps already.
    bool refuseHeld(const FileUriDescPair& file) const;
    /// A change to the used pairs, for the log: `before` names the pair that `now` replaces, none for a new one.
    void notePut(const UsedTempFilesInfo* before, const UsedTempFilesInfo& now);
    void noteDrop(const UsedTempFilesInfo& record);
    static std::size_t packedBytes(const UsedTempFilesInfo& record);
    /// The release of `releaseUsedFileDescPair` among this store's own pairs, the carried ones left aside.
    /// `answer`: the application's, remembered while a pair of the file is carried.
    TempFilePair releaseOwn(const std::string& sourceUri, const std::string& fileUri,
                            const std::optional<std::vector<std::uint32_t>>& elements, bool answer = true);
    /// Lets go of the pairs carried for `sourceUri` and `fileUri` that are lent for one of `elements`, as changes for
    /// the log; of the first of them alone where no `elements` are named. Returns whether any went.
    bool letGoCarried(const std::string& sourceUri, const std::string& fileUri,
                      const std::optional<std::vector<std::uint32_t>>& elements);
    /// The orders of the used pairs of `sourceUri` that a give-up of `request` ends, in the order they were lent.
    std::vector<std::uint64_t> usedEndedBy(const std::string& sourceUri, std::optional<std::uint64_t> request) const;
    /// By the order in which they were carried, which the pool file keeps.
    using carried_list = std::map<std::uint64_t, UsedTempFilesInfo>;
    /// A carried pair's source, file and the element that its stored record names (0 for none).
    using carried_key = std::tuple<std::string, std::string, std::uint32_t>;
    /// The orders of the carried pairs of `sourceUri` and `fileUri`, of any element, in the index.
    std::pair<std::multimap<carried_key, std::uint64_t>::const_iterator,
              std::multimap<carried_key, std::uint64_t>::const_iterator>
    carriedOfFile(const std::string& sourceUri, const std::string& fileUri) const;
    /// The orders of the carried pairs of `sourceUri`, in the order in which they were carried.
    std::vector<std::uint64_t> carriedOfSource(const std::string& sourceUri) const;
    /// Whether an answer for `element` that is not remembered would let a carried pair of that file go: one carried
    /// for that element, or for none.
    bool carriedTakenBy(const std::string& sourceUri, const std::string& fileUri, std::uint32_t element) const;
    /// Lets go of a carried pair, as a change for the log, and forgets the answers that no carried pair left of its
    /// file needs remembered.
    void eraseCarried(std::uint64_t order);
    /// Whether `used` is lent for one of `elements`; any pair is, where none are named.
    static bool lent_for_one_of(const UsedTempFilesInfo& used,
                                const std::optional<std::vector<std::uint32_t>>& elements);

    std::deque<FileUriDescPair> _free;
    used_list _used;
    std::uint64_t _nextOrder = 0;
    /// The used pairs by their source and file, and by each of their two files: a look-up costs a logarithm.
    std::multimap<std::pair<std::string, std::string>, std::uint64_t> _bySource;
    std::multimap<std::string, std::uint64_t> _byFile;
    std::uint64_t _usedBytes = 0;
    /// Pairs of a former pool of the application that its pool file still keeps, as `carryUsedFileDescData` takes them.
    carried_list _carried;
    std::uint64_t _nextCarried = 0;
    /// The carried pairs by source, file and element: an answer, a give-up or a cancel finds those it names.
    std::multimap<carried_key, std::uint64_t> _carriedByFile;
    std::uint64_t _carriedBytes = 0;
    /// By source and file of a carried pair, the elements whose answers let go of this store's own pair of that file:
    /// the same answer sent again takes no carried pair. The entry is kept while a pair of the file is carried (an
    /// answer that names no version after it lets nothing go); an element in it, while a carried pair of the file
    /// is carried for that element or for none, which alone a repeat of it could take.
    std::map<std::pair<std::string, std::string>, std::set<std::uint32_t>> _answeredOwn;
    std::size_t _rememberedAnswers = 0;
    std::string _changes;
    std::size_t _changeCount = 0;
    const csw::logging::logger_iface* _logger;
};

} // namespace ozu
