// The application's temporary files: asking the pool for a pair, its answers, and files captured by another
// application.

#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>

namespace ozu {
namespace {

TempFilePair pair_of(const FreeFileDescRspParams& answer)
{
    return {answer.undecodedTempFile, answer.finalTempFile};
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

/// The first record of the file that another application's download finished that holds this application's pair
/// (`answered`) or still waits for it. Only a record that holds its pair can take the bytes. Only the records of that
/// file are tried, and of those only a version whose FDT gave no digest or gave the digest of the bytes: a ride that
/// awaits the file's next version is no place for the bytes of another, and the pair lent for it may be lent again
/// for that version's own download.
pending_download_list::iterator offered_download(csw::logging::logger_iface* logger, pending_download_list& downloads,
                                                 const fdCapturefromOtherAppParams& params, const std::string& file_uri,
                                                 bool answered)
{
    return downloads.find_of_file(params.serviceId, file_uri, [&](const pending_download& d) {
        OZU_DEBUG(logger, " pending list  service Id", d.service_id, " source uri", d.source_uri, " fileUri",
                  d.file_uri);
        return d.answered == answered && d.source_uri == params.sourceUri &&
               (d.element._md5.empty() || d.element._md5 == params.md5);
    });
}

} // namespace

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
    const bool known = _pending_downloads.find_of_file(service_id, file_uri, [&](const pending_download& d) {
        return d.source_uri == source_uri && d.element == element;
    }) != _pending_downloads.end();
    if (known) {
        OZU_DEBUG(_logger, " pending download already present in list service Id", service_id, " source uri",
                  source_uri, " fileUri", file_uri);
        return;
    }
    _pending_downloads.push_back({service_id, source_uri, file_uri, element, {}, false, file});
    if (_file_desc_pool_mgr)
        _file_desc_pool_mgr->getFreeFileDescPairReq({element, source_uri, file_uri, service_id});
}

void mgmnt_pimpl::handle_free_file_descriptors(const FreeFileDescRspParams& answer)
{
    const std::uint32_t element_id = answer.elementInfo._handle;
    OZU_DEBUG(_logger, "Got free file descriptors for el_id: ", element_id,
              "temp fil uri: ", answer.undecodedTempFile.fileUri, "FD: ", answer.undecodedTempFile.fileDescriptor,
              "final fil uri: ", answer.finalTempFile.fileUri, "FD: ", answer.finalTempFile.fileDescriptor);
    const bool allocated = answer.status == FreeFileDescRspParams::pair_allocated;

    if (const csw::base::shared_ptr<monitor_callback_data> file = _capture_callback_map.find(element_id)) {
        if (pending_file_entry running; _pending_file_list.findByElementId(file->element, running)) {
            // Its capture runs with the pair of an earlier answer. This one answers another request made for the
            // file, such as that of a ride which the app's own download has taken over, and the pool may give the
            // same pair twice: a second capture into it would tell the app of the file twice.
            OZU_DEBUG(_logger, "el_id: ", element_id, " is captured already with the pair of an earlier answer");
            if (allocated && _file_desc_pool_mgr && !same_files(pair_of(answer), running.element))
                _file_desc_pool_mgr->releaseFileDescPair(pair_of(answer));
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
                                             fdm_reason_file_unavailable, false);
            return;
        }
        fill_element(file->element, pair_of(answer));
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
        // The file is no longer awaited: the pair that the pool lent for it goes back.
        if (allocated && _file_desc_pool_mgr)
            _file_desc_pool_mgr->releaseFileDescPair(pair_of(answer));
        return;
    }
    if (!allocated) {
        request_type request;
        _request_table.findByServiceAndPath(pending->service_id, pending->source_uri, request);
        const pending_download dropped = *pending;
        _pending_downloads.erase(pending);
        if (_app_cb)
            _app_cb->file_download_error(dropped.service_id, dropped.file_uri, request.request_id,
                                         fdm_reason_file_unavailable, false);
        return;
    }
    pending->pair = pair_of(answer);
    pending->answered = true;
    OZU_DEBUG(_logger, "found el_id: ", element_id);
}

