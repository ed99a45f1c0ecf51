#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/md5.h"
#include "foundation/vkosal/utilities.h"
#include "foundation/xml_binding/bounds.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint64_t format_version = 1;
/// The version and the reporting decision that a service's file begins with.
constexpr std::uint64_t decision_fields_bytes = 8 + 1 + 8 + 8 + 1 + 1;
/// The bytes that a whole write of a service's file packs before it hands them on to the storage.
constexpr std::size_t whole_write_piece_bytes = 16 * 1024;
constexpr char persistence_folder[] = "reception_report_persistence/";
/// One service's stored reports are read only within four documents' bounds: its queued reports, each a small document,
/// and the names of its files to retry.
constexpr std::uint64_t max_service_reports_bytes = 4 * std::uint64_t{4} << 20;
/// A stored report beside its document: the document's length, the stop time and the mode.
constexpr std::size_t report_fields_bytes = 8 + 8 + 1;
/// What a service's stored file holds beside its reports and the names of its files to retry: the format version, the
/// decision, the count of queues, each queue's count of reports, and the count of names.
constexpr std::uint64_t payload_fields_bytes = decision_fields_bytes + 8 + 8 * RR_QUEUE_COUNT + 8;
/// A file event stores a service's reports at once while what the next start reads of them (the file and its log) is
/// smaller than this, or while the changes since reach `1 / store_at_once_share` of it; otherwise the change waits, to
/// be stored with those that follow it.
constexpr std::size_t store_at_once_below = 64 * 1024;
constexpr std::size_t store_at_once_share = 4;
/// The longest a file event's change waits for its store.
constexpr std::chrono::seconds longest_unstored_delay{1};
/// A service's log of changes may grow to its stored file's size, and to this much while the file is smaller, before
/// the file is written whole again: a change so costs about three times its own bytes over the file's life.
constexpr std::uint64_t least_log_bytes = 256 * 1024;
/// What a record of the log of changes begins with: 2 marks each report's change as its whole stored form, as that
/// form after the session that the report was made for (`report_whole_of_session`, which earlier builds do not read),
/// or as what changed in it since (`report_amended`); a record of 1 holds whole forms alone, and still replays.
constexpr std::uint64_t change_record_version = 2;
constexpr std::uint64_t whole_forms_record_version = 1;
constexpr std::uint8_t report_whole = 0;
constexpr std::uint8_t report_amended = 1;
constexpr std::uint8_t report_whole_of_session = 2;
/// One report's entry in what a stored file may hold after its names of files to retry: the report's number and the
/// start that its wait counts from (`_waits_from`). A file without reports that wait so ends with the names, as files
/// of earlier builds do, which read these entries as none; those builds read a file with them and leave them unread.
constexpr std::size_t waits_from_entry_bytes = 8 + 8;
/// One report's entry in what a stored file may hold after those entries: the report's number and the session that it
/// was made for. A file of a report that keeps its session holds the count of the entries before (which may then be 0)
/// and the count of these; a file of none ends as before. Earlier builds leave these unread, and a file without them is
/// read as of reports of no session.
constexpr std::size_t session_entry_bytes = 8 + 4;
/// The two counts before those entries.
constexpr std::size_t trailer_counts_bytes = 8 + 8;

/// What a stored file holds after its names for `waits` reports whose wait counts from a start and `sessions` reports
/// that keep their session.
std::uint64_t trailer_bytes(std::uint64_t waits, std::uint64_t sessions)
{
    if (sessions == 0)
        return waits == 0 ? 0 : sizeof(std::uint64_t) + waits_from_entry_bytes * waits;
    return trailer_counts_bytes + waits_from_entry_bytes * waits + session_entry_bytes * sessions;
}

/// What the session of `report` adds to the stored file beside its stored form.
std::uint64_t session_bytes_of(const rr_parser_receptionReportRequest& report)
{
    return report.hasSession() ? session_entry_bytes : 0;
}

/// The number after the highest that a report file in `folder` bears, and at least `from`: a name that this life
/// writes then never falls on a file that a stored service it could not read may name.
std::int32_t after_report_files(const std::string& folder, std::int32_t from)
{
    constexpr std::string_view suffix = ".mime";
    std::vector<std::string> files;
    csw::base::file::list_directory(folder, files);
    for (const std::string& path : files) {
        std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (name.substr(0, std::string_view(report_file_prefix).size()) != report_file_prefix)
            continue;
        name.remove_prefix(std::string_view(report_file_prefix).size());
        std::int32_t number = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (failed == std::errc() && std::string_view(end, name.data() + name.size() - end) == suffix &&
            number < INT32_MAX)
            from = std::max(from, number + 1);
    }
    return from;
}

/// Whether the next start reads the report that `packed` holds (its document's length, the document, and its fields):
/// its document within the bounds of one, counted by its tags and the starts of their attributes, which `tally` holds.
bool readable_report(std::size_t packed, const text_tally& tally)
{
    if (packed < report_fields_bytes || packed - report_fields_bytes > xml::bounds::size)
        return false;
    return tally.elements <= xml::bounds::elements && tally.attributes <= xml::bounds::attributes;
}

/// Times from a stored file or the air may be anything: a sum that does not fit stays at the largest time.
std::uint64_t later(std::uint64_t time, std::uint64_t seconds)
{
    return time > UINT64_MAX - seconds ? UINT64_MAX : time + seconds;
}

/// A service's stored file as read within its bound; `fault` tells why one that was there could not be used.
struct retrieved_service
{
    csw::base::retrieve_result result = csw::base::retrieve_result::missing;
    csw::base::read_fault fault = csw::base::read_fault::none;
    std::string payload;
    std::string minor;
    std::string major;
    std::uint32_t error = 0; ///< the cause of a failed read
};

retrieved_service retrieve_service(const std::string& name)
{
    retrieved_service read;
    csw::base::file::set_last_error(0);
    read.result = csw::base::reliable_data_storage::get_instance().retrieve(name, read.payload, read.minor, read.major,
                                                                            max_service_reports_bytes, &read.fault);
    read.error = csw::base::file::get_last_error();
    return read;
}

/// The persisted state of one service, as read, before the time rule sorts its reports. Each report bears the number
/// that the stored file and its log name it by (`_stored_id`).
struct persisted_service
{
    reporting_decision decision;
    std::vector<std::vector<shared_ptr<rr_parser_receptionReportRequest>>> queues;
    std::vector<std::string> mimeFiles;
    std::uint64_t highest_id = 0; ///< the highest number that the file or its log gave a report
    /// The start that a report's wait counts from, by the report's number in the file.
    std::map<std::uint64_t, std::uint64_t> waits_from;
    /// The file's reports by their numbers, from 1, as the file holds them.
    std::vector<rr_parser_receptionReportRequest*> numbered;
};

bool minor_version_accepted(const std::string& text)
{
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoull(text) >= std::stoull(persisted::minor_version);
}

/// Reads a count and as many entries after it, of `entry_bytes` each: a report's number in the file, of the `highest`
/// that it holds, and what `read` reads after it. True, reading nothing, at the end of the file; false when the entries
/// are short or name a report that the file does not hold.
template <typename Read>
bool read_report_entries(csw::base::byte_stream_reader& reader, std::size_t entry_bytes, std::uint64_t highest,
                         Read read)
{
    if (reader.remaining() == 0)
        return true;
    std::uint64_t count = 0;
    if (!csw::base::unpack_u64(reader, count) || count > reader.remaining() / entry_bytes)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t id = 0;
        csw::base::record_reader entry(reader);
        if (!entry.u64(id).require(id != 0 && id <= highest).ok() || !read(entry, id))
            return false;
    }
    return true;
}

/// Reads the entries of the reports whose wait counts from a start, which follow the names, when the file has them.
bool read_waits_from(csw::base::byte_stream_reader& reader, persisted_service& service)
{
    const auto read = [&](csw::base::record_reader& entry, std::uint64_t id) {
        return entry.u64(service.waits_from[id]).ok();
    };
    if (!read_report_entries(reader, waits_from_entry_bytes, service.highest_id, read))
        return false;
    for (auto& queue : service.queues) {
        for (auto& report : queue) {
            if (const auto at = service.waits_from.find(report->_stored_id); at != service.waits_from.end())
                report->_waits_from = at->second;
        }
    }
    return true;
}

/// Reads the sessions that the file's reports were made for, which follow the entries of the waits when the file has
/// them, into those reports.
bool read_sessions(csw::base::byte_stream_reader& reader, persisted_service& service)
{
    return read_report_entries(
        reader, session_entry_bytes, service.numbered.size(), [&](csw::base::record_reader& entry, std::uint64_t id) {
            rr_parser_receptionReportRequest& report = *service.numbered[static_cast<std::size_t>(id - 1)];
            report._session_restored = true;
            return entry.u32(report._session_start_arg).ok();
        });
}

