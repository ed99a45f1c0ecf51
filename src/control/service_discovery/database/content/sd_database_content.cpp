/*
 * Keeps services by handle in memory, along with init segments and a list of unused files, each
 * with lookups beside it. A change to a service swaps a whole record into `_services`, then hands
 * the former and the new record to `reindex`, which brings the counts of files and URIs, the id,
 * type and area indexes and the summaries into line under the same lock. Bulk changes put the
 * summaries off and rebuild them in one pass at the end. The init segments share the service map's
 * mutex, and the counters for handles and files belong to the whole process.
 */
#include "control/service_discovery/database/content/sd_database_content.h"

#include "control/service_discovery/parsers/sd_file_counters.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define OZU_POISONS_IDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without `__has_feature` could not parse the call, even
// behind a `defined` in the same condition.
#define OZU_POISONS_IDS 1
#endif
#endif
#ifdef OZU_POISONS_IDS
#include <sanitizer/asan_interface.h>
#endif

namespace ozu {

std::set<std::string> mpd_files_of(const sd_serviceDescription& service)
{
    // A set, so that two descriptions stored at one location give one file. A missing description
    // or an empty location gives none.
    std::set<std::string> files;
    for (const sd_mpd* mpd : {service._mpd.get(), service._mpdR12.get()}) {
        if (mpd && !mpd->_physical_location.empty())
            files.insert(mpd->_physical_location);
    }
    return files;
}

namespace {

using csw::base::scope_lock;

// One counter for the process, not one for each content. It holds the last handle given out, so 0
// means none yet.
std::atomic<std::uint32_t> ServiceHandle{0};

// What the id blocks hold but have not handed out, or took back, is poisoned for the address sanitizer, as the heap's
// own free memory is, so that a read of an id gone is caught though its block lives on.
void mark_in_use(const void* at, std::size_t bytes, bool in_use)
{
#ifdef OZU_POISONS_IDS
    if (in_use)
        ASAN_UNPOISON_MEMORY_REGION(at, bytes);
    else
        ASAN_POISON_MEMORY_REGION(at, bytes);
#else
    static_cast<void>(at);
    static_cast<void>(bytes);
    static_cast<void>(in_use);
#endif
}

/// Moves the entries of `entries` whose `keep` is true to its front, in order, and drops the rest.
template <typename Entries>
void keep_only(Entries& entries, const std::vector<bool>& keep)
{
    std::size_t to = 0;
    for (std::size_t from = 0; from < entries.size(); ++from) {
        if (keep[from]) {
            // An entry already in its place is left alone, as moving a string or vector onto
            // itself may empty it. With `keep` of true, false, true, entry 2 moves to place 1 and
            // the size becomes 2.
            if (to != from)
                entries[to] = std::move(entries[from]);
            ++to;
        }
    }
    entries.resize(to);
}

} // namespace

/// Places of one size for the counts of records, in blocks of many; a freed place is taken again before a new one.
struct sd_service_map_holder::count_pool
{
    /// A record's count with its deleter and its allocator, as a shared pointer allocates them together.
    static constexpr std::size_t place_bytes = 40;
    static constexpr std::size_t places_per_block = 400;
    struct place
    {
        alignas(void*) std::byte bytes[place_bytes];
    };

    // Freed places form a chain: the first bytes of each hold the address of the next, so the
    // chain needs no memory of its own.
    void* take()
    {
        const scope_lock lock(mutex);
        if (freed) {
            place* const taken = freed;
            // The next address must be read here, before the caller overwrites the place.
            freed = *reinterpret_cast<place**>(taken);
            return taken;
        }
        if (blocks.empty() || used == places_per_block) {
            // Only the pointers move when `blocks` grows, so places handed out keep their
            // addresses. Blocks are released with the pool alone, never one by one.
            blocks.push_back(std::make_unique<place[]>(places_per_block));
            used = 0;
        }
        return &blocks.back()[used++];
    }

    // `at` must come from `take` of this same pool. The link overwrites whatever the place held,
    // so its object must already be destroyed.
    void give(void* at)
    {
        const scope_lock lock(mutex);
        *static_cast<place**>(at) = freed;
        freed = static_cast<place*>(at);
    }

    csw::base::mutex mutex;
    std::vector<std::unique_ptr<place[]>> blocks;
    std::size_t used = 0;
    place* freed = nullptr;
};

/// Allocates a record's count from the pool, which it keeps alive; a larger request is allocated apart.
template <typename T>
struct sd_service_map_holder::count_allocator
{
    using value_type = T;

