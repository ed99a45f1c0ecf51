/*
 * Stands between the callers that start and end captures and the download agent that carries them
 * out. New captures, cancels and progress visits are posted to an inbox and handled on the loop;
 * the other requests are answered at once. Ongoing elements are held in a list in start order and
 * in an index by handle, and the two change together. The agent reports to this object, which
 * passes results on to the outside receiver and tells the scratch manager about files written,
 * given up or completed. A completion or an error leaves its element in the list.
 */
#include "transport/flute_client/capture/ff_impl.h"

#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>

namespace fdc::ff {

// The members are built in the order the class declares them: the inbox comes last, when what its
// handlers use exists, and is destroyed first.
ff_impl::ff_impl(const ff_handles& handles, std::uint32_t time_to_live_seconds)
    : _scratch(handles.mounts, handles.loop, time_to_live_seconds), _download_agent(handles), _inbox(this, handles.loop)
{}

ff_impl::~ff_impl()
{
    // The agent may still hold this object as its receiver, so it is told to let go while the
    // members are alive. The inbox, whose handlers use those members, is closed before that.
    _inbox.close();
    unregister_notification();
}

void ff_impl::register_notification(csw::base::shared_ptr<notification_interface> notification)
{
    OZU_SCOPE_TRACE(_logger, "register_notification");
    _notification = std::move(notification);
    // The agent gets this object and not the receiver, so that its reports about files reach the
    // scratch manager too.
    _download_agent.register_notification(this);
}

void ff_impl::unregister_notification()
{
    OZU_SCOPE_TRACE(_logger, "unregister_notification");
    // With the receiver gone first, results that the agent reports from here on end at the null
    // checks further down. The inbox stays open, unlike in shutdown.
    _notification.reset();
    _ongoing.clear();
    _ongoing_by_handle.clear();
    _download_agent.unregister_notification();
}

void ff_impl::shutdown()
{
    // The inbox is closed before the lists its handlers use are emptied. The receiver goes before
    // the agent shuts down, so no result of that step is passed on.
    _inbox.close();
    _scratch.stop();
    _notification.reset();
    _ongoing.clear();
    _ongoing_by_handle.clear();
    _download_agent.shutdown();
}

void ff_impl::capture(const el_id& element, std::uint64_t data_rate, std::uint16_t fraction, std::uint32_t mount)
{
    OZU_SCOPE_TRACE(_logger, "capture");
    if (!_notification) {
        OZU_ERROR(_logger, "capture: callback is null!");
        return;
    }
    OZU_DEBUG(_logger, "Capture el_id: ", element, "mount point type ", element._mount_point_type,
              " mount point name : ", element._mount_point);
    // The caller gets no answer: whether the element is a duplicate is found out only in
    // handle_capture, which logs it and drops the request.
    _inbox.post(&ff_impl::handle_capture, capture_params{element, data_rate, fraction, mount});
}

void ff_impl::handle_capture(const capture_params& params)
{
    OZU_SCOPE_TRACE(_logger, "handle_capture");
    const el_id& element = params.element;
    OZU_DEBUG(_logger, "handle capture el_id: ", element, "mount point type : ", element._mount_point_type,
              " mount point name : ", element._mount_point);
    OZU_DEBUG(_logger, "temp Fd: ", element._temp_fd, "Final FD: ", element._final_fd);
    if (find_ongoing(element) != _ongoing.end()) {
        OZU_ERROR(_logger, "capture already ongoing/pending el_id: ", element);
        return;
    }
    // A list iterator stays valid while other elements come and go, so the index can keep it. Both
    // entries are made before the agent is called, so a check made during that call already finds
    // the element.
    _ongoing_by_handle.emplace(element._handle, _ongoing.insert(_ongoing.end(), element));
    // The budget gives a value when the two lines may be written, and the first line ends with it.
    // Without one the capture goes on just the same.
    if (const std::optional<flute::left_out> left_out = _capture_lines.take()) {
        OZU_ERROR(_logger, "el_id : ", element, "mount point type ", element._mount_point_type,
                  " mount point name : ", element._mount_point, *left_out);
        OZU_ERROR(_logger, "temp Fd: ", element._temp_fd, "Final FD: ", element._final_fd);
    }
    _download_agent.capture(element, params.data_rate, params.fraction, params.mount);
}

void ff_impl::cancel(const el_id& element, std::uint32_t reason)
{
    OZU_SCOPE_TRACE(_logger, "cancel");
    if (!_notification) {
        OZU_ERROR(_logger, "cancel: callback is null!");
        return;
    }
    OZU_DEBUG(_logger, "Cancel el_id: ", element);
    _inbox.post(&ff_impl::handle_cancel_event, cancel_params{element, reason});
}

void ff_impl::handle_cancel_event(const cancel_params& params)
{
    OZU_SCOPE_TRACE(_logger, "handle_cancel_event");
    OZU_DEBUG(_logger, "handle cancel el_id:", params.element);
    cancel_capture(params.element, params.reason);
}

void ff_impl::cancel_capture(const el_id& element, std::uint32_t reason)
{
    OZU_DEBUG(_logger, "cancel_capture() cancelling from ongoing list el_id:", element, " cancel_fdt_reason ", reason);
    // These three reasons end the capture, so an element that is not in the list, such as one
    // cancelled twice, stops here and the agent is not asked. For other reasons the entry stays:
    // an FDT_EXPIRY of an ongoing element reaches the agent and leaves the list as it was.
    if (reason == CANCEL_OR_CLEANUP || reason == EXTERNAL_DRIVE_UNMOUNTED || reason == CANCEL_AFTER_CAPTURE_COMPLETE) {
        const auto ongoing = find_ongoing(element);
        if (ongoing == _ongoing.end())
            return;
        // `element` is used again below, so it must not refer to the list's own copy, which goes
        // here. handle_cancel_event passes the posted one.
        erase_ongoing(ongoing);
        OZU_DEBUG(_logger, "cancelling from ongoing list el_id:", element);
    } else {
        OZU_DEBUG(_logger, "cancelling (FDT_EXPIRY)/(BROADCAST_END) from list el_id:", element);
    }
    // Nothing captures the expired file, so nothing will repair it: no repair starts, and its stored symbols would
    // stay until the session goes.
    if (reason == FDT_EXPIRY && find_ongoing(element) == _ongoing.end()) {
        _download_agent.drop_expired_symbols(element);
        return;
    }
    _download_agent.cancel(element, reason);
}

// Reads the lists directly and without a lock, so it has to run where the handlers change them. A
// capture that is posted but not yet handled does not count as ongoing.
bool ff_impl::check_capture(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "check_capture");
    OZU_DEBUG(_logger, "handle check capture el_id: ", element);
    return find_ongoing(element) != _ongoing.end();
}

