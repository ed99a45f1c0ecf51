#include "transport/flute_client/client/fdc_sm_api_impl.h"

#include "transport/fec/interface/download_progress.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>

namespace fdc::sm {

api_impl::api_impl(csw::base::shared_ptr<csw::base::io_service> loop,
                   csw::base::shared_ptr<ff::ff_interface> capture_layer,
                   csw::base::shared_ptr<se::se_interface> sync_engine,
                   csw::base::shared_ptr<flute::ManagerInterface> flute_manager)
    : _capture_layer(std::move(capture_layer)),
      _sync_engine(std::move(sync_engine)),
      _flute_manager(std::move(flute_manager)),
      _ff_notification(std::make_shared<ff_notification_impl>(this)),
      _se_notification(std::make_shared<se_notification_impl>(this)),
      _flute_notification(std::make_shared<flute_notification_impl>(this)),
      _inbox(this, std::move(loop))
{
    _capture_layer->register_notification(_ff_notification);
    _sync_engine->register_notification(_se_notification);
    _flute_manager->register_notification(_flute_notification);
}

api_impl::~api_impl()
{
    _inbox.close();
    drop_held();
    if (_shut)
        return;
    _capture_layer->unregister_notification();
    _sync_engine->unregister_notification();
    _flute_manager->unregister_notification();
}

void api_impl::shutdown()
{
    _inbox.close();
    drop_held();
    if (std::exchange(_shut, true))
        return;
    _capture_layer->shutdown();
    _sync_engine->unregister_notification();
    _flute_manager->unregister_notification();
}

std::uint32_t api_impl::monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                                const std::string& node, const callback_ptr& callback, bool persist,
                                std::uint32_t mount_type)
{
    const std::uint32_t handle = _handle_counter++;
    _inbox.post_named("APIImplMonitorRunnable", &api_impl::handle_monitor, handle, session, channels, node, callback,
                      persist, mount_type);
    return handle;
}

std::uint32_t api_impl::capture(const el_id& element, std::uint32_t mount_type, const callback_ptr& callback)
{
    const std::uint32_t handle = _handle_counter++;
    OZU_DEBUG(_logger, "temp Fd: ", element._temp_fd, "Final FD: ", element._final_fd);
    _inbox.post_named("APIImplCaptureRunnable", &api_impl::handle_capture, handle, element, mount_type, callback);
    return handle;
}

void api_impl::delete_file_fdt(const el_id& element)
{
    // Behind the notices of the element that wait: the entry is marked completed as a held completion is told.
    _inbox.post_named("APIImplDeleteFileFDTRunnable", [this, element] {
        in_turn({{element._handle}, {}, {}, {}}, [this, element] { _sync_engine->delete_fdt_entry(element); });
    });
}

void api_impl::after_notices(std::function<void()> work)
{
    // Behind every notice that waits, a held one too, which the client has not sent yet; it holds back nothing.
    _inbox.post_named("APIImplAfterNoticesRunnable", [this, work = std::move(work)] {
        if (!_replaying && (_held || !_waiting.empty()))
            _waiting.push({}, work);
        else
            work();
    });
}

std::uint64_t api_impl::element_age(std::uint32_t handle) const
{
    return _sync_engine ? _sync_engine->element_age(handle) : handle;
}

void api_impl::set_ozu_handle_fdt(std::uint32_t element_handle)
{
    // No notice depends on its order: it only raises the handles of elements yet to come.
    _inbox.post_named("APIImplSetOzuHandleFDTRunnable",
                      [this, element_handle] { _sync_engine->set_ozu_handle(element_handle); });
}

void api_impl::broadcast_window_start(const std::vector<std::uint32_t>& monitors, const std::string& interface_name,
                                      std::uint32_t interface_index)
{
    _inbox.post_named("APIImplBroadcastWindowStartRunnable", &api_impl::handle_broadcast_window, monitors, true,
                      interface_name, interface_index);
}

void api_impl::broadcast_window_end(const std::vector<std::uint32_t>& monitors)
{
    _inbox.post_named("APIImplBroadcastWindowEndRunnable", &api_impl::handle_broadcast_window, monitors, false,
                      std::string(), 0u);
}

void api_impl::cancel(std::uint32_t handle)
{
    _inbox.post_named("APIImplCancelRunnable", &api_impl::handle_cancel, handle, false);
}