    // A shared pointer converts the allocator to the type of its own count block, so the pool is
    // passed on through the converting constructor below.
    explicit count_allocator(csw::base::shared_ptr<count_pool> pool) : pool(std::move(pool)) {}
    template <typename U>
    count_allocator(const count_allocator<U>& other) : pool(other.pool)
    {}

    // `allocate` and `deallocate` both ask this with the same `n`, and so agree on where the
    // memory came from. An answer that changed between the two would give heap memory to the pool
    // or the reverse.
    static bool pooled(std::size_t n)
    {
        return n * sizeof(T) <= count_pool::place_bytes && alignof(T) <= alignof(count_pool::place);
    }
    T* allocate(std::size_t n) { return static_cast<T*>(pooled(n) ? pool->take() : ::operator new(n * sizeof(T))); }
    void deallocate(T* at, std::size_t n)
    {
        if (pooled(n))
            pool->give(at);
        else
            ::operator delete(at);
    }

    template <typename U>
    bool operator==(const count_allocator<U>& other) const
    {
        return pool == other.pool;
    }
    template <typename U>
    bool operator!=(const count_allocator<U>& other) const
    {
        return pool != other.pool;
    }

    // A copy lives in each record's count, so a record that outlasts the holder still has a pool
    // to return its place to.
    csw::base::shared_ptr<count_pool> pool;
};

sd_service_map_holder::sd_service_map_holder() : _counts(csw::base::make_shared<count_pool>()) {}

// Only the count comes from the pool; the record itself is an ordinary heap object. The pool has
// its own mutex, so this may run without the holder's lock.
sd_service_map_holder::record_ptr sd_service_map_holder::make_record(sd_serviceDescription service) const
{
    return record_ptr(new sd_serviceDescription(std::move(service)), std::default_delete<sd_serviceDescription>(),
                      count_allocator<sd_serviceDescription>(_counts));
}

// Copies each record in full while the lock is held, so the result is one consistent state that
// later changes do not touch. What `services` held before is dropped.
void sd_service_map_holder::copyServiceMap(sd_service_map& services) const
{
    const scope_lock lock(_mutex);
    services.clear();
    for (const auto& [handle, service] : _services)
        services.emplace_hint(services.end(), handle, *service);
}

// The records are built before `replaceRecords` takes the lock, so readers do not wait for that
// work.
void sd_service_map_holder::replaceServiceMap(sd_service_map services)
{
    record_map records;
    for (auto& entry : services)
        records.emplace_hint(records.end(), entry.first, make_record(std::move(entry.second)));
    replaceRecords(std::move(records));
}

void sd_service_map_holder::replaceRecords(record_map records)
{
    const scope_lock lock(_mutex);
    // After the swap the parameter owns the former records. They stay readable for `reindex` below
    // and are let go only after the lock, which is a local and so is destroyed before the
    // parameter.
    _services.swap(records);
    _summaries_deferred = true;
    // Both ascend: a walk of the two side by side. A record that stays keeps its entries in the indexes.
    auto former = records.begin();
    // With 1, 2, 4 held before and 2, 3 now, the walk takes out 1, compares the two records of 2
    // and adds 3; the loop after it takes out 4.
    for (const auto& [handle, record] : _services) {
        for (; former != records.end() && former->first < handle; ++former)
            reindex(former->first, former->second.get(), nullptr);
        if (former != records.end() && former->first == handle) {
            // The same pointer means the same record, whose index entries are already right.
            if (former->second != record)
                reindex(handle, former->second.get(), record);
            ++former;
        } else {
            reindex(handle, nullptr, record);
        }
    }
    for (; former != records.end(); ++former)
        reindex(former->first, former->second.get(), nullptr);
    _summaries_deferred = false;
    rebuild_summaries();
}

void sd_service_map_holder::putRecords(record_map records)
{
    const scope_lock lock(_mutex);
    // Services put among those held move the summaries after each; more than one are put in one pass instead. One that
    // finds its place, held or marked, moves none.
    std::size_t among = 0;
    for (const auto& entry : records) {
        const auto at = summary_place(entry.first);
        // Counts the handles that would be inserted before an existing slot. With slots 1, 2, 5,
        // putting 3 and 4 counts two and defers, while putting 6 and 7 counts none, as both go to
        // the end.
        among += at != _summaries.end() && at->handle != entry.first;
    }
    _summaries_deferred = among > 1;
    for (auto& entry : records) {
        const auto handle = entry.first;
        auto& record = entry.second;
        // The lower bound serves twice: it finds the handle if held, and otherwise is the exact
        // hint for inserting it.
        const auto held = _services.lower_bound(handle);
        if (held != _services.end() && held->first == handle) {
            held->second.swap(record); // the former goes with `records`, once the lock is left
            // After the swap `record` is the former one and `held->second` the new one.
            reindex(handle, record.get(), held->second);
        } else {
            reindex(handle, nullptr, _services.emplace_hint(held, handle, record)->second);
        }
    }
    if (_summaries_deferred) {
        _summaries_deferred = false;
        rebuild_summaries();
    }
}

std::size_t sd_service_map_holder::size() const
{
    const scope_lock lock(_mutex);
    return _services.size();
}

void sd_service_map_holder::putServiceDescription(std::int32_t handle, const sd_serviceDescription& service)
{
    // Made before the lock is taken; the record it replaces goes once the lock is left, or with the last list that
    // shares it.
    record_ptr record = make_record(service);
    record_ptr former;
    const scope_lock lock(_mutex);
    // An unknown handle gets an empty pointer here, so `former` is null and `reindex` treats the
    // service as new.
    record_ptr& held = _services[handle];
    former.swap(held);
    held = std::move(record);
    reindex(handle, former.get(), held);
}

void sd_service_map_holder::erase(std::int32_t handle)
{
    record_ptr former;
    const scope_lock lock(_mutex);
    const auto held = _services.find(handle);
    if (held == _services.end())
        return;
    // The record is taken out of the map before its entry goes, as `reindex` still reads it to
    // find what to count out.
    former.swap(held->second);
    _services.erase(held);
    reindex(handle, former.get(), nullptr);
}

std::optional<sd_serviceDescription> sd_service_map_holder::find(std::int32_t handle) const
{
    const scope_lock lock(_mutex);
    const auto entry = _services.find(handle);
    if (entry == _services.end())
        return std::nullopt;
    return *entry->second;
}

// Shares the record instead of copying it. The caller's pointer stays valid after the service is
// replaced or erased, but then shows the former state.
sd_service_map_holder::record_ptr sd_service_map_holder::find_record(std::int32_t handle) const
{
    const scope_lock lock(_mutex);
    const auto entry = _services.find(handle);
    return entry == _services.end() ? nullptr : entry->second;
}

std::optional<std::int32_t> sd_service_map_holder::handle_of(const std::string& id) const
{
    const scope_lock lock(_mutex);
    const auto handles = _handles_by_id.find(id);
    if (handles == _handles_by_id.end() || handles->second.empty())
        return std::nullopt;
    return *handles->second.begin();
}

bool sd_service_map_holder::holds_file(const std::string& file) const
{
    const scope_lock lock(_mutex);
    // Presence is enough, as `count_out` erases an entry when its count reaches zero.
    return _holders_by_file.count(file) != 0;
}

bool sd_service_map_holder::holds_uri(const std::string& uri) const
{
    const scope_lock lock(_mutex);
    return _holders_by_uri.count(uri) != 0;
}

std::set<std::string> sd_service_map_holder::take_released_uris()
{
    const scope_lock lock(_mutex);
    // Leaves the set empty, so a release is handed out once. A URI that another record has taken
    // up since its release is still in it; `holds_uri` tells whether it is held now.
    return std::exchange(_released_uris, {});
}

// Moves every index from `former` to `current_record`; a null `former` means added, a null current
// one means removed. The caller holds the lock, has already updated `_services` and keeps `former`
// alive until this returns.
void sd_service_map_holder::reindex(std::int32_t handle, const sd_serviceDescription* former,
                                    const record_ptr& current_record)
{
    const sd_serviceDescription* const current = current_record.get();
    // What the record holds is counted in before what it held is counted out, so that an entry that both hold stays
    // where it is.
    if (current) {
        for_each_file(*current, [&](const std::string& file) { ++_holders_by_file[file]; });
        for_each_uri(*current, [&](const std::string& uri) { ++_holders_by_uri[uri]; });
    }
    if (former) {
        for_each_file(*former, [&](const std::string& file) { count_out(_holders_by_file, file); });
        // A URI in both records goes from 1 to 2 and back to 1, so it is not reported as released.
        // Counting out first would take it through 0.
        for_each_uri(*former, [&](const std::string& uri) {
            if (count_out(_holders_by_uri, uri))
                _released_uris.insert(uri);
        });
    }

    // False when either record is missing, so the two branches below then only remove or only add.
    const bool same_id = former && current && former->_serviceId == current->_serviceId;
    if (former && !same_id) {
        if (const auto handles = _handles_by_id.find(former->_serviceId); handles != _handles_by_id.end()) {
            handles->second.erase(handle);
            if (handles->second.empty())
                _handles_by_id.erase(handles);
        }
    }
    if (current && !same_id)
        _handles_by_id[current->_serviceId].insert(handle);
    const bool same_type = former && current && former->getServiceType() == current->getServiceType();
    if (former && !same_type) {
        if (const auto of_type = _handles_by_type.find(former->getServiceType());
            of_type != _handles_by_type.end() && of_type->second.erase(handle) != 0 && of_type->second.empty())
            _handles_by_type.erase(of_type);
    }
    if (current && !same_type)
        _handles_by_type[current->getServiceType()].insert(handle);
    // A missing record makes `same_type` false, so the comparison of areas never reads through
    // null. A new type moves the entries too, since the type is part of their key.
    if (!same_type || former->_SAIdSet != current->_SAIdSet) {
        // Out before in: for areas 1, 2 becoming 2, 3 under one type, the reverse order would add
        // the entry of area 2 and then remove it.
        if (former)
            index_areas(handle, *former, false);
        if (current)
            index_areas(handle, *current, true);
    } else {
        // The same areas: the entries stay, and hold the new record.
        for (const std::uint32_t area : current->_SAIdSet)
            place_in_area({area, current->getServiceType()}, handle, current);
    }

    // While deferred, the summaries lag behind `_services`, and the caller must run
    // `rebuild_summaries` before it leaves the lock.
    if (!_summaries_deferred)
        reindex_summary(handle, current_record);
}

// Relies on the slots ascending by handle, those marked as removed included. Gives the end when
// the handle is above all of them.
std::vector<sd_service_map_holder::summary_slot>::iterator sd_service_map_holder::summary_place(std::int32_t handle)
{
    return std::lower_bound(_summaries.begin(), _summaries.end(), handle,
                            [](const summary_slot& slot, std::int32_t wanted) { return slot.handle < wanted; });
}

// The four summary lists run in parallel: index `n` means the same service in each, so each
// insertion or removal is made in all four. A removed service only loses its contents and leaves a
// marked slot, which spares moving those behind it.
void sd_service_map_holder::reindex_summary(std::int32_t handle, const record_ptr& record)
{
    const sd_serviceDescription* const service = record.get();
    const auto at = summary_place(handle);
    // An index, as it fits all four lists and stays valid when the insertion below invalidates
    // `at`.
    const auto n = static_cast<std::size_t>(at - _summaries.begin());
    const bool placed = at != _summaries.end() && at->handle == handle;
    if (!service) {
        if (!placed || !at->held)
            return;
        at->held = false;
        _summary_ids[n].reset();
        _summary_adps[n].reset();
        _summary_records[n].reset();
        // Closes up once more than half the slots are marked: of 5, the second removal gives 4 and
        // leaves them, the third gives 6 and closes up.
        if (++_summaries_removed * 2 > _summaries.size())
            close_up_summaries();
        rewrite_sparse_ids();
        return;
    }
    if (!placed) {
        // Handles ascend: this is the end, but for a handle put back below those given out since.
        _summaries.insert(at, summary_slot{});
        _summary_ids.emplace(_summary_ids.begin() + static_cast<std::ptrdiff_t>(n));
        _summary_adps.emplace(_summary_adps.begin() + static_cast<std::ptrdiff_t>(n));
        _summary_records.emplace(_summary_records.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (!_summaries[n].held) {
        // The slot was marked as removed and is taken into use again, with its handle already in
        // order.
        --_summaries_removed;
    }
    summary_slot& slot = _summaries[n];
    slot.handle = handle;
    slot.held = true;
    slot.validFrom = service->_validFrom;
    slot.validUntil = service->_validUntil;
    slot.type = service->getServiceType();
    // A new id in place of one that a list may share; the same id is kept.
    if (!_summary_ids[n] || *_summary_ids[n] != service->_serviceId) {
        _summary_ids[n] = make_id(service->_serviceId);
        rewrite_sparse_ids();
    }
    _summary_adps[n] = service->_consumptionReportAdp;
    _summary_records[n] = record;
}

/// Room for `ids_per_block` ids with their counts, handed out in turn; what does not fit is allocated apart.
struct sd_service_map_holder::id_block
{
    /// An id's count, the allocator it was made with and the string, as a shared pointer allocates them together.
    static constexpr std::size_t slot_bytes = 64;
    static constexpr std::size_t capacity = ids_per_block * slot_bytes;

    id_block() { mark_in_use(bytes, capacity, false); }
    // The memory must go back to the heap without the block's poison on it.
    ~id_block() { mark_in_use(bytes, capacity, true); }
    id_block(const id_block&) = delete;
    id_block& operator=(const id_block&) = delete;

    alignas(std::max_align_t) std::byte bytes[capacity];
    std::size_t used = 0;
    // Set when a request did not fit, so that `make_id` opens another block for the next id.
    bool full = false;
};

/// Allocates from an id block, which it keeps alive; the shared pointers that it serves keep it with them.
template <typename T>
struct sd_service_map_holder::id_allocator
{
    using value_type = T;
    using block = id_block;

    explicit id_allocator(csw::base::shared_ptr<block> into) : into(std::move(into)) {}
    template <typename U>
    id_allocator(const id_allocator<U>& other) : into(other.into)
    {}

    T* allocate(std::size_t n)
    {
        constexpr std::size_t align = alignof(std::max_align_t);
        // Rounds up to keep the next place aligned: with an alignment of 16, a request of 52 bytes
        // takes 64.
        const std::size_t bytes = (n * sizeof(T) + align - 1) / align * align;
        if (alignof(T) > align || into->used + bytes > block::capacity) {
            into->full = true;
            return static_cast<T*>(::operator new(n * sizeof(T)));
        }
        void* at = into->bytes + into->used;
        // Only ever grows: a place given back is not handed out again, and its memory returns when
        // the last id of the block is gone.
        into->used += bytes;
        // Only the bytes asked for are opened, not the rounding behind them.
        mark_in_use(at, n * sizeof(T), true);
        return static_cast<T*>(at);
    }

    // Tells by the address which way `allocate` went, since the same size may have been served
    // from the block or from the heap.
    void deallocate(T* at, std::size_t n)
    {
        const auto* byte = reinterpret_cast<const std::byte*>(at);
        // Within the block, the memory goes with the block.
        if (byte < into->bytes || byte >= into->bytes + block::capacity)
            ::operator delete(at);
        else
            mark_in_use(at, n * sizeof(T), false);
    }

    template <typename U>
    bool operator==(const id_allocator<U>& other) const
    {
        return into == other.into;
    }
    template <typename U>
    bool operator!=(const id_allocator<U>& other) const
    {
        return into != other.into;
    }

    csw::base::shared_ptr<block> into;
};

shared_service_id sd_service_map_holder::make_id(const std::string& id)
{
    // Opening another block does not end the former one, which lives on through the allocators
    // kept with its ids.
    if (!_open_ids || _open_ids->full || _open_ids->used + id_block::slot_bytes > id_block::capacity)
        _open_ids = csw::base::make_shared<id_block>();
    ++_ids_written;
    // The block holds the count and the string object; characters too long for the string's own
    // buffer are allocated by the string as usual.
    return std::allocate_shared<const std::string>(id_allocator<std::string>(_open_ids), id);
}

// A single id keeps its whole block alive, so many replaced ids can leave blocks nearly empty.
// Once the ids written exceed twice those held plus one block's worth, all are copied into new
// blocks. The count then restarts at the number held, so with that number unchanged, at least as
// many further writes pass before the next copying.
void sd_service_map_holder::rewrite_sparse_ids()
{
    const std::size_t held = _summaries.size() - _summaries_removed;
    if (_ids_written <= 2 * held + ids_per_block)
        return;
    // The lists given out keep the ids that they share, and with them the blocks that hold those.
    _open_ids.reset();
    _ids_written = 0;
    for (shared_service_id& id : _summary_ids) {
        if (id)
            id = make_id(*id);
    }
}

void sd_service_map_holder::close_up_summaries()
{
    // The marks are copied out first, because closing up `_summaries` overwrites them while the
    // other three lists still need them.
    std::vector<bool> keep(_summaries.size());
    for (std::size_t n = 0; n < _summaries.size(); ++n)
        keep[n] = _summaries[n].held;
    keep_only(_summaries, keep);
    keep_only(_summary_ids, keep);
    keep_only(_summary_adps, keep);
    keep_only(_summary_records, keep);
    _summaries_removed = 0;
}

void sd_service_map_holder::rebuild_summaries()
{
    std::vector<summary_slot> slots;
    std::vector<shared_service_id> ids;
    std::vector<csw::base::shared_ptr<sd_adp>> adps;
    std::vector<record_ptr> records;
    slots.reserve(_services.size());
    ids.reserve(_services.size());
    adps.reserve(_services.size());
    records.reserve(_services.size());
    // Walks the old slots beside the map, both ascending, so each old slot is passed once.
    std::size_t before = 0;
    for (const auto& [handle, record] : _services) {
        while (before < _summaries.size() && _summaries[before].handle < handle)
            ++before;
        const bool same_id = before < _summaries.size() && _summaries[before].handle == handle &&
                             _summary_ids[before] && *_summary_ids[before] == record->_serviceId;
        slots.push_back(summary_slot{record->_validFrom, record->_validUntil, handle, record->getServiceType(), true});
        // An unchanged id is moved over, so lists that share it and the new summaries keep one
        // string. Moving is fine as handles are unique, so no other record asks for that slot, and
        // the old list is dropped below.
        ids.push_back(same_id ? std::move(_summary_ids[before]) : make_id(record->_serviceId));
        adps.push_back(record->_consumptionReportAdp);
        records.push_back(record);
    }
    _summaries.swap(slots);
    _summary_ids.swap(ids);
    _summary_adps.swap(adps);
    _summary_records.swap(records);
    _summaries_removed = 0;
    rewrite_sparse_ids();
}

// A service without areas is listed by type in `_handles_in_every_area` instead, and the loop at
// the end then does nothing.
void sd_service_map_holder::index_areas(std::int32_t handle, const sd_serviceDescription& service, bool in)
{
    const sd_service_type type = service.getServiceType();
    if (service._SAIdSet.empty()) {
        if (in) {
            _handles_in_every_area[type].insert(handle);
        } else if (const auto handles = _handles_in_every_area.find(type); handles != _handles_in_every_area.end() &&
                                                                           handles->second.erase(handle) != 0 &&
                                                                           handles->second.empty()) {
            _handles_in_every_area.erase(handles);
        }
    }
    for (const std::uint32_t area : service._SAIdSet)
        place_in_area({area, type}, handle, in ? &service : nullptr);
}

// Adds or refreshes the entry when `service` is given, and takes it out when it is null.
// `_area_places` remembers each entry's position in its block, so none is searched for.
void sd_service_map_holder::place_in_area(const area_key& key, std::int32_t handle,
                                          const sd_serviceDescription* service)
{
    const auto place = _area_places.find({key, handle});
    if (service) {
        area_block& block = _handles_by_area[key];
        const bool copied = copies_values(*service);
        if (place == _area_places.end()) {
            // The size before the entry is added is the position it will get.
            _area_places.emplace(std::make_pair(key, handle), block.entries.size());
            block.entries.push_back(area_entry{handle, 0, 0, 0, copied ? nullptr : service});
            if (copied)
                append_values(block, block.entries.back(), *service);
            return;
        }
        area_entry& entry = block.entries[place->second];
        // A plain pointer that does not keep the record alive, which is why `reindex` comes here
        // for each new record even when the areas are the same.
        entry.service = copied ? nullptr : service;
        if (!copied) {
            block.unused += entry.tmgis + entry.frequencies;
            entry.tmgis = 0;
            entry.frequencies = 0;
            close_up_values(block);
            return;
        }
        // With equal counts the run is reused. Otherwise the old run is counted as unused and a
        // new one goes to the end of the values.
        if (entry.tmgis == service->_TMGISet.size() && entry.frequencies == service->_radioFrequencySet.size()) {
            // As many values as before: they are written over where they are.
            auto at = block.values.begin() + entry.first;
            at = std::copy(service->_TMGISet.begin(), service->_TMGISet.end(), at);
            std::copy(service->_radioFrequencySet.begin(), service->_radioFrequencySet.end(), at);
            return;
        }
        block.unused += entry.tmgis + entry.frequencies;
        append_values(block, entry, *service);
        close_up_values(block);
        return;
    }
    if (place == _area_places.end())
        return;
    // The last entry takes the place of the one taken out.
    const auto entries = _handles_by_area.find(key);
    area_block& block = entries->second;
    std::vector<area_entry>& list = block.entries;
    const std::size_t at = place->second;
    _area_places.erase(place);
    // Counted before the entry is overwritten, since its counts are lost after that.
    block.unused += list[at].tmgis + list[at].frequencies;
    // Taking handle 7 out of 7, 9, 4 moves 4 to place 0 and records that place, leaving 4, 9.
    // Entries are therefore in no order of handles.
    if (at + 1 != list.size()) {
        list[at] = list.back();
        _area_places[{key, list[at].handle}] = at;
    }
    list.pop_back();
    if (list.empty())
        _handles_by_area.erase(entries);
    else
        close_up_values(block);
}

bool sd_service_map_holder::copies_values(const sd_serviceDescription& service)
{
    const std::size_t values = service._TMGISet.size() + service._radioFrequencySet.size();
    // Bounds the copies over all areas together. Were the limit 1000, a service in 4 areas would
    // be copied with up to 250 values. Dividing avoids an overflowing product, and the first test
    // keeps zero out of the divisor; a service in one area is copied whatever its size.
    return service._SAIdSet.size() <= 1 || values <= most_values_copied / service._SAIdSet.size();
}

void sd_service_map_holder::append_values(area_block& block, area_entry& entry, const sd_serviceDescription& service)
{
    // A position, not a pointer, so it survives growth of the values. The TMGIs come first and the
    // frequencies right after them, an order that the overwriting in `place_in_area` also follows.
    entry.first = static_cast<std::uint32_t>(block.values.size());
    entry.tmgis = static_cast<std::uint32_t>(service._TMGISet.size());
    entry.frequencies = static_cast<std::uint32_t>(service._radioFrequencySet.size());
    block.values.insert(block.values.end(), service._TMGISet.begin(), service._TMGISet.end());
    block.values.insert(block.values.end(), service._radioFrequencySet.begin(), service._radioFrequencySet.end());
}

void sd_service_map_holder::close_up_values(area_block& block)
{
    // Rewrites only when more than half is unused: of 10 values, 5 unused are left and 6 lead to a
    // new list of 4.
    if (block.unused * 2 <= block.values.size())
        return;
    std::vector<std::uint64_t> values;
    values.reserve(block.values.size() - block.unused);
    // Entries without copied values move nothing, but their position is renewed too, so that it
    // stays within the shorter list.
    for (area_entry& entry : block.entries) {
        const auto from = block.values.begin() + entry.first;
        entry.first = static_cast<std::uint32_t>(values.size());
        values.insert(values.end(), from, from + entry.tmgis + entry.frequencies);
    }
    block.values.swap(values);
    block.unused = 0;
}

// True only when the last holder leaves: 2 to 1 gives false, 1 to 0 erases the key and gives true.
// An unknown key gives false.
bool sd_service_map_holder::count_out(std::map<std::string, std::size_t>& counts, const std::string& key)
{
    const auto count = counts.find(key);
    if (count == counts.end() || --count->second != 0)
        return false;
    counts.erase(count);
    return true;
}

sd_database_content::sd_database_content()
{
    // These counters are shared by the process, so building a content restarts them for all users;
    // stored values have to be set after it.
    ServiceHandle = 0;
    sd_file_counters::MPDCounter = 0;
    sd_file_counters::ISCounter = 0;
}

void sd_database_content::addInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    const scope_lock lock(_serviceDescMap.mutex());
    appendInitSegment(std::move(segment));
    ++_initSegmentsVersion;
}

// The caller holds the lock and passes a segment that is not null.
void sd_database_content::appendInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    // The location is read before the segment is moved into the list below.
    recountInitSegmentFiles({}, {segment->_physical_location});
    const std::string& uri = segment->getUri();
    const auto added = _initSegmentList.insert(_initSegmentList.end(), std::move(segment));
    // An existing entry is kept, so of two segments with one URI the lookup finds the one added
    // first.
    _initSegmentsByUri.emplace(uri, added);
}

csw::base::shared_ptr<sd_initSegment>
sd_database_content::takeInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    // Returns the segment that was replaced, or null if the URI was new. Neither case raises the
    // version; `countInitSegmentsChange` does that separately.
    const scope_lock lock(_serviceDescMap.mutex());
    const auto held = _initSegmentsByUri.find(segment->getUri());
    if (held == _initSegmentsByUri.end()) {
        appendInitSegment(std::move(segment));
        return nullptr;
    }
    // Done before the swap, after which `segment` is the former one.
    recountInitSegmentFiles({(*held->second)->_physical_location}, {segment->_physical_location});
    // Swapped within its place in the list, so the iterator in the index stays right.
    std::swap(*held->second, segment);
    return segment;
}