std::vector<el_id> ff_impl::ongoing_captures() const
{
    return {_ongoing.begin(), _ongoing.end()};
}

// Answers whether the element may go and removes nothing itself. An element that is not ongoing
// gives true; false means that the agent wants to keep it.
bool ff_impl::handle_cancel(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "handle_cancel");
    OZU_DEBUG(_logger, "handle cancel el_id: ", element);
    if (find_ongoing(element) == _ongoing.end())
        return true;
    if (!_download_agent.check_cancel(element)) {
        OZU_ERROR(_logger, "el_id: ", element, " da returned ok to keep");
        return false;
    }
    OZU_INFO(_logger, "el_id: ", element, " da returned true");
    return true;
}

bool ff_impl::refresh_registered_element(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "refresh_registered_element");
    return _download_agent.refresh_registered_element(element);
}

void ff_impl::set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair)
{
    OZU_SCOPE_TRACE(_logger, "set_file_repair");
    OZU_INFO(_logger, "Call from SM for the file repair into FF ");
    _download_agent.set_file_repair(std::move(file_repair));
}

void ff_impl::update_mount_points()
{
    OZU_SCOPE_TRACE(_logger, "update_mount_points");
    _download_agent.update_mount_points();
}

void ff_impl::drop_stranded_symbols(const session_id& session)
{
    OZU_SCOPE_TRACE(_logger, "drop_stranded_symbols");
    _download_agent.drop_stranded_symbols(session);
}

void ff_impl::drop_stranded_symbols(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "drop_stranded_symbols");
    _download_agent.drop_stranded_symbols(element);
}

void ff_impl::accept(csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface> visitor,
                     const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "accept");
    // The posted struct shares ownership of the visitor, which therefore lives at least until the
    // handler has run.
    _inbox.post(&ff_impl::handle_accept, ozu::FileDownloadProgressStruct{std::move(visitor), element});
}

void ff_impl::handle_accept(const ozu::FileDownloadProgressStruct& visit)
{
    OZU_SCOPE_TRACE(_logger, "handle_accept");
    OZU_DEBUG(_logger, "handle_accept ");
    _download_agent.accept(visit.visitor, visit.element._handle);
}