void api_impl::cancel_for_hand_over(std::uint32_t monitor)
{
    _inbox.post_named("APIImplCancelRunnable", &api_impl::handle_cancel, monitor, true);
}

void api_impl::end_hand_over(std::uint32_t monitor)
{
    _inbox.post_named("APIImplEndHandOverRunnable", &api_impl::handle_end_hand_over, monitor);
}

void api_impl::mount_update_close_files(std::uint32_t capture)
{
    _inbox.post_named("APIImplMountUpdateCloseFiles", &api_impl::handle_mount_update_close_files, capture);
}

void api_impl::get_download_progress(
    const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor, const el_id& element)
{
    _inbox.post(&api_impl::handle_download_progress, ozu::FileDownloadProgressStruct{visitor, element});
}

void api_impl::handle_monitor(std::uint32_t handle, const session_id& session,
                              const std::vector<ipaddressport>& channels, const std::string& node,
                              const callback_ptr& callback, bool persist, std::uint32_t mount_type)
{
    // Behind a cancel or window end of its session that waits: the sync engine takes a session's calls in turn.
    if (wait_behind({{}, {}, {handle}, {session}},
                    [=] { handle_monitor(handle, session, channels, node, callback, persist, mount_type); }))
        return;
    if (const auto held = _monitors.find(handle); held != _monitors.end())
        forget_monitor(held);
    _monitors.emplace(handle, monitor_entry{session, channels, node, callback, persist});
    _monitors_by_session.emplace(session, handle);
    // The store monitors the node of the session again, as the new request of the path handed over: the hand-over
    // holds nothing for it any more. A monitor of another of its paths takes nothing over, and the hand-over still
    // waits for its own new request; the store monitors the session meanwhile all the same.
    const void* const store = store_of(callback);
    std::vector<held_monitor> taken;
    for (auto held = _handing_over.begin(); held != _handing_over.end();) {
        if (held->second.session == session && held->second.store == store && held->second.node == node) {
            taken.push_back(std::move(held->second));
            held = _handing_over.erase(held);
        } else {
            ++held;
        }
    }
    // A monitor that an app adds while its own window is open (a request made while its session runs, which gets no
    // start of its own) holds the window with the app's others: another app's end, or the cancel of the app's first
    // request, leaves it receiving.
    if (const auto window = _open_windows.find(session); window != _open_windows.end()) {
        auto& holders = window->second.monitors;
        if (std::any_of(holders.begin(), holders.end(),
                        [&](std::uint32_t held) { return _monitors.at(held)._callback == callback; }))
            holders.insert(handle);
    }
    OZU_DEBUG(_logger, "calling SE monitor for :", session);
    _sync_engine->monitor(session, channels, node, persist, mount_type);
    csw::logging::log_event(common::monitor_event(session, node));
    for (const held_monitor& held : taken)
        take_over(handle, held);
}

void api_impl::take_over(std::uint32_t handle, const held_monitor& held)
{
    const auto monitor = _monitors.find(handle);
    for (const se::offered_file& file :
         _sync_engine->late_capture_waiters(held.session, monitor->second._node, monitor->second._callback)) {
        if (!utils::paths_overlap(held.node, file.location))
            continue;
        // Judged as it is told, behind what waits of the element: a cancel of the receiver's capture of it may wait.
        const auto tell = [this, handle, file, receiver = held.receiver] {
            const auto still = _monitors.find(handle);
            if (still == _monitors.end())
                return;
            // Another app of the same storage shares the store, and its capture of the file is its own.
            const auto by = receiver.lock();
            const auto captures = captures_of(file.element);
            if (by && std::any_of(captures.begin(), captures.end(),
                                  [&](const auto& each) { return application_of(each.second._callback) == by; }))
                return; // the capture of it made through the monitor's receiver goes on
            OZU_INFO(_logger, "el_id: ", file.element,
                     " waits after its expiry for the captures on their way: monitor ", handle, " takes it over");
            still->second._callback->monitor_callback(file.location, file.content_length, 1, file.content_type,
                                                      file.element, handle);
        };
        if (!wait_behind({{file.element._handle}, {held.store}, {handle}, {}}, tell))
            tell();
    }
    _sync_engine->cancel_monitor(held.session, held.channels, held.node, held.persist);
}