csw::base::shared_ptr<sd_initSegment> sd_database_content::removeInitSegment(const std::string& uri)
{
    const scope_lock lock(_serviceDescMap.mutex());
    const auto held = _initSegmentsByUri.find(uri);
    if (held == _initSegmentsByUri.end())
        return nullptr;
    // Moved out first, as erasing the list entry would drop the list's hold on it. The list goes
    // before the index, whose iterator it needs.
    csw::base::shared_ptr<sd_initSegment> segment = std::move(*held->second);
    _initSegmentList.erase(held->second);
    _initSegmentsByUri.erase(held);
    recountInitSegmentFiles({segment->_physical_location}, {});
    ++_initSegmentsVersion;
    return segment;
}

void sd_database_content::countInitSegmentsChange()
{
    const scope_lock lock(_serviceDescMap.mutex());
    ++_initSegmentsVersion;
}

csw::base::shared_ptr<sd_initSegment> sd_database_content::findInitSegment(const std::string& uri) const
{
    const scope_lock lock(_serviceDescMap.mutex());
    const auto found = _initSegmentsByUri.find(uri);
    return found == _initSegmentsByUri.end() ? nullptr : *found->second;
}

std::uint64_t sd_database_content::initSegmentsVersion() const
{
    const scope_lock lock(_serviceDescMap.mutex());
    return _initSegmentsVersion;
}

