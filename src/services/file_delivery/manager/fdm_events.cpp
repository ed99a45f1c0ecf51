// The delivery client's notices, as they reach the manager's loop.

#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace ozu {
namespace {

// Bounds `_toi_list`: the 25th distinct object pushes out the first one in.
constexpr std::size_t remembered_tois = 24;

} // namespace

void mgmnt_pimpl::monitor_callback(const monitor_callback_data& file)
{
    handle_monitor_callback(file);
}

void mgmnt_pimpl::fdt_expiry(std::uint32_t capture_handle, const element_info& element)
{
    handle_fdt_expiry(capture_handle, element);
}

// `last_esi` is left unset here; it comes with the `per_object_status` report that
// `note_completed_object` makes.
void mgmnt_pimpl::content_description_update(const element_info& element, std::uint32_t object_size,
                                             std::uint32_t symbol_size, std::uint32_t capture_handle)
{
    content_description_callback_data report;
    report.element = element;
    report.object_size = object_size;
    report.symbol_size = symbol_size;
    report.capture_handle = capture_handle;
    report.kind = report_kind::per_object;
    process_content_description(report);
}

// A whole object ends its capture in one of two ways, and both record the object first. The
// ordinary completion may claim the drafted copies; the end of a pair taken back claims none, so
// there all drafts are dropped.
void mgmnt_pimpl::capture_complete(const capture_callback_data& capture, std::uint32_t last_esi,
                                   const std::function<std::optional<bool>()>& taken_back)
{
    // Drafted before `_api_lock` is taken, so that the lock is not held during this work.
    std::vector<kept_copy> kept = draft_kept_copies(capture);
    const csw::base::scope_lock lock(_api_lock);
    // What counts is whether the optional holds a value, not which one: `false` also comes here
    // and means that the app asked for the pair, `true` that the pool took it by itself. Only an
    // empty optional leads to the ordinary completion.
    if (const auto by_the_pool = taken_back()) {
        capture_complete_pair_taken_back(capture, last_esi, *by_the_pool);
    } else {
        note_completed_object(capture, last_esi);
        handle_capture_complete(capture, kept);
    }
    // A draft that no entry took, its capture cancelled or its app's files gone meanwhile, is nobody's.
    drop_kept_drafts(kept);
}

// Relies on the `_api_lock` that `capture_complete` holds, and takes none itself.
void mgmnt_pimpl::capture_complete_pair_taken_back(const capture_callback_data& capture, std::uint32_t last_esi,
                                                   bool by_the_pool)
{
    // The object came whole, but not into a pair that the app still lends: reception reporting hears of the file as
    // of any other, and the capture ends with no failure told to it.
    note_completed_object(capture, last_esi);
    OZU_INFO(_logger, "the capture ", capture.capture_handle, " of el_id: ", capture.element._handle,
             " completed after the pool took its pair back", by_the_pool ? " by itself" : " as the app asked",
             ": it ends as its pair, which is not given back again");
    std::vector<pending_file_entry> entries;
    _pending_file_list.getFilesByCaptureHandle(capture.capture_handle, entries);
    for (const pending_file_entry& entry : entries) {
        request_type request;
        _request_table.findByRequestId(entry.request_ids.empty() ? 0 : entry.request_ids.front(), request);
        // One report goes out per pending entry, so an object awaited under two URIs is reported
        // twice. An entry without a session index is reported under index 0.
        report_reception_of(capture, request.service_id, entry.file_uri, entry.session_index.value_or(0));
    }
    end_capture_of_taken_back_pair(fdc::error_code::capture_failed, capture.capture_handle, capture.is_repaired,
                                   by_the_pool, true);
}