void api_impl::handle_capture(std::uint32_t handle, const el_id& element, std::uint32_t mount_type,
                              const callback_ptr& callback)
{
    // A capture of the held element would share a download that is ending; one may tell its element's captures
    // that the file is gone at once.
    std::vector<const void*> told = stores_told_of(element);
    told.push_back(store_of(callback));
    if (call_waits({{element._handle}, std::move(told), {handle}, {}},
                   [=] { handle_capture(handle, element, mount_type, callback); }))
        return;
    OZU_DEBUG(_logger, "handle capture for el_id: ", element, " called with: ", mount_type);
    OZU_DEBUG(_logger, "handle capture for el_id: ", element, "mount point type ", element._mount_point_type,
              " mount point name : ", element._mount_point);
    OZU_DEBUG(_logger, "temp Fd: ", element._temp_fd, "Final FD: ", element._final_fd);
    const auto sharing = captures_of(element);
    const auto [inserted, added] =
        _captures.emplace(handle, capture_entry{element, mount_type, callback, false, false, std::nullopt});
    if (!added)
        return;
    _captures_by_element.emplace(element._handle, handle);
    // What a download lost with its storage left is the capture layer's to take up or drop from now on.
    _lost_downloads.erase(element._handle);
    const auto downloader =
        std::find_if(sharing.begin(), sharing.end(), [](const auto& other) { return other.second._downloading; });
    if (downloader != sharing.end()) {
        // The element is downloading for another capture already; its entry keeps the files of that one.
        if (!_sync_engine->update_uri(downloader->second._scratch_download.value_or(downloader->second._el_id))) {
            OZU_ERROR(_logger, "file is not available in SE!: el_id: ", element);
            end_captures(element, error_code::file_gone, false, true, ff::CANCEL_OR_CLEANUP);
        }
        return;
    }
    start_download(inserted->second);
}

void api_impl::start_download(capture_entry& capture)
{
    // Copies: a layer that reports at once may end the capture.
    el_id element = capture._el_id;
    const std::uint32_t mount_type = capture._mount_type;
    // The download writes into a lent pair under its lender's guard, so nothing goes in once the lender took it back.
    if (element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR && capture._callback)
        element._pair_guard = capture._callback->pair_guard();
    if (!_sync_engine->update_uri(element)) {
        OZU_ERROR(_logger, "file is not available in SE!: el_id: ", element);
        end_captures(element, error_code::file_gone, false, true, ff::CANCEL_OR_CLEANUP);
        return;
    }
    capture._downloading = true;
    OZU_DEBUG(_logger, "calling ff, capture for el_id: ", element, "mount point type ", element._mount_point_type,
              " mount point name : ", element._mount_point);
    // The entry is known, as its URI was just updated: not downloading, its window has ended or its FDT expired, and
    // the download goes to repair.
    if (!_sync_engine->handle_mount_point_update(element))
        OZU_INFO(_logger, "el_id: ", element, " is no longer on the air: its download goes to repair");
    _capture_layer->capture(element, ff::capture_data_rate, ff::capture_fraction, mount_type);
    csw::logging::log_event(common::capture_event(element, static_cast<std::int32_t>(mount_type)));
}

void api_impl::handle_cancel(std::uint32_t handle, bool handing_over)
{
    if (held_capture(handle))
        return cancel_held_capture(handle);
    // A monitor of the held element's session that goes could take the session, and its entry, before it is marked
    // completed: it waits, and so does what comes for its session after it.
    const auto cancelled = _monitors.find(handle);
    const bool ends_held = cancelled != _monitors.end() && of_held_session(cancelled->second._session);
    concerns keys = cancel_concerns(handle);
    if (ends_held) {
        _waiting.push(std::move(keys), [=] { handle_cancel(handle, handing_over); });
        return;
    }
    if (call_waits(std::move(keys), [=] { handle_cancel(handle, handing_over); }))
        return;
    OZU_ERROR(_logger, "handle cancel event for: ", handle);
    if (const auto monitor = _monitors.find(handle); monitor != _monitors.end()) {
        OZU_DEBUG(_logger, "handle cancel event for monitor: ", handle);
        const monitor_entry& entry = monitor->second;
        const session_id session = entry._session;
        csw::logging::log_event(common::cancel_monitor_event(entry._session, entry._node));
        if (handing_over)
            _handing_over[handle] = held_monitor{
                session, store_of(entry._callback), entry._callback, entry._channels, entry._node, entry._persist};
        else
            _sync_engine->cancel_monitor(entry._session, entry._channels, entry._node, entry._persist);
        forget_monitor(monitor, handing_over);
        // No capture of the session comes back now to take up what its downloads left on a storage that went.
        const bool unmonitored = !monitored(session);
        if (unmonitored)
            _capture_layer->drop_stranded_symbols(session);
        // Judged behind the calls queued already: a hand-over cancels a monitor and at once asks for one anew.
        _inbox.post_named("APIImplLetGoOfLostDownloadsRunnable", &api_impl::let_go_of_lost_downloads, session,
                          unmonitored);
        return;
    }
    OZU_DEBUG(_logger, "handle cancel event for capture: ", handle);
    if (_captures.count(handle) == 0) {
        OZU_ERROR(_logger, "handle cancel event: unknown handle: ", handle);
        return;
    }
    cancel_capture(handle, ff::CANCEL_OR_CLEANUP);
}