/// Reads a whole payload. False, with `service` of no use, when any part of it is short or does not parse.
bool read_payload(csw::base::byte_stream_reader& reader, persisted_service& service,
                  const csw::logging::logger_iface* logger)
{
    std::uint64_t version = 0;
    if (!csw::base::unpack_u64(reader, version)) {
        OZU_ERROR(logger, "unpack_data_for_serviceId() Failed to read version ");
        return false;
    }
    if (version != format_version) {
        OZU_ERROR(logger, "unpack_data_for_serviceId() version mismatch Version in file is ", version,
                  " expected version is ", format_version);
        return false;
    }
    reporting_decision& decision = service.decision;
    std::uint64_t queueCount = 0;
    std::uint8_t session = 0;
    if (!csw::base::record_reader(reader)
             .u8(decision.shouldCollect)
             .u64(decision.decisionTime)
             .u64(decision.lastStopTime)
             .u8(session)
             .u8(decision.offsetTimerPending)
             .u64(queueCount)
             .ok() ||
        queueCount != RR_QUEUE_COUNT) {
        OZU_ERROR(logger, "Queues size is not 3. Retrieved size is ", queueCount);
        return false;
    }
    read_session_byte(session, decision);
    service.queues.resize(RR_QUEUE_COUNT);
    for (auto& queue : service.queues) {
        std::uint64_t count = 0;
        if (!csw::base::unpack_u64(reader, count))
            return false;
        // Each report takes more than one byte, so a count beyond what is left is a damaged file.
        if (count > reader.remaining())
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto report = std::make_shared<rr_parser_receptionReportRequest>();
            if (!report->unpack(reader))
                return false;
            // The file numbers its reports from 1 in its order.
            report->_stored_id = ++service.highest_id;
            service.numbered.push_back(report.get());
            queue.push_back(std::move(report));
        }
    }
    std::uint64_t fileCount = 0;
    if (!csw::base::unpack_u64(reader, fileCount))
        return false;
    OZU_DEBUG(logger, "Number of mime files to upload = ", fileCount);
    for (std::uint64_t i = 0; i < fileCount; ++i) {
        std::uint64_t length = 0;
        std::string name;
        if (!csw::base::unpack_u64(reader, length) || length > reader.remaining())
            return false;
        name.assign(reader.buffer, static_cast<std::size_t>(reader.position), static_cast<std::size_t>(length));
        reader.position += length;
        service.mimeFiles.push_back(std::move(name));
    }
    return read_waits_from(reader, service) && read_sessions(reader, service);
}

/// What changed in a stored report since its form that the file or an earlier record holds, as a record tells it: the
/// URIs taken out of its entries, the entries added after them, and its stop time and mode. With `framed`, its text
/// around the entries is `prefix` and `suffix` now, where the stored form's was its first `base_prefix` and last
/// `base_suffix` bytes; without, the text keeps its frame.
struct report_change
{
    bool framed = false;
    std::uint64_t base_prefix = 0;
    std::uint64_t base_suffix = 0;
    // Each text lies in the bytes of the record that told it, which the replay keeps until its reports are read.
    std::string_view prefix;
    std::string_view suffix;
    std::vector<std::string_view> removed;
    std::vector<std::pair<std::string_view, std::string_view>> added; ///< each entry's URI and text
    std::uint64_t stop = 0;
    std::uint8_t mode = 0;

    /// Takes `later` after this one, as the report took both.
    void then(report_change&& later)
    {
        if (later.framed) {
            if (!framed) {
                base_prefix = later.base_prefix;
                base_suffix = later.base_suffix;
            }
            framed = true;
            prefix = later.prefix;
            suffix = later.suffix;
        }
        // One pass over what was added, whatever the number taken out.
        if (!later.removed.empty() && !added.empty()) {
            const std::unordered_set<std::string_view> gone(later.removed.begin(), later.removed.end());
            added.erase(std::remove_if(added.begin(), added.end(),
                                       [&](const auto& entry) { return gone.count(entry.first) != 0; }),
                        added.end());
        }
        removed.insert(removed.end(), later.removed.begin(), later.removed.end());
        added.insert(added.end(), std::make_move_iterator(later.added.begin()),
                     std::make_move_iterator(later.added.end()));
        stop = later.stop;
        mode = later.mode;
    }
};

/// A 64-bit length and the text after it, read where it lies in `stream`, which `reader` reads.
bool read_text(csw::base::record_reader& reader, csw::base::byte_stream_reader& stream, std::string_view& text)
{
    std::uint64_t length = 0;
    if (!reader.u64(length).require(length <= stream.remaining() && length <= UINT32_MAX))
        return false;
    text = std::string_view(stream.buffer)
               .substr(static_cast<std::size_t>(stream.position), static_cast<std::size_t>(length));
    stream.position += length;
    return true;
}

bool read_report_change(csw::base::record_reader& reader, csw::base::byte_stream_reader& stream, report_change& change)
{
    std::uint64_t count = 0;
    if (!reader.u8(change.framed))
        return false;
    if (change.framed && (!reader.u64(change.base_prefix).u64(change.base_suffix) ||
                          !read_text(reader, stream, change.prefix) || !read_text(reader, stream, change.suffix)))
        return false;
    if (!reader.u64(count).require(count <= stream.remaining()))
        return false;
    change.removed.resize(static_cast<std::size_t>(count));
    for (std::string_view& uri : change.removed) {
        if (!read_text(reader, stream, uri))
            return false;
    }
    if (!reader.u64(count).require(count <= stream.remaining()))
        return false;
    change.added.resize(static_cast<std::size_t>(count));
    for (auto& [uri, text] : change.added) {
        if (!read_text(reader, stream, uri) || !read_text(reader, stream, text))
            return false;
    }
    return !!reader.u64(change.stop).u8(change.mode);
}

/// The report that `change` makes of `base`, which is read from its stored form; null when it does not read.
shared_ptr<rr_parser_receptionReportRequest> changed_report(rr_parser_receptionReportRequest& base,
                                                            const report_change& change)
{
    if (change.framed && base._written_anew_at_read)
        return nullptr; // its text is not the one whose frame the change tells
    for (const std::string_view uri : change.removed)
        base.removeFileUri(std::string(uri));
    const std::string& record = base.packed();
    if (record.size() < report_fields_bytes)
        return nullptr;
    const std::string_view text = std::string_view(record).substr(8, record.size() - report_fields_bytes);
    std::string rebuilt;
    csw::base::record_writer writer(rebuilt);
    if (change.framed) {
        if (change.base_prefix > text.size() || change.base_suffix > text.size() - change.base_prefix)
            return nullptr;
        const std::string_view entries =
            text.substr(static_cast<std::size_t>(change.base_prefix),
                        static_cast<std::size_t>(text.size() - change.base_prefix - change.base_suffix));
        std::size_t size = change.prefix.size() + entries.size() + change.suffix.size();
        for (const auto& entry : change.added)
            size += entry.second.size();
        csw::base::reserve_more(rebuilt, size + report_fields_bytes);
        writer.u64(size).bytes(change.prefix).bytes(entries);
        for (const auto& entry : change.added)
            writer.bytes(entry.second);
        writer.bytes(change.suffix);
    } else {
        if (!change.added.empty())
            return nullptr;
        writer.u64(text.size()).bytes(text);
    }
    writer.u64(change.stop).u8(change.mode);
    auto report = std::make_shared<rr_parser_receptionReportRequest>();
    return report->unpack(std::move(rebuilt)) ? report : nullptr;
}

/// A report added or changed by a record: its number and queue, and the offset of its stored form in the record, or
/// what changed in it.
struct recorded_report
{
    std::uint64_t id = 0;
    std::uint8_t queue = 0;
    std::uint64_t offset = 0;
    std::unique_ptr<report_change> change;
    bool has_session = false; ///< a whole form that the record gives with the report's session
    std::uint32_t session = 0;
};

/// A record of the log of changes, as read: the decision, the reports added or changed, the numbers of those taken
/// out, and the names of files to retry added or taken out, in order.
struct change_record
{
    reporting_decision decision;
    std::vector<recorded_report> reports;
    std::vector<std::uint64_t> gone;
    std::vector<std::pair<bool, std::string>> names;
};

bool read_decision(csw::base::record_reader& reader, reporting_decision& decision)
{
    std::uint8_t session = 0;
    if (!reader.u8(decision.shouldCollect)
             .u64(decision.decisionTime)
             .u64(decision.lastStopTime)
             .u8(session)
             .u8(decision.offsetTimerPending))
        return false;
    read_session_byte(session, decision);
    return true;
}

/// Reads a whole record from `stream`; false when any of it is short or does not parse. A report's stored form is only
/// framed here, by its length and fields: it is read when the replay keeps it, since a later record may change it
/// again or take it out.
bool read_change(csw::base::byte_stream_reader& stream, change_record& record)
{
    csw::base::record_reader reader(stream);
    std::uint64_t version = 0;
    std::uint64_t count = 0;
    if (!reader.u64(version).require(version == change_record_version || version == whole_forms_record_version).ok() ||
        !read_decision(reader, record.decision) || !reader.u64(count) || count > stream.remaining())
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        recorded_report& report = record.reports.emplace_back();
        std::uint8_t kind = report_whole;
        std::uint64_t length = 0;
        if (!reader.u64(report.id).u8(report.queue).require(report.id != 0 && report.queue < RR_QUEUE_COUNT))
            return false;
        if (version != whole_forms_record_version && !reader.u8(kind).require(kind <= report_whole_of_session))
            return false;
        if (kind == report_amended) {
            report.change = std::make_unique<report_change>();
            if (!read_report_change(reader, stream, *report.change))
                return false;
            continue;
        }
        if (kind == report_whole_of_session) {
            if (!reader.u32(report.session))
                return false;
            report.has_session = true;
        }
        report.offset = stream.position;
        if (!reader.u64(length) || length > stream.remaining() ||
            stream.remaining() - length < report_fields_bytes - sizeof(std::uint64_t))
            return false;
        stream.position += length + report_fields_bytes - sizeof(std::uint64_t);
    }
    if (!reader.u64(count) || count > stream.remaining())
        return false;
    record.gone.resize(static_cast<std::size_t>(count));
    for (auto& id : record.gone) {
        if (!reader.u64(id))
            return false;
    }
    if (!reader.u64(count) || count > stream.remaining())
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t added = 0;
        std::uint64_t length = 0;
        std::string name;
        if (!reader.u8(added).u64(length).require(length <= stream.remaining()).bytes(name, length))
            return false;
        record.names.emplace_back(added != 0, std::move(name));
    }
    return stream.remaining() == 0;
}

