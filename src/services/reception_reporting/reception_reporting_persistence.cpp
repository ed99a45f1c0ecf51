#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/utilities.h"
#include "foundation/xml_binding/bounds.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint64_t format_version = 1;
constexpr char persistence_folder[] = "reception_report_persistence/";
/// One service's stored reports are read only within four documents' bounds: its queued reports, each a small document,
/// and the names of its files to retry.
constexpr std::uint64_t max_service_reports_bytes = 4 * std::uint64_t{4} << 20;
/// A stored report beside its document: the document's length, the stop time and the mode.
constexpr std::size_t report_fields_bytes = 8 + 8 + 1;
/// A file event stores a service's file at once while the file last stored is smaller than this, or while the
/// changes since reach `1 / store_at_once_share` of it; the whole file, its digest and its rename are then cheap
/// beside what changed.
constexpr std::size_t store_at_once_below = 64 * 1024;
constexpr std::size_t store_at_once_share = 4;
/// The longest a file event's change waits for its store.
constexpr std::chrono::seconds longest_unstored_delay{1};

/// Whether the next start reads the report that `packed` holds (its document's length, the document, and its fields):
/// its document within the bounds of one, counted by its tags and the starts of their attributes, which `tally` holds.
bool readable_report(const std::string& packed, const text_tally& tally)
{
    if (packed.size() < report_fields_bytes || packed.size() - report_fields_bytes > xml::bounds::size)
        return false;
    return tally.elements <= xml::bounds::elements && tally.attributes <= xml::bounds::attributes;
}

/// Times from a stored file or the air may be anything: a sum that does not fit stays at the largest time.
std::uint64_t later(std::uint64_t time, std::uint64_t seconds)
{
    return time > UINT64_MAX - seconds ? UINT64_MAX : time + seconds;
}

/// The persisted state of one service, as read, before the time rule sorts its reports.
struct persisted_service
{
    reporting_decision decision;
    std::vector<std::vector<shared_ptr<rr_parser_receptionReportRequest>>> queues;
    std::vector<std::string> mimeFiles;
};

bool minor_version_accepted(const std::string& text)
{
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoull(text) >= std::stoull(persisted::minor_version);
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
    if (!csw::base::record_reader(reader)
             .u8(decision.shouldCollect)
             .u64(decision.decisionTime)
             .u64(decision.lastStopTime)
             .u8(decision.sessionActive)
             .u8(decision.offsetTimerPending)
             .u64(queueCount)
             .ok() ||
        queueCount != RR_QUEUE_COUNT) {
        OZU_ERROR(logger, "Queues size is not 3. Retrieved size is ", queueCount);
        return false;
    }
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
    return true;
}

} // namespace

std::string reception_reporting::persistence_file_name_for_serviceId(std::int32_t serviceId)
{
    return csw::base::concat(persistence_folder, "service_", serviceId, ".dat");
}

bool reception_reporting::persist_data_for_serviceId(std::int32_t serviceId)
{
    std::string out;
    csw::base::record_writer writer(out);
    writer.u64(format_version);
    const auto decision = _reporting_decision_map.find(serviceId);
    const reporting_decision stored =
        decision == _reporting_decision_map.end() ? reporting_decision{} : decision->second;
    writer.u8(stored.shouldCollect)
        .u64(stored.decisionTime)
        .u64(stored.lastStopTime)
        .u8(stored.sessionActive)
        .u8(stored.offsetTimerPending);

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
    std::size_t too_large = 0;
    std::uint64_t bytes = out.size() + sizeof(std::uint64_t) * (1 + queues.size() + 1);
    for (std::size_t index = 0; index < queues.size(); ++index) {
        rr_report_queue queue = queues[index];
        if (index == WAIT_UPLOAD && immediate != _reports_to_upload_immediately.end())
            queue.insert(queue.end(), immediate->second.begin(), immediate->second.end());
        for (const auto& report : queue) {
            if (!report)
                continue;
            const std::string& document = report->packed();
            if (document.empty())
                continue;
            if (!readable_report(document, report->packed_tally())) {
                ++too_large;
                continue;
            }
            bytes += document.size();
            packed[index].push_back(&document);
        }
    }
    const auto retries = _retry_map.find(serviceId);
    if (retries != _retry_map.end()) {
        for (const retry_info& record : retries->second)
            bytes += sizeof(std::uint64_t) + record.fileName.size();
    }
    // A file past its bound is refused whole at the next start: the oldest reports, of each queue in the queues'
    // order, are left out instead, and are still uploaded in this run.
    std::vector<std::size_t> unstored(packed.size(), 0);
    std::size_t left_out = too_large;
    for (std::size_t index = 0; index < packed.size() && bytes > max_service_reports_bytes; ++index) {
        for (; unstored[index] < packed[index].size() && bytes > max_service_reports_bytes; ++unstored[index]) {
            bytes -= packed[index][unstored[index]]->size();
            ++left_out;
        }
    }
    const auto before = _unstored_reports.find(serviceId);
    if (left_out != 0 && before == _unstored_reports.end())
        OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                  " of service ", serviceId, " leave out ", left_out,
                  " reports, the oldest and those larger than a document may be, past the ", max_service_reports_bytes,
                  " bytes that they may take");
    if (left_out != 0)
        _unstored_reports[serviceId] = left_out;
    else if (before != _unstored_reports.end())
        _unstored_reports.erase(before);
    writer.u64(queues.size());
    for (std::size_t index = 0; index < packed.size(); ++index) {
        writer.u64(packed[index].size() - unstored[index]);
        for (std::size_t report = unstored[index]; report < packed[index].size(); ++report)
            writer.bytes(*packed[index][report]);
    }

    if (retries == _retry_map.end()) {
        writer.u64(0);
    } else {
        writer.u64(retries->second.size());
        OZU_DEBUG(_logger, "persist_data_for_serviceId(): Number of files to retry ", retries->second.size());
        for (const retry_info& record : retries->second) {
            OZU_DEBUG(_logger, "persist_data_for_serviceId(): retry file name  ", record.fileName);
            writer.u64(record.fileName.size()).bytes(record.fileName);
        }
    }
    if (!csw::base::reliable_data_storage::get_instance().store(persistence_file_name_for_serviceId(serviceId), out))
        OZU_ERROR(_logger, "could not store the pending reports of service ", serviceId);
    // What waited for a store is in this one, whether or not the storage took it: a failed store is not retried. Only
    // the services that the map holds are followed, so that stores of ids it does not know leave no entry behind.
    if (held == _reception_report_service_map.end())
        return true;
    stored_file& file = _stored_files[serviceId];
    file.size = out.size();
    file.changed_bytes = 0;
    if (std::exchange(file.unstored, false))
        file.deadline.stop();
    return true;
}