concerns api_impl::cancel_concerns(std::uint32_t handle) const
{
    if (const auto monitor = _monitors.find(handle); monitor != _monitors.end())
        return {{}, {}, {handle}, {monitor->second._session}};
    const auto capture = _captures.find(handle);
    if (capture == _captures.end())
        return {{}, {}, {handle}, {}}; // perhaps made by a call that waits
    // The download may start again for the next capture, which may be told at once that the file is gone.
    return {{capture->second._el_id._handle}, stores_told_of(capture->second._el_id), {handle}, {}};
}

void api_impl::handle_end_hand_over(std::uint32_t monitor)
{
    concerns keys{{}, {}, {monitor}, {}};
    if (const auto held = _handing_over.find(monitor); held != _handing_over.end())
        keys.sessions.push_back(held->second.session);
    if (wait_behind(std::move(keys), [=] { handle_end_hand_over(monitor); }))
        return;
    const auto held = _handing_over.find(monitor);
    if (held == _handing_over.end())
        return; // its store monitors the session again, or the monitor was none
    const held_monitor ended = std::move(held->second);
    const session_id session = ended.session;
    _handing_over.erase(held);
    OZU_DEBUG(_logger, "the hand-over of monitor ", monitor, " ends with no new monitor of its store");
    _sync_engine->cancel_monitor(session, ended.channels, ended.node, ended.persist);
    const bool unmonitored = !monitored(session);
    if (unmonitored)
        _capture_layer->drop_stranded_symbols(session);
    let_go_of_lost_downloads(session, unmonitored);
}

bool api_impl::monitored(const session_id& session) const
{
    return !monitors_of(session).empty() ||
           std::any_of(_handing_over.begin(), _handing_over.end(),
                       [&](const auto& held) { return held.second.session == session; });
}

void api_impl::cancel_capture(std::uint32_t handle, std::uint32_t reason)
{
    const capture_entry cancelled = _captures.find(handle)->second;
    forget_capture(handle);
    csw::logging::log_event(common::cancel_capture_event(cancelled._el_id));
    leave_download(cancelled, cancelled._downloading, reason);
}

void api_impl::leave_download(const capture_entry& gone, bool downloading, std::uint32_t reason)
{
    const auto others = captures_of(gone._el_id);
    if (others.empty()) {
        _capture_layer->cancel(gone._el_id, reason);
        _sync_engine->capture_left(gone._el_id);
        return;
    }
    // A download into the scratch space goes on for a capture there; one into the descriptors of the capture that
    // goes, one whose storage has gone, or with only captures into descriptors left, starts again: into the pair of
    // the first capture into descriptors left, else into the scratch space for the next.
    if (!downloading)
        return;
    const auto on_path = std::find_if(others.begin(), others.end(), [](const auto& other) {
        return other.second._mount_type != csw::base::file::MOUNT_DESCRIPTOR;
    });
    const bool into_scratch = gone._mount_type != csw::base::file::MOUNT_DESCRIPTOR || gone._scratch_download;
    if (reason != ff::EXTERNAL_DRIVE_UNMOUNTED && into_scratch && (on_path != others.end() || gone._in_repair)) {
        // A download whose repair is out goes on for the captures left, which each get the file as they would have
        // had they shared it from its start: begun again, it would ask for the whole repair again.
        capture_entry& taker = _captures.at((on_path != others.end() ? on_path : others.begin())->first);
        taker._downloading = true;
        taker._in_repair = gone._in_repair;
        if (gone._scratch_download) {
            taker._scratch_download = gone._scratch_download;
        } else {
            taker._scratch_download = gone._el_id;
            taker._scratch_download->_mount_point_type = static_cast<csw::base::file::mount_type>(gone._mount_type);
        }
        return;
    }
    // Only a download into descriptors is copied into the pairs of the captures that share it.
    const auto on_pair = std::find_if(others.begin(), others.end(), [](const auto& other) {
        return other.second._mount_type == csw::base::file::MOUNT_DESCRIPTOR;
    });
    _capture_layer->cancel(gone._el_id, reason);
    _sync_engine->download_starts_again(gone._el_id);
    start_download(_captures.at((on_pair != others.end() ? on_pair : others.begin())->first));
}

