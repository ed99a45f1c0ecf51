// The application's temporary files: asking the pool for a pair, its answers, and files captured by another
// application.

#include "foundation/common/csw/file.h"
#include "foundation/vkosal/md5.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <iterator>
#include <mutex>

namespace ozu {
namespace {

TempFilePair pair_of(const FreeFileDescRspParams& answer)
{
    return {answer.undecodedTempFile, answer.finalTempFile};
}

/// Where no duplicate was made: a descriptor that every use refuses.
constexpr std::uint32_t no_descriptor = static_cast<std::uint32_t>(-1);

std::uint32_t duplicate_of(std::uint32_t fd)
{
    const int duplicate = fd == 0 ? -1 : csw::base::file::duplicate_fd(static_cast<int>(fd));
    return duplicate < 0 ? no_descriptor : static_cast<std::uint32_t>(duplicate);
}

/// What a look at the final file of a kept copy shows, without reading it.
enum class offer_state
{
    changed,    ///< gone, or of another size than offered
    as_offered, ///< of the size offered, and the offer gave no digest to check
    to_read,    ///< of the size offered: its digest is to be read
};

/// The final file of a kept copy against its offer. The other application's files go back to it once lent, and it may
/// write them again before the copy is taken.
offer_state glance_at(const fdCapturefromOtherAppParams& offer)
{
    struct stat status
    {};
    if (offer.finalFileDescriptor == no_descriptor ||
        ::fstat(static_cast<int>(offer.finalFileDescriptor), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) != offer.fileSize)
        return offer_state::changed;
    return offer.md5.empty() ? offer_state::as_offered : offer_state::to_read;
}

/// What one posted stretch of a digest reads: a file of a megabyte keeps the loop a few milliseconds.
constexpr std::size_t digest_stretch = 1024 * 1024;

/// Of the same two files: the pool gives a pair back by these.
bool same_uris(const TempFilePair& a, const TempFilePair& b)
{
    return a.undecodedTempFile.fileUri == b.undecodedTempFile.fileUri &&
           a.finalTempFile.fileUri == b.finalTempFile.fileUri;
}

/// The pool has the pair of an answer back already: nothing goes into it, and it is not given back again, as the pool
/// gives a pair back by its files, which it may have lent again since.
bool pool_has_back(const std::shared_ptr<const answered_pair_watch>& watch)
{
    return watch && watch->gone();
}

bool same_pair(const TempFilePair& a, const TempFilePair& b)
{
    return same_uris(a, b) && a.undecodedTempFile.fileDescriptor == b.undecodedTempFile.fileDescriptor &&
           a.finalTempFile.fileDescriptor == b.finalTempFile.fileDescriptor;
}

/// The offered bytes are of `element`'s version: the element downloaded, where the offer names it, as a file's
/// versions may share their digest, or have none; else a version whose FDT gave no digest or gave the digest of the
/// bytes.
bool of_version(const fdCapturefromOtherAppParams& offer, const element_info& element)
{
    if (offer.element)
        return element._handle == *offer.element;
    return element._md5.empty() || element._md5 == offer.md5;
}

/// The first record of the file that another application's download finished that holds this application's pair
/// (`answered`) or still waits for it. Only a record that holds its pair can take the bytes. Only the records of that
/// file are tried, and of those only the element downloaded, where the offer names it, and a version whose FDT gave no
/// digest or gave the digest of the bytes: a ride that awaits the file's next version is no place for the bytes of
/// another, and the pair lent for it may be lent again for that version's own download.
pending_download_list::iterator offered_download(csw::logging::logger_iface* logger, pending_download_list& downloads,
                                                 const fdCapturefromOtherAppParams& params, const std::string& file_uri,
                                                 bool answered)
{
    return downloads.find_of_file(params.serviceId, file_uri, [&](const pending_download& d) {
        OZU_DEBUG(logger, " pending list  service Id", d.service_id, " source uri", d.source_uri, " fileUri",
                  d.file_uri);
        return d.answered == answered && d.source_uri == params.sourceUri && of_version(params, d.element);
    });
}

} // namespace

TempFilePair pair_of(const element_info& element)
{
    return {{element._temp_uri, element._temp_fd}, {element._final_uri, element._final_fd}};
}

void fill_element(element_info& element, const TempFilePair& pair)
{
    element._temp_uri = pair.undecodedTempFile.fileUri;
    element._temp_fd = pair.undecodedTempFile.fileDescriptor;
    element._final_uri = pair.finalTempFile.fileUri;
    element._final_fd = pair.finalTempFile.fileDescriptor;
}

bool same_files(const TempFilePair& pair, const element_info& element)
{
    return pair.undecodedTempFile.fileUri == element._temp_uri && pair.finalTempFile.fileUri == element._final_uri;
}

/// The digest of a kept copy's final file, read a stretch at a time off the manager's lock through the copy's own
/// duplicated descriptor: none of the manager's tables is touched until `copy_checked`.
struct copy_digest
{
    std::shared_ptr<const offered_copy> offered;
    std::uint32_t element = 0;
    std::uint64_t number = 0; ///< of the check
    MD5_CTX context{};
    off_t at = 0;
};

struct answered_pair_watch::heard
{
    std::mutex lock;
    bool by_the_pool = false;
};

answered_pair_watch::answered_pair_watch(const TempFilePair& pair) : _heard(std::make_shared<heard>())
{
    // The guard runs its callback under the pool's locks: it notes the cause, nothing more.
    _guard = std::make_shared<const lent_pair_writes>(pair, [heard = _heard](bool asked) {
        const std::lock_guard lock(heard->lock);
        heard->by_the_pool = !asked;
    });
}

answered_pair_watch::~answered_pair_watch() = default;

bool answered_pair_watch::gone() const
{
    // Also where another held the numbers and the pool had given them up before the watch began.
    const auto lock = _guard->hold();
    return _guard->gone();
}

bool answered_pair_watch::given_up_by_the_pool() const
{
    {
        const std::lock_guard lock(_heard->lock);
        if (_heard->by_the_pool)
            return true;
    }
    // A guard made after the give-up starts out gone and hears nothing: the pool's record keeps the cause.
    const auto lock = _guard->hold();
    return _guard->gone() && _guard->taken_back_by_the_pool();
}

offered_copy::offered_copy(const fdCapturefromOtherAppParams& offer) : params(offer)
{
    params.tempFileDescriptor = duplicate_of(offer.tempFileDescriptor);
    params.finalFileDescriptor = duplicate_of(offer.finalFileDescriptor);
    // A copy taken from the offer later is no ride's copy: the capturing application is told without waiting for it.
    params.copy_hold.reset();
    if (params.fileUris.empty())
        params.fileUris.emplace_back();
}

offered_copy::~offered_copy()
{
    for (const std::uint32_t fd : {params.tempFileDescriptor, params.finalFileDescriptor})
        if (fd != no_descriptor)
            csw::base::file::close_fd(static_cast<int>(fd));
}

void mgmnt_pimpl::erase_waiting_capture(std::uint32_t element_id)
{
    _capture_callback_map.erase(element_id);
}

bool mgmnt_pimpl::refresh_waiting_capture(const element_info& element)
{
    const auto waiting = _capture_callback_map.find(element._handle);
    if (!waiting)
        return false;
    OZU_ERROR(_logger, "we already sent free file desc req, so ignore this FDT ");
    // The FDT may have numbered the file anew, or given one of its TOIs to another file, meanwhile.
    waiting->element.toi_list = element.toi_list;
    return true;
}

void mgmnt_pimpl::fdt_received(std::uint32_t service_id, const std::string& source_uri,
                               const csw::base::shared_ptr<monitor_callback_data>& file)
{
    const std::string& file_uri = file->file_uri;
    const element_info& element = file->element;
    OZU_ERROR(_logger, "called fdt received ");
    if (!_app_cb)
        return;
    if (refresh_waiting_capture(element))
        return;
    OZU_ERROR(_logger, "new pending download serviceId ", service_id, " sourceUri", source_uri, "file Uri", file_uri,
              "el_id: ", element._handle);
    // On the air until its FDT expires, refused a ride or not: while it is, a newer element's mark stays.
    _pending_downloads.heard(service_id, source_uri, file_uri, element);
    if (_pending_downloads.newer_filled(service_id, source_uri, file_uri, element._handle)) {
        // The capturing application has cancelled this version, and tells no rider of it.
        OZU_INFO(_logger, "no ride on ", file_uri, " of el_id: ", element._handle,
                 ": a newer element of the file has filled a ride of the path");
        return;
    }
    const bool known = _pending_downloads.find_of_file(service_id, file_uri, [&](const pending_download& d) {
        return d.source_uri == source_uri && d.element == element;
    }) != _pending_downloads.end();
    if (known) {
        OZU_DEBUG(_logger, " pending download already present in list service Id", service_id, " source uri",
                  source_uri, " fileUri", file_uri);
        return;
    }
    // The ride's request, by path: a capture by content type, whose path is empty too, is none.
    request_type asking;
    std::optional<std::uint64_t> request;
    if (_request_table.findPathRequest(service_id, source_uri, asking))
        request = asking.request_id;
    if (auto copy = take_kept_copy_of(service_id, *file)) {
        // The download it would ride on has ended already: the pair that comes takes its copy.
        wait_with_copy(*file, std::move(copy));
        if (_capture_callback_map.add(service_id, file) && _file_desc_pool_mgr)
            _file_desc_pool_mgr->getFreeFileDescPairReq({element, source_uri, file_uri, service_id, request});
        return;
    }
    pending_download waiting{service_id, source_uri, file_uri, element, {}, false, file, {}, {}, request, {}};
    waiting.session_index = get_active_session_index(service_id);
    _pending_downloads.push_back(std::move(waiting));
    if (_file_desc_pool_mgr)
        _file_desc_pool_mgr->getFreeFileDescPairReq({element, source_uri, file_uri, service_id, request});
}

void mgmnt_pimpl::handle_free_file_descriptors(const FreeFileDescRspParams& answer,
                                               const std::shared_ptr<const answered_pair_watch>& watch)
{
    const std::uint32_t element_id = answer.elementInfo._handle;
    OZU_DEBUG(_logger, "Got free file descriptors for el_id: ", element_id,
              "temp fil uri: ", answer.undecodedTempFile.fileUri, "FD: ", answer.undecodedTempFile.fileDescriptor,
              "final fil uri: ", answer.finalTempFile.fileUri, "FD: ", answer.finalTempFile.fileDescriptor);
    const bool allocated = answer.status == FreeFileDescRspParams::pair_allocated;
    if (answers_another_path(answer, watch) || answers_ride_taken_over(answer, watch))
        return;
    // The answer to a copy's request for a pair of its own may be the pair of the capture that the copy was offered
    // to, which the pool lends for the same file: that pair is the capture's, running or ended, and never goes back
    // for the copy.
    bool captures_own_pair = false;
    const bool asked_for_copy = _copy_asks.count(element_id) != 0;
    if (const auto ask = _copy_asks.find(element_id); ask != _copy_asks.end()) {
        captures_own_pair = allocated && same_uris(pair_of(answer), ask->second.pair);
        if (--ask->second.unanswered == 0)
            _copy_asks.erase(ask);
    }

    if (const csw::base::shared_ptr<monitor_callback_data> file = _capture_callback_map.find(element_id)) {
        // A check of a file that went, cancelled and captured again since, gives its pair back: this answer is the
        // new file's own. A copy still being made into that pair is undone first. The pool gives a pair back by its
        // files, so a pair of the same files as this answer, lent again since, stays lent.
        if (const auto stale = _copy_checks.find(element_id);
            stale != _copy_checks.end() && stale->second.file != file) {
            if (stale->second.copy)
                undo_pair_copy(*stale->second.copy);
            const bool lent_again = allocated && same_uris(stale->second.pair, pair_of(answer));
            if (!lent_again && !pool_has_back(stale->second.watch))
                give_back_of_request(stale->second.pair, stale->second.request);
            _copy_checks.erase(stale);
        }
        if (const auto checking = _copy_checks.find(element_id); checking != _copy_checks.end()) {
            // Its pair came already, and its kept copy's digest is being read, or the copy made into the pair: this
            // answers another request.
            OZU_DEBUG(_logger, "el_id: ", element_id, " holds a pair while its kept copy is checked or copied");
            if (allocated && _file_desc_pool_mgr && !pool_has_back(watch) &&
                !same_pair(pair_of(answer), checking->second.pair))
                _file_desc_pool_mgr->releaseElementPair(pair_of(answer), element_id);
            return;
        }
        if (pending_file_entry running; _pending_file_list.findByElementId(file->element, running)) {
            // Its capture runs with the pair of an earlier answer. This one answers another request made for the
            // file, such as that of a ride which the app's own download has taken over, and the pool may give the
            // same pair twice: a second capture into it would tell the app of the file twice.
            OZU_DEBUG(_logger, "el_id: ", element_id, " is captured already with the pair of an earlier answer");
            if (allocated && file->offered && !same_files(pair_of(answer), running.element) &&
                take_offered(file, pair_of(answer), answer.hold, watch, &running))
                return;
            if (allocated && !pool_has_back(watch) && !same_files(pair_of(answer), running.element) &&
                answers_waiting_ride(*file, answer, watch, false))
                return;
            if (allocated && _file_desc_pool_mgr && !pool_has_back(watch) &&
                !same_files(pair_of(answer), running.element))
                _file_desc_pool_mgr->releaseElementPair(pair_of(answer), element_id);
            // Refused, the copy has no pair to go into: the file is the running capture's again, and its failure is
            // told to the app.
            if (!allocated)
                file->offered.reset();
            return;
        }
        if (captures_own_pair && file->offered) {
            // Lent while the capture ran, the pair went back with its failure before this answer ran: nothing goes
            // into it, and the copy asks again for a pair of its own, once its other asks are answered too. An ask
            // still unanswered brings that pair, or the capture's again, which asks then: asked twice, the pool
            // would lend the file's pair twice, and the second answer would give back the pair the app is told of.
            if (_copy_asks.count(element_id) != 0) {
                OZU_INFO(_logger, "the pool answered the copy of el_id: ", element_id,
                         " with the pair of its failed capture, which went back: the copy waits for its other ask");
                return;
            }
            OZU_INFO(_logger, "the pool answered the copy of el_id: ", element_id,
                     " with the pair of its failed capture, which went back: the copy asks again");
            if (!ask_pair_for_copy(*file, file->offered->params.serviceId, file->file_uri))
                waiting_pair_gone(file, std::nullopt, false);
            return;
        }
        if (!allocated) {
            // Nothing can be captured without the pair: give the file up once, for its request.
            _capture_callback_map.erase(element_id);
            request_type request;
            _request_table.findByCaptureHandle(file->capture_handle, request);
            OZU_ERROR(_logger, "no temporary files for el_id: ", element_id, " status ", answer.status);
            if (_app_cb)
                _app_cb->file_download_error(request.service_id, file->file_uri, request.request_id,
                                             fdm_reason_file_unavailable, false, element_id);
            return;
        }
        if (pool_has_back(watch)) {
            // Given back while the answer waited on the loop: nothing is captured or copied into it.
            OZU_INFO(_logger, "the pair of el_id: ", element_id, " was given back before its answer ran");
            waiting_pair_gone(file, std::nullopt, !watch->given_up_by_the_pool());
            return;
        }
        // A ride of the element under another name, or of another path, may still wait for its pair beside the
        // capture: the answer may be that ride's.
        if (!asked_for_copy && answers_waiting_ride(*file, answer, watch, true))
            return;
        fill_element(file->element, pair_of(answer));
        if (file->offered && take_offered(file, pair_of(file->element), answer.hold, watch, nullptr))
            return;
        OZU_INFO(_logger, "sending capture callback, temp uri", file->element._temp_uri, "fd:", file->element._temp_fd);
        OZU_INFO(_logger, "sending capture callback, final uri", file->element._final_uri,
                 "fd:", file->element._final_fd);
        handle_capture_callback(file);
        return;
    }

    // One element announced under two file URIs waits twice: each answer is for the first record still waiting.
    const auto pending = _pending_downloads.first_waiting(answer.elementInfo);
    if (pending == _pending_downloads.end()) {
        OZU_ERROR(_logger, " could not found match in call back map for el_id: ", element_id);
        if (captures_own_pair) {
            // Its capture ended while the copy waited: the app is told of the file in that pair, and acknowledges it.
            OZU_INFO(_logger, "the pool answered the copy of el_id: ", element_id,
                     " with the pair of its ended capture, which keeps it");
            return;
        }
        // The file is no longer awaited: the pair that the pool lent for it goes back.
        if (allocated && _file_desc_pool_mgr && !pool_has_back(watch))
            _file_desc_pool_mgr->releaseElementPair(pair_of(answer), element_id);
        return;
    }
    if (!allocated) {
        request_type request;
        _request_table.findPathRequest(pending->service_id, pending->source_uri, request);
        const pending_download dropped = *pending;
        _pending_downloads.erase(pending);
        if (_app_cb)
            _app_cb->file_download_error(dropped.service_id, dropped.file_uri, request.request_id,
                                         fdm_reason_file_unavailable, false, dropped.element._handle);
        return;
    }
    pending->pair = pair_of(answer);
    pending->hold = answer.hold;
    pending->answered = true;
    pending->watch = watch;
    OZU_DEBUG(_logger, "found el_id: ", element_id);
}

std::optional<std::uint64_t> mgmnt_pimpl::request_of(const monitor_callback_data& file) const
{
    if (request_type request; _request_table.findByCaptureHandle(file.capture_handle, request))
        return request.request_id;
    return std::nullopt;
}

void mgmnt_pimpl::give_back_of_request(const TempFilePair& pair, const std::optional<std::uint64_t>& request)
{
    // Late: the same files may be lent since for a newer request of the file, which keeps them.
    if (!_file_desc_pool_mgr)
        return;
    if (request)
        _file_desc_pool_mgr->releaseRequestPair(pair, *request);
    else
        _file_desc_pool_mgr->releaseFileDescPair(pair);
}

bool mgmnt_pimpl::captures_itself(std::uint32_t service_id, const std::string& file_uri, std::uint32_t element) const
{
    if (_capture_callback_map.find_of_file(
            service_id, file_uri, [&](const monitor_callback_data& f) { return f.element._handle == element; }))
        return true;
    std::vector<pending_file_entry> running;
    _pending_file_list.getFilesOfServiceAndUri(service_id, file_uri, running);
    return std::any_of(running.begin(), running.end(),
                       [&](const pending_file_entry& entry) { return entry.element._handle == element; });
}

bool mgmnt_pimpl::ride_given_up(std::uint32_t service_id, const std::string& path, const std::string& file_uri,
                                std::optional<std::uint32_t> element)
{
    const csw::base::scope_lock lock(_api_lock);
    // The pool takes the pair back with the acknowledgement that follows; the ride's hold goes now, so the numbers
    // close once, when whatever else holds them lets go. A copy being made into the pair is undone now, before the
    // pool frees the pair, and its file is not told complete. A ride's pair is lent for its element, and the pool gives
    // back the pair of the element that the failure names, or, where it names none (its FDT never came), none lent for
    // an element: a ride of another version of the file keeps its pair, and goes on. A copy that a capture by content
    // type takes into its own pair is no ride of an empty path.
    const auto of_failed = [&](const element_info& ridden) { return ridden._handle == element.value_or(0); };
    std::vector<std::uint64_t> copying;
    for (const auto& [number, ride] : _ride_copies)
        if (!ride.taker && ride.params.serviceId == service_id && ride.file_uri == file_uri &&
            ride.params.sourceUri == path && of_failed(ride.element))
            copying.push_back(number);
    for (const std::uint64_t number : copying) {
        OZU_INFO(_logger, "the ride on ", file_uri, " ends while its copy is made",
                 ": its file was told unavailable and its temporary files given back");
        end_ride_copy(number, false);
    }
    // A ride of the failed element whose pair has not come ends too: nothing brings the element now, and its pair goes
    // back as it comes, as no record waits for it.
    for (;;) {
        const auto ride = _pending_downloads.find_of_file(service_id, file_uri, [&](const pending_download& d) {
            return (d.answered || element) && d.source_uri == path && of_failed(d.element);
        });
        if (ride == _pending_downloads.end())
            break;
        OZU_INFO(_logger, "the ride on ", file_uri, " of el_id: ", ride->element._handle,
                 " ends: its file was told unavailable and its temporary files given back");
        _pending_downloads.erase(ride);
    }
    // The element's capture failed under each of its names, and is told once, under one of them: the rides of its
    // other names on the path end with it, untold, and give back the pairs lent for them, as nothing brings them now.
    if (!element)
        return true;
    _pending_downloads.take_of_element(
        service_id, path, *element, [&](const pending_download& d) { return d.file_uri != file_uri; },
        [&](const pending_download& d) { end_ride(d, " ends: its element was told unavailable under another name"); });
    // The app's own request captures the element itself, in a pair lent under that request's path, and tells it: the
    // ride's notice would give back under the ride's path what that capture may still write into.
    if (!captures_itself(service_id, file_uri, *element))
        return true;
    OZU_INFO(_logger, "el_id: ", *element, " of ", file_uri, " is captured by this application itself",
             ": the ride of ", path, " is not told of its failure");
    return false;
}

void mgmnt_pimpl::ride_ended_untold(std::uint32_t service_id, const std::string& path, std::uint32_t element)
{
    const csw::base::scope_lock lock(_api_lock);
    // The element's capture ended under each of its names: no copy of it comes, and its FDT entry has gone.
    _pending_downloads.take_of_element(
        service_id, path, element, [](const pending_download&) { return true; },
        [&](const pending_download& d) { end_ride(d, " ends: the capture it rides on ended unfinished"); });
}

bool mgmnt_pimpl::captures_element(std::uint32_t service_id, std::uint32_t element)
{
    const csw::base::scope_lock lock(_api_lock);
    // Its FDT entry heard again, the element waits for its pair, or its capture has begun.
    return _capture_callback_map.find(element) || _pending_file_list.bringsElement(service_id, element);
}

void mgmnt_pimpl::relay_untold_end(std::uint32_t service_id, const pending_file_entry& entry)
{
    if (_app_cb && !entry.request_ids.empty())
        _app_cb->capture_ended_untold(service_id, entry.file_uri, entry.request_ids.front(), entry.element._handle);
}

void mgmnt_pimpl::end_rides_before(pending_download_list::iterator filled)
{
    // Copied first: the record may be the first that the walk would look at.
    const pending_download newer = *filled;
    end_rides_before(newer.service_id, newer.source_uri, newer.file_uri, newer.element._handle);
}

void mgmnt_pimpl::end_rides_before(std::uint32_t service_id, const std::string& source_uri, const std::string& file_uri,
                                   std::uint32_t element)
{
    // The capturing application cancels the earlier elements of a file once a newer one is told, and tells no rider
    // of them: their rides would hold their pairs until the request or the session ends, and none is made again for
    // their FDTs. A ride of a newer element is kept, as that element may still be collected while the earlier was
    // repaired.
    _pending_downloads.take_older_than(service_id, source_uri, file_uri, element, [&](const pending_download& d) {
        OZU_INFO(_logger, "the ride on ", d.file_uri, " of el_id: ", d.element._handle,
                 " ends: a newer element of the file is taken");
        // A pair that the pool has back already is not given back again: the pool may have lent its files since.
        // The pool lends the used pair of a file's source again for its newer element, for the same request, so
        // the pair goes back as the earlier element's: lent since for the newer ride, it stays that ride's.
        if (d.answered && !pool_has_back(d.watch) && _file_desc_pool_mgr)
            _file_desc_pool_mgr->releaseElementPair(d.pair, d.element._handle);
    });
}

std::uint32_t mgmnt_pimpl::captureCompleteOtherApp(const fdCapturefromOtherAppParams& params)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, " called captureCompleteOtherApp for APP ", _app_instance_id);
    // A ride of the whole service is asked before a capture by content type, whose files come with an empty source too.
    request_type request;
    if (!_request_table.findSourceRequest(params.serviceId, params.sourceUri, request)) {
        OZU_DEBUG(_logger, "match not found for service ", params.serviceId, "path ", params.sourceUri);
        return fdm_result::nothing_to_do;
    }
    const std::string file_uri = params.fileUris.empty() ? std::string() : params.fileUris.front();
    if (!request.second_flag)
        return take_copy_for_own_download(params, file_uri) != copy_taken::refused ? fdm_result::success
                                                                                   : fdm_result::nothing_to_do;
    OZU_DEBUG(_logger, " CaptureCompleteOtherApp pending list size ", _pending_downloads.size(), " source uri",
              params.sourceUri, " fileUri", file_uri);
    const auto match = offered_download(_logger, _pending_downloads, params, file_uri, true);
    if (match == _pending_downloads.end()) {
        // A copy kept for an FDT that the ride has not heard brings the app nothing until then: the ridden download's
        // failure of the file is still the ride's.
        if (download_what_was_missed(params, file_uri))
            ride_has_its_copy(params.serviceId, file_uri, request.path);
        return fdm_result::success;
    }
    ride_has_its_copy(params.serviceId, file_uri, request.path);
    if (!_sm)
        return fdm_result::success;
    OZU_DEBUG(_logger, "match found for service ", params.serviceId, "path ", params.sourceUri,
              " el_id: ", match->element._handle);
    end_rides_before(match);
    // The record that takes the bytes is the one told, whatever answers arrive for the others meanwhile. It leaves the
    // list now: a cancel of the ride before the notice runs, as when this application takes the download over, would
    // otherwise take the record, hand its pair on as a stopped download's and leave the app that holds the file
    // untold.
    ride_copy ride{params, file_uri, match->pair, match->element, match->hold, {}, {}, match->request, std::nullopt};
    const std::shared_ptr<const answered_pair_watch> watch = std::move(match->watch);
    _pending_downloads.erase(match);
    if (_file_desc_pool_mgr &&
        !_file_desc_pool_mgr->lendsPair(params.serviceId, params.sourceUri, file_uri, ride.pair)) {
        // The pool took the pair back: nothing is copied into it. At the application's asking (the acknowledgement of
        // the ride's file), the app, told that its files went back, hears nothing more of them; given up by the pool
        // alone, the file that the app still asks for is unavailable, as when that comes during the copy.
        OZU_INFO(_logger, "the pair of the ride on ", file_uri, " was taken back before its copy began");
        if (watch && watch->given_up_by_the_pool())
            _inbox.post(&mgmnt_pimpl::handle_capture_other_app, params, ride.element, ride.pair, false, ride.hold,
                        std::nullopt);
        return fdm_result::success;
    }
    const std::uint64_t number = ++_last_copy_check;
    const begun_pair_copy begun = begin_pair_copy(params, file_uri, ride.pair, ride.element, number, std::nullopt);
    if (!begun.copy) {
        // A pair that went back meanwhile is told as above.
        if (!begun.pair_gone || (watch && watch->given_up_by_the_pool()))
            _inbox.post(&mgmnt_pimpl::handle_capture_other_app, params, ride.element, ride.pair, false, ride.hold,
                        std::nullopt);
        return fdm_result::success;
    }
    ride.copy = begun.copy;
    _ride_copies.emplace(number, std::move(ride));
    return fdm_result::success;
}