bool sd_database_content::holdsInitSegmentFile(const std::string& file) const
{
    const scope_lock lock(_serviceDescMap.mutex());
    return _initSegmentFiles.count(file) != 0;
}

void sd_database_content::recountInitSegmentFiles(const std::vector<std::string>& left,
                                                  const std::vector<std::string>& taken)
{
    // Counted in before counted out, so a file on both sides never reaches zero and keeps its
    // entry.
    for (const std::string& file : taken)
        ++_initSegmentFiles[file];
    for (const std::string& file : left) {
        if (const auto count = _initSegmentFiles.find(file); count != _initSegmentFiles.end() && --count->second == 0)
            _initSegmentFiles.erase(count);
    }
}

// The unused files are read and changed without a lock, so callers must keep other threads from
// changing them meanwhile.
bool sd_database_content::holdsUnusedFile(const std::string& file) const
{
    return _unusedFileCounts.count(file) != 0;
}

void sd_database_content::pushUnusedFile(std::string file)
{
    // Counted before the name is moved away. A file pushed twice is listed twice with a count of
    // 2, and stays known until both are taken.
    ++_unusedFileCounts[file];
    _unusedFileList.push_back(std::move(file));
}

void sd_database_content::setUnusedFiles(std::vector<std::string> files)
{
    _unusedFileCounts.clear();
    for (const std::string& file : files)
        ++_unusedFileCounts[file];
    _unusedFileList = std::move(files);
}

