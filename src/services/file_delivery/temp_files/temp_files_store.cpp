#include "services/file_delivery/temp_files/temp_files_store.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ozu {
namespace {

using csw::base::record_reader;
using csw::base::record_writer;

constexpr char too_few_free_files[] = "Enough Descriptors not available";

/// The kinds of change to the used pairs that a pool file's log holds.
enum class used_change : std::uint8_t
{
    put = 1,  ///< a pair lent, or changed in place: the pair it replaces, if any, then the pair
    drop = 2, ///< a pair given up
    /// As `put`, the pair followed by the identity of its final file as lent. What this version writes: `put` is read
    /// from the logs that the versions before wrote.
    put_identified = 3,
};

/// Set in the count of a pool file's pairs where each pair is followed by the identity of its final file as lent. A
/// count without it, as the versions before wrote, holds pairs without one, which a let-go judges by their paths.
constexpr std::uint64_t identified_pairs = std::uint64_t{1} << 63;

/// The final file as lent: by the descriptor that the pair holds, else as its record was read back.
lent_file_identity final_file_of(const UsedTempFilesInfo& record)
{
    const std::int32_t descriptor = record.finalTempFile.fileDescriptor;
    return descriptor > 0 ? lent_file_identity::of_descriptor(descriptor) : record.finalFile;
}

/// Names a used pair in the log: its two files, its source and its file.
void pack_identity(record_writer& fields, const UsedTempFilesInfo& record)
{
    fields.text(record.undecodedTempFile.fileUri).text(record.finalTempFile.fileUri);
    fields.text(record.sourceUri).text(record.fileUri);
}

bool same_identity(const UsedTempFilesInfo& record, const UsedTempFilesInfo& named)
{
    return record.undecodedTempFile.fileUri == named.undecodedTempFile.fileUri &&
           record.finalTempFile.fileUri == named.finalTempFile.fileUri && record.sourceUri == named.sourceUri &&
           record.fileUri == named.fileUri;
}

/// A used pair as the pool file stores it, without its descriptors, with the identity of its final file: `final_file`
/// (of the same size whatever it holds, so that the bound is judged without a look at the file).
void pack_pair(record_writer& fields, const UsedTempFilesInfo& record, const lent_file_identity& final_file = {})
{
    fields.text(record.undecodedTempFile.fileUri).text(record.finalTempFile.fileUri);
    fields.record(record.elementInfo).text(record.sourceUri).text(record.fileUri).u64(record.serviceHandle);
    fields.u64(final_file.device).u64(final_file.inode).u64(final_file.generation);
}

/// `identified`: the pair is followed by its final file's identity, as this version writes it.
void unpack_pair(record_reader& fields, UsedTempFilesInfo& record, bool identified)
{
    fields.text(record.undecodedTempFile.fileUri).text(record.finalTempFile.fileUri);
    fields.record(record.elementInfo).text(record.sourceUri).text(record.fileUri).u64(record.serviceHandle);
    if (identified)
        fields.u64(record.finalFile.device).u64(record.finalFile.inode).u64(record.finalFile.generation);
}

/// The pair that `request` is lent anew, in those two files.
UsedTempFilesInfo lent_record(FileUriDescPair undecoded, FileUriDescPair final_file,
                              const FreeFileDescReqParams& request)
{
    UsedTempFilesInfo record;
    record.undecodedTempFile = std::move(undecoded);
    record.finalTempFile = std::move(final_file);
    record.elementInfo = request.elementInfo;
    record.sourceUri = request.sourceUri;
    record.fileUri = request.fileUri;
    record.serviceHandle = request.serviceHandle;
    record.request = request.request;
    record.element = request.elementInfo._handle;
    return record;
}

/// A half that a download can write into.
bool usable(const FileUriDescPair& file)
{
    return !file.fileUri.empty() && file.fileDescriptor > 0;
}

TempFilePair requested_pair(const element_info& element)
{
    return {{element._temp_uri, element._temp_fd}, {element._final_uri, element._final_fd}};
}

std::function<void(std::int32_t)>& lent_descriptor_closer()
{
    static std::function<void(std::int32_t)> closer;
    return closer;
}

/// The lent descriptors that another component holds, with whether the pool gave them up meanwhile.
struct held_descriptor
{
    std::uint32_t holds = 0;
    bool given_up = false;
    bool by_the_pool = false; ///< given up without the application asking
};

std::mutex& holds_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::int32_t, held_descriptor>& held_descriptors()
{
    static std::map<std::int32_t, held_descriptor> held;
    return held;
}

void close_lent(std::int32_t descriptor)
{
    if (const auto& closer = lent_descriptor_closer())
        closer(descriptor);
    else
        csw::base::file::close_fd(descriptor);
}

/// The descriptors that a store keeps, with the store: a number is kept by one store at a time, whichever service
/// or application lent it. Under `holds_mutex`.
std::unordered_map<std::int32_t, const TempFilesStore*>& kept_descriptors()
{
    static std::unordered_map<std::int32_t, const TempFilesStore*> kept;
    return kept;
}

/// The same numbers by store, so that a store's end lets go of its own and of no other's. Under `holds_mutex`.
std::unordered_map<const TempFilesStore*, std::unordered_set<std::int32_t>>& kept_by_store()
{
    static std::unordered_map<const TempFilesStore*, std::unordered_set<std::int32_t>> kept;
    return kept;
}

bool is_kept(std::int32_t descriptor)
{
    const std::lock_guard lock(holds_mutex());
    return kept_descriptors().count(descriptor) != 0;
}

/// Takes the number out of the record of kept numbers, with the store that kept it. Under `holds_mutex`.
void forget_kept_locked(std::int32_t descriptor)
{
    const auto kept = kept_descriptors().find(descriptor);
    if (kept == kept_descriptors().end())
        return;
    if (const auto numbers = kept_by_store().find(kept->second); numbers != kept_by_store().end()) {
        numbers->second.erase(descriptor);
        if (numbers->second.empty())
            kept_by_store().erase(numbers);
    }
    kept_descriptors().erase(kept);
}

void keep(std::int32_t descriptor, const TempFilesStore& store)
{
    if (descriptor <= 0)
        return;
    const std::lock_guard lock(holds_mutex());
    forget_kept_locked(descriptor);
    kept_descriptors().emplace(descriptor, &store);
    kept_by_store()[&store].insert(descriptor);
}

} // namespace

struct lent_pair_writes::state
{
    std::mutex writing;
    bool gone = false;
    bool by_the_pool = false;
    std::function<void(bool)> taken_back;
    /// What other components that work with the pair hear of its give-up, by hearing.
    std::map<std::uint64_t, std::function<void()>> hearings;
    std::uint64_t last_hearing = 0;
    std::vector<std::int32_t> numbers;
};