void mgmnt_pimpl::ride_has_its_copy(std::uint32_t service_id, const std::string& file_uri, const std::string& path)
{
    // The ridden download has the file whole: no notice of its failure comes for the ride.
    _left_unheard.take(service_id, file_uri, path);
    const auto schedules = _file_schedule_info.find(static_cast<std::int32_t>(service_id));
    if (schedules == _file_schedule_info.end())
        return;
    // Nor is a failure that it tells from now on told at the end of the file's schedule that still runs.
    if (file_schedule_entry* const entry = schedules->second.find(file_uri))
        entry->copy_reached_ride = true;
}

bool mgmnt_pimpl::take_offered(const csw::base::shared_ptr<monitor_callback_data>& file, const TempFilePair& pair,
                               const std::shared_ptr<const held_lent_pair>& hold,
                               const std::shared_ptr<const answered_pair_watch>& watch,
                               const pending_file_entry* running)
{
    switch (glance_at(file->offered->params)) {
    case offer_state::to_read:
        begin_copy_check(file, pair, hold, watch,
                         running ? std::optional<std::uint32_t>(running->capture_handle) : std::nullopt);
        return true;
    case offer_state::as_offered:
        return running ? finish_in_place(file, *running, pair, hold, watch) : finish_take(file, hold, watch);
    case offer_state::changed:
        break;
    }
    OZU_INFO(_logger, "the copy of ", file->file_uri, " offered to el_id: ", file->element._handle,
             " could not be taken: it is gone or written since");
    file->offered.reset();
    return false;
}

