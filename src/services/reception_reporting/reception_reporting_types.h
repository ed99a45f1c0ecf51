#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/shared_ptr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

class rr_parser_receptionReportRequest;

/// The mount type under which the report files are written, read back and removed.
inline constexpr csw::base::file::mount_type report_file_mount_type = csw::base::file::MOUNT_INTERNAL;
/// Where the report files are: this prefix, a number and ".mime" in this folder. A stored name elsewhere is not one.
inline constexpr char report_file_folder[] = "reception_report/";
inline constexpr char report_file_prefix[] = "recepreport";
/// Moves aside, with its line, a link in the place of the folder that holds the report file `path`, or of a folder that
/// holds that one, which leads out of the storage: what is then removed, moved aside, written or posted at `path` is
/// the storage's own. A link to another folder of the storage stays. False, with its line, when such a link stays: then
/// nothing at `path` is touched.
bool keep_report_folder_in_storage(const std::string& path);

/// Report times count seconds from 1 January 1900; the clock counts from 1970.
inline constexpr std::uint64_t NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME = 2208988800ULL;

/// The report modes, as `_reportType` names them once upper-cased. An empty type and any unknown one count as RACK.
enum rr_report_mode : std::uint32_t
{
    RR_MODE_RACK = 0,
    RR_MODE_STAR_ONLY = 1,
    RR_MODE_STAR_ALL = 2
};

/// The three report queues of a service, always addressed by index; the report of a queue is its last element.
enum rr_queue_index : std::int32_t
{
    WAIT_UPLOAD = 0,
    WAIT_OFFSET_EXPIRTY = 1,
    ACTIVE_REPORT = 2,
    RR_QUEUE_COUNT = 3
};

class rr_waiting_index;