void mgmnt_pimpl::note_completed_object(const capture_callback_data& capture, std::uint32_t last_esi)
{
    content_description_callback_data report;
    report.element = capture.element;
    report.capture_handle = capture.capture_handle;
    report.last_esi = last_esi;
    report.kind = report_kind::per_object_status;
    // Already on the loop, behind every earlier notice: the report, then the completion, before any later notice.
    process_content_description(report);

    if (!capture.element.toi_list.empty()) {
        // Only the element's first TOI is remembered, however many it lists.
        const std::uint64_t toi = capture.element.first_toi();
        // The session is part of the key because a TOI names an object only within its session:
        // TOI 5 heard in two sessions makes two entries.
        const session_object key{capture.element._tsi, toi};
        if (std::find(_toi_list.begin(), _toi_list.end(), key) != _toi_list.end()) {
            OZU_DEBUG(_logger, "TOI already present in list", toi);
        } else {
            // A repeated object is not moved to the back, so entries leave in the order of their
            // first arrival.
            _toi_list.push_back(key);
            if (_toi_list.size() > remembered_tois) {
                _toi_list.pop_front();
                OZU_DEBUG(_logger, "size of TOI list is ", _toi_list.size(), "remove the front");
            }
        }
    }
}

// Tells the app of the files that the capture brings for a request, and notes each notice in
// `_started_decodings`, so that `end_decodings_of` and `end_decodings_of_file` can close just
// those.
void mgmnt_pimpl::decoding_started(std::uint32_t capture_handle)
{
    const csw::base::scope_lock lock(_api_lock);
    std::vector<pending_file_entry> files;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, files);
    for (const pending_file_entry& file : files) {
        if (file.content_type == envelope_content_type || file.request_ids.empty())
            continue;
        request_type request;
        if (!_request_table.findByRequestId(file.request_ids.front(), request))
            continue;
        OZU_INFO(_logger, "sending decodingStarted for fdm handle ", request.request_id);
        // Without an app callback nothing is noted either: an entry stands for a notice that was
        // sent.
        if (!_app_cb)
            continue;
        _app_cb->decoding_started(request.service_id, request.request_id, file.file_uri);
        // The order of the notices is kept, as `end_decodings_of` skips entries from the front.
        _started_decodings[capture_handle].push_back({request.service_id, file.file_uri});
    }
}

// The first `delivered` entries count as closed by their delivery, and the rest get
// `decoding_ended`. With three started and `delivered` 1, the entries at index 1 and 2 are ended.
void mgmnt_pimpl::end_decodings_of(std::uint32_t capture_handle, std::uint32_t delivered)
{
    const auto found = _started_decodings.find(capture_handle);
    if (found == _started_decodings.end())
        return;
    // Taken out of the map before the app is called, so a second end of the same capture finds
    // nothing and no decoding is ended twice.
    const std::vector<started_decoding> ended = std::move(found->second);
    _started_decodings.erase(found);
    // The size test also keeps the unsigned subtraction below from wrapping, as with one decoding
    // started and two files delivered.
    if (!_app_cb || ended.size() <= delivered)
        return;
    OZU_DEBUG(_logger, "the capture ", capture_handle, " ends ", ended.size() - delivered, " decodings");
    for (std::size_t index = delivered; index < ended.size(); ++index)
        _app_cb->decoding_ended(ended[index].service_id, ended[index].file_uri);
}

// Ends one file's decodings while the capture goes on for others. `std::remove_if` keeps the order
// of the remaining entries, which `end_decodings_of` counts by.
void mgmnt_pimpl::end_decodings_of_file(std::uint32_t capture_handle, std::uint32_t service_id,
                                        const std::string& file_uri)
{
    const auto found = _started_decodings.find(capture_handle);
    if (found == _started_decodings.end())
        return;
    std::vector<started_decoding>& started = found->second;
    const auto gone = std::remove_if(started.begin(), started.end(), [&](const started_decoding& one) {
        return one.service_id == service_id && one.file_uri == file_uri;
    });
    // Counted before the erase, which invalidates `gone`.
    const auto ended = std::distance(gone, started.end());
    started.erase(gone, started.end());
    if (started.empty())
        _started_decodings.erase(found);
    // A file noted twice for the capture is ended twice, so that starts and ends balance.
    for (auto count = ended; _app_cb && count > 0; --count)
        _app_cb->decoding_ended(service_id, file_uri);
}

} // namespace ozu