bool mgmnt_pimpl::finish_take(const csw::base::shared_ptr<monitor_callback_data>& file,
                              const std::shared_ptr<const held_lent_pair>& hold,
                              const std::shared_ptr<const answered_pair_watch>& watch)
{
    const std::uint32_t element = file->element._handle;
    const std::uint64_t number = ++_last_copy_check;
    const TempFilePair pair = pair_of(file->element);
    auto [copy, gone] = begin_pair_copy(file->offered->params, file->file_uri, pair, file->element, number, element);
    if (gone) {
        waiting_pair_gone(file, std::nullopt, !(watch && watch->given_up_by_the_pool()));
        return true;
    }
    if (!copy) {
        // The other application's file is no longer stored: the pair captures from the air.
        OZU_INFO(_logger, "the copy of ", file->file_uri, " kept for el_id: ", element,
                 " could not be taken: it is downloaded");
        file->offered.reset();
        return false;
    }
    // The file waits with its pair while the copy is made; an answer of the pool for it meanwhile gives its pair back.
    _copy_checks[element] = {number, file, file->offered, pair, hold, std::nullopt, std::move(copy), request_of(*file),
                             watch};
    return true;
}

bool mgmnt_pimpl::finish_in_place(const csw::base::shared_ptr<monitor_callback_data>& file,
                                  const pending_file_entry& running, const TempFilePair& pair,
                                  const std::shared_ptr<const held_lent_pair>& hold,
                                  const std::shared_ptr<const answered_pair_watch>& watch)
{
    element_info element = running.element;
    fill_element(element, pair);
    const std::uint64_t number = ++_last_copy_check;
    auto [copy, gone] = begin_pair_copy(file->offered->params, file->file_uri, pair, element, number, element._handle);
    if (gone) {
        waiting_pair_gone(file, running.capture_handle, !(watch && watch->given_up_by_the_pool()));
        return true;
    }
    if (!copy) {
        file->offered.reset();
        OZU_INFO(_logger, "the copy of ", file->file_uri, " offered to el_id: ", element._handle,
                 " could not be taken: its download goes on");
        return false;
    }
    // The capture goes on until the copy is whole.
    _copy_checks[element._handle] = {
        number, file, file->offered, pair, hold, running.capture_handle, std::move(copy), request_of(*file), watch};
    return true;
}