/// The reports of one queue, oldest first. A report changes in place through its pointer; the queue itself changes
/// only through the calls below. A queue of a service's `rr_queues` tells each report that enters or leaves it to the
/// service's index of waiting and running reports (`rr_waiting_index`), so that the index is exact after every change,
/// whoever makes it; a copy, or a queue moved into a new one, is a queue of no service, and tells nothing.
///
/// Each report is held under a key of the queue that only grows as reports are added at its end, so that the index can
/// name the place of a report it holds, and a report named by its key leaves in a logarithm of what the queue holds.
/// A report inserted before others, or a queue assigned whole, takes new keys for all that it holds.
class rr_report_queue
{
public:
    using value_type = csw::base::shared_ptr<rr_parser_receptionReportRequest>;
    using key_type = std::uint64_t;
    using size_type = std::size_t;

private:
    using entries = std::map<key_type, value_type>;

public:
    /// Visits the reports in the queue's order; `key()` is the place of the report it is at.
    class const_iterator
    {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = rr_report_queue::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return _at->second; }
        pointer operator->() const { return &_at->second; }
        key_type key() const { return _at->first; }
        const_iterator& operator++()
        {
            ++_at;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(_at++); }
        const_iterator& operator--()
        {
            --_at;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(_at--); }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a._at == b._at; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a._at != b._at; }

    private:
        friend class rr_report_queue;
        explicit const_iterator(entries::const_iterator at) : _at(at) {}
        entries::const_iterator _at;
    };
    using iterator = const_iterator;

    rr_report_queue() = default;
    rr_report_queue(std::initializer_list<value_type> reports)
    {
        for (const value_type& report : reports)
            _reports.emplace_hint(_reports.end(), _next_key++, report);
    }
    rr_report_queue(const rr_report_queue& other) : _reports(other._reports), _next_key(other._next_key) {}
    rr_report_queue(rr_report_queue&& other) noexcept : _reports(std::move(other._reports)), _next_key(other._next_key)
    {
        other._reports.clear();
        other.left(_reports.begin(), _reports.end());
    }
    rr_report_queue& operator=(const rr_report_queue& other)
    {
        if (this != &other)
            replace(std::vector<value_type>(other.begin(), other.end()));
        return *this;
    }
    rr_report_queue& operator=(rr_report_queue&& other) noexcept
    {
        if (this == &other)
            return *this;
        entries taken = std::move(other._reports);
        other._reports.clear();
        // The keys go with the reports, and the next ones follow the larger of the two queues' keys.
        _next_key = std::max(_next_key, other._next_key);
        // Told here first, so that a report moved between two queues of one service stays in its index.
        entered(taken.begin(), taken.end());
        other.left(taken.begin(), taken.end());
        std::swap(_reports, taken);
        left(taken.begin(), taken.end());
        return *this;
    }

    const_iterator begin() const { return const_iterator(_reports.begin()); }
    const_iterator end() const { return const_iterator(_reports.end()); }
    std::size_t size() const { return _reports.size(); }
    bool empty() const { return _reports.empty(); }
    const value_type& front() const { return _reports.begin()->second; }
    const value_type& back() const { return _reports.rbegin()->second; }
    /// The report `index` places from the front; walks as many.
    const value_type& operator[](std::size_t index) const
    {
        return *std::next(begin(), static_cast<std::ptrdiff_t>(index));
    }

    void push_back(value_type report)
    {
        const auto at = _reports.emplace_hint(_reports.end(), _next_key++, std::move(report));
        entered(at, _reports.end());
    }
    /// Added at the end, the reports cost their own keys; before others, the queue takes new keys for all.
    template <class Input>
    void insert(const_iterator at, Input first, Input last)
    {
        if (at == end()) {
            // Held apart first, so that a queue's own reports appended to it are read before any is added.
            std::vector<value_type> added(first, last);
            for (value_type& report : added)
                push_back(std::move(report));
            return;
        }
        std::vector<value_type> reports(begin(), at);
        reports.insert(reports.end(), first, last);
        reports.insert(reports.end(), at, end());
        replace(std::move(reports));
    }
    const_iterator erase(const_iterator at)
    {
        const auto next = std::next(at._at);
        const auto gone = _reports.extract(at._at);
        if (_index != nullptr)
            tell_left(gone.mapped(), gone.key());
        return const_iterator(next);
    }
    /// Erases the report under `key` if it is `report`; false, and nothing changes, if it is not there. Costs a
    /// logarithm of the reports held.
    bool erase_at(key_type key, const rr_parser_receptionReportRequest* report)
    {
        const auto at = _reports.find(key);
        if (at == _reports.end() || at->second.get() != report)
            return false;
        erase(const_iterator(at));
        return true;
    }
    /// Erases, in one pass, every report for which `doomed` is true; the others keep their order. Returns how many.
    template <class Doomed>
    std::size_t erase_if(Doomed doomed)
    {
        std::size_t gone = 0;
        for (auto at = _reports.cbegin(); at != _reports.cend();) {
            if (!doomed(at->second)) {
                ++at;
                continue;
            }
            at = erase(const_iterator(at))._at;
            ++gone;
        }
        return gone;
    }
    void clear() noexcept
    {
        entries gone = std::move(_reports);
        _reports.clear();
        left(gone.begin(), gone.end());
    }

    friend bool operator==(const rr_report_queue& a, const rr_report_queue& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator!=(const rr_report_queue& a, const rr_report_queue& b) { return !(a == b); }

private:
    friend class rr_queues;

    /// The queue is `number` of the service whose index is `index`; null: of none.
    void watched_by(rr_waiting_index* index, std::int32_t number) noexcept
    {
        _index = index;
        _number = number;
    }
    /// Takes `reports`, under new keys, in place of those held; the index is told of them before the others leave.
    void replace(std::vector<value_type> reports)
    {
        entries gone = std::move(_reports);
        _reports.clear();
        for (value_type& report : reports)
            _reports.emplace_hint(_reports.end(), _next_key++, std::move(report));
        entered(_reports.begin(), _reports.end());
        left(gone.begin(), gone.end());
    }
    template <class Each>
    void entered(Each first, Each last)
    {
        if (_index != nullptr)
            for (; first != last; ++first)
                tell_entered(first->second, first->first);
    }
    template <class Each>
    void left(Each first, Each last) noexcept
    {
        if (_index != nullptr)
            for (; first != last; ++first)
                tell_left(first->second, first->first);
    }
    void tell_entered(const value_type& report, key_type key);
    void tell_left(const value_type& report, key_type key) noexcept;

    entries _reports;
    key_type _next_key = 1;
    rr_waiting_index* _index = nullptr;
    std::int32_t _number = 0;
};