/// The stored reports by their numbers while the log is replayed over them: the file numbers its reports from 1 in
/// its order, and the log adds higher numbers. Each keeps its place in its queue, which a move to another queue takes
/// anew at its end.
class replayed_service
{
public:
    explicit replayed_service(persisted_service& service) : _service(service)
    {
        for (std::size_t queue = 0; queue < service.queues.size(); ++queue) {
            for (auto& report : service.queues[queue]) {
                const std::uint64_t place = _places++;
                const std::uint64_t id = report->_stored_id;
                const bool has_session = report->_session_restored;
                const std::uint32_t session = report->_session_start_arg;
                _reports.emplace(id, entry{static_cast<std::uint8_t>(queue), place, std::move(report), 0, 0, nullptr,
                                           has_session, session});
            }
        }
        for (auto& name : service.mimeFiles)
            add_name(std::move(name));
    }

    /// Replays one record of the log; false, changing nothing, when it does not read.
    bool apply(std::string bytes)
    {
        // The record's bytes are kept, not copied: its reports are read from them at the end.
        csw::base::byte_stream_reader& stream = _records.emplace_back(std::move(bytes));
        change_record record;
        if (!read_change(stream, record)) {
            _records.pop_back();
            return false;
        }
        // A change is told of a report that the file or an earlier record holds.
        for (const recorded_report& report : record.reports) {
            if (report.change && _reports.count(report.id) == 0) {
                _records.pop_back();
                return false;
            }
        }
        const std::size_t from = _records.size() - 1;
        _service.decision = record.decision;
        for (recorded_report& report : record.reports) {
            const std::uint64_t id = report.id;
            auto [at, added] = _reports.try_emplace(id, entry{report.queue, _places, nullptr, 0, 0, nullptr, false, 0});
            if (added || at->second.queue != report.queue)
                at->second.place = _places++;
            at->second.queue = report.queue;
            _service.highest_id = std::max(_service.highest_id, id);
            if (report.change) {
                if (at->second.change)
                    at->second.change->then(std::move(*report.change));
                else
                    at->second.change = std::move(report.change);
                continue;
            }
            at->second.report = nullptr;
            at->second.record = from;
            at->second.offset = report.offset;
            at->second.change.reset();
            // A form without its session, as earlier builds write every one, is of the report that the number names,
            // whose session stays as it was.
            if (report.has_session) {
                at->second.has_session = true;
                at->second.session = report.session;
            }
        }
        for (const std::uint64_t id : record.gone)
            _reports.erase(id);
        for (auto& [added, name] : record.names) {
            if (!added) {
                if (const auto at = _name_at.find(name); at != _name_at.end()) {
                    _names.erase(at->second);
                    _name_at.erase(at);
                }
            } else if (_name_at.count(name) == 0) {
                add_name(std::move(name));
            }
        }
        return true;
    }

    /// Puts the replayed reports and names back into the service, in their places, reading each report that a record
    /// gave it in its last form. Returns the reports that do not read, which are left out.
    std::size_t finish()
    {
        std::vector<std::pair<std::uint64_t, entry*>> in_order;
        in_order.reserve(_reports.size());
        for (auto& [id, each] : _reports)
            in_order.emplace_back(id, &each);
        std::sort(in_order.begin(), in_order.end(),
                  [](const auto& a, const auto& b) { return a.second->place < b.second->place; });
        _service.queues.assign(RR_QUEUE_COUNT, {});
        std::size_t unread = 0;
        for (auto& [id, each] : in_order) {
            if (!each->report) {
                csw::base::byte_stream_reader& stream = _records[each->record];
                stream.position = each->offset;
                auto report = std::make_shared<rr_parser_receptionReportRequest>();
                if (!report->unpack(stream)) {
                    ++unread;
                    continue;
                }
                report->_stored_id = id;
                each->report = std::move(report);
            }
            if (each->change) {
                each->report = changed_report(*each->report, *each->change);
                if (!each->report) {
                    ++unread;
                    continue;
                }
                each->report->_stored_id = id;
            }
            // A record's form of a report of the file leaves out where its wait counts from, which the file holds.
            if (const auto from = _service.waits_from.find(id); from != _service.waits_from.end())
                each->report->_waits_from = from->second;
            each->report->_session_restored = each->has_session;
            each->report->_session_start_arg = each->has_session ? each->session : 0;
            _service.queues[each->queue].push_back(std::move(each->report));
        }
        _service.mimeFiles.assign(std::make_move_iterator(_names.begin()), std::make_move_iterator(_names.end()));
        return unread;
    }

private:
    /// A report of the file, read; or one that a record gave, where its stored form begins in that record.
    struct entry
    {
        std::uint8_t queue = 0;
        std::uint64_t place = 0;
        shared_ptr<rr_parser_receptionReportRequest> report;
        std::size_t record = 0;
        std::uint64_t offset = 0;
        std::unique_ptr<report_change> change; ///< what records changed in it since that form
        bool has_session = false;              ///< the file or a record kept the session it was made for
        std::uint32_t session = 0;
    };

    void add_name(std::string name)
    {
        _names.push_back(std::move(name));
        _name_at.emplace(_names.back(), std::prev(_names.end()));
    }

    persisted_service& _service;
    /// Replayed so far, each where it was put: the changes read from them lie in their bytes.
    std::deque<csw::base::byte_stream_reader> _records;
    std::map<std::uint64_t, entry> _reports;
    std::uint64_t _places = 0;
    std::list<std::string> _names;
    std::unordered_map<std::string, std::list<std::string>::iterator> _name_at;
};

} // namespace

std::string reception_reporting::persistence_file_name_for_serviceId(std::int32_t serviceId)
{
    return csw::base::concat(persistence_folder, "service_", serviceId, ".dat");
}

std::int32_t reception_reporting::stored_handle_of(std::int32_t serviceId) const
{
    const auto under = _stored_under.find(serviceId);
    return under == _stored_under.end() ? serviceId : under->second;
}

std::string reception_reporting::stored_name_of(std::int32_t serviceId) const
{
    return persistence_file_name_for_serviceId(stored_handle_of(serviceId));
}

void reception_reporting::keep_off_kept_file(std::int32_t serviceId, const std::vector<std::string>* files)
{
    if (stored_handle_of(serviceId) != serviceId ||
        std::none_of(_stored_under.begin(), _stored_under.end(),
                     [serviceId](const auto& under) { return under.second == serviceId && under.first != serviceId; }))
        return;
    std::vector<std::string> listed;
    if (files == nullptr)
        csw::base::file::list_directory(csw::base::reliable_data_storage::path_of(persistence_folder), listed);
    store_under(serviceId, spare_handle(files != nullptr ? *files : listed));
}

void reception_reporting::store_under(std::int32_t serviceId, std::int32_t stored)
{
    _stored_under[serviceId] = stored;
    // An answer to a restored upload may have stored the service already.
    if (const auto file = _stored_files.find(serviceId); file != _stored_files.end()) {
        file->second.log.set_table_name(stored_name_of(serviceId));
        file->second.stored_digest.clear(); // another file, another log
    }
}