void mgmnt_pimpl::begin_copy_check(const csw::base::shared_ptr<monitor_callback_data>& file, const TempFilePair& pair,
                                   const std::shared_ptr<const held_lent_pair>& hold,
                                   const std::shared_ptr<const answered_pair_watch>& watch,
                                   std::optional<std::uint32_t> running_capture)
{
    const std::uint32_t element = file->element._handle;
    const std::uint64_t number = ++_last_copy_check;
    _copy_checks[element] = {number, file, file->offered, pair, hold, running_capture, {}, request_of(*file), watch};
    auto digest = std::make_shared<copy_digest>();
    digest->offered = file->offered;
    digest->element = element;
    digest->number = number;
    MD5Init(&digest->context);
    OZU_DEBUG(_logger, "the digest of the copy of ", file->file_uri, " offered to el_id: ", element,
              " is read before its pair takes it");
    _inbox.post(&mgmnt_pimpl::read_copy_digest, digest);
}

void mgmnt_pimpl::read_copy_digest(const std::shared_ptr<copy_digest>& digest)
{
    const fdCapturefromOtherAppParams& offer = digest->offered->params;
    const int fd = static_cast<int>(offer.finalFileDescriptor);
    std::array<char, 16 * 1024> chunk{};
    for (std::size_t read = 0; read < digest_stretch;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), digest->at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            _inbox.post(&mgmnt_pimpl::copy_checked, digest->element, digest->number, false);
            return;
        }
        if (got == 0) {
            md5_digest sum{};
            MD5Final(sum.data(), &digest->context);
            const std::string computed = md5_to_hex(sum);
            const bool same =
                std::equal(computed.begin(), computed.end(), offer.md5.begin(), offer.md5.end(),
                           [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
            _inbox.post(&mgmnt_pimpl::copy_checked, digest->element, digest->number, same);
            return;
        }
        MD5Update(&digest->context, chunk.data(), static_cast<std::size_t>(got));
        digest->at += got;
        read += static_cast<std::size_t>(got);
    }
    _inbox.post(&mgmnt_pimpl::read_copy_digest, digest);
}