std::uint32_t mgmnt_pimpl::captureCompleteOtherApp(const fdCapturefromOtherAppParams& params)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, " called captureCompleteOtherApp for APP ", _app_instance_id);
    request_type request;
    if (!_request_table.findByServiceAndPath(params.serviceId, params.sourceUri, request) || !request.second_flag) {
        OZU_DEBUG(_logger, "match not found for service ", params.serviceId, "path ", params.sourceUri);
        return fdm_result::nothing_to_do;
    }
    const std::string file_uri = params.fileUris.empty() ? std::string() : params.fileUris.front();
    OZU_DEBUG(_logger, " CaptureCompleteOtherApp pending list size ", _pending_downloads.size(), " source uri",
              params.sourceUri, " fileUri", file_uri);
    const auto match = offered_download(_logger, _pending_downloads, params, file_uri, true);
    if (match == _pending_downloads.end()) {
        download_what_was_missed(params, file_uri);
        return fdm_result::success;
    }
    if (!_sm)
        return fdm_result::success;
    OZU_DEBUG(_logger, "match found for service ", params.serviceId, "path ", params.sourceUri,
              " el_id: ", match->element._handle);
    const TempFilePair source{{params.tempFileUri, static_cast<std::int32_t>(params.tempFileDescriptor)},
                              {params.finalFileUri, static_cast<std::int32_t>(params.finalFileDescriptor)}};
    const bool stored = _sm->storeFile(_app_instance_id, static_cast<std::int32_t>(params.serviceId), file_uri,
                                       params.md5, source, match->pair, match->element) == STORE_DONE;
    // The element that the app is linked to, the one whose bytes these are: of the ride's own version, or, where the
    // ride's FDT gave no digest, of whichever version the other app downloaded; of the ride's service, as the store
    // chose it.
    element_info element = match->element;
    if (element_info_entry linked;
        stored && _element_table &&
        _element_table->get_element(file_uri, params.md5, static_cast<std::int32_t>(params.serviceId), linked))
        element = linked.eid;
    if (stored) {
        // The app is linked to the stored file now, and its notice of its own copy is on the way: an FDT heard
        // meanwhile finds the link and must not tell it again, least of all of the other app's lent file.
        _told_files.told(file_uri, element);
        OZU_DEBUG(_logger, " store successful");
    } else {
        OZU_ERROR(_logger, " store failed");
    }
    // The record that took the bytes is the one told, whatever answers arrive for the others meanwhile. It leaves the
    // list now: a cancel of the ride before the notice runs, as when this application takes the download over, would
    // otherwise take the record, hand its pair on as a stopped download's and leave the app that holds the file
    // untold.
    const TempFilePair taken = match->pair;
    _pending_downloads.erase(match);
    _inbox.post(&mgmnt_pimpl::handle_capture_other_app, params, element, taken, stored);
    return fdm_result::success;
}

void mgmnt_pimpl::download_what_was_missed(const fdCapturefromOtherAppParams& params, const std::string& file_uri)
{
    // The bytes of the download it rode on cannot wait for this application's pair: that download's pair goes back to
    // its own application. The file is then this application's own download, which its pair starts when it comes.
    const auto waiting = offered_download(_logger, _pending_downloads, params, file_uri, false);
    if (waiting == _pending_downloads.end() || !waiting->file) {
        // Its FDT has not come here yet: when it does, the file is another application's, and downloaded again.
        OZU_DEBUG(_logger, "no download of ", file_uri, " waits for the one that ended");
        return;
    }
    const csw::base::shared_ptr<monitor_callback_data> file = waiting->file;
    if (!_capture_callback_map.add(file))
        return; // the element waits for its pair as a download of its own already
    OZU_INFO(_logger, "the download of ", file_uri, " that el_id: ", file->element._handle,
             " rode on ended before its temporary files came: it is downloaded with them");
    _pending_downloads.erase(waiting);
}

bool mgmnt_pimpl::download_the_ride(const csw::base::shared_ptr<monitor_callback_data>& file, std::uint32_t service_id)
{
    const auto ride = _pending_downloads.find_of_file(
        service_id, file->file_uri, [&](const pending_download& d) { return d.element == file->element; });
    if (ride == _pending_downloads.end())
        return false;
    const pending_download record = *ride;
    _pending_downloads.erase(ride);
    OZU_INFO(_logger, "the download of ", file->file_uri, " that el_id: ", file->element._handle,
             " rides on is downloaded by this application itself, with the pair of the ride");
    _capture_callback_map.put(file);
    if (record.answered) {
        fill_element(file->element, record.pair);
        handle_capture_callback(file);
    }
    return true;
}

void mgmnt_pimpl::handle_capture_other_app(fdCapturefromOtherAppParams params, const element_info& element,
                                           const TempFilePair& pair, bool store_succeeded)
{
    const csw::base::scope_lock lock(_api_lock);
    // The ride, or the app's own capture of the path once it has taken the download over: either still asks.
    request_type request;
    if (!_request_table.findByServiceAndPath(params.serviceId, params.sourceUri, request)) {
        OZU_DEBUG(_logger, "match not found for service ", params.serviceId, "path ", params.sourceUri);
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
        _told_files.told(file_uri, element);
        std::vector<fdm_path_time_type> files{{file_uri, 0, 0}};
        _app_cb->capture_complete(params.serviceId, files, pair, params.contentType, params.cacheControl, params.md5,
                                  params.fileSize, params.sourceUri);
    } else {
        _app_cb->file_download_error(params.serviceId, file_uri, request.request_id, fdm_reason_file_unavailable,
                                     false);
    }
}

} // namespace ozu