bool api_impl::storage_present(const capture_entry& capture)
{
    const auto mount = static_cast<csw::base::file::mount_type>(capture._mount_type);
    return mount == csw::base::file::MOUNT_DESCRIPTOR ||
           csw::base::file::check_mount_points(capture._el_id._mount_point, mount);
}

bool api_impl::download_storage_present(const capture_entry& capture)
{
    if (!capture._scratch_download)
        return storage_present(capture);
    const el_id& at = *capture._scratch_download;
    return csw::base::file::check_mount_points(at._mount_point,
                                               static_cast<csw::base::file::mount_type>(at._mount_point_type));
}

void api_impl::restart_lost_download(std::uint32_t holder)
{
    capture_entry& lost = _captures.at(holder);
    const el_id element = lost._el_id;
    const bool in_repair = lost._in_repair;
    lost._downloading = false;
    lost._in_repair = false;
    lost._scratch_download.reset();
    const auto left = captures_of(element);
    const auto on_pair = std::find_if(left.begin(), left.end(), [](const auto& other) {
        return other.second._mount_type == csw::base::file::MOUNT_DESCRIPTOR;
    });
    OZU_INFO(_logger, "el_id: ", element, " lost the storage of its scratch files: its download starts again");
    _capture_layer->cancel(element, ff::EXTERNAL_DRIVE_UNMOUNTED);
    _sync_engine->download_starts_again(element);
    const std::uint32_t taker = (on_pair != left.end() ? on_pair : left.begin())->first;
    start_download(_captures.at(taker));
    // One into the scratch space again may be handed on as before; one into a pair starts again where it goes.
    if (const auto started = _captures.find(taker);
        started != _captures.end() && started->second._mount_type != csw::base::file::MOUNT_DESCRIPTOR)
        started->second._in_repair = in_repair;
}

void api_impl::handle_mount_update_close_files(std::uint32_t handle)
{
    // A held capture's copy waits for nothing: its storage has gone.
    const bool completing = held_capture(handle);
    if (!completing && call_waits(cancel_concerns(handle), [=] { handle_mount_update_close_files(handle); }))
        return;
    OZU_DEBUG(_logger, "handle mount inaccessiable closefiles event for capture: ", handle);
    const auto found = _captures.find(handle);
    if (found == _captures.end()) {
        // Most often a capture that went with an earlier capture of its storage.
        OZU_DEBUG(_logger, "handle mount inaccessiable closefiles event: capture ", handle, " has ended already");
        return;
    }
    // The capture goes now, with the pair it holds, and so does every capture of the element whose storage is gone
    // too: the download is handed to none of them, since it would only start again to end at that one's loss. Each
    // is told once; the layer may end the download without a word (before it starts, or while it waits behind an
    // agent that still deactivates). A capture whose storage is still there keeps the download, or gets it.
    const el_id element = found->second._el_id;
    std::vector<std::pair<std::uint32_t, capture_entry>> lost{{handle, found->second}};
    for (auto& other : captures_of(found->second._el_id)) {
        if (other.first != handle && !storage_present(other.second))
            lost.push_back(std::move(other));
    }
    for (const auto& [each, capture] : lost) {
        if (!completing && capture._mount_type != csw::base::file::MOUNT_DESCRIPTOR) {
            lost_download& download = _lost_downloads[capture._el_id._handle];
            download.element = capture._el_id;
            const void* const store = store_of(capture._callback);
            if (std::find(download.stores.begin(), download.stores.end(), store) == download.stores.end())
                download.stores.push_back(store);
        }
        forget_capture(each);
        csw::logging::log_event(common::cancel_capture_event(capture._el_id));
    }
    // A held download has completed: the capture layer is told to cancel it as its notice is told. A download goes
    // with a storage only where its scratch files are: one taken over from a capture on another storage that is still
    // there goes on for the captures left, as at a cancel, and one that those captures hold on the storage that went
    // can't go on, and starts again for them.
    const auto taken_over_onto_lost = [&, closed = lost.front().second](const capture_entry& holder) {
        const el_id& at = *holder._scratch_download;
        return csw::base::file::same_storage(at._mount_point_type, at._mount_point,
                                             static_cast<csw::base::file::mount_type>(closed._mount_type),
                                             closed._el_id._mount_point) ||
               !download_storage_present(holder);
    };
    const auto holder =
        std::find_if(lost.begin(), lost.end(), [](const auto& each) { return each.second._downloading; });
    if (completing) {
        let_go_of_unwanted_copies();
    } else if (holder != lost.end()) {
        const bool goes_on = holder->second._scratch_download && !taken_over_onto_lost(holder->second);
        leave_download(holder->second, true, goes_on ? ff::CANCEL_OR_CLEANUP : ff::EXTERNAL_DRIVE_UNMOUNTED);
    } else {
        leave_download(lost.front().second, false, ff::EXTERNAL_DRIVE_UNMOUNTED);
        const auto left = captures_of(element);
        const auto keeper =
            std::find_if(left.begin(), left.end(), [](const auto& each) { return each.second._downloading; });
        if (keeper != left.end() && keeper->second._scratch_download && taken_over_onto_lost(keeper->second))
            restart_lost_download(keeper->first);
    }
    for (const auto& [each, capture] : lost)
        report_capture_error(each, capture, error_code::storage_unmounted, false);
}