std::optional<mgmnt_pimpl::waiting_copy> mgmnt_pimpl::take_copy_check(std::uint32_t element, std::uint64_t number,
                                                                      const char* meanwhile,
                                                                      const std::function<void()>& undo)
{
    const auto found = _copy_checks.find(element);
    if (found == _copy_checks.end() || found->second.number != number) {
        undo();
        return std::nullopt;
    }
    waiting_copy taken{std::move(found->second), _capture_callback_map.find(element), {}, false};
    _copy_checks.erase(found);
    const copy_check& check = taken.check;
    const auto& file = taken.file;
    taken.runs = file && _pending_file_list.findByElementId(file->element, taken.running);
    if (!file || file != check.file || file->offered != check.offered ||
        (taken.runs &&
         taken.running.capture_handle != check.running_capture.value_or(taken.running.capture_handle + 1))) {
        // Cancelled, captured, replaced, offered another copy or captured anew meanwhile: the pair that the check held
        // goes back.
        OZU_INFO(_logger, "el_id: ", element, " changed while ", meanwhile, ": its pair goes back");
        undo();
        if (_file_desc_pool_mgr && !pool_has_back(check.watch))
            _file_desc_pool_mgr->releaseElementPair(check.pair, element);
        return std::nullopt;
    }
    return taken;
}

void mgmnt_pimpl::copy_checked(std::uint32_t element, std::uint64_t number, bool as_offered)
{
    const csw::base::scope_lock lock(_api_lock);
    auto taken = take_copy_check(element, number, "the digest of its kept copy was read", [] {});
    if (!taken)
        return;
    const auto& [check, file, running, runs] = *taken;
    if (pool_has_back(check.watch)) {
        // Given back while the digest was read: nothing is captured or copied into it.
        OZU_INFO(_logger, "the pair of el_id: ", element, " was given back while the digest of its kept copy was read");
        waiting_pair_gone(file, runs ? std::optional<std::uint32_t>(running.capture_handle) : std::nullopt,
                          !check.watch->given_up_by_the_pool());
        return;
    }
    // The digest was read off the lock: the file is looked at again under it.
    const bool still = as_offered && glance_at(check.offered->params) != offer_state::changed;
    if (!still)
        OZU_INFO(_logger, "the copy of ", file->file_uri, " offered to el_id: ", element,
                 " could not be taken: it no longer holds the bytes offered");
    if (!runs && check.running_capture) {
        // Its capture failed meanwhile, and the file waited for the copy's pair alone: the pair takes the copy as it
        // would have on coming now.
        fill_element(file->element, check.pair);
    }
    if (runs) {
        if (still && finish_in_place(file, running, check.pair, check.hold, check.watch))
            return;
        file->offered.reset();
        if (_file_desc_pool_mgr && !same_files(check.pair, running.element))
            _file_desc_pool_mgr->releaseElementPair(check.pair, element);
        return;
    }
    if (still && finish_take(file, check.hold, check.watch))
        return;
    file->offered.reset();
    handle_capture_callback(file);
}