bool reception_reporting::persist_data_for_serviceId(std::int32_t serviceId)
{
    if (_holding_stores)
        return true;
    // A stored file that this start could not read is read again first: while it still cannot be, it stays as it was.
    if (_unread_services.count(serviceId) != 0 && !take_back_kept_service(serviceId))
        return true;
    keep_off_kept_file(serviceId);
    const auto decision = _reporting_decision_map.find(serviceId);
    const reporting_decision stored =
        decision == _reporting_decision_map.end() ? reporting_decision{} : decision->second;

    // A service that the map does not hold is written without queues, and is not added to it.
    static const rr_queues no_queues;
    const auto held = _reception_report_service_map.find(serviceId);
    const rr_queues& queues = held == _reception_report_service_map.end() ? no_queues : held->second;
    if (queues.size() != RR_QUEUE_COUNT)
        OZU_ERROR(_logger, "Invalid no of queues: ", queues.size(), " for  service: ", serviceId);
    // Restored reports that wait for their upload at once are stored with those that wait for the back-off: a restart
    // before the upload sorts them again. Each report is packed once; a report whose document cannot be written is
    // left out, and so is not counted.
    const auto immediate = _reports_to_upload_immediately.find(serviceId);
    // Each report keeps its packed form and its tally until it changes: a file added to one report costs that entry's
    // text, and a copy of the reports' texts.
    std::vector<std::vector<const std::string*>> packed(queues.size());
    std::vector<std::vector<rr_parser_receptionReportRequest*>> numbered(queues.size());
    std::size_t too_large = 0;
    std::uint64_t bytes = decision_fields_bytes + sizeof(std::uint64_t) * (1 + queues.size() + 1);
    const auto take = [&](const rr_report_queue& queue, std::size_t index) {
        for (const auto& report : queue) {
            if (!report)
                continue;
            report->_stored_id = 0;
            if (schedule_holds(serviceId, *report, static_cast<std::int32_t>(index)))
                continue;
            const std::string& document = report->packed();
            if (document.empty())
                continue;
            if (!readable_report(document.size(), report->packed_tally())) {
                ++too_large;
                continue;
            }
            bytes += document.size();
            // A report that ran across the last restart is stored as running, wherever it waits now, so that the next
            // start knows it again for what it is: an opt-out of its session drops it there too.
            const std::size_t stored_queue = report->_running_at_restart ? std::size_t{ACTIVE_REPORT} : index;
            packed[stored_queue].push_back(&document);
            numbered[stored_queue].push_back(report.get());
        }
    };
    for (std::size_t index = 0; index < queues.size(); ++index) {
        take(queues[index], index);
        if (index == WAIT_UPLOAD && immediate != _reports_to_upload_immediately.end())
            take(immediate->second, index);
    }
    const auto retries = _retry_map.find(serviceId);
    if (retries != _retry_map.end()) {
        for (const retry_info& record : retries->second)
            bytes += sizeof(std::uint64_t) + record.fileName.size();
    }
    std::size_t timed_from_start = 0;
    std::size_t of_sessions = 0;
    for (const auto& queue : numbered) {
        for (const auto* report : queue) {
            timed_from_start += report->_waits_from != 0 ? 1 : 0;
            of_sessions += report->hasSession() ? 1 : 0;
        }
    }
    bytes += trailer_bytes(timed_from_start, of_sessions);
    // A file past its bound is refused whole at the next start: the oldest reports, of each queue in the queues'
    // order, are left out instead, and are still uploaded in this run.
    std::vector<std::size_t> unstored(packed.size(), 0);
    std::size_t left_out = too_large;
    for (std::size_t index = 0; index < packed.size() && bytes > max_service_reports_bytes; ++index) {
        for (; unstored[index] < packed[index].size() && bytes > max_service_reports_bytes; ++unstored[index]) {
            bytes -= packed[index][unstored[index]]->size() + session_bytes_of(*numbered[index][unstored[index]]);
            ++left_out;
        }
    }
    const auto before = _unstored_reports.find(serviceId);
    if (left_out != 0)
        say_left_out(serviceId, left_out, before == _unstored_reports.end());
    else if (before != _unstored_reports.end())
        _unstored_reports.erase(before);
    // Each stored report takes its number in the file's order, which the log of changes names it by.
    std::uint64_t stored_id = 0;
    std::map<std::uint64_t, std::uint64_t> stored_reports;
    for (std::size_t index = 0; index < packed.size(); ++index) {
        for (std::size_t report = unstored[index]; report < packed[index].size(); ++report) {
            numbered[index][report]->_stored_id = ++stored_id;
            numbered[index][report]->stored_whole();
            stored_reports.emplace_hint(stored_reports.end(), stored_id,
                                        packed[index][report]->size() + session_bytes_of(*numbered[index][report]));
        }
    }

    // The file goes to the storage as it is packed, a piece at a time, with its MD5 and size taken as it goes: a
    // service's file holds every report file that waits for its retry, and its whole write stays apart from the
    // change that called for it, so no copy of all of it is held.
    const auto pack = [&](const csw::base::reliable_data_storage::piece_sink& sink) {
        std::string out;
        out.reserve(2 * whole_write_piece_bytes);
        csw::base::record_writer writer(out);
        const auto flush = [&](bool last) {
            if (out.size() >= whole_write_piece_bytes || (last && !out.empty())) {
                sink(out);
                out.clear();
            }
        };
        writer.u64(format_version)
            .u8(stored.shouldCollect)
            .u64(stored.decisionTime)
            .u64(stored.lastStopTime)
            .u8(session_byte(stored))
            .u8(stored.offsetTimerPending);
        writer.u64(queues.size());
        for (std::size_t index = 0; index < packed.size(); ++index) {
            writer.u64(packed[index].size() - unstored[index]);
            for (std::size_t report = unstored[index]; report < packed[index].size(); ++report) {
                writer.bytes(*packed[index][report]);
                flush(false);
            }
        }

        if (retries == _retry_map.end()) {
            writer.u64(0);
        } else {
            writer.u64(retries->second.size());
            OZU_DEBUG(_logger, "persist_data_for_serviceId(): Number of files to retry ", retries->second.size());
            for (const retry_info& record : retries->second) {
                OZU_DEBUG(_logger, "persist_data_for_serviceId(): retry file name  ", record.fileName);
                writer.u64(record.fileName.size()).bytes(record.fileName);
                flush(false);
            }
        }
        // Where the reports' waits count from, after the names, only when a report's does; then the session that each
        // report was made for, where it is known, after the count of those, which may be 0.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> waits_from;
        std::uint64_t sessions = 0;
        for (std::size_t index = 0; index < packed.size(); ++index) {
            for (std::size_t report = unstored[index]; report < packed[index].size(); ++report) {
                if (numbered[index][report]->_waits_from != 0)
                    waits_from.emplace_back(numbered[index][report]->_stored_id, numbered[index][report]->_waits_from);
                sessions += numbered[index][report]->hasSession() ? 1 : 0;
            }
        }
        if (!waits_from.empty() || sessions != 0) {
            writer.u64(waits_from.size());
            for (const auto& [id, from] : waits_from) {
                writer.u64(id).u64(from);
                flush(false);
            }
        }
        if (sessions != 0) {
            writer.u64(sessions);
            for (std::size_t index = 0; index < packed.size(); ++index) {
                for (std::size_t report = unstored[index]; report < packed[index].size(); ++report) {
                    const rr_parser_receptionReportRequest& each = *numbered[index][report];
                    if (each.hasSession())
                        writer.u64(each._stored_id).u32(each._session_start_arg);
                    flush(false);
                }
            }
        }
        flush(true);
    };
    // A file of the very bytes that its last whole write stored, which no record of its log has followed since, is
    // on the device as it is while it stands in its place as written: an event that stores every service (an ADP
    // update of all) writes only those it changed, and a file removed or replaced from outside since is written again.
    // The file is packed once, to its draft, with its MD5 and size taken as it goes; a draft of the very bytes stored
    // goes instead of its file, unsynced and unrenamed.
    std::uint64_t size = 0;
    MD5_CTX sum;
    const auto digest_of = [&](const csw::base::reliable_data_storage::piece_sink& also) {
        size = 0;
        MD5Init(&sum);
        pack([&](std::string_view piece) {
            MD5Update(&sum, piece.data(), piece.size());
            size += piece.size();
            if (also)
                also(piece);
        });
        md5_digest digest{};
        MD5Final(digest.data(), &sum);
        return md5_to_hex(digest);
    };
    const auto last = held == _reception_report_service_map.end() ? _stored_files.end() : _stored_files.find(serviceId);
    const bool may_be_unchanged = last != _stored_files.end() && last->second.tracked &&
                                  !last->second.stored_digest.empty() && last->second.log.table_unchanged();
    std::string digest;
    bool packed_once = false;
    const auto same_as_stored = [&] {
        return may_be_unchanged && last->second.size == size && last->second.stored_digest == digest;
    };
    bool unchanged = false;
    bool whole =
        csw::base::reliable_data_storage::get_instance().store_pieces(stored_name_of(serviceId), [&](const auto& sink) {
            digest = digest_of(sink);
            packed_once = true;
            unchanged = same_as_stored();
            return !unchanged;
        });
    // A store refused before it began packed nothing: the next changes are weighed against the file's size all the
    // same, and a file of the very bytes stored needed no store.
    if (!whole && !packed_once) {
        digest = digest_of({});
        unchanged = same_as_stored();
    }
    whole = whole || unchanged;
    if (!whole)
        OZU_ERROR(_logger, "could not store the pending reports of service ", serviceId);
    // What waited for a store is in this one, whether or not the storage took it: a failed store is not retried. Only
    // the services that the map holds are followed, so that stores of ids it does not know leave no entry behind.
    if (held == _reception_report_service_map.end())
        return true;
    stored_file& file = stored_file_of(serviceId);
    file.size = size;
    file.whole_failed = !whole;
    if (!unchanged)
        file.whole_bytes += size;
    file.changed_bytes = 0;
    file.decision = stored;
    file.next_id = stored_id + 1;
    // With room for the counts after the names, which a record's report of a session may bring to a file of none.
    file.held_bytes = size + trailer_counts_bytes;
    file.stored_reports = std::move(stored_reports);
    file.left_out.clear();
    file.taken();
    if (std::exchange(file.unstored, false))
        file.deadline.stop();
    // The log follows this file, and a file that failed leaves the old pair as it was. The reports that a file leaves
    // out have no number in it: one that changes comes back with its change, as a report new to the log. A start that
    // could not write the file whole acts on what it restored all the same: the records that it read of the log, those
    // kept before a damaged one too, reach the device first.
    if (!whole) {
        file.log.sync_after_failed_write();
        file.log.close();
    } else if (!unchanged) {
        file.log.restart(digest);
    }
    file.tracked = whole && file.log.bytes() != 0;
    file.stored_digest = file.tracked ? std::move(digest) : std::string();
    if (whole)
        keep_service_id(serviceId);
    return true;
}