namespace {

/// The guards on the writes into lent numbers, by number. Under `holds_mutex`.
std::multimap<std::int32_t, std::weak_ptr<lent_pair_writes::state>>& guarded_numbers()
{
    static std::multimap<std::int32_t, std::weak_ptr<lent_pair_writes::state>> guarded;
    return guarded;
}

/// Takes the guards on the number, which hear its give-up. Under `holds_mutex`.
std::vector<std::shared_ptr<lent_pair_writes::state>> take_guards_of(std::int32_t descriptor)
{
    std::vector<std::shared_ptr<lent_pair_writes::state>> guards;
    const auto [first, last] = guarded_numbers().equal_range(descriptor);
    for (auto guard = first; guard != last; ++guard)
        if (auto state = guard->second.lock())
            guards.push_back(std::move(state));
    guarded_numbers().erase(first, last);
    return guards;
}

/// Each guard waits for its write in progress, and writes nothing more.
void end_lent_writes(const std::vector<std::shared_ptr<lent_pair_writes::state>>& guards, bool asked)
{
    for (const auto& state : guards) {
        const std::lock_guard lock(state->writing);
        if (state->gone)
            continue;
        state->gone = true;
        state->by_the_pool = !asked;
        if (const auto taken_back = std::exchange(state->taken_back, nullptr))
            taken_back(asked);
        for (const auto& hearing : std::exchange(state->hearings, {}))
            hearing.second();
    }
}

/// Closes the number, or leaves it to the last component that holds it. Only the store that keeps a number gives it
/// up: anyone else who names it (a message or a pool that refuses it) names a copy, and closes nothing. `asked`: the
/// application asked for the give-up, as the writers into the number hear.
///
/// The guards are taken and the number marked given up at once, so that a guard made at any time is either taken
/// here or gone from the start, with the cause. The give-up holds the number itself while its guards end their
/// writes, so that it closes only after them, here or with the last hold.
void give_up_number(std::int32_t descriptor, bool kept_here, bool asked = true)
{
    if (descriptor <= 0)
        return;
    std::vector<std::shared_ptr<lent_pair_writes::state>> guards;
    bool kept_elsewhere = false;
    {
        const std::lock_guard lock(holds_mutex());
        kept_elsewhere = !kept_here && kept_descriptors().count(descriptor) != 0;
        if (kept_here) {
            guards = take_guards_of(descriptor);
            forget_kept_locked(descriptor);
        }
        if (!kept_elsewhere) {
            held_descriptor& held = held_descriptors()[descriptor];
            ++held.holds;
            held.given_up = true;
            held.by_the_pool = !asked;
        }
    }
    if (kept_elsewhere) {
        OZU_ERROR(csw::logging::get_logger(log_tag::ozu_fdpm), "Descriptor ", descriptor,
                  " is held by a pool: it is not closed for another that names it");
        return;
    }
    end_lent_writes(guards, asked);
    letGoOfLentDescriptor(descriptor);
}

/// Gives up a file that a store kept: its number may be lent anew once it is closed.
void give_up_kept(FileUriDescPair& file, bool asked = true)
{
    give_up_number(std::exchange(file.fileDescriptor, 0), true, asked);
}

void give_up(UsedTempFilesInfo& record, bool asked = true)
{
    give_up_kept(record.undecodedTempFile, asked);
    give_up_kept(record.finalTempFile, asked);
}

} // namespace

void setLentDescriptorCloser(std::function<void(std::int32_t)> closer)
{
    lent_descriptor_closer() = std::move(closer);
}

void giveUpDescriptor(FileUriDescPair& file)
{
    give_up_number(std::exchange(file.fileDescriptor, 0), false);
}

bool holdLentDescriptor(std::int32_t descriptor)
{
    if (descriptor <= 0)
        return false;
    const std::lock_guard lock(holds_mutex());
    ++held_descriptors()[descriptor].holds;
    return true;
}

void letGoOfLentDescriptor(std::int32_t descriptor)
{
    {
        const std::lock_guard lock(holds_mutex());
        const auto held = held_descriptors().find(descriptor);
        if (held == held_descriptors().end())
            return;
        if (--held->second.holds != 0)
            return;
        const bool given_up = held->second.given_up;
        held_descriptors().erase(held);
        if (!given_up)
            return;
    }
    close_lent(descriptor);
}

held_lent_pair::held_lent_pair(std::int32_t undecoded, std::int32_t final)
{
    for (const std::int32_t fd : {undecoded, final})
        if (holdLentDescriptor(fd))
            _held.push_back(fd);
    if (std::find(_held.begin(), _held.end(), final) != _held.end())
        _final = final;
}

held_lent_pair::held_lent_pair(const TempFilePair& pair)
    : held_lent_pair(pair.undecodedTempFile.fileDescriptor, pair.finalTempFile.fileDescriptor)
{}

held_lent_pair::~held_lent_pair()
{
    for (const std::int32_t fd : _held)
        letGoOfLentDescriptor(fd);
}

bool held_lent_pair::given_up() const
{
    const std::lock_guard lock(holds_mutex());
    return std::any_of(_held.begin(), _held.end(), [](std::int32_t fd) {
        const auto held = held_descriptors().find(fd);
        return held != held_descriptors().end() && held->second.given_up;
    });
}

lent_file_identity held_lent_pair::final_file() const
{
    return _final > 0 ? lent_file_identity::of_descriptor(_final) : lent_file_identity{};
}

bool held_lent_pair::given_up_by_the_pool() const
{
    const std::lock_guard lock(holds_mutex());
    return std::any_of(_held.begin(), _held.end(), [](std::int32_t fd) {
        const auto held = held_descriptors().find(fd);
        return held != held_descriptors().end() && held->second.given_up && held->second.by_the_pool;
    });
}

lent_pair_writes::lent_pair_writes(const TempFilePair& pair, std::function<void(bool asked)> taken_back)
    : _state(std::make_shared<state>())
{
    _state->taken_back = std::move(taken_back);
    const std::lock_guard lock(holds_mutex());
    for (const std::int32_t fd : {pair.undecodedTempFile.fileDescriptor, pair.finalTempFile.fileDescriptor}) {
        if (fd <= 0)
            continue;
        if (const auto held = held_descriptors().find(fd); held != held_descriptors().end() && held->second.given_up) {
            _state->gone = true;
            _state->by_the_pool = _state->by_the_pool || held->second.by_the_pool;
        }
        guarded_numbers().emplace(fd, _state);
        _state->numbers.push_back(fd);
    }
    if (_state->gone)
        _state->taken_back = nullptr;
}

namespace {

/// While it lives, its give-up is heard; it waits for a hearing that runs as it goes.
class take_back_hearing
{
public:
    take_back_hearing(std::weak_ptr<lent_pair_writes::state> state, std::uint64_t id)
        : _state(std::move(state)), _id(id)
    {}
    take_back_hearing(const take_back_hearing&) = delete;
    take_back_hearing& operator=(const take_back_hearing&) = delete;
    ~take_back_hearing()
    {
        if (const auto state = _state.lock()) {
            const std::lock_guard lock(state->writing);
            state->hearings.erase(_id);
        }
    }

private:
    const std::weak_ptr<lent_pair_writes::state> _state;
    const std::uint64_t _id;
};

/// The element that a used pair was lent for last; for one restored and not lent since, that of its stored record.
std::uint32_t element_lent_for(const UsedTempFilesInfo& used)
{
    return used.element ? *used.element : used.elementInfo._handle;
}

} // namespace

std::shared_ptr<const void> lent_pair_writes::hear_take_back(std::function<void()> heard) const
{
    const std::lock_guard lock(_state->writing);
    if (_state->gone || !heard)
        return nullptr;
    const std::uint64_t id = ++_state->last_hearing;
    _state->hearings.emplace(id, std::move(heard));
    return std::make_shared<const take_back_hearing>(_state, id);
}