/// A service's three queues, in `rr_queue_index` order (a damaged store may leave another count), with the index of
/// the reports that wait for their offset or run (`waiting()`), which every change of those two queues keeps. Moved,
/// not copied: the index goes with the queues.
class rr_queues
{
public:
    using iterator = std::vector<rr_report_queue>::iterator;
    using const_iterator = std::vector<rr_report_queue>::const_iterator;

    rr_queues();
    explicit rr_queues(std::size_t count);
    rr_queues(rr_queues&& other) noexcept;
    rr_queues& operator=(rr_queues&& other) noexcept;
    rr_queues(const rr_queues&) = delete;
    rr_queues& operator=(const rr_queues&) = delete;
    ~rr_queues();

    std::size_t size() const { return _queues.size(); }
    bool empty() const { return _queues.empty(); }
    /// Makes the index again from the queues kept.
    void resize(std::size_t count);
    rr_report_queue& operator[](std::size_t index) { return _queues[index]; }
    const rr_report_queue& operator[](std::size_t index) const { return _queues[index]; }
    rr_report_queue& at(std::size_t index) { return _queues.at(index); }
    const rr_report_queue& at(std::size_t index) const { return _queues.at(index); }
    iterator begin() { return _queues.begin(); }
    iterator end() { return _queues.end(); }
    const_iterator begin() const { return _queues.begin(); }
    const_iterator end() const { return _queues.end(); }

    rr_waiting_index& waiting() { return *_index; }
    const rr_waiting_index& waiting() const { return *_index; }

private:
    /// Gives each queue the index, made anew from what they hold.
    void watch();

    std::vector<rr_report_queue> _queues;
    std::unique_ptr<rr_waiting_index> _index;
};

/// A file that the file delivery manager has received or given up, as it is posted to the component's loop.
struct fileReceivedEventParams
{
    std::int32_t serviceId = 0;
    std::string fileUri;
    bool receptionSuccess = false;
    bool is_repaired = false;
    bool contentMd5Present = false;
    std::string contentMd5;
    std::uint32_t sessionIndex = 0;
};

/// One pending report timer. With none of the three flags set it is an upload timer.
struct timer_data
{
    std::uint64_t timerId = 0;
    bool isSamplingEvent = false;
    bool isRetryEvent = false;
    /// Upload timer: the queue to upload. Retry timer: the position of its `retry_info` in the service's list.
    std::int32_t indexInVector = 0;
    bool isOffsetEvent = false;
    std::string urlToPostTo;      ///< retry timer only
    std::string fileName;         ///< retry timer only
    std::uint64_t startTime = 0;  ///< Unix seconds when scheduled
    std::uint64_t expiryTime = 0; ///< `startTime` plus the delay
};

/// A service's report timers by their ids, which only grow: in the order they were scheduled, each found and removed
/// in a look-up however many wait. The ids of its offset and of its sampling timers are kept apart as well, so that a
/// stop or an offset expiry, which look for those, walks none of the retry timers that may wait beside them; so are the
/// ids of its upload timers, which a new offset retimes with the offset timers. A record's kind and its expiry do not
/// change once it is in. Held in a `timer_table`, each record but the sampling ones is also in the table's index by
/// expiry.
class timer_records
{
public:
    using records = std::map<std::uint64_t, timer_data>;
    using iterator = records::iterator;
    using const_iterator = records::const_iterator;

    iterator begin() { return _records.begin(); }
    iterator end() { return _records.end(); }
    const_iterator begin() const { return _records.begin(); }
    const_iterator end() const { return _records.end(); }
    iterator find(std::uint64_t timerId) { return _records.find(timerId); }
    const_iterator find(std::uint64_t timerId) const { return _records.find(timerId); }
    std::size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    std::size_t count(std::uint64_t timerId) const { return _records.count(timerId); }