void reception_reporting::say_left_out(std::int32_t serviceId, std::size_t reports, bool first)
{
    if (first)
        OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                  " of service ", serviceId, " leave out ", reports,
                  " reports, the oldest and those larger than a document may be, past the ", max_service_reports_bytes,
                  " bytes that they may take");
    _unstored_reports[serviceId] = reports;
}

reception_reporting::stored_file& reception_reporting::stored_file_of(std::int32_t serviceId)
{
    const auto [at, added] = _stored_files.try_emplace(serviceId, _logger);
    if (added)
        at->second.log.set_table_name(stored_name_of(serviceId));
    return at->second;
}

void reception_reporting::note_report(std::int32_t serviceId,
                                      const shared_ptr<rr_parser_receptionReportRequest>& report, std::int32_t queue)
{
    const auto found = _stored_files.find(serviceId);
    if (found == _stored_files.end() || !found->second.tracked || !report || schedule_holds(serviceId, *report, queue))
        return;
    if (report->_running_at_restart)
        queue = ACTIVE_REPORT; // as the whole file stores it
    stored_file& file = found->second;
    const auto [at, added] = file.changed_at.try_emplace(report.get(), file.changed.size());
    if (added)
        file.changed.emplace_back(report, queue);
    else
        file.changed[at->second] = {report, queue};
}

void reception_reporting::note_report_gone(std::int32_t serviceId,
                                           const shared_ptr<rr_parser_receptionReportRequest>& report)
{
    const auto found = _stored_files.find(serviceId);
    if (found == _stored_files.end() || !found->second.tracked || !report)
        return;
    stored_file& file = found->second;
    if (const auto at = file.changed_at.find(report.get()); at != file.changed_at.end()) {
        file.changed[at->second].first = nullptr;
        file.changed_at.erase(at);
    }
    // A report that the stored service no longer holds, which a record left out, is taken out of nothing.
    const std::uint64_t id = std::exchange(report->_stored_id, 0);
    file.left_out.erase(id);
    const auto stored = file.stored_reports.find(id);
    if (stored == file.stored_reports.end())
        return;
    file.gone.push_back(stored->first);
    file.held_bytes -= std::min(file.held_bytes, stored->second);
    file.stored_reports.erase(stored);
}

void reception_reporting::note_retry_name(std::int32_t serviceId, const std::string& fileName, bool added)
{
    const auto found = _stored_files.find(serviceId);
    if (found != _stored_files.end() && found->second.tracked)
        found->second.names.emplace_back(added, fileName);
}

bool reception_reporting::store_changes(std::int32_t serviceId)
{
    const auto found = _stored_files.find(serviceId);
    const auto decision = _reporting_decision_map.find(serviceId);
    const bool tracked =
        found != _stored_files.end() && found->second.tracked && _reception_report_service_map.count(serviceId) != 0;
    return store_changes(serviceId, tracked ? &found->second : nullptr,
                         decision == _reporting_decision_map.end() ? nullptr : &decision->second);
}

bool reception_reporting::store_changes(std::int32_t serviceId, stored_file* const found,
                                        const reporting_decision* const decision)
{
    // The load stores each service once, with what the notes hold then.
    if (_holding_stores)
        return true;
    // Until the kept ids that the load could not write are written, a start reads the files by their earlier ids.
    if (_kept_ids_unstored && _kept_ids_loaded)
        store_kept_ids();
    if (found == nullptr)
        return persist_data_for_serviceId(serviceId);
    stored_file& file = *found;
    const reporting_decision now = decision == nullptr ? reporting_decision{} : *decision;
    std::size_t reports = 0;
    for (const auto& [report, queue] : file.changed)
        reports += report ? 1 : 0;
    const bool same =
        now.shouldCollect == file.decision.shouldCollect && now.decisionTime == file.decision.decisionTime &&
        now.lastStopTime == file.decision.lastStopTime && now.sessionActive == file.decision.sessionActive &&
        now.offsetTimerPending == file.decision.offsetTimerPending && now.keptOptIn == file.decision.keptOptIn;
    if (same && reports == 0 && file.gone.empty() && file.names.empty()) {
        file.taken();
        return true;
    }
    // A change names a report by a number that the file or its log gave it: one that names no report stored, nor one
    // that the log's bound left out, is of a report that the service no longer holds, or would change another's. The
    // file is written whole from what the service holds instead.
    for (const auto& [report, queue] : file.changed) {
        if (report && report->_stored_id != 0 && file.stored_reports.count(report->_stored_id) == 0 &&
            file.left_out.count(report->_stored_id) == 0) {
            OZU_ERROR(_logger, "The stored reception reports of service ", serviceId, " hold no report ",
                      report->_stored_id, " that a change names: they are written whole");
            report->_stored_id = 0;
            return persist_data_for_serviceId(serviceId);
        }
    }
    // The numbers and bytes of what the next start reads change as the record is made: a record that cannot be
    // appended is followed by a whole write, which numbers and weighs every report anew.
    std::uint64_t held = file.held_bytes;
    std::string changed;
    csw::base::record_writer reports_writer(changed);
    std::uint64_t written = 0;
    std::vector<std::uint64_t> gone = std::move(file.gone);
    std::size_t left_out = 0;
    std::string amendment;
    for (const auto& [report, queue] : file.changed) {
        if (!report)
            continue;
        // A report that the next start reads changes by what changed in it: a file more costs that file's entry, not
        // the report's. Any other is stored whole.
        amendment.clear();
        std::size_t packed_bytes = 0;
        text_tally tally;
        const bool amended = report->_stored_id != 0 && file.stored_reports.count(report->_stored_id) != 0 &&
                             report->amendment(amendment, packed_bytes, tally);
        const std::string& document = amended ? amendment : report->packed();
        if (!amended) {
            packed_bytes = document.size();
            tally = report->packed_tally();
        }
        if (document.empty() || !readable_report(packed_bytes, tally)) {
            // The next start would refuse it: it is left out, as the whole file leaves it out.
            if (const auto stored = file.stored_reports.find(report->_stored_id); stored != file.stored_reports.end()) {
                gone.push_back(stored->first);
                held -= std::min(held, stored->second);
                file.stored_reports.erase(stored);
            }
            file.left_out.erase(report->_stored_id);
            report->_stored_id = 0;
            left_out += document.empty() ? 0 : 1;
            continue;
        }
        if (!amended)
            report->stored_whole();
        // A report new to the file takes the next number; one that the bound left out comes back under its own.
        if (report->_stored_id == 0)
            report->_stored_id = file.next_id++;
        else
            file.left_out.erase(report->_stored_id);
        std::uint64_t& bytes = file.stored_reports[report->_stored_id];
        const std::uint64_t stored_bytes = packed_bytes + session_bytes_of(*report);
        held = held - std::min(held, bytes) + stored_bytes;
        bytes = stored_bytes;
        // A whole form tells the report's session: the report may be new to the file. A change keeps it.
        const bool of_session = !amended && report->hasSession();
        reports_writer.u64(report->_stored_id)
            .u8(static_cast<std::uint8_t>(queue))
            .u8(amended      ? report_amended
                : of_session ? report_whole_of_session
                             : report_whole);
        if (of_session)
            reports_writer.u32(report->_session_start_arg);
        reports_writer.bytes(document);
        ++written;
    }
    std::string names;
    csw::base::record_writer names_writer(names);
    names_writer.u64(file.names.size());
    for (const auto& [added, name] : file.names) {
        names_writer.u8(added).u64(name.size()).bytes(name);
        const std::uint64_t bytes = sizeof(std::uint64_t) + name.size();
        held = added ? held + bytes : held - std::min(held, bytes);
    }
    // What the next start reads stays within the file's bound: past it, the reports of the lowest numbers, the oldest
    // of the file's and then those that the log added first, are left out of it, and stay in memory for the run.
    while (held > max_service_reports_bytes && !file.stored_reports.empty()) {
        const auto oldest = file.stored_reports.begin();
        gone.push_back(oldest->first);
        file.left_out.insert(oldest->first);
        held -= std::min(held, oldest->second);
        file.stored_reports.erase(oldest);
        ++left_out;
    }
    std::string record;
    csw::base::record_writer writer(record);
    writer.u64(change_record_version)
        .u8(now.shouldCollect)
        .u64(now.decisionTime)
        .u64(now.lastStopTime)
        .u8(session_byte(now))
        .u8(now.offsetTimerPending)
        .u64(written)
        .bytes(changed);
    writer.u64(gone.size()).each(gone, &csw::base::record_writer::u64).bytes(names);
    // Whatever of the record reaches the log, the stored file alone no longer holds what the next start reads.
    file.stored_digest.clear();
    // The log keeps to its own bound (`change_log::most_bytes`) and to the file's size, past which the file is
    // written whole.
    if (!file.log.has_room(record.size(), file.size, least_log_bytes) || !file.log.append(record))
        return persist_data_for_serviceId(serviceId);
    if (left_out != 0) {
        const auto before = _unstored_reports.find(serviceId);
        say_left_out(serviceId, left_out + (before == _unstored_reports.end() ? 0 : before->second),
                     before == _unstored_reports.end());
    }
    file.held_bytes = held;
    file.decision = now;
    file.changed_bytes = 0;
    file.taken();
    if (std::exchange(file.unstored, false))
        file.deadline.stop();
    return true;
}