mgmnt_pimpl::copy_taken mgmnt_pimpl::take_copy_for_own_download(const fdCapturefromOtherAppParams& params,
                                                                const std::string& file_uri)
{
    const auto same_version = [&](const element_info& element) { return of_version(params, element); };
    // Its capture runs: the copy on the device is whole, the capture's symbols are not. The capture's pair is no place
    // for the copy, as the delivery client may write into it until the capture's cancel has run there: a pair of its
    // own takes the copy when the pool gives it, and the capture goes on until then.
    if (pending_file_entry running; _pending_file_list.findByFileUri(file_uri, running) &&
                                    running.service_id == params.serviceId && same_version(running.element) &&
                                    running.element._final_fd > 0) {
        const auto file = _capture_callback_map.find(running.element._handle);
        if (!file || !ask_pair_for_copy(*file, running.service_id, file_uri))
            return copy_taken::refused; // its own capture goes on
        OZU_INFO(_logger, "the download of ", file_uri,
                 " asks for a pair for the copy that another application downloaded");
        wait_with_copy(*file, std::make_shared<const offered_copy>(params));
        copy_ask& ask = _copy_asks[running.element._handle];
        ask.pair = pair_of(running.element);
        ++ask.unanswered;
        return copy_taken::by_a_download;
    }
    // It waits for its pair, perhaps for two versions at once: the copy goes to the waiting one of its version, and
    // is kept until the pair comes, or until the file is announced here.
    const auto waiting = _capture_callback_map.find_of_file(
        params.serviceId, file_uri, [&](const monitor_callback_data& file) { return same_version(file.element); });
    if (!waiting) {
        const auto other_version =
            _capture_callback_map.find_of_file(params.serviceId, file_uri, [](const auto&) { return true; });
        return !other_version && keep_copy(params, file_uri) ? copy_taken::kept : copy_taken::refused;
    }
    if (!waiting->offered)
        wait_with_copy(*waiting, std::make_shared<const offered_copy>(params));
    return copy_taken::by_a_download;
}

bool mgmnt_pimpl::ask_pair_for_copy(const monitor_callback_data& file, std::uint32_t service_id,
                                    const std::string& file_uri)
{
    request_type request;
    if (!_file_desc_pool_mgr || !_request_table.findByCaptureHandle(file.capture_handle, request))
        return false;
    // Asked without the capture's pair, which the pool would give again for the element that names it, and apart from
    // the pair that the file holds there, which the pool would give again for the file.
    element_info element = file.element;
    fill_element(element, {});
    _file_desc_pool_mgr->getFreeFileDescPairReq(
        {element, request.path, file_uri, service_id, request.request_id, true});
    return true;
}

bool mgmnt_pimpl::keep_copy(const fdCapturefromOtherAppParams& params, const std::string& file_uri)
{
    if (_element_table && _element_table->links_app_to_bytes(
                              file_uri, params.md5, static_cast<std::int32_t>(params.serviceId), _app_instance_id)) {
        // Its own link is told by its own notice, or by the file's next FDT where that has not gone out yet.
        OZU_INFO(_logger, "the copy of ", file_uri, " that another application downloaded is not taken: the app is ",
                 "linked to those bytes already");
        return false;
    }
    if (copy_in_flight(params, file_uri))
        return false; // it is being given the file: a copy kept now would only hold the other app's files open
    auto copy = std::make_shared<offered_copy>(params);
    copy->params.fileUris.front() = file_uri;
    keep(std::move(copy));
    // A ride that has not heard the file's FDT yet hears it only on a session of its own: the download that it rode
    // on is over, and the session that the other app held for it may end with it.
    take_up_own_session(params.serviceId);
    return true;
}

void mgmnt_pimpl::keep(std::shared_ptr<const offered_copy> copy)
{
    drop_kept_copies(copy->params.serviceId, copy->params.sourceUri, copy->params.fileUris.front());
    if (_kept_copies.size() >= kept_copy_bound)
        _kept_copies.pop_front();
    _kept_copies.push_back(std::move(copy));
}

void mgmnt_pimpl::wait_with_copy(monitor_callback_data& file, std::shared_ptr<const offered_copy> copy)
{
    _waiting_copies.emplace_back(file.element._handle, copy);
    file.offered = std::move(copy);
    if (_waiting_copies.size() <= waiting_copy_bound)
        return;
    // The walk is over at most one more than the bound.
    _waiting_copies.remove_if([](const auto& waiting) { return waiting.second.expired(); });
    while (_waiting_copies.size() > waiting_copy_bound) {
        const auto [element, oldest] = std::move(_waiting_copies.front());
        _waiting_copies.pop_front();
        const auto live = oldest.lock();
        const auto holder = _capture_callback_map.find(element);
        if (!live || !holder || holder->offered != live)
            continue;
        OZU_INFO(_logger, "the copy of ", holder->file_uri,
                 " that another application downloaded is let go: ", waiting_copy_bound,
                 " newer copies wait for pairs, and the file waits as a download of its own");
        holder->offered.reset();
    }
}

std::shared_ptr<const offered_copy> mgmnt_pimpl::take_kept_copy_of(std::uint32_t service_id,
                                                                   const monitor_callback_data& file)
{
    const auto kept = std::find_if(_kept_copies.begin(), _kept_copies.end(), [&](const auto& copy) {
        return copy->params.serviceId == service_id && copy->params.fileUris.front() == file.file_uri &&
               of_version(copy->params, file.element);
    });
    if (kept == _kept_copies.end())
        return {};
    auto copy = *kept;
    _kept_copies.erase(kept);
    return copy;
}

void mgmnt_pimpl::drop_kept_copies(std::uint32_t service_id, const std::string& source_uri, const std::string& file_uri)
{
    _kept_copies.remove_if([&](const auto& copy) {
        return copy->params.serviceId == service_id && copy->params.sourceUri == source_uri &&
               (file_uri.empty() || copy->params.fileUris.front() == file_uri);
    });
}

void mgmnt_pimpl::drop_unasked_copies()
{
    const csw::base::scope_lock lock(_api_lock);
    _kept_copies.remove_if([&](const auto& copy) {
        request_type request;
        if (_request_table.findByServiceAndPath(copy->params.serviceId, copy->params.sourceUri, request))
            return false;
        OZU_INFO(_logger, "the copy of ", copy->params.fileUris.front(), " kept for ", copy->params.sourceUri,
                 " is dropped: no request of the path is left");
        return true;
    });
}