std::vector<std::string> sd_database_content::takeNewestUnusedFiles(std::size_t count)
{
    std::vector<std::string> taken;
    // Takes from the back: of a, b, c, a count of 2 gives c, b. A count above the size gives all,
    // and 0 gives none.
    for (; !_unusedFileList.empty() && taken.size() < count; _unusedFileList.pop_back()) {
        // Every listed file has a count, so the result of the search is used unchecked. The name
        // must be looked up before it is moved out below.
        if (const auto held = _unusedFileCounts.find(_unusedFileList.back()); --held->second == 0)
            _unusedFileCounts.erase(held);
        taken.push_back(std::move(_unusedFileList.back()));
    }
    return taken;
}

std::uint32_t sd_database_content::getMPDCounter()
{
    return sd_file_counters::MPDCounter;
}

std::uint32_t sd_database_content::getISCounter()
{
    return sd_file_counters::ISCounter;
}

std::uint32_t sd_database_content::getServiceHandleCounter()
{
    return ServiceHandle;
}

void sd_database_content::setMPDCounter(std::uint32_t value)
{
    sd_file_counters::MPDCounter = value;
}

void sd_database_content::setISCounter(std::uint32_t value)
{
    sd_file_counters::ISCounter = value;
}

// Sets the last handle used, not the next: after 41, `takeNextServiceHandle` gives 42.
void sd_database_content::setServiceHandleCounter(std::uint32_t value)
{
    ServiceHandle = value;
}

std::int32_t sd_database_content::takeNextServiceHandle()
{
    // The increment is atomic, so threads calling at once get different handles. After a reset to
    // 0 the first is 1.
    return static_cast<std::int32_t>(++ServiceHandle);
}

} // namespace ozu
