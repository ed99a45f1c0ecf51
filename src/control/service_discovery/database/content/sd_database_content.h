#pragma once

#include "control/service_discovery/interface/sd_envelopeItem.h"
#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "foundation/common/csw/mutex.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

using sd_fragment_list = std::list<csw::base::shared_ptr<sd_parsedObject_interface>>;
using sd_envelope_map = std::map<std::string, csw::base::shared_ptr<sd_envelopeItem>>;
using sd_init_segment_list = std::list<csw::base::shared_ptr<sd_initSegment>>;

/// The files of the service's MPDs, each once.
std::set<std::string> mpd_files_of(const sd_serviceDescription& service);

/// The services and the database's lock. Any thread may read; writers take turns. Nothing is called under the lock
/// but what `for_each` is given.
///
/// Each service is held as a record that is never changed once it is held: a change puts a new record in its place, so
/// that a list may share the records rather than copy them, and stays as it was handed out.
class sd_service_map_holder
{
public:
    using record_ptr = csw::base::shared_ptr<const sd_serviceDescription>;
    using record_map = std::map<std::int32_t, record_ptr>;

    sd_service_map_holder();

    /// A record of `service` to hold, whose count lies among those of the records made before it: a list that shares
    /// the records of many services raises their counts, and the caller lowers them as the list goes, in a few blocks
    /// rather than wherever the allocator put each record among the others. Any record may be held; a record made
    /// otherwise keeps its count where it was made.
    record_ptr make_record(sd_serviceDescription service) const;

    /// Replaces the content of `services`.
    void copyServiceMap(sd_service_map& services) const;
    void replaceServiceMap(sd_service_map services);
    /// Puts each record in place of the one under its handle, or adds it; costs what they hold, and a look-up each.
    void putRecords(record_map records);
    /// How many services are held.
    std::size_t size() const;
    void putServiceDescription(std::int32_t handle, const sd_serviceDescription& service);
    void erase(std::int32_t handle);

    std::optional<sd_serviceDescription> find(std::int32_t handle) const;
    /// The shared record of `handle`; null if there is none.
    record_ptr find_record(std::int32_t handle) const;
    /// The lowest handle of a service with this id, if there is one.
    std::optional<std::int32_t> handle_of(const std::string& id) const;
    /// Whether any service's MPD is stored in this file.
    bool holds_file(const std::string& file) const;
    /// Whether any service holds a fragment of this URI (its USD's, an MPD's, an SDP's, an ADP's, its schedule's or
    /// its consumption report's): a look-up in a count kept with every change of the services.
    bool holds_uri(const std::string& uri) const;
    /// The URIs that the services held a fragment of and hold none of now, since the last call: what an envelope
    /// item may have lost its fragment with. A URI may since be held again.
    std::set<std::string> take_released_uris();

    /// Calls `read(handle, service)` in ascending handle order, under the lock.
    template <typename Read>
    void for_each(Read read) const
    {
        const csw::base::scope_lock lock(_mutex);
        for (const auto& [handle, service] : _services)
            read(handle, *service);
    }

    /// The same for the services of one type, with the shared record of each, which `read` may keep; returns the
    /// count of every service held. A walk of the streams does not visit the file services, nor the other way round.
    template <typename Read>
    std::size_t for_each_of_type(sd_service_type type, Read read) const
    {
        const csw::base::scope_lock lock(_mutex);
        if (const auto handles = _handles_by_type.find(type); handles != _handles_by_type.end()) {
            // Both ascend: the service after the one just read is most often the next of the type, and is then not
            // looked up from the root, which reads a node of a service scattered in memory at each level.
            auto next = _services.end();
            for (const auto handle : handles->second) {
                const auto service = next != _services.end() && next->first == handle ? next : _services.find(handle);
                read(handle, service->second);
                next = std::next(service);
            }
        }
        return _services.size();
    }