    void emplace(std::uint64_t timerId, timer_data record)
    {
        if (_records.count(timerId) != 0)
            return;
        if (record.isOffsetEvent)
            _offsets.insert(timerId);
        if (record.isSamplingEvent)
            _samplings.insert(timerId);
        else if (_table.index != nullptr)
            _table.index->emplace(record.expiryTime, _table.service, timerId);
        if (!record.isOffsetEvent && !record.isSamplingEvent && !record.isRetryEvent)
            _uploads.insert(timerId);
        _records.emplace(timerId, std::move(record));
    }
    iterator erase(iterator at)
    {
        _offsets.erase(at->first);
        _samplings.erase(at->first);
        _uploads.erase(at->first);
        if (_table.index != nullptr && !at->second.isSamplingEvent)
            _table.index->erase({at->second.expiryTime, _table.service, at->first});
        return _records.erase(at);
    }
    std::size_t erase(std::uint64_t timerId)
    {
        const auto at = _records.find(timerId);
        if (at == _records.end())
            return 0;
        erase(at);
        return 1;
    }

    /// The ids of the offset timers, of the sampling timers and of the upload timers, in the order they were scheduled.
    const std::set<std::uint64_t>& offsets() const { return _offsets; }
    const std::set<std::uint64_t>& samplings() const { return _samplings; }
    const std::set<std::uint64_t>& uploads() const { return _uploads; }
    timer_records() = default;
    /// A copy is held by no table: its changes reach no index.
    timer_records(const timer_records& other)
        : _records(other._records), _offsets(other._offsets), _samplings(other._samplings), _uploads(other._uploads)
    {}
    timer_records& operator=(const timer_records&) = delete;

private:
    friend class timer_table;

    /// By expiry, then service, then id: each record but the sampling ones, of every service of a table.
    using due_index = std::set<std::tuple<std::uint64_t, std::int32_t, std::uint64_t>>;
    /// The table that holds these records, and their service there; none for records that no table holds.
    struct held_by
    {
        due_index* index = nullptr;
        std::int32_t service = 0;
    };

    /// Takes the records out of the table's index, before the table lets them go; costs the records.
    void leave_index()
    {
        if (_table.index == nullptr)
            return;
        for (const auto& [timerId, record] : _records) {
            if (!record.isSamplingEvent)
                _table.index->erase({record.expiryTime, _table.service, timerId});
        }
        _table = {};
    }

    records _records;
    std::set<std::uint64_t> _offsets;
    std::set<std::uint64_t> _samplings;
    std::set<std::uint64_t> _uploads;
    held_by _table;
};

/// The report timers of every service, by service id, in ascending order. Beside them an index by expiry of every
/// record but the sampling ones, which each record's arrival and removal keep, so that the earliest of them all is a
/// look-up however many services and timers are held.
class timer_table
{
public:
    using table = std::map<std::int32_t, timer_records>;
    using iterator = table::iterator;
    using const_iterator = table::const_iterator;

    timer_table() = default;
    timer_table(const timer_table&) = delete;
    timer_table& operator=(const timer_table&) = delete;

    iterator begin() { return _table.begin(); }
    iterator end() { return _table.end(); }
    const_iterator begin() const { return _table.begin(); }
    const_iterator end() const { return _table.end(); }
    iterator find(std::int32_t serviceId) { return _table.find(serviceId); }
    const_iterator find(std::int32_t serviceId) const { return _table.find(serviceId); }
    std::size_t count(std::int32_t serviceId) const { return _table.count(serviceId); }
    iterator lower_bound(std::int32_t serviceId) { return _table.lower_bound(serviceId); }
    std::size_t size() const { return _table.size(); }
    bool empty() const { return _table.empty(); }
    timer_records& at(std::int32_t serviceId) { return _table.at(serviceId); }
    const timer_records& at(std::int32_t serviceId) const { return _table.at(serviceId); }