lent_pair_writes::~lent_pair_writes()
{
    {
        const std::lock_guard lock(_state->writing);
        _state->gone = true;
        _state->taken_back = nullptr;
        _state->hearings.clear();
    }
    const std::lock_guard lock(holds_mutex());
    for (const std::int32_t fd : _state->numbers) {
        const auto [first, last] = guarded_numbers().equal_range(fd);
        for (auto guard = first; guard != last;)
            guard = guard->second.expired() || guard->second.lock() == _state ? guarded_numbers().erase(guard)
                                                                              : std::next(guard);
    }
}

std::unique_lock<std::mutex> lent_pair_writes::hold() const
{
    return std::unique_lock<std::mutex>(_state->writing);
}

bool lent_pair_writes::gone() const
{
    return _state->gone;
}

bool lent_pair_writes::taken_back_by_the_pool() const
{
    return _state->by_the_pool;
}

void giveUpDescriptors(std::vector<FileUriDescPair>& files)
{
    for (FileUriDescPair& file : files)
        giveUpDescriptor(file);
}

TempFilesStore::used_list::iterator TempFilesStore::earlier(used_list::iterator one, used_list::iterator other)
{
    if (one == _used.end())
        return other;
    return other == _used.end() || one->first < other->first ? one : other;
}

TempFilesStore::used_list::iterator
TempFilesStore::firstNaming(const std::string& uri, const std::function<bool(const UsedTempFilesInfo&)>& matches)
{
    auto found = _used.end();
    const auto [first, last] = _byFile.equal_range(uri);
    for (auto entry = first; entry != last; ++entry) {
        const auto record = _used.find(entry->second);
        if (matches(record->second))
            found = earlier(found, record);
    }
    return found;
}

TempFilesStore::TempFilesStore() : _logger(csw::logging::get_logger(log_tag::ozu_fdpm))
{
    OZU_ERROR(_logger, "In TempFilesStore constructor");
}

TempFilesStore::~TempFilesStore()
{
    // Its own numbers alone: what other stores keep is not walked.
    const std::lock_guard lock(holds_mutex());
    const auto numbers = kept_by_store().find(this);
    if (numbers == kept_by_store().end())
        return;
    for (const std::int32_t descriptor : numbers->second)
        kept_descriptors().erase(descriptor);
    kept_by_store().erase(numbers);
}

bool TempFilesStore::refuseHeld(const FileUriDescPair& file) const
{
    if (file.fileDescriptor <= 0 || !is_kept(file.fileDescriptor))
        return false;
    // The number is kept already, under another file or in another pool: kept twice, it would be lent as two files
    // and closed twice. The one held stays; this entry is dropped without closing it.
    OZU_ERROR(_logger, "Temp file ", file.fileUri, " names descriptor ", file.fileDescriptor,
              ", which is held already: it is refused");
    return true;
}

bool TempFilesStore::allocateFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair)
{
    pair = {};
    auto matched = _used.end();
    switch (matchUsedFileDescPair(request, pair, matched)) {
    case TempFilePairMatch::PAIR_FOUND:
        matched->second.request = request.request;
        matched->second.element = request.elementInfo._handle;
        return true;
    // The half that the download no longer names is replaced, and its file given up, as a pair completed anew does.
    case TempFilePairMatch::UNDECODED_FOUND:
        if (_free.empty())
            break;
        pair.finalTempFile = replaceHalf(matched, &UsedTempFilesInfo::finalTempFile);
        matched->second.request = request.request;
        matched->second.element = request.elementInfo._handle;
        return true;
    case TempFilePairMatch::FINAL_FOUND:
        if (_free.empty())
            break;
        pair.undecodedTempFile = replaceHalf(matched, &UsedTempFilesInfo::undecodedTempFile);
        matched->second.request = request.request;
        matched->second.element = request.elementInfo._handle;
        return true;
    case TempFilePairMatch::NO_MATCH:
        return completeFromFreeFiles(request, pair);
    }
    OZU_ERROR(_logger, too_few_free_files);
    return false;
}

FileUriDescPair TempFilesStore::replaceHalf(used_list::iterator record, FileUriDescPair UsedTempFilesInfo::*half)
{
    const UsedTempFilesInfo before = record->second;
    unindex(record);
    // Given up as the download asked, which names the other half alone: the pair goes on in the half kept, so what
    // held the pair before is not told that the pool took it back by itself.
    give_up_kept(record->second.*half);
    record->second.*half = takeFreeFile();
    index(record);
    notePut(&before, record->second);
    return record->second.*half;
}

TempFilesStore::holder TempFilesStore::holderOf(const TempFilePair& wanted)
{
    // The first pair lent that holds either file, found among those that name either.
    const auto holds = [&](const UsedTempFilesInfo& record) {
        return (record.undecodedTempFile.fileUri == wanted.undecodedTempFile.fileUri &&
                record.undecodedTempFile.fileDescriptor > 0) ||
               (record.finalTempFile.fileUri == wanted.finalTempFile.fileUri &&
                record.finalTempFile.fileDescriptor > 0);
    };
    holder found{earlier(firstNaming(wanted.undecodedTempFile.fileUri, holds),
                         firstNaming(wanted.finalTempFile.fileUri, holds))};
    if (found.record != _used.end()) {
        const UsedTempFilesInfo& record = found.record->second;
        found.undecoded = record.undecodedTempFile.fileUri == wanted.undecodedTempFile.fileUri &&
                          record.undecodedTempFile.fileDescriptor > 0;
        found.final =
            record.finalTempFile.fileUri == wanted.finalTempFile.fileUri && record.finalTempFile.fileDescriptor > 0;
    }
    return found;
}

TempFilePairMatch TempFilesStore::matchUsedFileDescPair(const FreeFileDescReqParams& request, TempFilePair& pair,
                                                        used_list::iterator& matched)
{
    const TempFilePair wanted = requested_pair(request.elementInfo);
    if (wanted.undecodedTempFile.fileUri.empty() && wanted.finalTempFile.fileUri.empty()) {
        OZU_DEBUG(_logger, "Incoming Request has empty tempFile Pair");
        return TempFilePairMatch::NO_MATCH;
    }
    const holder found = holderOf(wanted);
    matched = found.record;
    if (found.undecoded) {
        pair.undecodedTempFile = matched->second.undecodedTempFile;
        OZU_DEBUG(_logger, "Found Undecoded Uri: ", wanted.undecodedTempFile.fileUri,
                  " in usedList Allocating the Fd: ", pair.undecodedTempFile.fileDescriptor);
    }
    if (found.final) {
        pair.finalTempFile = matched->second.finalTempFile;
        OZU_DEBUG(_logger, "Found FinalTempFile Uri: ", wanted.finalTempFile.fileUri,
                  " in usedList Allocating the Fd: ", pair.finalTempFile.fileDescriptor);
    }
    if (found.undecoded)
        return found.final ? TempFilePairMatch::PAIR_FOUND : TempFilePairMatch::UNDECODED_FOUND;
    if (found.final)
        return TempFilePairMatch::FINAL_FOUND;
    return TempFilePairMatch::NO_MATCH;
}