void reception_reporting::store_changes_soon(std::int32_t serviceId, std::size_t changedBytes)
{
    stored_file& file = stored_file_of(serviceId);
    file.changed_bytes += changedBytes;
    // Weighed against what the next start reads, the file and its log: a store appends the change to the log.
    const std::uint64_t held = std::max<std::uint64_t>(file.size, file.held_bytes);
    if (held < store_at_once_below || file.changed_bytes >= held / store_at_once_share) {
        store_changes(serviceId);
        return;
    }
    if (file.unstored)
        return;
    file.unstored = true;
    // Without a timer the change could wait for ever: it is stored at once.
    if (!file.deadline.start(_inbox, longest_unstored_delay, &reception_reporting::store_unstored_changes, serviceId))
        store_changes(serviceId);
}

void reception_reporting::store_unstored_changes(std::int32_t serviceId)
{
    scope_lock hold(_mutex);
    const auto file = _stored_files.find(serviceId);
    if (file != _stored_files.end() && file->second.unstored)
        store_changes(serviceId);
}

void reception_reporting::store_all_unstored_changes()
{
    for (const auto& [serviceId, file] : _stored_files) {
        if (file.unstored)
            store_changes(serviceId);
    }
    // A stored file that the start could not read is read again once more, so that this life's reports are kept.
    const std::set<std::int32_t> unread = _unread_services;
    for (const std::int32_t serviceId : unread)
        persist_data_for_serviceId(serviceId);
}

bool reception_reporting::take_back_kept_service(std::int32_t serviceId)
{
    // The time rule of its reports and the posts of its files need its procedure: without one it stays as it is, as a
    // start without it would not read it either.
    if (procedure_of(serviceId) == nullptr)
        return false;
    const std::string name = stored_name_of(serviceId);
    auto [result, fault, payload, minor, major, error] = retrieve_service(name);
    if (result != csw::base::retrieve_result::ok && result != csw::base::retrieve_result::missing &&
        fault == csw::base::read_fault::unreadable) {
        if (_told_still_unread.insert(serviceId).second)
            OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                      " still cannot be read (error ", error,
                      "): they stay as they are, unwritten, and each change reads them again");
        return false;
    }
    _unread_services.erase(serviceId);
    const auto damaged = [&](const char* why) {
        OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId, " are damaged now: ", why,
                  "; they are written anew with this life's reports alone");
    };
    if (result == csw::base::retrieve_result::missing) {
        damaged("the file is gone");
    } else if (result != csw::base::retrieve_result::ok) {
        damaged("the file's MD5 does not match");
    } else if (major != persisted::major_version || !minor_version_accepted(minor)) {
        damaged("the file is of another version");
    } else {
        change_log log(_logger);
        log.set_table_name(name);
        bool log_damaged = false;
        std::vector<std::string> changes =
            log.read(csw::base::reliable_data_storage::compute_md5(payload), log_damaged);
        csw::base::byte_stream_reader reader(std::move(payload));
        const std::size_t before = _retry_file_names.size();
        _taking_back = true;
        const bool read = unpack_data_for_serviceId(reader, serviceId, std::move(changes));
        _taking_back = false;
        if (!read) {
            damaged("the file is cut short or malformed");
        } else {
            OZU_INFO(_logger, "The stored reception reports ", name, " of service ", serviceId,
                     " read now: their reports are taken back beside this life's, with ",
                     _retry_file_names.size() - before, " report files to retry");
            // Only this service's reports have come back: the others are not walked for them.
            if (!_keep_taken_back_files)
                post_upload_at_once_of(serviceId);
        }
    }
    return true;
}

bool reception_reporting::load_data_from_persistence_file()
{
    OZU_DEBUG(_logger, "reception_reporting::load_data_from_persistence_file()");
    scope_lock hold(_mutex);
    OZU_DEBUG(_logger, "Size of ADP map ", _serviceToAdpMap.size());
    const std::string folder = csw::base::reliable_data_storage::path_of(persistence_folder);
    std::vector<std::string> files;
    // What the folder holds and no service owns is deleted: a link in its place is moved aside, or refused, first.
    if (!csw::base::file::may_sweep(folder))
        OZU_ERROR(_logger, "The folder of the stored reception reports ", folder,
                  " is a link to another folder of the storage: nothing in it is read or deleted");
    else if (!csw::base::file::list_directory(folder, files))
        OZU_ERROR(_logger, "Failed to get the files list from directory: ", folder);
    else if (files.empty())
        OZU_DEBUG(_logger, "No persistence files present in directory: ", folder);
    _stored_under.clear();
    stored_plan plan = plan_stored_services(files);
    // An upload restored below may be answered at once, and its answer stores its service.
    _holding_stores = true;
    // Every file that goes to another handle is read before any is written: one handle's new file may take the name of
    // another's that is still to be read.
    std::map<std::int32_t, retrieved_service> moved;
    for (auto source = plan.source.begin(); source != plan.source.end();) {
        const auto [serviceId, stored] = *source;
        if (serviceId == stored) {
            ++source;
            continue;
        }
        retrieved_service read = retrieve_service(persistence_file_name_for_serviceId(stored));
        if (read.result != csw::base::retrieve_result::ok && read.fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file: it is not moved in this life but stays the service's file,
            // which the first change reads again (below), and the next start moves it. A service that holds its handle
            // now is stored under a spare one.
            store_under(serviceId, stored);
            --plan.moved;
        }
        moved.emplace(serviceId, std::move(read));
        ++source;
    }
    // Before any write: a service whose handle names a file left unmoved is stored under a spare handle.
    const std::map<std::int32_t, std::int32_t> unmoved = _stored_under;
    for (const auto& [serviceId, stored] : unmoved) {
        if (_serviceToAdpMap.count(stored) != 0)
            keep_off_kept_file(stored, &files);
    }
    if (plan.moved != 0)
        OZU_INFO(_logger, "The stored reception reports of ", plan.moved,
                 " services are taken up under the handles that their services hold now");
    if (_services_renumbered && plan.dropped != 0)
        OZU_WARN(_logger, "The stored reception reports of ", plan.dropped,
                 " services are dropped: the services were numbered anew, and theirs kept no id or are not announced "
                 "now");

    for (const auto& [serviceId, adp] : _serviceToAdpMap) {
        _timerIdKeysToServiceIdValues[serviceId];
        const auto source = plan.source.find(serviceId);
        const std::string name =
            persistence_file_name_for_serviceId(source == plan.source.end() ? serviceId : source->second);
        const auto read_before = moved.find(serviceId);
        // A handle that takes up no stored file starts afresh, whatever its own name holds.
        auto [result, fault, payload, minor, major, error] = source == plan.source.end() ? retrieved_service{}
                                                             : read_before != moved.end()
                                                                 ? std::move(read_before->second)
                                                                 : retrieve_service(name);
        bool restored = false;
        if (source == plan.source.end()) {
            OZU_DEBUG(_logger, "No stored reception reports for service ", serviceId);
        } else if (result == csw::base::retrieve_result::missing) {
            OZU_ERROR(_logger, "File not available in RFS for service = ", serviceId, ", Filename = ", name);
        } else if (result != csw::base::retrieve_result::ok && fault == csw::base::read_fault::unreadable) {
            // A passing cause (an I/O error, no memory) says nothing of the file, which may be sound: it stays as it
            // is, with its log and the report files, until the first change or the stop reads it again.
            OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                      " cannot be read now (error ", error,
                      "): they are kept, none of them is restored, and the first change reads them again");
            _unread_services.insert(serviceId);
        } else if (result != csw::base::retrieve_result::ok) {
            // The storage layer's own line shows only at its debug levels: the reports' store says so itself, once.
            OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                      " are damaged: the file's MD5 does not match; the service starts without them");
        } else {
            OZU_ERROR(_logger, "Stored min & maj versions are ", csw::logging::excerpt(minor), " & ",
                      csw::logging::excerpt(major));
            if (major != persisted::major_version) {
                OZU_ERROR(_logger, "Major version mismatch for the persisted file of service id ", serviceId);
                OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                          " are of major version ", csw::logging::excerpt(major),
                          ": the service starts without them, and its next write replaces them");
            } else if (!minor_version_accepted(minor)) {
                OZU_ERROR(_logger, "Minor version mismatch for reception report persistance file");
                OZU_ERROR(_logger, "stored minor version in RFS :  ", csw::logging::excerpt(minor));
                OZU_ERROR(_logger, "MDBS minor version  ", persisted::minor_version);
                OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                          " are of minor version ", csw::logging::excerpt(minor),
                          ": the service starts without them, and its next write replaces them");
            } else {
                OZU_DEBUG(_logger, "Unpacking contents from persisted file ", name, " for service = ", serviceId);
                OZU_DEBUG(_logger, "Loading the data for service id=", serviceId, " from persist file ", name);
                // The changes since the file was written whole follow it in its log. A service that reads its own
                // file reads the log as its own, which may then go on as it stands.
                const bool own = source->second == serviceId && stored_handle_of(serviceId) == serviceId;
                change_log other(_logger);
                change_log& log = own ? stored_file_of(serviceId).log : other;
                log.set_table_name(name);
                stored_as_read as_read;
                as_read.digest = csw::base::reliable_data_storage::compute_md5(payload);
                as_read.size = payload.size();
                bool damaged = false;
                std::vector<std::string> changes = log.read(as_read.digest, damaged);
                as_read.records = changes.size();
                csw::base::byte_stream_reader reader(std::move(payload));
                restored = unpack_data_for_serviceId(reader, serviceId, std::move(changes),
                                                     own && !damaged ? &as_read : nullptr);
                // A file taken up under another handle stays the service's store where its new write fails: what
                // the start restored from its log reaches the device first.
                if (!own)
                    other.sync_after_failed_write();
            }
        }
        // A file that cannot be used counts as none: the service starts afresh.
        if (!restored) {
            _reporting_decision_map.emplace(serviceId, reporting_decision{});
            _reception_report_service_map.emplace(serviceId, rr_queues(RR_QUEUE_COUNT));
        }
        register_schedule_notifications(serviceId);
    }
    _persistedDataLoaded = true;

    // The restored services are written again before the files of the others go, so that a crash in between loses
    // nothing.
    write_restored_services(plan, files);
    // The names of the services' own files, looked up by each file's name: the services and the files are as many as
    // an announcement names, and this costs a pass over each.
    std::unordered_set<std::string> own;
    for (const auto& entry : _reception_report_service_map)
        own.insert(csw::base::concat("service_", stored_handle_of(entry.first), ".dat"));
    own.insert(std::string(std::string_view(kept_ids_file).substr(std::string_view(kept_ids_file).rfind('/') + 1)));
    // Before the first delete the kept ids name the files just written: one still marked as being replaced would be
    // dropped by a start after a crash, with the file that it was taken from already gone. Where they cannot be
    // written, nothing is deleted, and the files to go stay marked for the next write of the ids.
    if (!keep_ids_before_drops(plan, files)) {
        OZU_ERROR(_logger, "The stored reception reports of services not held now are kept until a start: the kept "
                           "service ids could not be written");
        _kept_ids_loaded = true;
    } else {
        for (const auto& file : files) {
            if (own.count(file.substr(file.rfind('/') + 1)) != 0)
                continue;
            OZU_DEBUG(_logger, "Deleting the unused persistence file:", file);
            csw::base::file::remove(file);
        }
        remove_other_change_logs(own);
        keep_loaded_service_ids(plan);
    }
    // A report file that no restored service waits on, as one written just before a crash, is never posted. A stored
    // file that could not be read may name any of them: then none goes.
    if (!_unread_services.empty()) {
        _reportFileCounter = after_report_files(csw::base::file::map_path(report_file_folder, report_file_mount_type),
                                                _reportFileCounter);
        if (has_reports_to_upload_immediately())
            post_to_ioservice_to_upload_reports_immediately();
        return true;
    }
    std::vector<std::string> waiting;
    for (const auto& [service, records] : _retry_map) {
        for (const auto& record : records)
            waiting.push_back(record.fileName.substr(record.fileName.rfind('/') + 1));
    }
    ozu_utils::removeLeftoverFiles(csw::base::file::map_path(report_file_folder, report_file_mount_type),
                                   report_file_prefix, waiting);
    if (has_reports_to_upload_immediately())
        post_to_ioservice_to_upload_reports_immediately();
    return true;
}