std::list<el_id>::iterator ff_impl::find_ongoing(const el_id& element)
{
    const auto [first, last] = _ongoing_by_handle.equal_range(element._handle);
    // Different elements can share a handle, so the index only narrows the search and the full
    // comparison decides. With two elements under handle 7, both are compared and the equal one is
    // returned.
    const auto found = std::find_if(first, last, [&](const auto& each) { return *each.second == element; });
    // `last` may be the entry of the next higher handle, so it must not be followed when nothing
    // matched.
    return found == last ? _ongoing.end() : found->second;
}

void ff_impl::erase_ongoing(std::list<el_id>::iterator ongoing)
{
    // Needs a valid iterator, not the end of the list. The index entry is matched by iterator and
    // goes first, because the handle is read from the list node and the index points at it.
    const auto [first, last] = _ongoing_by_handle.equal_range(ongoing->_handle);
    const auto found = std::find_if(first, last, [&](const auto& each) { return each.second == ongoing; });
    if (found != last)
        _ongoing_by_handle.erase(found);
    _ongoing.erase(ongoing);
}

void ff_impl::capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                               const std::string& content_encoding, const std::string& calculated_md5,
                               const el_id& element, bool repaired, std::uint32_t last_esi)
{
    if (!_notification)
        return;
    OZU_DEBUG(_logger, "callback capture_complete el_id: ", element, " ", location, " ", size,
              " bytes _last_esi: ", last_esi);
    // Read before the receiver is called, since `element` may be gone once that call returns.
    const bool has_file = element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR;
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the receiver may end the agent that holds it
    const std::string kept = location;
    // This second owner keeps the receiver alive through the call, even if it unregisters itself
    // there and `_notification` is reset.
    const csw::base::shared_ptr<notification_interface> notification = _notification;
    notification->capture_complete(kept, size, content_type, content_encoding, calculated_md5, element, repaired,
                                   last_esi);
    // An object in the application's descriptors has no file of ours to delete.
    if (has_file)
        _scratch.add_node(kept);
}

void ff_impl::writes_object_at(const el_id& element, const std::string& path)
{
    // A folder at the element's name, left from an earlier start where handles repeat, would fail every download of
    // the element, and a link there would lead its writes out of the scratch space: either is moved aside, with one
    // line, as a store moves what takes its file's place, and the download writes a file of its own. So too where its
    // symbols go: a file or a link in the place of the session's folder, which would fail every download of the
    // session or take its symbols out of the scratch space, and anything but a file in the place of its symbol file,
    // which would fail each start of the element as a stored object that cannot be loaded.
    namespace file = csw::base::file;
    file::clear_place(path, file::place_kind::file);
    // The folder is what precedes the name, with its slash: "/m/s/obj" gives "/m/s/". A path
    // without a slash gives an empty folder, as npos + 1 wraps to 0.
    const std::string symbols = utils::symbol_file_path(element, path.substr(0, path.rfind('/') + 1));
    // The symbol file's place is looked at only once its folder's place is in order; otherwise the
    // path could lead through a link.
    if (file::clear_place(symbols.substr(0, symbols.rfind('/')), file::place_kind::folder))
        file::clear_place(symbols, file::place_kind::file);
    _scratch.taken_again(path);
}

void ff_impl::leaves_object_at(const el_id& /*element*/, const std::string& path)
{
    _scratch.let_go(path);
}

void ff_impl::content_description_update(const el_id& element, std::uint64_t object_size, std::uint64_t symbol_size)
{
    if (!_notification)
        return;
    OZU_DEBUG(_logger, "callback content_description_update el_id: ", element, " TSI = ", element._tsi,
              " TOI = ", element.first_toi(), " object_size = ", object_size, " bytes and symbol_size ", symbol_size,
              " bytes");
    const csw::base::shared_ptr<notification_interface> notification = _notification;
    notification->content_description_update(element, object_size, symbol_size);
}

void ff_impl::error(std::uint32_t code, const el_id& element, bool repaired)
{
    if (!_notification)
        return;
    OZU_DEBUG(_logger, "callback error el_id: ", element, " code:", code);
    // Held locally for the same reason as in capture_complete: the receiver may unregister during
    // the call.
    const csw::base::shared_ptr<notification_interface> notification = _notification;
    notification->error(code, element, repaired);
}

void ff_impl::decodingStarted(const el_id& element)
{
    if (!_notification)
        return;
    OZU_DEBUG(_logger, "callback decodingStarted el_id: ", element);
    const csw::base::shared_ptr<notification_interface> notification = _notification;
    notification->decodingStarted(element);
}

} // namespace fdc::ff