    /// The service's records, an empty list held from now on where it had none.
    timer_records& operator[](std::int32_t serviceId) { return held(serviceId).first->second; }
    /// Holds `records` as the service's, unless the service has a list already.
    void emplace(std::int32_t serviceId, timer_records&& records)
    {
        const auto [at, added] = held(serviceId);
        if (!added)
            return;
        for (auto& [timerId, record] : records._records)
            at->second.emplace(timerId, std::move(record));
    }
    /// Holds an empty list for the service where it has none, `hint` being the first entry not below it: no descent.
    iterator hold(iterator hint, std::int32_t serviceId)
    {
        const std::size_t before = _table.size();
        const auto at = _table.try_emplace(hint, serviceId);
        if (_table.size() != before)
            at->second._table = {&_due, serviceId};
        return at;
    }
    /// Drops the service's list; costs its records.
    std::size_t erase(std::int32_t serviceId)
    {
        const auto at = _table.find(serviceId);
        if (at == _table.end())
            return 0;
        at->second.leave_index();
        _table.erase(at);
        return 1;
    }
    void clear()
    {
        _due.clear();
        _table.clear();
    }

    /// The record, but a sampling timer's, of the earliest expiry that is set (not 0), and its service; of those that
    /// expire together, that of the lowest service id, and of its records the first scheduled. Null for none.
    std::pair<std::int32_t, const timer_data*> first_due() const
    {
        const auto first = _due.lower_bound({1, std::numeric_limits<std::int32_t>::min(), 0});
        if (first == _due.end())
            return {0, nullptr};
        const auto& [expiry, serviceId, timerId] = *first;
        return {serviceId, &_table.at(serviceId).find(timerId)->second};
    }

private:
    std::pair<iterator, bool> held(std::int32_t serviceId)
    {
        const auto found = _table.try_emplace(serviceId);
        if (found.second)
            found.first->second._table = {&_due, serviceId};
        return found;
    }

    table _table;
    timer_records::due_index _due;
};

/// The sampling decision of a service's reporting window. Times are Unix seconds; persisted in this order.
struct reporting_decision
{
    bool shouldCollect = true;
    std::uint64_t decisionTime = 0; ///< 0: no window is open, and the next stop draws anew
    std::uint64_t lastStopTime = 0;
    bool sessionActive = true;
    bool offsetTimerPending = false;
    /// A manager that opted in stopped while another still requested the service: the stop that ends the running
    /// report counts as opted in. Cleared by that stop and by the opening of a new report. Stored with `sessionActive`,
    /// in the second bit of its byte, so that a restart keeps it and earlier builds read the byte as before.
    bool keptOptIn = false;
};

/// The stored byte of `sessionActive` and `keptOptIn`.
inline std::uint8_t session_byte(const reporting_decision& decision)
{
    return static_cast<std::uint8_t>((decision.sessionActive ? 1U : 0U) | (decision.keptOptIn ? 2U : 0U));
}

/// The two flags of a stored byte of `session_byte`.
inline void read_session_byte(std::uint8_t stored, reporting_decision& decision)
{
    decision.sessionActive = (stored & 1U) != 0;
    decision.keptOptIn = (stored & 2U) != 0;
}

/// One posted report file that waits for its answer or for a retry.
struct retry_info
{
    std::vector<std::string> tryUrlList; ///< not yet tried in this cycle
    std::vector<std::string> urlList;    ///< every URI, as at the first post
    std::string fileName;                ///< as posted, relative to the storage root
    std::int32_t retryNumber = 0;        ///< cycles started
    std::int32_t queueIndex = 0;
    bool isUrlListExhausted = false;
    std::uint64_t requestTime = 0;
    std::uint64_t requestTimeMicroseconds = 0;
    /// The message id of the post now out for the file, from the HTTP client's `getMessageID`; answers find the
    /// record by it. 0 while no post is out.
    std::uint32_t messageId = 0;
};

/// The object counts of a service's running report, between two QoE samples.
struct count_info
{
    bool isStarAll = false;
    bool isRack = false;
    std::int32_t reportMode = RR_MODE_RACK;
    std::int32_t receivedObjects = 0;
    std::int32_t lostObjects = 0;
};

} // namespace ozu