bool TempFilesStore::completeFromFreeFiles(const FreeFileDescReqParams& request, TempFilePair& pair)
{
    OZU_INFO(_logger, "trying to match for sourceUri: ", request.sourceUri, " and file Uri: ", request.fileUri,
             " in UsedList");
    const auto record = request.apart ? _used.end() : findUsed(request.sourceUri, request.fileUri);
    if (record == _used.end()) {
        OZU_INFO(_logger,
                 request.apart ? "A pair apart from those lent is asked for sourceUri: " : "No match for sourceUri: ",
                 request.sourceUri, " and file Uri: ", request.fileUri, " in UsedList");
        if (_free.size() < 2) {
            OZU_ERROR(_logger, too_few_free_files);
            return false;
        }
        FileUriDescPair undecoded = takeFreeFile(); // the older of the two
        UsedTempFilesInfo added = lent_record(std::move(undecoded), takeFreeFile(), request);
        pair = {added.undecodedTempFile, added.finalTempFile};
        notePut(nullptr, addUsed(std::move(added))->second);
        return true;
    }

    OZU_INFO(_logger, "match found for sourceUri: ", request.sourceUri, " and file Uri: ", request.fileUri,
             " in UsedList");
    // A half without a file or a descriptor cannot be written into, so it is taken anew.
    UsedTempFilesInfo& used = record->second;
    const auto needed = static_cast<std::size_t>(!usable(used.undecodedTempFile)) +
                        static_cast<std::size_t>(!usable(used.finalTempFile));
    if (_free.size() < needed) {
        OZU_ERROR(_logger, too_few_free_files);
        return false;
    }
    const UsedTempFilesInfo before = used;
    unindex(record);
    if (!usable(used.undecodedTempFile)) {
        give_up_kept(used.undecodedTempFile);
        used.undecodedTempFile = takeFreeFile();
    }
    if (!usable(used.finalTempFile)) {
        give_up_kept(used.finalTempFile);
        used.finalTempFile = takeFreeFile();
    }
    used.elementInfo = request.elementInfo;
    used.serviceHandle = request.serviceHandle;
    used.request = request.request;
    // The files are this element's now: a late give-back for the element that had them leaves them lent.
    used.element = request.elementInfo._handle;
    index(record);
    pair = {used.undecodedTempFile, used.finalTempFile};
    notePut(&before, used);
    return true;
}

FileUriDescPair TempFilesStore::takeFreeFile()
{
    FileUriDescPair file = std::move(_free.front());
    _free.pop_front();
    return file;
}

void TempFilesStore::addFreeTempFiles(const std::vector<FileUriDescPair>& files)
{
    for (FileUriDescPair file : files) {
        if (refuseHeld(file))
            continue;
        if (usable(file)) {
            keep(file.fileDescriptor, *this);
            _free.push_back(std::move(file));
            continue;
        }
        // A download could not write into it: the pool asks again rather than lend it.
        OZU_ERROR(_logger, "Temp file ", file.fileUri, " has no usable descriptor (", file.fileDescriptor,
                  "): it is not kept");
        giveUpDescriptor(file);
    }
}

void TempFilesStore::mergeTempFilesResponse(std::vector<FileUriDescPair> held, std::vector<UsedTempFilesInfo>* let_go)
{
    // The response names every file held, so each file and each pair costs a look-up, not a walk of the response.
    // The files refused leave the list in place: those that stay are not copied.
    std::vector<FileUriDescPair>& untaken = held;
    std::unordered_set<std::int32_t> named;
    named.reserve(held.size());
    std::size_t kept = 0;
    for (FileUriDescPair& file : held) {
        if (file.fileDescriptor > 0 && named.count(file.fileDescriptor) != 0) {
            OZU_ERROR(_logger, "Temp file ", file.fileUri, " names descriptor ", file.fileDescriptor,
                      ", which the response names already: it is refused");
            continue;
        }
        if (refuseHeld(file))
            continue;
        named.insert(file.fileDescriptor);
        if (&held[kept] != &file)
            held[kept] = std::move(file);
        ++kept;
    }
    held.resize(kept);
    // A file named twice is found by its first entry; one taken keeps its entry, with descriptor 0.
    std::unordered_map<std::string_view, std::size_t> first_of;
    first_of.reserve(untaken.size());
    for (std::size_t entry = 0; entry < untaken.size(); ++entry)
        first_of.emplace(untaken[entry].fileUri, entry);
    const auto take = [&](const std::string& uri) -> FileUriDescPair* {
        const auto found = first_of.find(uri);
        return found == first_of.end() ? nullptr : &untaken[found->second];
    };
    const auto merge = [&](used_list::iterator slot) {
        UsedTempFilesInfo& record = slot->second;
        // A pair that holds a descriptor may be written through it by a running download, which took the number
        // when the pair was handed out: closing it would send the download's bytes to whatever file gets the number
        // next. So the application's list only gives descriptors to pairs restored without them.
        if (record.undecodedTempFile.fileDescriptor > 0 || record.finalTempFile.fileDescriptor > 0)
            return false;
        FileUriDescPair* undecoded = take(record.undecodedTempFile.fileUri);
        FileUriDescPair* final = take(record.finalTempFile.fileUri);
        if (!undecoded && final) {
            OZU_ERROR(_logger,
                      "Undecoded Temp file Uri not present in incomingresponse list, Removing pair from the used list");
            noteDrop(record);
            give_up(record, false);
            if (let_go)
                let_go->push_back(record);
            return true;
        }
        // The indexes and the stored bytes know a pair by its paths alone: a descriptor given leaves them as they are.
        if (undecoded) {
            record.undecodedTempFile.fileDescriptor = std::exchange(undecoded->fileDescriptor, 0);
            keep(record.undecodedTempFile.fileDescriptor, *this);
        }
        if (final) {
            record.finalTempFile.fileDescriptor = std::exchange(final->fileDescriptor, 0);
            keep(record.finalTempFile.fileDescriptor, *this);
            OZU_DEBUG(_logger, "Both undecoded temp file Uri and finalTemp Uri are present in the incoming response "
                               "list, Updating the FileDescriptors");
        } else {
            OZU_ERROR(_logger, "Final Temp file Uri not present in incomingresponse list, clearing values in it");
            const UsedTempFilesInfo before = record;
            unindex(slot);
            record.finalTempFile = {};
            index(slot);
            notePut(&before, record);
        }
        return false;
    };
    // The response names every pair restored, and so does this walk.
    for (auto slot = _used.begin(); slot != _used.end();)
        slot = merge(slot) ? eraseUsed(slot) : std::next(slot);
    // A held file that no used pair names is not the pool's to keep.
    giveUpDescriptors(untaken);
}

void TempFilesStore::removeUsedBySourceUri(const std::string& sourceUri, std::optional<std::uint64_t> request)
{
    OZU_DEBUG(_logger, "Removing usedFileList which matches source Uri: ", sourceUri);
    OZU_DEBUG(_logger, "Size of list before removal ", _used.size());
    for (const std::uint64_t order : usedEndedBy(sourceUri, request)) {
        const auto record = _used.find(order);
        noteDrop(record->second);
        give_up(record->second);
        eraseUsed(record);
    }
    // The pairs carried from the pool before were lent for no request of this one: the end of their source's capture
    // takes them as it takes those restored, or no later life would let their files go.
    for (const std::uint64_t order : carriedOfSource(sourceUri))
        eraseCarried(order);
    OZU_DEBUG(_logger, "Size of list after removal ", _used.size());
}