bool mgmnt_pimpl::download_what_was_missed(const fdCapturefromOtherAppParams& params, const std::string& file_uri)
{
    // The download it rode on cannot wait for this application's pair: that download's pair goes back to its own
    // application. The file then waits as this application's own download, whose pair, when it comes, takes the copy.
    const auto waiting = offered_download(_logger, _pending_downloads, params, file_uri, false);
    if (waiting == _pending_downloads.end() || !waiting->file) {
        // A download of its own may have it, found it stored for another application; else its FDT has not come
        // here yet, and the copy waits for it.
        OZU_DEBUG(_logger, "no ride on ", file_uri, " waits for the download that ended");
        // The capturing application tells no rider of the older elements once a newer one is told: rides that heard
        // only those would hold their pairs until the path stops.
        if (params.element)
            end_rides_before(params.serviceId, params.sourceUri, file_uri, *params.element);
        return take_copy_for_own_download(params, file_uri) == copy_taken::by_a_download;
    }
    // The other application's copy is kept for the pair, so that the bytes need not be sent again.
    const auto copy = std::make_shared<const offered_copy>(params);
    const csw::base::shared_ptr<monitor_callback_data> file = waiting->file;
    if (!_capture_callback_map.add(waiting->service_id, file)) {
        // The element waits for its pair as a download of its own already.
        if (const auto own = _capture_callback_map.find(file->element._handle); own && !own->offered)
            wait_with_copy(*own, copy);
        return true;
    }
    wait_with_copy(*file, copy);
    OZU_INFO(_logger, "the download of ", file_uri, " that el_id: ", file->element._handle,
             " rode on ended before its temporary files came: the copy is taken when they come");
    end_rides_before(waiting);
    _pending_downloads.erase(waiting);
    return true;
}

bool mgmnt_pimpl::download_the_ride(const csw::base::shared_ptr<monitor_callback_data>& file, std::uint32_t service_id,
                                    const std::string& path)
{
    // Every ride of the element on the file ends: the app may ride on a folder and on the whole service alike, and
    // each ride's pair, lent under its own path, would fill this download as it comes.
    std::optional<pending_download> of_path;
    for (;;) {
        const auto ride = _pending_downloads.find_of_file(
            service_id, file->file_uri, [&](const pending_download& d) { return d.element == file->element; });
        if (ride == _pending_downloads.end())
            break;
        const pending_download record = *ride;
        _pending_downloads.erase(ride);
        if (record.answered && pool_has_back(record.watch)) {
            OZU_INFO(_logger, "the pair of the ride on ", file->file_uri,
                     " went back before the download was taken over: it asks for a pair of its own");
            continue;
        }
        if (record.source_uri == path) {
            of_path = record;
            continue;
        }
        // The pool lends the ride's pair under the ride's path, where neither this download's notice nor its
        // acknowledgement, both of its own path, would find it: the pair goes back, now or as it comes, and the
        // download asks its own.
        end_ride(record, " is taken over by this application's own download, which asks a pair under its own path");
        if (!record.answered)
            take_over_ride_to_come(file, service_id, record.source_uri);
    }
    if (!of_path)
        return false;
    OZU_INFO(_logger, "the download of ", file->file_uri, " that el_id: ", file->element._handle,
             " rides on is downloaded by this application itself, with the pair of the ride");
    _capture_callback_map.put(service_id, file);
    if (of_path->answered) {
        fill_element(file->element, of_path->pair);
        handle_capture_callback(file);
    }
    return true;
}

void mgmnt_pimpl::take_over_ride_to_come(const csw::base::shared_ptr<monitor_callback_data>& file,
                                         std::uint32_t service_id, const std::string& path)
{
    const std::uint32_t element = file->element._handle;
    for (auto [at, last] = _rides_taken_over.equal_range(element); at != last; ++at) {
        if (at->second.service_id == service_id && at->second.path == path && at->second.file_uri == file->file_uri)
            return;
    }
    _rides_taken_over.emplace(element, ride_taken_over{service_id, path, file->file_uri});
}

bool mgmnt_pimpl::answers_ride_taken_over(const FreeFileDescRspParams& answer,
                                          const std::shared_ptr<const answered_pair_watch>& watch)
{
    const std::uint32_t element_id = answer.elementInfo._handle;
    auto [taken, last] = _rides_taken_over.equal_range(element_id);
    if (taken == last)
        return false;
    const csw::base::shared_ptr<monitor_callback_data> file = _capture_callback_map.find(element_id);
    request_type waiting;
    if (!file || !_request_table.findByCaptureHandle(file->capture_handle, waiting)) {
        // No capture of the element waits: a ride's pair goes back, or fills a ride of its path, as any answer that
        // no capture awaits.
        _rides_taken_over.erase(element_id);
        return false;
    }
    // The capture's own pair is lent under its own path. A refusal, or a pair the pool has back already, is the
    // capture's as before. The capture that waits may be a later one of the element, made after the one that took
    // the ride over went: the ride's pair is no more its own than that one's, unless it downloads the ride's path.
    const bool allocated = answer.status == FreeFileDescRspParams::pair_allocated && _file_desc_pool_mgr;
    for (; taken != last; ++taken) {
        const ride_taken_over& ride = taken->second;
        if (ride.path == waiting.path || !allocated ||
            !_file_desc_pool_mgr->lendsPair(ride.service_id, ride.path, ride.file_uri, pair_of(answer)))
            continue;
        OZU_INFO(_logger, "the pair of the ride of ", ride.path, " on ", ride.file_uri, " of el_id: ", element_id,
                 " came after this application's own download took it over: it goes back");
        _rides_taken_over.erase(taken);
        if (!pool_has_back(watch))
            _file_desc_pool_mgr->releaseElementPair(pair_of(answer), element_id);
        return true;
    }
    return false;
}

bool mgmnt_pimpl::answers_another_path(const FreeFileDescRspParams& answer,
                                       const std::shared_ptr<const answered_pair_watch>& watch)
{
    if (answer.sourceUri.empty())
        return false;
    const std::uint32_t element_id = answer.elementInfo._handle;
    const csw::base::shared_ptr<monitor_callback_data> file = _capture_callback_map.find(element_id);
    request_type waiting;
    if (!file || !_request_table.findByCaptureHandle(file->capture_handle, waiting) || waiting.path == answer.sourceUri)
        return false;
    const bool allocated = answer.status == FreeFileDescRspParams::pair_allocated;
    // A ride of that path that an own download took over no longer waits for this answer.
    for (auto [taken, last] = _rides_taken_over.equal_range(element_id); taken != last; ++taken) {
        if (taken->second.path == answer.sourceUri) {
            _rides_taken_over.erase(taken);
            break;
        }
    }
    const auto waiting_ride = _pending_downloads.find_of_element(element_id, [&](const pending_download& d) {
        return !d.answered && d.element == answer.elementInfo && d.source_uri == answer.sourceUri;
    });
    pending_download* const ride = waiting_ride == _pending_downloads.end() ? nullptr : &*waiting_ride;
    OZU_INFO(_logger, "the answer for el_id: ", element_id, " under ", answer.sourceUri,
             " is not that of its capture under ", waiting.path, ", which waits on for its own");
    if (ride && allocated) {
        ride->pair = pair_of(answer);
        ride->hold = answer.hold;
        ride->answered = true;
        ride->watch = watch;
    } else if (ride && !allocated) {
        const pending_download dropped = *ride;
        _pending_downloads.erase(waiting_ride);
        request_type request;
        _request_table.findPathRequest(dropped.service_id, dropped.source_uri, request);
        if (_app_cb)
            _app_cb->file_download_error(dropped.service_id, dropped.file_uri, request.request_id,
                                         fdm_reason_file_unavailable, false, dropped.element._handle);
    } else if (allocated && _file_desc_pool_mgr && !pool_has_back(watch)) {
        _file_desc_pool_mgr->releaseElementPair(pair_of(answer), element_id);
    }
    return true;
}