std::vector<std::string> reception_reporting::read_stored_service(std::int32_t serviceId) const
{
    const std::string name = stored_name_of(serviceId);
    std::string payload;
    std::string minor;
    std::string major;
    std::vector<std::string> read;
    if (csw::base::reliable_data_storage::get_instance().retrieve(
            name, payload, minor, major, max_service_reports_bytes) != csw::base::retrieve_result::ok ||
        major != persisted::major_version || !minor_version_accepted(minor))
        return read;
    change_log log(_logger);
    log.set_table_name(name);
    bool damaged = false;
    std::vector<std::string> changes = log.read(csw::base::reliable_data_storage::compute_md5(payload), damaged);
    csw::base::byte_stream_reader reader(std::move(payload));
    persisted_service service;
    if (!read_payload(reader, service, _logger))
        return read;
    replayed_service replayed(service);
    for (auto& bytes : changes) {
        if (!replayed.apply(std::move(bytes)))
            break;
    }
    replayed.finish();
    for (auto& queue : service.queues) {
        for (auto& report : queue)
            read.push_back(report->packed());
    }
    read.insert(read.end(), service.mimeFiles.begin(), service.mimeFiles.end());
    return read;
}

void reception_reporting::remove_other_change_logs(const std::unordered_set<std::string>& own)
{
    change_log any(_logger);
    any.set_table_name(persistence_file_name_for_serviceId(0));
    if (any.path().empty())
        return;
    std::vector<std::string> logs;
    const std::string folder = any.path().substr(0, any.path().rfind('/'));
    if (!csw::base::file::may_sweep(folder) || !csw::base::file::list_directory(folder, logs))
        return;
    for (const auto& path : logs) {
        std::string_view name(path);
        name.remove_prefix(name.rfind('/') + 1);
        // An own file's log stays, and so do the note of a start that could not read it and its copy set aside, so
        // that the next start that cannot read it either drops it.
        if (const std::string_view table = change_log::table_of(name);
            !table.empty() && own.count(std::string(table)) != 0)
            continue;
        OZU_DEBUG(_logger, "Deleting the unused log of changes:", path);
        csw::base::file::remove(path);
    }
}

bool reception_reporting::unpack_data_for_serviceId(csw::base::byte_stream_reader& reader, std::int32_t serviceId,
                                                    std::vector<std::string> changes, const stored_as_read* as_read)
{
    OZU_DEBUG(_logger, "reception_reporting::unpack_data_for_serviceId for service ", serviceId);
    persisted_service read;
    if (!read_payload(reader, read, _logger)) {
        // A file read again tells of its damage with the line of its caller.
        if (!_taking_back)
            OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                      " of service ", serviceId,
                      " are damaged: the file is cut short or malformed; the service starts without them");
        return false;
    }
    // Each report keeps its own record: the file's bytes are given back before the log's changes are replayed.
    std::string().swap(reader.buffer);
    reader.position = 0;
    if (!changes.empty()) {
        replayed_service replayed(read);
        std::size_t applied = 0;
        while (applied < changes.size() && replayed.apply(std::move(changes[applied])))
            ++applied;
        if (const std::size_t unread = replayed.finish(); unread != 0) {
            OZU_ERROR(_logger, "The log of changes of the stored reception reports ",
                      persistence_file_name_for_serviceId(serviceId), " of service ", serviceId,
                      " is damaged: ", unread, " reports of its records do not read, and are dropped");
            as_read = nullptr;
        }
        if (applied < changes.size()) {
            OZU_ERROR(_logger, "The log of changes of the stored reception reports ",
                      persistence_file_name_for_serviceId(serviceId), " of service ", serviceId,
                      " is damaged: its record ", applied, " does not read; it and the ", changes.size() - applied - 1,
                      " after it are dropped");
            // The start's whole write folds what did read into the file.
            as_read = nullptr;
        }
    }
    _reporting_decision_map.emplace(serviceId, read.decision);
    rr_report_queue& at_once = _reports_to_upload_immediately[serviceId];
    rr_queues queues(RR_QUEUE_COUNT);
    OZU_DEBUG(_logger, "Added 3 queues to the rr_queues vector. rr_queues.size() = ", queues.size());
    // Where the time rule sent each stored report, for a service that takes its stored file up as it stands.
    std::vector<sorted_report> sorted;
    if (as_read != nullptr)
        sorted.reserve(std::accumulate(read.queues.begin(), read.queues.end(), std::size_t{0},
                                       [](std::size_t sum, const auto& queue) { return sum + queue.size(); }));
    for (std::int32_t index = 0; index < RR_QUEUE_COUNT; ++index) {
        OZU_DEBUG(_logger, "Queue index ", index, ", queue size retrieved is ", read.queues[index].size());
        for (auto& report : read.queues[index]) {
            if (report && index == ACTIVE_REPORT) {
                report->_running_at_restart = true;
                _services_with_restart_marks.insert(serviceId);
            }
            if (as_read == nullptr || !report) {
                queue_persisted_report(serviceId, index, std::move(report), queues);
                continue;
            }
            sorted_report each{report, index, -1, report->_waits_from, report->packed().size()};
            const std::size_t waiting = queues[WAIT_OFFSET_EXPIRTY].size();
            const std::size_t due = queues[WAIT_UPLOAD].size() + at_once.size();
            queue_persisted_report(serviceId, index, std::move(report), queues);
            if (queues[WAIT_OFFSET_EXPIRTY].size() != waiting)
                each.queue = WAIT_OFFSET_EXPIRTY;
            else if (queues[WAIT_UPLOAD].size() + at_once.size() != due)
                each.queue = WAIT_UPLOAD; // as the whole file stores those due at once
            sorted.push_back(std::move(each));
        }
    }
    // In place before any file goes out: an answer may come at once, and it stores the service. A file read again
    // in a life keeps this life's reports, after its own, which are older; this life's decision stands.
    if (const auto live = _reception_report_service_map.find(serviceId); live != _reception_report_service_map.end()) {
        for (std::size_t index = 0; index < queues.size() && index < live->second.size(); ++index)
            queues[index].insert(queues[index].end(), live->second[index].begin(), live->second[index].end());
        live->second = std::move(queues);
        as_read = nullptr; // the file does not hold this life's reports
    } else {
        _reception_report_service_map.emplace(serviceId, std::move(queues));
    }
    for (const auto& name : read.mimeFiles) {
        // Only names of report files go back to the uploader. A file that names others is damaged, and is written
        // anew whole.
        const std::string path = csw::base::file::map_path(name, report_file_mount_type);
        OZU_DEBUG(_logger, "file_path = ", path);
        if (name.rfind(report_file_folder, 0) != 0 || csw::base::file::escapes_root(name)) {
            OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                      " of service ", serviceId, " are damaged: the file is cut short or malformed; it names ",
                      std::string_view(name).substr(0, 256), " outside the report folder, which is not uploaded");
            as_read = nullptr;
            continue;
        }
        // A name that already waits, which only a damaged file gives, is one file on disk: a second record of it
        // would be found by no answer, and would wait for ever.
        if (_retry_file_names.count(name) != 0) {
            OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                      " of service ", serviceId, " name the report file ", name,
                      " that already waits for its upload; it is uploaded once");
            as_read = nullptr;
            continue;
        }
        if (!keep_report_folder_in_storage(path))
            continue;
        const csw::base::file::file_state found = csw::base::file::look_at(path);
        if (found.what == csw::base::file::file_state::kind::none) {
            // The path is in the line above.
            OZU_ERROR(_logger, "mime file doesn't exists.");
            continue;
        }
        // Only a report file of the storage's own goes out: the upload reads what a link leads to, out of the store
        // too, and waits on a FIFO. What stands in its place is moved aside, with its line, and the name is free.
        if (found.what != csw::base::file::file_state::kind::regular) {
            csw::base::file::clear_place(path, csw::base::file::place_kind::file);
            continue;
        }
        // At a stop, or as the procedure leaves, the file only waits, stored.
        if (_keep_taken_back_files) {
            retry_info record;
            record.fileName = name;
            keep_retry(serviceId, std::move(record));
            continue;
        }
        upload_mime_file(serviceId, name);
    }
    if (as_read != nullptr)
        take_up_stored(serviceId, *as_read, read.decision, read.mimeFiles, read.highest_id, sorted);
    return true;
}