std::vector<std::uint64_t> TempFilesStore::usedEndedBy(const std::string& sourceUri,
                                                       std::optional<std::uint64_t> request) const
{
    // The source's pairs lie together in the index of sources and files, and go in the order in which they were lent.
    std::vector<std::uint64_t> gone;
    for (auto entry = _bySource.lower_bound({sourceUri, std::string()});
         entry != _bySource.end() && entry->first.first == sourceUri; ++entry)
        if (const auto& lent_for = _used.find(entry->second)->second.request;
            !request || !lent_for || lent_for == request)
            gone.push_back(entry->second);
    std::sort(gone.begin(), gone.end());
    return gone;
}

std::set<std::string> TempFilesStore::pairsEndedBy(const std::string& sourceUri,
                                                   std::optional<std::uint64_t> request) const
{
    std::set<std::string> ended;
    for (const std::uint64_t order : usedEndedBy(sourceUri, request))
        ended.insert(_used.find(order)->second.undecodedTempFile.fileUri);
    for (const std::uint64_t order : carriedOfSource(sourceUri))
        ended.insert(_carried.at(order).undecodedTempFile.fileUri);
    return ended;
}

bool TempFilesStore::letGoCarriedOf(const std::string& sourceUri, const std::set<std::string>& undecoded)
{
    bool let_go = false;
    for (const std::uint64_t order : carriedOfSource(sourceUri)) {
        if (undecoded.count(_carried.at(order).undecodedTempFile.fileUri) == 0)
            continue;
        eraseCarried(order);
        let_go = true;
    }
    return let_go;
}

TempFilesStore::used_list::iterator TempFilesStore::findUsed(const std::string& sourceUri, const std::string& fileUri)
{
    auto found = _used.end();
    const auto [first, last] = _bySource.equal_range({sourceUri, fileUri});
    for (auto entry = first; entry != last; ++entry)
        found = earlier(found, _used.find(entry->second));
    if (found != _used.end())
        OZU_DEBUG(_logger, "Found entry in used list matching sourceUri: ", sourceUri, " And fileUri: ", fileUri);
    return found;
}

TempFilesStore::used_list::const_iterator TempFilesStore::findUsed(const std::string& sourceUri,
                                                                   const std::string& fileUri) const
{
    return const_cast<TempFilesStore*>(this)->findUsed(sourceUri, fileUri);
}

bool TempFilesStore::lent_for_one_of(const UsedTempFilesInfo& used,
                                     const std::optional<std::vector<std::uint32_t>>& elements)
{
    const auto named = [&elements](std::uint32_t element) {
        return std::find(elements->begin(), elements->end(), element) != elements->end();
    };
    // A pair restored from a pool file and not lent since is lent for the element of its stored record, if that names
    // one: an element of this life that was never lent a pair, as a newer version whose capture failed before its pair
    // came, does not take the pair that the older version's files still lie in, and neither does a give-back that
    // names no element, as the notice of a version whose FDT never came: the older version's notice still holds them.
    if (!elements)
        return true;
    if (used.element)
        return named(*used.element);
    return used.elementInfo._handle == 0 || named(used.elementInfo._handle);
}

TempFilesStore::used_list::iterator
TempFilesStore::lentForOneOf(const std::string& sourceUri, const std::string& fileUri,
                             const std::optional<std::vector<std::uint32_t>>& elements, bool& others)
{
    auto record = _used.end();
    const auto [first, last] = _bySource.equal_range({sourceUri, fileUri});
    for (auto entry = first; entry != last; ++entry)
        if (const auto used = _used.find(entry->second); lent_for_one_of(used->second, elements))
            record = earlier(record, used);
    others = record == _used.end() && first != last;
    return record;
}

TempFilePair TempFilesStore::releaseUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri,
                                                     const std::optional<std::vector<std::uint32_t>>& elements)
{
    // The answer is for the copies told in the pairs carried for that version too, whether or not this pool lent one.
    // One that names no version answers the copy told first, which a carried pair holds: the pairs that this pool
    // lent since, for a newer copy, stay. So does one whose versions are all unknown to the application's new
    // delivery, which names none: the versions of a carried copy were told in the life of the application's former
    // pool, and went with it. Once an answer let go of this pool's own pair of the file, one that names none is that
    // answer sent again, and lets nothing go: the carried copy stays the application's until its capture ends.
    const auto file = std::make_pair(sourceUri, fileUri);
    const auto answered = _answeredOwn.find(file);
    if (elements && elements->empty() && answered != _answeredOwn.end()) {
        OZU_INFO(_logger, "The answer for sourceUri: ", sourceUri, " and fileUri: ", fileUri,
                 " names no version and follows the one that let this pool's pair of it go: it lets nothing go");
        return {};
    }
    if (!elements || elements->empty())
        return letGoCarried(sourceUri, fileUri, std::nullopt) ? TempFilePair{}
                                                              : releaseOwn(sourceUri, fileUri, elements);
    // Each version named lets go of one pair: this pool's own where it lent one for it, whose copy its new delivery
    // told, and otherwise the one carried for it. A version whose own pair an answer let go already lets go of no
    // carried pair: that is the same answer sent again. Nor does a version lent an own pair that this answer leaves,
    // as one lent apart beside the pair of a newer version that goes: the answer is for the copy told in it.
    const auto own = _bySource.equal_range(file);
    const auto lent_own = [&](std::uint32_t element) {
        return std::any_of(own.first, own.second,
                           [&](const auto& entry) { return element_lent_for(_used.at(entry.second)) == element; });
    };
    std::vector<std::uint32_t> carried_for;
    for (const std::uint32_t element : *elements)
        if (!lent_own(element) && (answered == _answeredOwn.end() || answered->second.count(element) == 0))
            carried_for.push_back(element);
    if (!carried_for.empty())
        letGoCarried(sourceUri, fileUri, carried_for);
    return releaseOwn(sourceUri, fileUri, elements);
}

TempFilePair TempFilesStore::giveBackUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri,
                                                      const std::vector<std::uint32_t>& elements)
{
    return releaseOwn(sourceUri, fileUri, elements, false);
}

TempFilePair TempFilesStore::releaseOwn(const std::string& sourceUri, const std::string& fileUri,
                                        const std::optional<std::vector<std::uint32_t>>& elements, bool answer)
{
    bool others = false;
    const auto record = lentForOneOf(sourceUri, fileUri, elements, others);
    if (others) {
        OZU_INFO(_logger, "The answer for sourceUri: ", sourceUri, " and fileUri: ", fileUri,
                 " is of a version that holds none of its pairs: those lent for another version stay");
        return {};
    }
    if (record == _used.end()) {
        OZU_ERROR(_logger, "Could not find sourceUri : ", sourceUri, " and fileUri: ", fileUri, " in Used FD list ");
        return {};
    }
    OZU_DEBUG(_logger, "Found sourceUri: ", sourceUri, "and fileUri:", fileUri,
              "in UsedFD list,Erasing FD paths: ", record->second.undecodedTempFile.fileUri, "and ",
              record->second.finalTempFile.fileUri);
    // While a pair of the file is carried, the answer is remembered: sent again, it must not take the carried copy.
    // Only a carried pair of its element, or of none, could be taken by it: where none is, the answer is not kept.
    if (const std::uint32_t element = element_lent_for(record->second); answer && element != 0) {
        if (const auto carried = carriedOfFile(sourceUri, fileUri); carried.first != carried.second) {
            auto& answered = _answeredOwn[{sourceUri, fileUri}];
            if (carriedTakenBy(sourceUri, fileUri, element) && answered.insert(element).second)
                ++_rememberedAnswers;
        }
    }
    TempFilePair released{record->second.undecodedTempFile, record->second.finalTempFile};
    noteDrop(record->second);
    give_up(record->second);
    eraseUsed(record);
    return released;
}