    /// The same for those of `handles` that are held, at a look-up each.
    template <typename Handles, typename Read>
    void for_each_of(const Handles& handles, Read read) const
    {
        const csw::base::scope_lock lock(_mutex);
        for (const auto handle : handles) {
            if (const auto found = _services.find(handle); found != _services.end())
                read(found->first, *found->second);
        }
    }

    /// The handles of the services offered in any of `areas`, ascending without repeats: of `type` alone, or of every
    /// type for none. A service that names no area is offered in every area, and is among them when `unnamed` is true
    /// and `areas` is not empty. Costs a look-up an area and what is found, not a walk of the services.
    template <typename Areas>
    std::vector<std::int32_t> handles_in(const Areas& areas, std::optional<sd_service_type> type, bool unnamed) const
    {
        std::vector<std::int32_t> found;
        const csw::base::scope_lock lock(_mutex);
        for (const std::uint32_t area : areas) {
            for (auto of_area = _handles_by_area.lower_bound({area, type.value_or(lowest_type)});
                 of_area != _handles_by_area.end() && of_area->first.first == area &&
                 (!type || of_area->first.second == *type);
                 ++of_area) {
                for (const area_entry& entry : of_area->second.entries)
                    found.push_back(entry.handle);
            }
        }
        if (unnamed && !areas.empty()) {
            for (const auto& [of_type, handles] : _handles_in_every_area) {
                if (!type || of_type == *type)
                    found.insert(found.end(), handles.begin(), handles.end());
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    /// Calls `take(value)`, under the lock, with each TMGI, or each radio frequency for `frequencies`, of every service
    /// that names any of `areas`; a value may come more than once, and in no order. Costs a look-up an area and what is
    /// found: each area and type keeps its services' values in one block beside their handles, read through, but for
    /// those of many areas and values, which are read from their records.
    template <typename Areas, typename Take>
    void for_each_value_in(const Areas& areas, bool frequencies, Take take) const
    {
        // The services read from their records are read once, however many of the areas they name.
        std::vector<const sd_serviceDescription*> read_whole;
        const csw::base::scope_lock lock(_mutex);
        for (const std::uint32_t area : areas) {
            for (auto of_area = _handles_by_area.lower_bound({area, lowest_type});
                 of_area != _handles_by_area.end() && of_area->first.first == area; ++of_area) {
                const area_block& block = of_area->second;
                for (const area_entry& entry : block.entries) {
                    if (entry.service) {
                        read_whole.push_back(entry.service);
                        continue;
                    }
                    const std::uint64_t* value = block.values.data() + entry.first + (frequencies ? entry.tmgis : 0);
                    const std::uint64_t* const end = value + (frequencies ? entry.frequencies : entry.tmgis);
                    for (; value != end; ++value)
                        take(*value);
                }
            }
        }
        std::sort(read_whole.begin(), read_whole.end());
        read_whole.erase(std::unique(read_whole.begin(), read_whole.end()), read_whole.end());
        for (const sd_serviceDescription* service : read_whole) {
            if (frequencies) {
                for (const std::uint32_t value : service->_radioFrequencySet)
                    take(value);
            } else {
                for (const std::uint64_t value : service->_TMGISet)
                    take(value);
            }
        }
    }

    /// What a list of every service reads of each, kept with every change: walking these touches a few bytes a
    /// service, where the services themselves are large and scattered. The id and the procedure are references into
    /// the summaries, valid while `for_each_summary`'s `read` runs.
    struct service_summary
    {
        std::uint64_t validFrom = 0;
        std::uint64_t validUntil = 0;
        sd_service_type type = SD_FILE_DELIVERY_SERVICE;
        /// The same id, as a list may share it.
        const shared_service_id& sharedId;
        const std::string& serviceId;
        /// The service's own consumption reporting procedure, shared with it; may be empty.
        const csw::base::shared_ptr<sd_adp>& consumptionReportAdp;
        /// The service's record, as `_services` holds it.
        const record_ptr& record;
    };

    /// Calls `read(handle, summary, count)` in ascending handle order, under the lock, with the count of services
    /// summarised, so that a list of them can be sized once.
    template <typename Read>
    void for_each_summary(Read read) const
    {
        const csw::base::scope_lock lock(_mutex);
        const std::size_t count = _summaries.size() - _summaries_removed;
        for (std::size_t n = 0; n < _summaries.size(); ++n) {
            const summary_slot& slot = _summaries[n];
            if (slot.held)
                read(slot.handle, summary_at(n), count);
        }
    }

    /// The same for the services of one type, in ascending handle order, under the lock; returns the count of every
    /// service held. Reads the summaries alone, not the records, and costs what it visits. Where the type has at least
    /// half of the places, the walk reads the summaries straight through as they lie, and not the nodes of the type's
    /// handles, scattered in memory as the changes allocated them; where it has fewer, it follows those handles, and a
    /// step from the summary of one service of the type to the next reads the summaries between them only as a search
    /// does, so that a walk of the streams costs the streams, not the file services held between them.
    template <typename Read>
    std::size_t for_each_summary_of_type(sd_service_type type, Read read) const
    {
        const csw::base::scope_lock lock(_mutex);
        const auto handles = _handles_by_type.find(type);
        if (handles == _handles_by_type.end())
            return _services.size();
        if (2 * handles->second.size() >= _summaries.size()) {
            for (std::size_t n = 0; n < _summaries.size(); ++n) {
                const summary_slot& slot = _summaries[n];
                if (slot.held && slot.type == type)
                    read(slot.handle, summary_at(n));
            }
        } else {
            std::size_t at = 0;
            for (const auto handle : handles->second) {
                at = summary_from(at, handle);
                read(handle, summary_at(at));
                ++at;
            }
        }
        return _services.size();
    }

    csw::base::mutex& mutex() const { return _mutex; }

private:
    /// Below every type, where the entries of an area begin in `_handles_by_area`.
    static constexpr auto lowest_type = static_cast<sd_service_type>(std::numeric_limits<std::int32_t>::min());
    /// An area, and a type of the services that name it.
    using area_key = std::pair<std::uint32_t, sd_service_type>;

    /// Takes the records as they are, none of them null, and indexes them.
    void replaceRecords(record_map records);
    /// Moves the indexes from the record `former` of `handle` to `current`, either of which may be null; the caller
    /// holds the lock. Costs what the two records hold, and allocates for what only `current` holds.
    void reindex(std::int32_t handle, const sd_serviceDescription* former, const record_ptr& current);
    /// Puts the summary of `record` under `handle`, or takes it away for none; the caller holds the lock.
    void reindex_summary(std::int32_t handle, const record_ptr& record);
    /// Closes up the places of the summaries removed.
    void close_up_summaries();
    /// Makes the summaries again from every record held, in one pass, keeping each id that stays the same.
    void rebuild_summaries();
    /// Takes `handle` of `service` into the handles by area, or out of them.
    void index_areas(std::int32_t handle, const sd_serviceDescription& service, bool in);
    /// Puts `handle` with the values of `service` under `key` of the handles by area, in place of those there, or takes
    /// it out for null.
    void place_in_area(const area_key& key, std::int32_t handle, const sd_serviceDescription* service);
    /// Takes one off the count of `key`, and the key away at none; true then.
    static bool count_out(std::map<std::string, std::size_t>& counts, const std::string& key);

    /// Calls `take` with each file of the service's MPDs, once.
    template <typename Take>
    static void for_each_file(const sd_serviceDescription& service, Take take)
    {
        const std::string* first = nullptr;
        for (const sd_mpd* mpd : {service._mpd.get(), service._mpdR12.get()}) {
            if (!mpd || mpd->_physical_location.empty() || (first && *first == mpd->_physical_location))
                continue;
            first = &mpd->_physical_location;
            take(mpd->_physical_location);
        }
    }
    /// Calls `take` with the URI of each fragment that the service holds, and of its USD, which may be empty.
    template <typename Take>
    static void for_each_uri(const sd_serviceDescription& service, Take take)
    {
        take(service._usdUri);
        for (const sd_mpd* mpd : {service._mpd.get(), service._mpdR12.get()}) {
            if (mpd)
                take(mpd->getUri());
        }
        for (const deliveryMethodType& method : service._deliveryMethodList) {
            if (method._sdp)
                take(method._sdp->getUri());
            if (method._adp)
                take(method._adp->getUri());
        }
        if (service._schedule)
            take(service._schedule->getUri());
        if (service._consumptionReportAdp)
            take(service._consumptionReportAdp->getUri());
    }

    record_map _services;
    /// The handles of the services, by their ids, kept with every change of `_services`.
    std::map<std::string, std::set<std::int32_t>> _handles_by_id;
    /// The handles of the services, by their type, kept likewise.
    std::map<sd_service_type, std::set<std::int32_t>> _handles_by_type;
    /// A service under an area and type: its handle, and where its TMGIs and then its radio frequencies lie in the
    /// block's values. A service of several areas whose values, counted once an area, pass `most_values_copied` keeps
    /// none there: its entry holds its record as `_services` does, and is read through it, so that what the blocks
    /// hold never grows with a service's areas times its values.
    struct area_entry
    {
        std::int32_t handle = 0;
        std::uint32_t first = 0;
        std::uint32_t tmgis = 0;
        std::uint32_t frequencies = 0;
        const sd_serviceDescription* service = nullptr;
    };
    static constexpr std::size_t most_values_copied = 1024;
    /// Whether the values of `service` are copied into the blocks of its areas.
    static bool copies_values(const sd_serviceDescription& service);
    /// The services of an area and type, in no order, and their values side by side, so that a query reads the block
    /// through rather than following each service's record. A value that a change leaves behind stays unused until
    /// the unused are as many as those in use; the values are then closed up in one pass, which costs each change a
    /// constant share.
    struct area_block
    {
        std::vector<area_entry> entries;
        std::vector<std::uint64_t> values;
        std::size_t unused = 0;
    };
    /// Puts the values of `service` at the end of `block`'s values, for `entry`.
    static void append_values(area_block& block, area_entry& entry, const sd_serviceDescription& service);
    /// Closes up the values of `block` once the unused are as many as those in use.
    static void close_up_values(area_block& block);
    /// The handles of the services by each area that they name and their type, with their values, and of those that
    /// name none by their type, kept with every change of `_services`. `_area_places` says where each handle is in its
    /// block, so that a change costs a look-up.
    std::map<area_key, area_block> _handles_by_area;
    std::map<std::pair<area_key, std::int32_t>, std::size_t> _area_places;
    std::map<sd_service_type, std::set<std::int32_t>> _handles_in_every_area;
    /// How many services hold each file of an MPD, kept likewise.
    std::map<std::string, std::size_t> _holders_by_file;
    /// How many services hold a fragment of each URI, kept likewise, and the URIs that none holds any more.
    std::map<std::string, std::size_t> _holders_by_uri;
    std::set<std::string> _released_uris;
    /// What a walk of every service reads of each before it knows whether it wants the service: a few bytes, in one
    /// block in ascending handle order, where the ids and the procedures lie apart in `_summary_ids` and
    /// `_summary_adps` at the same places, read only for a service that the walk takes.
    struct summary_slot
    {
        std::uint64_t validFrom = 0;
        std::uint64_t validUntil = 0;
        std::int32_t handle = 0;
        sd_service_type type = SD_FILE_DELIVERY_SERVICE;
        /// False once the service is removed: its place stays until the summaries are closed up.
        bool held = true;
    };
    /// The place of the summary of `handle`, held or marked, or where it goes.
    std::vector<summary_slot>::iterator summary_place(std::int32_t handle);
    /// The place of the summary of `handle`, held, at `from` or after it: found by steps that double, then halve, so
    /// that it costs a logarithm of the places passed over.
    std::size_t summary_from(std::size_t from, std::int32_t handle) const
    {
        const auto before = [](const summary_slot& slot, std::int32_t wanted) { return slot.handle < wanted; };
        std::size_t step = 1;
        std::size_t upto = from;
        while (upto < _summaries.size() && _summaries[upto].handle < handle) {
            from = upto + 1;
            upto += step;
            step *= 2;
        }
        const auto first = _summaries.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = _summaries.begin() + static_cast<std::ptrdiff_t>(std::min(upto + 1, _summaries.size()));
        return static_cast<std::size_t>(std::lower_bound(first, last, handle, before) - _summaries.begin());
    }
    /// What the summary at `n` says of its service.
    service_summary summary_at(std::size_t n) const
    {
        const summary_slot& slot = _summaries[n];
        return service_summary{slot.validFrom,   slot.validUntil,  slot.type,          _summary_ids[n],
                               *_summary_ids[n], _summary_adps[n], _summary_records[n]};
    }
    /// Each service's summary, kept likewise. Handles are given out in ascending order, so an add appends and an update
    /// assigns in place; a removal marks its place, and the places removed are closed up in one pass once they are as
    /// many as those held, which costs each removal a constant share.
    std::vector<summary_slot> _summaries;
    std::vector<shared_service_id> _summary_ids;
    /// Each id of the summaries is allocated, with its count, in turn in blocks that are never moved: a list that
    /// copies the ids of many services in handle order raises their counts one after another in memory, rather than
    /// wherever the allocator put each among the records. A block lives while the summaries or a list hold an id of
    /// it; once the ids written since the blocks were last made pass twice those held, every id held is written again
    /// into new blocks, in handle order, which costs each change a constant share.
    struct id_block;
    template <typename T>
    struct id_allocator;
    static constexpr std::size_t ids_per_block = 256;
    /// A new shared id of `id`, in the block being written.
    shared_service_id make_id(const std::string& id);
    /// Writes the ids held into new blocks once the blocks hold more than twice as many.
    void rewrite_sparse_ids();
    csw::base::shared_ptr<id_block> _open_ids;
    std::size_t _ids_written = 0;
    /// The places of the records' counts: in blocks that are never moved, handed out in turn and taken again once
    /// freed, on any thread, so that what they take stays within a few blocks of the records held. The pool lives
    /// while the holder or any record made of it does.
    struct count_pool;
    template <typename T>
    struct count_allocator;
    csw::base::shared_ptr<count_pool> _counts;
    std::vector<csw::base::shared_ptr<sd_adp>> _summary_adps;
    /// The records at the same places. A record that a change replaces or removes is still held by the change when
    /// its place here lets it go, so that none is freed under the lock.
    std::vector<record_ptr> _summary_records;
    std::size_t _summaries_removed = 0;
    /// True while a replacement of every record, or a put of several among those held, reindexes them: the summaries
    /// are made again once it ends, where each handle put among those held would move every summary after it.
    bool _summaries_deferred = false;
    mutable csw::base::mutex _mutex;
};

/// All of the service description database that survives a restart. It is the database's base class, and the only
/// part of it that the persistence visitor knows. What is handed out by reference is for the database's writer alone.
class sd_database_content
{
public:
    /// Empty. Sets the service handle counter and the file counters to 0.
    sd_database_content();

    sd_service_map_holder& getServiceMapRef() { return _serviceDescMap; }
    const sd_service_map_holder& getServiceMapRef() const { return _serviceDescMap; }

    /// The init segments, without empty pointers.
    const sd_init_segment_list& getPersistedListRef() const { return _initSegmentList; }
    /// Appends, under the lock.
    void addInitSegment(csw::base::shared_ptr<sd_initSegment> segment);
    /// Takes `segment` in, under the lock: in place of the init segment held under its URI (the first of the list if
    /// two share it), which it returns, else at the end of the list, and returns null. Costs a look-up.
    csw::base::shared_ptr<sd_initSegment> takeInitSegment(csw::base::shared_ptr<sd_initSegment> segment);
    /// Counts a change of the init segments held, for those that `takeInitSegment` took together.
    void countInitSegmentsChange();
    /// Takes the init segment of `uri` out of those held, and counts the change; null for none.
    csw::base::shared_ptr<sd_initSegment> removeInitSegment(const std::string& uri);
    /// The init segment held under `uri`, the first of the list if two share it; null if none. Under the lock.
    csw::base::shared_ptr<sd_initSegment> findInitSegment(const std::string& uri) const;
    /// Rises with each change of the init segments held.
    std::uint64_t initSegmentsVersion() const;
    /// Whether an init segment held is stored in `file`: a look-up in a count kept with every change of the list,
    /// under the lock.
    bool holdsInitSegmentFile(const std::string& file) const;

    /// What the envelopes said of the fragments in use, by URI, without empty pointers.
    sd_envelope_map& getCurrentURIEnvelopeItemMap() { return _currentURIEnvelopeItemMap; }
    const sd_envelope_map& getCurrentURIEnvelopeItemMap() const { return _currentURIEnvelopeItemMap; }

    /// The stored MPDs and init segments that nothing refers to, which wait to be deleted, the oldest first. A name
    /// may be on it twice.
    const std::vector<std::string>& getUnusedFileListRef() const { return _unusedFileList; }
    /// Whether `file` is on the unused-file list: a look-up in a count kept with every change of the list.
    bool holdsUnusedFile(const std::string& file) const;
    /// Appends `file` to the unused-file list.
    void pushUnusedFile(std::string file);
    /// Replaces the unused-file list; costs what the old and the new list hold.
    void setUnusedFiles(std::vector<std::string> files);
    /// Takes up to `count` files off the end of the unused-file list, where the newest are, the newest first.
    std::vector<std::string> takeNewestUnusedFiles(std::size_t count);

    // Process-wide: the numbers of the next MPD file and the next init segment file, and the last handle given out.
    static std::uint32_t getMPDCounter();
    static std::uint32_t getISCounter();
    static std::uint32_t getServiceHandleCounter();
    static void setMPDCounter(std::uint32_t value);
    static void setISCounter(std::uint32_t value);
    static void setServiceHandleCounter(std::uint32_t value);

protected:
    static std::int32_t takeNextServiceHandle();

    sd_service_map_holder _serviceDescMap;
    sd_envelope_map _currentURIEnvelopeItemMap;
    sd_init_segment_list _initSegmentList; ///< Changed, and read on other threads, under the lock of `_serviceDescMap`.

    /// Counts the init segments' files `taken` in and `left` out, as the caller changes `_initSegmentList` under the
    /// lock of `_serviceDescMap`, which it holds.
    void recountInitSegmentFiles(const std::vector<std::string>& left, const std::vector<std::string>& taken);

private:
    /// Appends to `_initSegmentList` and its index and count; the caller holds the lock.
    void appendInitSegment(csw::base::shared_ptr<sd_initSegment> segment);
    /// Where in `_initSegmentList` the first init segment of each URI is, and the count of its changes, kept with it
    /// under the same lock.
    std::map<std::string, sd_init_segment_list::iterator> _initSegmentsByUri;
    std::uint64_t _initSegmentsVersion = 0;
    /// How many init segments of `_initSegmentList` are stored in each file, kept with it under the same lock.
    std::map<std::string, std::size_t> _initSegmentFiles;
    std::vector<std::string> _unusedFileList;
    /// How many times each file is on `_unusedFileList`, kept with every change of it.
    std::map<std::string, std::size_t> _unusedFileCounts;
};

} // namespace ozu
