#pragma once

#include "services/reception_reporting/reception_reporting_types.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace ozu {

/// The reports of one service that a cancel of a file or of a session may change, those that wait for their offset and
/// the running ones: by the hash of each entry that they list, and by their session. The service's queues tell it each
/// report that enters or leaves them (`rr_queues`), and the component each file that it adds to a report held or takes
/// out of one, so that it is exact after every change and no event makes it again. It is keyed by report: a report that
/// moves between the two queues (entering the one before it leaves the other) changes only the queue it is read in. It
/// knows the key of each report's place in its queue, so that a cancel of a session takes the session's reports out
/// without a search.
///
/// A report is under the session that it was made for, in this life or, where its stored file kept it, in the life
/// that stored it; a restored report of a file that kept none (an earlier build's) is under none, so that no cancel of
/// a session takes it. A restored report's entries are those of its stored text, whose hashes it holds already; one
/// read into an object model, whose entries have no hash, is tried by every cancel of a file. Entering costs the
/// report's entries, leaving the same; a look-up costs the reports that it finds.
class rr_waiting_index
{
public:
    using report_ptr = csw::base::shared_ptr<rr_parser_receptionReportRequest>;

    /// The hash under which an entry of that URI is indexed, as the stored text hashes its entries.
    static std::uint64_t hash_of(const std::string& uri);

    /// A report held, a queue that holds it (the waiting one, while both do), and its key there; 0 where that queue
    /// holds it more than once.
    struct place
    {
        report_ptr report;
        std::int32_t queue = 0;
        rr_report_queue::key_type key = 0;
    };

    /// `report` entered queue `queue` of the service under `key`, or left it. Other queues than the two indexed are
    /// not.
    void entered(const report_ptr& report, std::int32_t queue, rr_report_queue::key_type key);
    void left(const report_ptr& report, std::int32_t queue, rr_report_queue::key_type key) noexcept;
    /// The report held gained an entry of `uri`. Nothing for one not held.
    void listed(const report_ptr& report, const std::string& uri);

    /// Calls `take(report, queue)` for each report held that may list an entry of `uri`; `take` returns how many
    /// entries it took out of the report, which leave the index.
    template <class Take>
    void each_listing(const std::string& uri, Take take)
    {
        const std::uint64_t key = hash_of(uri);
        std::vector<std::pair<report_ptr, std::size_t>> taken;
        for (auto& [report, queue] : listing(key)) {
            if (const std::size_t gone = take(report, queue); gone != 0)
                taken.emplace_back(report, gone);
        }
        forget(key, taken);
        for (const report_ptr& report : _unhashed)
            take(report, queue_of(_held.at(report.get())));
    }
    /// The reports of that session, with their places, in no order.
    std::vector<place> of_session(std::uint32_t session) const;
    /// True while `report` is in one of the two queues; sets `queue` to one that holds it.
    bool holds(const rr_parser_receptionReportRequest* report, std::int32_t& queue) const;

    std::size_t reports() const { return _held.size(); }
    std::size_t entries() const { return _by_uri.size(); }
    std::size_t unhashed() const { return _unhashed.size(); }

private:
    using uri_map = std::unordered_multimap<std::uint64_t, report_ptr>;
    using session_map = std::multimap<std::uint32_t, report_ptr>;
    struct held_report
    {
        std::uint32_t places[2] = {0, 0};           ///< times listed in the waiting and in the running queue
        rr_report_queue::key_type keys[2] = {0, 0}; ///< the key of its latest place in each; 0: that one has left
        bool has_session = false;
        session_map::iterator session;
        bool unhashed = false;
    };

    static std::int32_t queue_of(const held_report& held)
    {
        return held.places[0] != 0 ? WAIT_OFFSET_EXPIRTY : ACTIVE_REPORT;
    }
    /// The reports held under `key`, each once, with the queue that holds each.
    std::vector<std::pair<report_ptr, std::int32_t>> listing(std::uint64_t key) const;
    /// Drops, in one pass over the entries under `key`, as many of each report's as it was taken out of.
    void forget(std::uint64_t key, std::vector<std::pair<report_ptr, std::size_t>>& taken);
    /// Drops one entry of `report` under `key`.
    void forget_one(std::uint64_t key, const rr_parser_receptionReportRequest* report) noexcept;

    std::unordered_map<const rr_parser_receptionReportRequest*, held_report> _held;
    uri_map _by_uri;
    session_map _by_session;
    std::vector<report_ptr> _unhashed;
};

} // namespace ozu