bool mgmnt_pimpl::answers_waiting_ride(const monitor_callback_data& file, const FreeFileDescRspParams& answer,
                                       const std::shared_ptr<const answered_pair_watch>& watch, bool capture_waits)
{
    const std::uint32_t element_id = answer.elementInfo._handle;
    auto ride = _pending_downloads.first_waiting(answer.elementInfo);
    if (ride == _pending_downloads.end() || !_file_desc_pool_mgr)
        return false;
    const TempFilePair pair = pair_of(answer);
    request_type request;
    if (capture_waits && (!_request_table.findByCaptureHandle(file.capture_handle, request) ||
                          _file_desc_pool_mgr->lendsPair(request.service_id, request.path, file.file_uri, pair)))
        return false;
    const auto lent_to = [&](const pending_download& d) {
        return !d.answered && d.element == answer.elementInfo &&
               _file_desc_pool_mgr->lendsPair(d.service_id, d.source_uri, d.file_uri, pair);
    };
    // The element's own records alone: the pair is lent for one of them, or for none.
    if (!lent_to(*ride))
        ride = _pending_downloads.find_of_element(element_id, lent_to);
    // Where no waiting ride has it, it is the capture's as before: the pool may hold a second record of the capture's
    // path and name, as for a copy's pair apart, and answer for the capture with a pair it does not name there.
    if (ride == _pending_downloads.end())
        return false;
    pending_download* const taker = &*ride;
    OZU_INFO(_logger, "the pair answered for el_id: ", element_id, " is the ride's of ", taker->source_uri, " on ",
             taker->file_uri, ", beside this application's own capture of the element: the ride keeps it");
    taker->pair = pair;
    taker->hold = answer.hold;
    taker->answered = true;
    taker->watch = watch;
    return true;
}

void mgmnt_pimpl::handle_capture_other_app(fdCapturefromOtherAppParams params, const element_info& element,
                                           const TempFilePair& pair, bool store_succeeded,
                                           const std::shared_ptr<const held_lent_pair>& hold,
                                           std::optional<std::uint64_t> taker)
{
    const csw::base::scope_lock lock(_api_lock);
    // The ride, or the app's own capture of the path once it has taken the download over: either still asks, by path;
    // a capture by content type, whose path is empty too, is none. Or the capture that took the copy, which may be by
    // content type, of an empty path, beside a ride of the whole service; once it has gone, only the request of its
    // path asks still, never another capture by content type, which may ask for another type.
    request_type request;
    const bool asks = (taker && _request_table.findByRequestId(*taker, request)) ||
                      _request_table.findPathRequest(params.serviceId, params.sourceUri, request);
    if (!asks) {
        // Between the cancel of a request handed over and the new request of its path, the notice waits for the new
        // one, which takes over the mark of the notice sent.
        if (in_hand_over(params.serviceId, params.sourceUri)) {
            OZU_DEBUG(_logger, "the request of ", params.sourceUri, " on service ", params.serviceId,
                      " is handed over: its notice of the copy of ",
                      params.fileUris.empty() ? std::string() : params.fileUris.front(), " waits for the new request");
            _notices_in_hand_over.push_back({std::move(params), element, pair, store_succeeded, hold, taker});
            return;
        }
        OZU_DEBUG(_logger, "no request of ", params.sourceUri, " on service ", params.serviceId,
                  " is left: the app is not told of its copy of ",
                  params.fileUris.empty() ? std::string() : params.fileUris.front());
        return;
    }
    const std::string file_uri = params.fileUris.empty() ? std::string() : params.fileUris.front();
    OZU_DEBUG(_logger, store_succeeded ? " success case" : " failure case");
    // The file's own schedule and session entry, not the request's path, which may name a whole folder.
    if (store_succeeded)
        fileDownloadCompleted(params.serviceId, file_uri);
    if (!_app_cb) {
        OZU_DEBUG(_logger, " callback is null");
        return;
    }
    OZU_DEBUG(_logger, " callback is non null");
    if (store_succeeded) {
        // Told in its own pair, which an answer for a newer element told in it gives back as that one's.
        element_info told = element;
        fill_element(told, pair);
        // The hold keeps the final number naming the file that the copy was stored in.
        _told_files.told(params.serviceId, file_uri, told, request.request_id,
                         hold ? hold->final_file()
                              : lent_file_identity::of_descriptor(pair.finalTempFile.fileDescriptor));
        std::vector<fdm_path_time_type> files{{file_uri, 0, 0}};
        lent_report_under_way(params.serviceId, file_uri, told);
        _app_cb->capture_complete(params.serviceId, files, pair, params.contentType, params.cacheControl, params.md5,
                                  params.fileSize, params.sourceUri, {request.request_id, element._handle});
    } else {
        _app_cb->file_download_error(params.serviceId, file_uri, request.request_id, fdm_reason_file_unavailable, false,
                                     element._handle);
    }
}

bool mgmnt_pimpl::in_hand_over(std::uint32_t service_id, const std::string& path) const
{
    return std::any_of(_handed_over_requests.begin(), _handed_over_requests.end(), [&](const auto& given) {
        return std::get<0>(given) == service_id && std::get<1>(given) == path;
    });
}

void mgmnt_pimpl::tell_notices_handed_over(std::uint32_t service_id, const std::string& path)
{
    const auto ends =
        std::stable_partition(_copy_ends_in_hand_over.begin(), _copy_ends_in_hand_over.end(),
                              [&](const copy_end& end) { return end.service_id != service_id || end.path != path; });
    for (auto end = ends; end != _copy_ends_in_hand_over.end(); ++end)
        _inbox.post(&mgmnt_pimpl::pair_copied, std::move(end->copy), end->whole);
    _copy_ends_in_hand_over.erase(ends, _copy_ends_in_hand_over.end());
    const auto taken = std::stable_partition(
        _notices_in_hand_over.begin(), _notices_in_hand_over.end(), [&](const copy_notice& notice) {
            return notice.params.serviceId != service_id || notice.params.sourceUri != path;
        });
    for (auto notice = taken; notice != _notices_in_hand_over.end(); ++notice)
        _inbox.post(&mgmnt_pimpl::handle_capture_other_app, std::move(notice->params), notice->element, notice->pair,
                    notice->store_succeeded, notice->hold, notice->taker);
    _notices_in_hand_over.erase(taken, _notices_in_hand_over.end());
}

} // namespace ozu