void api_impl::handle_broadcast_window(const std::vector<std::uint32_t>& monitors, bool start,
                                       const std::string& interface_name, std::uint32_t interface_index)
{
    // A window that ends for the held element's session could end its entry's download before it is marked completed.
    concerns keys{{}, {}, monitors, {}};
    bool ends_held = false;
    for (const std::uint32_t handle : monitors) {
        if (const auto found = _monitors.find(handle); found != _monitors.end()) {
            keys.sessions.push_back(found->second._session);
            ends_held = ends_held || (!start && of_held_session(found->second._session));
        }
    }
    if (ends_held || must_wait(keys)) {
        _waiting.push(std::move(keys),
                      [=] { handle_broadcast_window(monitors, start, interface_name, interface_index); });
        return;
    }
    se::session_set sessions;
    for (const std::uint32_t handle : monitors) {
        const auto found = _monitors.find(handle);
        if (found == _monitors.end()) {
            OZU_ERROR(_logger, "Could find session for handle: ", handle, " ignoring!");
            continue;
        }
        const session_id& session = found->second._session;
        sessions.insert(session);
        if (!start)
            close_window_of(handle, session);
        else
            open_window_of(handle, session);
    }
    if (start) {
        if (!sessions.empty())
            _sync_engine->broadcast_window_start(sessions, interface_name, interface_index);
        return;
    }
    // Another app's monitor may still be in the session's window, and receive in it.
    for (auto session = sessions.begin(); session != sessions.end();) {
        if (_open_windows.count(*session) == 0) {
            ++session;
            continue;
        }
        OZU_DEBUG(_logger, "window of ", *session, " stays open for another monitor");
        session = sessions.erase(session);
    }
    if (!sessions.empty())
        _sync_engine->broadcast_window_end(sessions);
}

void api_impl::open_window_of(std::uint32_t monitor, const session_id& session)
{
    _open_windows[session].monitors.insert(monitor);
}

void api_impl::close_window_of(std::uint32_t monitor, const session_id& session)
{
    const auto window = _open_windows.find(session);
    if (window != _open_windows.end() && window->second.monitors.erase(monitor) != 0 && window->second.monitors.empty())
        _open_windows.erase(window);
}

void api_impl::handle_download_progress(const ozu::FileDownloadProgressStruct& visit)
{
    if (wait_behind({{visit.element._handle}, {}, {}, {}}, [=] { handle_download_progress(visit); }))
        return;
    _capture_layer->accept(visit.visitor, visit.element);
}