bool TempFilesStore::lentForAnother(const TempFilePair& pair, std::uint32_t element) const
{
    auto& store = const_cast<TempFilesStore&>(*this);
    // A pair restored from a pool file and not lent since names the element of its last lending in its stored record.
    const auto another = [element](const UsedTempFilesInfo& used) {
        const std::uint32_t lent_for = used.element ? *used.element : used.elementInfo._handle;
        return lent_for != 0 && lent_for != element;
    };
    return store.firstNaming(pair.undecodedTempFile.fileUri, another) != store._used.end() ||
           store.firstNaming(pair.finalTempFile.fileUri, another) != store._used.end();
}

bool TempFilesStore::holdElement(const TempFilePair& pair, std::uint32_t lent_for, std::uint32_t holds)
{
    const auto record = firstNaming(pair.undecodedTempFile.fileUri, [&](const UsedTempFilesInfo& used) {
        return used.finalTempFile.fileUri == pair.finalTempFile.fileUri &&
               (used.element ? *used.element : used.elementInfo._handle) == lent_for;
    });
    if (record == _used.end())
        return false;
    const UsedTempFilesInfo before = record->second;
    unindex(record);
    record->second.element = holds;
    record->second.elementInfo._handle = holds;
    index(record);
    notePut(&before, record->second);
    return true;
}

bool TempFilesStore::releaseUsedPair(const TempFilePair& pair, std::optional<std::uint64_t> request,
                                     std::optional<std::uint32_t> element)
{
    const auto record = firstNaming(pair.undecodedTempFile.fileUri, [&](const UsedTempFilesInfo& used) {
        return used.undecodedTempFile.fileUri == pair.undecodedTempFile.fileUri &&
               used.finalTempFile.fileUri == pair.finalTempFile.fileUri &&
               (!request || !used.request || used.request == request) &&
               (!element || !used.element || used.element == element);
    });
    if (record == _used.end())
        return false;
    OZU_DEBUG(_logger, "Releasing the pair of ", record->second.fileUri, ": ", record->second.undecodedTempFile.fileUri,
              " and ", record->second.finalTempFile.fileUri);
    // A pair given back by its files, as by a capture that failed, says nothing of the copies told in the pairs
    // carried for its file, which stay until the application answers for them.
    noteDrop(record->second);
    give_up(record->second);
    eraseUsed(record);
    return true;
}

TempFilePair TempFilesStore::getUsedFileDescPair(const std::string& sourceUri, const std::string& fileUri) const
{
    const auto record = findUsed(sourceUri, fileUri);
    if (record == _used.end()) {
        OZU_ERROR(_logger, "Could not find sourceUri : ", sourceUri, " in Used FD list");
        return {};
    }
    return {record->second.undecodedTempFile, record->second.finalTempFile};
}

TempFilePair TempFilesStore::getPairLentFor(const std::string& sourceUri, const std::string& fileUri,
                                            const std::vector<std::uint32_t>& elements) const
{
    bool others = false;
    const auto record = const_cast<TempFilesStore*>(this)->lentForOneOf(sourceUri, fileUri, elements, others);
    if (record == _used.end())
        return {};
    return {record->second.undecodedTempFile, record->second.finalTempFile};
}

void TempFilesStore::getUsedTempFileUris(std::vector<std::string>& uris) const
{
    for (const auto& [order, record] : _used) {
        uris.push_back(record.undecodedTempFile.fileUri);
        uris.push_back(record.finalTempFile.fileUri);
    }
}

void TempFilesStore::getFreeTempFileUris(std::vector<std::string>& uris) const
{
    for (const auto& file : _free)
        uris.push_back(file.fileUri);
}

void TempFilesStore::getCarriedTempFileUris(std::vector<std::string>& uris) const
{
    for (const auto& [order, record] : _carried) {
        uris.push_back(record.undecodedTempFile.fileUri);
        uris.push_back(record.finalTempFile.fileUri);
    }
}

TempFilesStore::used_list::iterator TempFilesStore::addUsed(UsedTempFilesInfo record)
{
    const auto added = _used.emplace_hint(_used.end(), _nextOrder++, std::move(record));
    index(added);
    return added;
}

TempFilesStore::used_list::iterator TempFilesStore::eraseUsed(used_list::iterator record)
{
    unindex(record);
    return _used.erase(record);
}

std::size_t TempFilesStore::packedBytes(const UsedTempFilesInfo& record)
{
    std::string packed;
    record_writer fields(packed);
    pack_pair(fields, record);
    return packed.size();
}

void TempFilesStore::index(used_list::const_iterator record)
{
    const UsedTempFilesInfo& used = record->second;
    _usedBytes += packedBytes(used);
    _bySource.emplace(std::make_pair(used.sourceUri, used.fileUri), record->first);
    _byFile.emplace(used.undecodedTempFile.fileUri, record->first);
    if (used.finalTempFile.fileUri != used.undecodedTempFile.fileUri)
        _byFile.emplace(used.finalTempFile.fileUri, record->first);
}

void TempFilesStore::unindex(used_list::const_iterator record)
{
    const auto drop = [&](auto& index, const auto& key) {
        const auto [first, last] = index.equal_range(key);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second == record->first) {
                index.erase(entry);
                return;
            }
        }
    };
    const UsedTempFilesInfo& used = record->second;
    _usedBytes -= packedBytes(used);
    drop(_bySource, std::make_pair(used.sourceUri, used.fileUri));
    drop(_byFile, used.undecodedTempFile.fileUri);
    if (used.finalTempFile.fileUri != used.undecodedTempFile.fileUri)
        drop(_byFile, used.finalTempFile.fileUri);
}

void TempFilesStore::clearFreeTempFiles()
{
    for (FileUriDescPair& file : _free)
        give_up_kept(file);
    _free.clear();
}

void TempFilesStore::clearAll()
{
    for (auto& [order, record] : _used) {
        noteDrop(record);
        give_up(record);
    }
    _used.clear();
    _bySource.clear();
    _byFile.clear();
    _usedBytes = 0;
    for (const auto& [order, record] : _carried)
        noteDrop(record);
    _carried.clear();
    _carriedByFile.clear();
    _carriedBytes = 0;
    _answeredOwn.clear();
    _rememberedAnswers = 0;
    clearFreeTempFiles();
}

void TempFilesStore::lentElements(std::set<std::uint32_t>& elements) const
{
    for (const auto& [order, record] : _used)
        elements.insert(record.element.value_or(record.elementInfo._handle));
    for (const auto& [order, record] : _carried)
        elements.insert(record.element.value_or(record.elementInfo._handle));
}