void reception_reporting::take_up_stored(std::int32_t serviceId, const stored_as_read& as_read,
                                         const reporting_decision& decision, const std::vector<std::string>& names,
                                         std::uint64_t highest_id, const std::vector<sorted_report>& reports)
{
    // What the next start reads of the file and its log, as a whole write would weigh it. A report written anew as it
    // was read is stored otherwise than it reads: the start writes that file whole.
    // With room for the counts after the names, as a whole write counts it.
    std::uint64_t held = payload_fields_bytes + trailer_counts_bytes;
    std::map<std::uint64_t, std::uint64_t> stored_reports;
    std::uint64_t timed_from_start = 0;
    for (const sorted_report& each : reports) {
        // A log record does not tell where a report's wait counts from: the file holds it.
        if (each.report->_written_anew_at_read || each.report->_waits_from != each.waits_from)
            return;
        const std::uint64_t bytes = each.bytes + session_bytes_of(*each.report);
        held += bytes;
        stored_reports.emplace_hint(stored_reports.end(), each.report->_stored_id, bytes);
        timed_from_start += each.waits_from != 0 ? 1 : 0;
    }
    for (const std::string& name : names)
        held += sizeof(std::uint64_t) + name.size();
    held += waits_from_entry_bytes * timed_from_start;
    if (held > max_service_reports_bytes)
        return;
    stored_file& file = stored_file_of(serviceId);
    // A log that is gone, or followed another write of the file, begins anew after it: a few bytes, not the file. One
    // whose records were taken up goes on with them once they are on the device, as the last life's appends were not
    // synced; else (a sync that fails, a link in the log's place) the file, which lacks them, is written whole.
    if (as_read.records != 0 ? !file.log.resume_synced() : !file.log.resume() && !file.log.restart(as_read.digest))
        return;
    file.size = as_read.size;
    file.changed_bytes = 0;
    file.decision = decision;
    file.next_id = highest_id + 1;
    file.held_bytes = held;
    file.stored_reports = std::move(stored_reports);
    file.left_out.clear();
    file.taken();
    file.tracked = true;
    file.stored_digest = as_read.records == 0 ? as_read.digest : std::string();
    // What the sorting changed is the start's change, stored as any other: the reports dropped, and those that wait in
    // another queue than they were stored in.
    for (const sorted_report& each : reports) {
        if (each.queue < 0) {
            note_report_gone(serviceId, each.report);
            continue;
        }
        const std::int32_t stored_queue = each.report->_running_at_restart ? std::int32_t{ACTIVE_REPORT} : each.queue;
        if (stored_queue != each.stored_queue)
            note_report(serviceId, each.report, each.queue);
    }
    // The names of files that wait no more: a file that is gone, or an upload answered at once.
    const auto waiting = _retry_positions.find(serviceId);
    for (const std::string& name : names) {
        if (waiting == _retry_positions.end() || waiting->second.count(name) == 0)
            note_retry_name(serviceId, name, false);
    }
}

bool reception_reporting::queue_persisted_report(std::int32_t serviceId, std::int32_t,
                                                 shared_ptr<rr_parser_receptionReportRequest> report, rr_queues& queues)
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr || !report)
        return true;
    const std::uint64_t offset = procedure->_offsetTime;
    const std::uint64_t period = procedure->_randomTimePeriod;
    const std::uint64_t now = current_seconds() + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME;
    const std::uint64_t stop = report->getSessionStopTime();
    OZU_DEBUG(_logger, "getCurrentTime() + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME = ", now);
    OZU_DEBUG(_logger, "getSessionStopTime()=", stop, " offsetTime=", offset, " randomTimePeriod=", period);

    // A report that stopped in the second of this start, or after it by a clock set back since, is kept with its
    // stop, and waits from the first start that found it so: a later start counts what is left of the wait from there,
    // not the whole offset again, and once the clock is put right the stop counts again. Dropped, it would be gone from
    // the file at its next write.
    std::uint64_t from = stop;
    const bool ahead = stop > now;
    if (ahead) {
        OZU_ERROR(_logger, "SessoinEndTime of persisted report should be less than the current time !!");
        if (report->_waits_from == 0)
            report->_waits_from = now;
        // A start behind the first that found it so has had its clock set back again: how long the lives between
        // waited is not known, and counting the whole offset from each such start would never send the report. Its
        // offset is taken as run out.
        from = now < report->_waits_from ? now - std::min(now, offset) : report->_waits_from;
    } else if (report->_waits_from != 0) {
        from = std::max(stop, std::min(report->_waits_from, now));
    }
    const std::uint64_t offsetEnd = later(from, offset);
    if (now <= offsetEnd) {
        OZU_DEBUG(_logger, "Adding report to the WAIT_OFFSET_EXPIRTY queue");
        queues[WAIT_OFFSET_EXPIRTY].push_back(std::move(report));
        schedule_timer(serviceId, offsetEnd - now, false, false, "", "", WAIT_OFFSET_EXPIRTY, true);
        return true;
    }
    // Only the true stop tells a report too old: one that a clock set back made look young is sent.
    if (!ahead && now > later(later(stop, offset), period)) {
        OZU_DEBUG(_logger, "randomTimePeriod elapsed. discarding the report");
        return true;
    }
    const std::uint64_t share = period == 0 ? 0 : static_cast<std::uint64_t>(vkosal_rand()) % period + 1;
    OZU_INFO(_logger, "reception report randomTimePeriodNumber value: ", share);
    if (now > offsetEnd + share) {
        OZU_DEBUG(_logger, "Adding report to the _reports_to_upload_immediately queue");
        _reports_to_upload_immediately[serviceId].push_back(std::move(report));
    } else {
        OZU_DEBUG(_logger, "Adding report to the WAIT_UPLOAD queue");
        queues[WAIT_UPLOAD].push_back(std::move(report));
        schedule_timer(serviceId, offsetEnd + share - now, false, false, "", "", WAIT_UPLOAD, false);
    }
    return true;
}

bool reception_reporting::has_reports_to_upload_immediately() const
{
    for (const auto& [serviceId, reports] : _reports_to_upload_immediately) {
        if (!reports.empty() && _serviceToAdpMap.count(serviceId) != 0)
            return true;
    }
    return false;
}

} // namespace ozu