std::vector<std::uint32_t> api_impl::monitors_of(const session_id& session) const
{
    std::vector<std::uint32_t> handles;
    for (auto indexed = _monitors_by_session.lower_bound({session, 0});
         indexed != _monitors_by_session.end() && indexed->first == session; ++indexed)
        handles.push_back(indexed->second);
    return handles;
}

const void* api_impl::store_of(const callback_ptr& callback)
{
    return callback ? callback->store() : nullptr;
}

std::shared_ptr<const fdc_notification_interface> api_impl::application_of(const callback_ptr& callback)
{
    if (!callback)
        return nullptr;
    if (auto named = callback->application_receiver())
        return named;
    return callback;
}

void api_impl::let_go_of_lost_downloads(const session_id& session, bool unmonitored)
{
    std::set<const void*> monitoring;
    for (const std::uint32_t handle : monitors_of(session))
        monitoring.insert(store_of(_monitors.at(handle)._callback));
    for (const auto& [handle, held] : _handing_over) {
        if (held.session == session)
            monitoring.insert(held.store);
    }
    for (auto lost = _lost_downloads.begin(); lost != _lost_downloads.end();) {
        const lost_download& download = lost->second;
        const bool resumable = std::any_of(download.stores.begin(), download.stores.end(),
                                           [&](const void* store) { return monitoring.count(store) != 0; });
        if (download.element.session() != session || resumable) {
            ++lost;
            continue;
        }
        // The session's last monitor has let the layer drop what every download of the session left already.
        if (!unmonitored)
            _capture_layer->drop_stranded_symbols(download.element);
        lost = _lost_downloads.erase(lost);
    }
}

void api_impl::forget_monitor(std::map<std::uint32_t, monitor_entry>::iterator monitor, bool session_stays)
{
    const session_id session = monitor->second._session;
    const std::uint32_t handle = monitor->first;
    _monitors_by_session.erase({session, handle});
    _monitors.erase(monitor);
    const auto window = _open_windows.find(session);
    if (window == _open_windows.end() || window->second.monitors.erase(handle) == 0 || !window->second.monitors.empty())
        return;
    // The last monitor that held the window goes: the window ends for the monitors left, whose apps have it closed.
    _open_windows.erase(window);
    if (session_stays || !monitors_of(session).empty())
        _sync_engine->broadcast_window_end({session});
}

std::vector<std::pair<std::uint32_t, api_impl::capture_entry>> api_impl::captures_of(const el_id& element) const
{
    std::vector<std::pair<std::uint32_t, capture_entry>> matching;
    const auto [first, last] = _captures_by_element.equal_range(element._handle);
    for (auto indexed = first; indexed != last; ++indexed) {
        const auto found = _captures.find(indexed->second);
        if (found != _captures.end() && found->second._el_id == element)
            matching.emplace_back(found->first, found->second);
    }
    return matching;
}

void api_impl::forget_capture(std::uint32_t handle)
{
    const auto found = _captures.find(handle);
    if (found == _captures.end())
        return;
    const auto [first, last] = _captures_by_element.equal_range(found->second._el_id._handle);
    const auto indexed = std::find_if(first, last, [handle](const auto& each) { return each.second == handle; });
    if (indexed != last)
        _captures_by_element.erase(indexed);
    // The callback holds the lent pair: it goes after what is queued already, the capture layer's capture among it.
    _inbox.post([released = std::move(found->second._callback)] {});
    _captures.erase(found);
}

void api_impl::report_capture_error(std::uint32_t handle, const capture_entry& capture, std::uint32_t code,
                                    bool repaired)
{
    const el_id& element = capture._el_id;
    OZU_ERROR(_logger, "APP CB capture-error for el_id: ", element, " error:", code);
    capture._callback->error(code, handle, repaired, static_cast<std::uint32_t>(element._tsi),
                             static_cast<std::uint32_t>(element.first_toi()));
    csw::logging::log_event(common::capture_error_event(static_cast<std::int32_t>(code), element));
}

void api_impl::end_captures(const el_id& element, std::uint32_t code, bool repaired, bool end, std::uint32_t reason)
{
    const auto matching = captures_of(element);
    for (const auto& [handle, capture] : matching) {
        report_capture_error(handle, capture, code, repaired);
        if (end)
            _sync_engine->delete_fdt_entry(element);
    }
    if (!end)
        return;
    _capture_layer->cancel(element, reason);
    for (const auto& [handle, capture] : matching)
        forget_capture(handle);
}

} // namespace fdc::sm