std::uint64_t TempFilesStore::bytesToLend(const FreeFileDescReqParams& request) const
{
    // What the allocation would make of the pairs, found as it finds them and changed on a copy.
    auto& store = const_cast<TempFilesStore&>(*this);
    const auto grown = [](const UsedTempFilesInfo& before, const UsedTempFilesInfo& after) -> std::uint64_t {
        const std::size_t now = packedBytes(before);
        const std::size_t then = packedBytes(after);
        return then > now ? then - now : 0;
    };
    const TempFilePair wanted = requested_pair(request.elementInfo);
    if (!wanted.undecodedTempFile.fileUri.empty() || !wanted.finalTempFile.fileUri.empty()) {
        if (const holder found = store.holderOf(wanted); found.record != store._used.end()) {
            // Both found: the pair is lent as it stands. One found: the other half takes the oldest free file.
            if ((found.undecoded && found.final) || _free.empty())
                return 0;
            UsedTempFilesInfo after = found.record->second;
            (found.undecoded ? after.finalTempFile : after.undecodedTempFile) = _free.front();
            return grown(found.record->second, after);
        }
    }
    // A pair apart takes two free files beside the pair of the source and file, as the allocation does.
    const auto record = request.apart ? _used.end() : findUsed(request.sourceUri, request.fileUri);
    if (record == _used.end())
        return _free.size() < 2 ? 0 : packedBytes(lent_record(_free[0], _free[1], request));
    // The pair of the source and file takes the request's element, and free files for the halves it cannot use.
    UsedTempFilesInfo after = record->second;
    std::size_t taken = 0;
    for (FileUriDescPair* half : {&after.undecodedTempFile, &after.finalTempFile}) {
        if (usable(*half))
            continue;
        if (taken == _free.size())
            return 0;
        *half = _free[taken++];
    }
    after.elementInfo = request.elementInfo;
    after.serviceHandle = request.serviceHandle;
    return grown(record->second, after);
}

std::size_t TempFilesStore::packUsedFileDescData(std::string& out, std::size_t most) const
{
    OZU_DEBUG(_logger, "In packUsedFileDescData of TempFilesStore Used Fd size is ", _used.size());
    std::string records;
    std::size_t stored = 0;
    // The carried pairs were lent first, and the room of the used ones is counted with theirs.
    for (const auto& [order, record] : _carried) {
        record_writer fields(records);
        pack_pair(fields, record, final_file_of(record));
        ++stored;
    }
    const std::size_t carried = stored;
    for (const auto& [order, record] : _used) {
        std::string packed;
        record_writer fields(packed);
        pack_pair(fields, record, final_file_of(record));
        // The pairs lent first are kept: past the bound, the newest are left out.
        if (out.size() + sizeof(std::uint64_t) + records.size() + packed.size() > most)
            continue;
        records += packed;
        ++stored;
    }
    record_writer(out).u64(stored | identified_pairs).bytes(records);
    return _used.size() - (stored - carried);
}

std::size_t TempFilesStore::packLeftOutPairs(std::size_t head, std::size_t most, std::string& changes) const
{
    std::size_t bytes = head + sizeof(std::uint64_t) + _carriedBytes;
    std::string puts;
    std::size_t left_out = 0;
    for (const auto& [order, record] : _used) {
        const std::size_t packed = packedBytes(record);
        if (bytes + packed <= most) {
            bytes += packed;
            continue;
        }
        record_writer fields(puts);
        fields.u8(static_cast<std::uint8_t>(used_change::put_identified)).u8(0);
        pack_pair(fields, record, final_file_of(record));
        ++left_out;
    }
    record_writer(changes).u64(left_out).bytes(puts);
    return left_out;
}

std::size_t TempFilesStore::leaveOutPast(std::size_t head, std::size_t most, std::vector<UsedTempFilesInfo>* let_go)
{
    std::size_t bytes = head + sizeof(std::uint64_t) + _carriedBytes;
    std::size_t left_out = 0;
    for (auto record = _used.begin(); record != _used.end();) {
        const std::size_t packed = packedBytes(record->second);
        if (bytes + packed <= most) {
            bytes += packed;
            ++record;
            continue;
        }
        give_up(record->second, false);
        if (let_go)
            let_go->push_back(record->second);
        record = eraseUsed(record);
        ++left_out;
    }
    return left_out;
}

bool TempFilesStore::unpackUsedFileDescData(csw::base::byte_stream_reader& in)
{
    record_reader fields(in);
    // The pairs that the store holds already may be lent with their descriptors: a failed read drops only its own.
    const std::uint64_t held = _nextOrder;
    std::uint64_t count = 0;
    if (!fields.u64(count)) {
        OZU_ERROR(_logger, "Failed to unpack size of Used File Desc list");
        return false;
    }
    const bool identified = (count & identified_pairs) != 0;
    count &= ~identified_pairs;
    OZU_DEBUG(_logger, "Number of Used File Desc is: ", count);
    std::uint64_t doubled = 0;
    fields.repeat(count, [&] {
        UsedTempFilesInfo record;
        unpack_pair(fields, record, identified);
        if (!fields)
            return;
        OZU_DEBUG(_logger,
                  "Unpacked UsedTempFilesInfo  with data Undecoded Temp File URI: ", record.undecodedTempFile.fileUri,
                  " Final Temp File URI: ", record.finalTempFile.fileUri,
                  " elementId handle: ", record.elementInfo._handle);
        // A second stored copy of a pair held already, as of a pool file copied under another name, is the same
        // lend: held twice, one copy would never be given back, and the service's files never let go.
        if (holdsStoredPair(record)) {
            ++doubled;
            return;
        }
        addUsed(std::move(record));
    });
    if (fields && doubled != 0)
        OZU_WARN(_logger, "The stored temporary file pool names ", doubled,
                 " pairs that the pool holds already, as a copy of another pool file would: each is held once");
    if (!fields) {
        OZU_ERROR(_logger, "Failed to unpack UsedTempFilesInfo");
        while (!_used.empty() && _used.rbegin()->first >= held)
            eraseUsed(std::prev(_used.end()));
        return false;
    }
    return true;
}

bool TempFilesStore::holdsStoredPair(const UsedTempFilesInfo& stored) const
{
    const auto [first, last] = _byFile.equal_range(stored.undecodedTempFile.fileUri);
    for (auto named = first; named != last; ++named) {
        const auto held = _used.find(named->second);
        if (held == _used.end())
            continue;
        const UsedTempFilesInfo& pair = held->second;
        if (pair.undecodedTempFile.fileUri == stored.undecodedTempFile.fileUri &&
            pair.finalTempFile.fileUri == stored.finalTempFile.fileUri && pair.sourceUri == stored.sourceUri &&
            pair.fileUri == stored.fileUri && pair.serviceHandle == stored.serviceHandle &&
            pair.elementInfo._handle == stored.elementInfo._handle)
            return true;
    }
    return false;
}

bool TempFilesStore::carryUsedFileDescData(csw::base::byte_stream_reader& in)
{
    TempFilesStore read;
    if (!read.unpackUsedFileDescData(in))
        return false;
    for (auto& [order, record] : read._used) {
        _carriedBytes += packedBytes(record);
        _carriedByFile.emplace(carried_key{record.sourceUri, record.fileUri, element_lent_for(record)}, _nextCarried);
        _carried.emplace_hint(_carried.end(), _nextCarried++, std::move(record));
    }
    return true;
}