void reception_reporting::store_changes_soon(std::int32_t serviceId, std::size_t changedBytes)
{
    stored_file& file = _stored_files[serviceId];
    file.changed_bytes += changedBytes;
    if (file.size < store_at_once_below || file.changed_bytes >= file.size / store_at_once_share) {
        persist_data_for_serviceId(serviceId);
        return;
    }
    if (file.unstored)
        return;
    file.unstored = true;
    // Without a timer the change could wait for ever: it is stored at once.
    if (!file.deadline.start(_inbox, longest_unstored_delay, &reception_reporting::store_unstored_changes, serviceId))
        persist_data_for_serviceId(serviceId);
}

void reception_reporting::store_unstored_changes(std::int32_t serviceId)
{
    scope_lock hold(_mutex);
    const auto file = _stored_files.find(serviceId);
    if (file != _stored_files.end() && file->second.unstored)
        persist_data_for_serviceId(serviceId);
}

void reception_reporting::store_all_unstored_changes()
{
    for (const auto& [serviceId, file] : _stored_files) {
        if (file.unstored)
            persist_data_for_serviceId(serviceId);
    }
}

bool reception_reporting::load_data_from_persistence_file()
{
    OZU_DEBUG(_logger, "reception_reporting::load_data_from_persistence_file()");
    scope_lock hold(_mutex);
    OZU_DEBUG(_logger, "Size of ADP map ", _serviceToAdpMap.size());
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const std::string folder = csw::base::reliable_data_storage::path_of(persistence_folder);
    std::vector<std::string> files;
    if (!csw::base::file::list_directory(folder, files))
        OZU_ERROR(_logger, "Failed to get the files list from directory: ", folder);
    else if (files.empty())
        OZU_DEBUG(_logger, "No persistence files present in directory: ", folder);

    for (const auto& [serviceId, adp] : _serviceToAdpMap) {
        _timerIdKeysToServiceIdValues[serviceId];
        const std::string name = persistence_file_name_for_serviceId(serviceId);
        std::string payload;
        std::string minor;
        std::string major;
        const auto result = storage.retrieve(name, payload, minor, major, max_service_reports_bytes);
        bool restored = false;
        if (result == csw::base::retrieve_result::missing) {
            OZU_ERROR(_logger, "File not available in RFS for service = ", serviceId, ", Filename = ", name);
        } else if (result != csw::base::retrieve_result::ok) {
            // The storage layer's own line shows only at its debug levels: the reports' store says so itself, once.
            OZU_ERROR(_logger, "The stored reception reports ", name, " of service ", serviceId,
                      " are damaged: the file's MD5 does not match; the service starts without them");
        } else {
            OZU_ERROR(_logger, "Stored min & maj versions are ", csw::logging::excerpt(minor), " & ",
                      csw::logging::excerpt(major));
            if (major != persisted::major_version) {
                OZU_ERROR(_logger, "Major version mismatch for the persisted file of service id ", serviceId);
            } else if (!minor_version_accepted(minor)) {
                OZU_ERROR(_logger, "Minor version mismatch for reception report persistance file");
                OZU_ERROR(_logger, "stored minor version in RFS :  ", csw::logging::excerpt(minor));
                OZU_ERROR(_logger, "MDBS minor version  ", persisted::minor_version);
            } else {
                OZU_DEBUG(_logger, "Unpacking contents from persisted file ", name, " for service = ", serviceId);
                OZU_DEBUG(_logger, "Loading the data for service id=", serviceId, " from persist file ", name);
                csw::base::byte_stream_reader reader(std::move(payload));
                restored = unpack_data_for_serviceId(reader, serviceId);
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
    persist_pending_reports_after_restart();
    // The names of the services' own files, looked up by each file's name: the services and the files are as many as
    // an announcement names, and this costs a pass over each.
    std::unordered_set<std::string> own;
    for (const auto& entry : _reception_report_service_map)
        own.insert(csw::base::concat("service_", entry.first, ".dat"));
    for (const auto& file : files) {
        if (own.count(file.substr(file.rfind('/') + 1)) != 0)
            continue;
        OZU_DEBUG(_logger, "Deleting the unused persistence file:", file);
        csw::base::file::remove(file);
    }
    // A report file that no restored service waits on, as one written just before a crash, is never posted.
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

bool reception_reporting::unpack_data_for_serviceId(csw::base::byte_stream_reader& reader, std::int32_t serviceId)
{
    OZU_DEBUG(_logger, "reception_reporting::unpack_data_for_serviceId for service ", serviceId);
    persisted_service read;
    if (!read_payload(reader, read, _logger)) {
        OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                  " of service ", serviceId,
                  " are damaged: the file is cut short or malformed; the service starts without them");
        return false;
    }
    _reporting_decision_map.emplace(serviceId, read.decision);
    _reports_to_upload_immediately[serviceId];
    rr_queues queues(RR_QUEUE_COUNT);
    OZU_DEBUG(_logger, "Added 3 queues to the rr_queues vector. rr_queues.size() = ", queues.size());
    for (std::int32_t index = 0; index < RR_QUEUE_COUNT; ++index) {
        OZU_DEBUG(_logger, "Queue index ", index, ", queue size retrieved is ", read.queues[index].size());
        for (auto& report : read.queues[index])
            queue_persisted_report(serviceId, index, std::move(report), queues);
    }
    // In place before any file goes out: an answer may come at once, and it stores the service.
    _reception_report_service_map.emplace(serviceId, std::move(queues));
    for (const auto& name : read.mimeFiles) {
        // Only names of report files go back to the uploader.
        const std::string path = csw::base::file::map_path(name, report_file_mount_type);
        OZU_DEBUG(_logger, "file_path = ", path);
        std::uint64_t bytes = 0;
        if (name.rfind(report_file_folder, 0) != 0 || csw::base::file::escapes_root(name)) {
            OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                      " of service ", serviceId, " are damaged: the file is cut short or malformed; it names ",
                      std::string_view(name).substr(0, 256), " outside the report folder, which is not uploaded");
            continue;
        }
        // A name that already waits, which only a damaged file gives, is one file on disk: a second record of it
        // would be found by no answer, and would wait for ever.
        if (_retry_file_names.count(name) != 0) {
            OZU_ERROR(_logger, "The stored reception reports ", persistence_file_name_for_serviceId(serviceId),
                      " of service ", serviceId, " name the report file ", name,
                      " that already waits for its upload; it is uploaded once");
            continue;
        }
        if (csw::base::file::size(path, &bytes) != 0) {
            // The path is in the line above.
            OZU_ERROR(_logger, "mime file doesn't exists.");
            continue;
        }
        upload_mime_file(serviceId, name);
    }
    return true;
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

    if (stop >= now) {
        OZU_ERROR(_logger, "SessoinEndTime of persisted report should be less than the current time !!");
        return false;
    }
    const std::uint64_t offsetEnd = later(stop, offset);
    if (now <= offsetEnd) {
        OZU_DEBUG(_logger, "Adding report to the WAIT_OFFSET_EXPIRTY queue");
        queues[WAIT_OFFSET_EXPIRTY].push_back(std::move(report));
        schedule_timer(serviceId, offsetEnd - now, false, false, "", "", WAIT_OFFSET_EXPIRTY, true);
        return true;
    }
    if (now > later(offsetEnd, period)) {
        OZU_DEBUG(_logger, "randomTimePeriod elapsed. discarding the report");
        return true;
    }
    const std::uint64_t share = static_cast<std::uint64_t>(vkosal_rand()) % period + 1;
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

void reception_reporting::persist_pending_reports_after_restart()
{
    for (const auto& [serviceId, queues] : _reception_report_service_map) {
        OZU_DEBUG(_logger, "Persist Pending report after restart for service: ", serviceId);
        persist_data_for_serviceId(serviceId);
    }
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