bool TempFilesStore::letGoCarried(const std::string& sourceUri, const std::string& fileUri,
                                  const std::optional<std::vector<std::uint32_t>>& elements)
{
    // The pairs of the file carried for the elements named, and for none, which any element takes; or the first of
    // the file's where no elements are named. They go in the order in which they were carried.
    std::vector<std::uint64_t> orders;
    if (!elements) {
        const auto [first, last] = carriedOfFile(sourceUri, fileUri);
        for (auto entry = first; entry != last; ++entry)
            if (orders.empty() || entry->second < orders.front())
                orders.assign(1, entry->second);
    } else {
        std::set<std::uint32_t> named(elements->begin(), elements->end());
        named.insert(0);
        for (const std::uint32_t element : named) {
            const auto [first, last] = _carriedByFile.equal_range(carried_key{sourceUri, fileUri, element});
            for (auto entry = first; entry != last; ++entry)
                orders.push_back(entry->second);
        }
        std::sort(orders.begin(), orders.end());
    }
    for (const std::uint64_t order : orders) {
        const UsedTempFilesInfo& record = _carried.at(order);
        OZU_DEBUG(_logger, "Letting go of the pair of ", fileUri,
                  " carried from the application's former pool: ", record.undecodedTempFile.fileUri, " and ",
                  record.finalTempFile.fileUri);
        eraseCarried(order);
    }
    return !orders.empty();
}

std::pair<std::multimap<TempFilesStore::carried_key, std::uint64_t>::const_iterator,
          std::multimap<TempFilesStore::carried_key, std::uint64_t>::const_iterator>
TempFilesStore::carriedOfFile(const std::string& sourceUri, const std::string& fileUri) const
{
    return {_carriedByFile.lower_bound(carried_key{sourceUri, fileUri, 0}),
            _carriedByFile.upper_bound(carried_key{sourceUri, fileUri, std::numeric_limits<std::uint32_t>::max()})};
}

std::vector<std::uint64_t> TempFilesStore::carriedOfSource(const std::string& sourceUri) const
{
    std::vector<std::uint64_t> orders;
    for (auto entry = _carriedByFile.lower_bound(carried_key{sourceUri, std::string(), 0});
         entry != _carriedByFile.end() && std::get<0>(entry->first) == sourceUri; ++entry)
        orders.push_back(entry->second);
    std::sort(orders.begin(), orders.end());
    return orders;
}

bool TempFilesStore::carriedTakenBy(const std::string& sourceUri, const std::string& fileUri,
                                    std::uint32_t element) const
{
    return _carriedByFile.count(carried_key{sourceUri, fileUri, element}) != 0 ||
           _carriedByFile.count(carried_key{sourceUri, fileUri, 0}) != 0;
}

void TempFilesStore::eraseCarried(std::uint64_t order)
{
    const auto record = _carried.find(order);
    noteDrop(record->second);
    _carriedBytes -= packedBytes(record->second);
    const std::uint32_t element = element_lent_for(record->second);
    const auto file = std::make_pair(record->second.sourceUri, record->second.fileUri);
    const auto [first, last] = _carriedByFile.equal_range(carried_key{file.first, file.second, element});
    _carriedByFile.erase(std::find_if(first, last, [order](const auto& entry) { return entry.second == order; }));
    _carried.erase(record);

    const auto answered = _answeredOwn.find(file);
    if (answered == _answeredOwn.end())
        return;
    if (const auto carried = carriedOfFile(file.first, file.second); carried.first == carried.second) {
        _rememberedAnswers -= answered->second.size();
        _answeredOwn.erase(answered);
        return;
    }
    // A repeat of an answer could take this pair alone: the last of its element, or the last of none, which every
    // element takes. What no pair left could be taken by is forgotten, each answer once.
    const auto forget = [&](std::set<std::uint32_t>::iterator remembered) {
        if (carriedTakenBy(file.first, file.second, *remembered))
            return std::next(remembered);
        --_rememberedAnswers;
        return answered->second.erase(remembered);
    };
    if (element != 0) {
        if (const auto remembered = answered->second.find(element); remembered != answered->second.end())
            forget(remembered);
    } else if (_carriedByFile.count(carried_key{file.first, file.second, 0}) == 0) {
        for (auto remembered = answered->second.begin(); remembered != answered->second.end();)
            remembered = forget(remembered);
    }
}

std::vector<UsedTempFilesInfo> TempFilesStore::carriedPairs() const
{
    std::vector<UsedTempFilesInfo> pairs;
    pairs.reserve(_carried.size());
    for (const auto& [order, record] : _carried)
        pairs.push_back(record);
    return pairs;
}

void TempFilesStore::notePut(const UsedTempFilesInfo* before, const UsedTempFilesInfo& now)
{
    record_writer fields(_changes);
    fields.u8(static_cast<std::uint8_t>(used_change::put_identified)).u8(before ? 1 : 0);
    if (before)
        pack_identity(fields, *before);
    pack_pair(fields, now, final_file_of(now));
    ++_changeCount;
}

void TempFilesStore::noteDrop(const UsedTempFilesInfo& record)
{
    record_writer fields(_changes);
    fields.u8(static_cast<std::uint8_t>(used_change::drop));
    pack_identity(fields, record);
    ++_changeCount;
}

std::size_t TempFilesStore::takeUsedChanges(std::string& out)
{
    record_writer(out).u64(_changeCount).bytes(_changes);
    _changes.clear();
    return std::exchange(_changeCount, 0);
}

bool TempFilesStore::replayUsedChanges(csw::base::byte_stream_reader& in)
{
    record_reader fields(in);
    std::uint64_t count = 0;
    if (!fields.u64(count))
        return false;
    // Each change names the pair that it replaces or gives up, as the first that the running pool would have found.
    // Only pairs read back, which hold no descriptor, are the log's: one lent here keeps its descriptors until it
    // gives them up itself.
    const auto named = [&](const UsedTempFilesInfo& identity) {
        return firstNaming(identity.undecodedTempFile.fileUri, [&](const UsedTempFilesInfo& record) {
            return record.undecodedTempFile.fileDescriptor <= 0 && record.finalTempFile.fileDescriptor <= 0 &&
                   same_identity(record, identity);
        });
    };
    for (std::uint64_t change = 0; change < count; ++change) {
        std::uint8_t kind = 0;
        std::uint8_t replaces = 0;
        UsedTempFilesInfo before;
        UsedTempFilesInfo now;
        if (!fields.u8(kind))
            return false;
        if (kind == static_cast<std::uint8_t>(used_change::drop)) {
            fields.text(before.undecodedTempFile.fileUri).text(before.finalTempFile.fileUri);
            fields.text(before.sourceUri).text(before.fileUri);
            if (!fields)
                return false;
            if (const auto found = named(before); found != _used.end())
                eraseUsed(found);
            continue;
        }
        const bool identified = kind == static_cast<std::uint8_t>(used_change::put_identified);
        if ((!identified && kind != static_cast<std::uint8_t>(used_change::put)) || !fields.u8(replaces))
            return false;
        if (replaces != 0) {
            fields.text(before.undecodedTempFile.fileUri).text(before.finalTempFile.fileUri);
            fields.text(before.sourceUri).text(before.fileUri);
        }
        unpack_pair(fields, now, identified);
        if (!fields)
            return false;
        const auto found = replaces != 0 ? named(before) : _used.end();
        if (found != _used.end()) {
            unindex(found);
            found->second = std::move(now);
            index(found);
        } else {
            addUsed(std::move(now));
        }
    }
    return true;
}

} // namespace ozu
