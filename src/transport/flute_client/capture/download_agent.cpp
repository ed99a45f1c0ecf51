/*
 * Sits between the capture layer and the FEC resource manager: captures and cancels go down as
 * sequences of manager commands, and results come back up through the notification methods. The
 * manager holds this object as its receiver, and this object holds the capture layer, so a result
 * passes two registrations. Until a capture layer is registered, capture() and cancel() just log
 * an error, and results are dropped. The order in which the two registrations are undone decides
 * whether the capture layer still hears of object names being given up.
 */
#include "transport/flute_client/capture/download_agent.h"

#include "transport/fec/interface/agent_interface.h"

namespace fdc::ff {

download_agent::download_agent(const ff_handles& handles) : _manager(handles) {}

download_agent::~download_agent()
{
    // Cleared before the manager, unlike in unregister_notification(). _manager.clear() calls
    // leaves_object_at() on this object, and with the pointer gone that call ends here instead of
    // reaching a capture layer that may no longer exist.
    _capture_layer = nullptr;
    _manager.clear();
}

void download_agent::register_notification(notification_interface* capture_layer)
{
    _capture_layer = capture_layer;
    _manager.register_notification(this);
}

void download_agent::unregister_notification()
{
    // The manager goes first, while the capture layer can still be reached: clear() reports each
    // object name that a live agent had taken, and those reports pass through leaves_object_at().
    _manager.clear();
    _capture_layer = nullptr;
}

void download_agent::shutdown()
{
    _capture_layer = nullptr;
    _manager.shutdown();
}

void download_agent::capture(const el_id& element, std::uint64_t data_rate, std::uint16_t fraction, std::uint32_t mount)
{
    // Checked before the manager is touched, so a capture without a capture layer creates no agent
    // and reports no failure but the log line.
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da capture: ff is null!");
        return;
    }
    OZU_SOME_LOG(_capture_lines, _logger, error, "el_id : ", element, "mount point type ", element._mount_point_type,
                 " mount point name : ", element._mount_point);
    OZU_DEBUG(_logger, "temp Fd: ", element._temp_fd, "decoded FD: ", element._final_fd);
    // A capture that failed at once has nothing to start, and its one error line says why.
    if (_manager.activate(element, mount))
        _manager.broadcast_window_start(element, static_cast<std::uint32_t>(data_rate), fraction);
}

void download_agent::cancel(const el_id& element, std::uint32_t reason)
{
    OZU_SCOPE_TRACE(_logger, "cancel");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da cancel: ff is null!");
        return;
    }
    // Must not be 0: broadcast_window_end() ignores a pause of 0, and the agent would go on
    // receiving.
    constexpr std::uint32_t pause = 1;
    switch (reason) {
    case FDT_EXPIRY:
        OZU_DEBUG(_logger, "el_id:", element, "FDT_EXPIRY from FF_da");
        // Reception is paused before repair starts. The agent is not deactivated, so it can still
        // complete from repaired symbols.
        _manager.broadcast_window_end(element, pause);
        _manager.start_repair(element);
        return;
    case BROADCAST_END:
        OZU_DEBUG(_logger, "el_id:", element, "BROADCAST_END from FF_da");
        _manager.broadcast_window_end(element, pause);
        return;
    case EXTERNAL_DRIVE_UNMOUNTED:
        OZU_DEBUG(_logger, "el_id:", element, "External drive unmounted from FF_da");
        // Reception and repair both stop before the agent is deactivated. The reason
        // storage_unmounted makes the manager remember the symbol file as stranded, so that a
        // later capture may take it up again, while the reason deactivated marks the capture as
        // cancelled.
        _manager.broadcast_window_end(element, pause);
        _manager.cancel_repair(element);
        _manager.deactivate(element, fec::failure_reason::storage_unmounted);
        return;
    case CANCEL_AFTER_CAPTURE_COMPLETE:
        OZU_DEBUG(_logger, "el_id:", element, "CANCEL_AFTER_CAPTURE_COMPLETE");
        _manager.cancel_repair(element);
        _manager.deactivate(element, fec::failure_reason::deactivated);
        return;
    // Any other reason ends the capture for good, with the same steps as after a completed one.
    default:
        OZU_DEBUG(_logger, "el_id:", element, "Capture cancel or cleanup fdt from FF_da");
        _manager.cancel_repair(element);
        _manager.deactivate(element, fec::failure_reason::deactivated);
        return;
    }
}

bool download_agent::check_cancel(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "check_cancel");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da check cancel: ff is null!");
        // True means that nothing stands against a cancel. The manager answers the same for an
        // element without an active agent.
        return true;
    }
    return _manager.check_deactivate(element);
}

void download_agent::drop_expired_symbols(const el_id& element)
{
    _manager.drop_expired_symbols(element);
}

void download_agent::accept(const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor,
                            std::uint32_t handle)
{
    _manager.accept(visitor, handle);
}

bool download_agent::refresh_registered_element(const el_id& element)
{
    return _manager.refresh_registered_element(element);
}

void download_agent::update_mount_points()
{
    _manager.update_mount_points();
}

void download_agent::drop_stranded_symbols(const session_id& session)
{
    _manager.drop_stranded_symbols(session);
}

void download_agent::drop_stranded_symbols(const el_id& element)
{
    _manager.drop_stranded_symbols(element);
}

void download_agent::set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair)
{
    _manager.set_file_repair(std::move(file_repair));
}

void download_agent::capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                      const std::string& content_encoding, const std::string& calculated_md5,
                                      const el_id& element, bool repaired, std::uint32_t last_esi)
{
    OZU_SCOPE_TRACE(_logger, "capture_complete");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da capture_complete: ff is null!");
        return;
    }
    _capture_layer->capture_complete(location, size, content_type, content_encoding, calculated_md5, element, repaired,
                                     last_esi);
}

void download_agent::content_description_update(const el_id& element, std::uint64_t object_size,
                                                std::uint64_t symbol_size)
{
    OZU_SCOPE_TRACE(_logger, "content_description_update");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da content_description_update: ff is null!");
        return;
    }
    _capture_layer->content_description_update(element, object_size, symbol_size);
}

void download_agent::error(std::uint32_t code, const el_id& element, bool repaired)
{
    OZU_SCOPE_TRACE(_logger, "error");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da error: ff is null!");
        return;
    }
    _capture_layer->error(code, element, repaired);
}

void download_agent::decodingStarted(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "decodingStarted");
    if (!_capture_layer) {
        OZU_ERROR(_logger, "da decodingStarted: ff is null!");
        return;
    }
    _capture_layer->decodingStarted(element);
}

void download_agent::writes_object_at(const el_id& element, const std::string& path)
{
    // No error is logged here, unlike in the other notifications, because a missing capture layer
    // is normal for names: the destructor clears its pointer before the agents give theirs up.
    if (_capture_layer)
        _capture_layer->writes_object_at(element, path);
}

void download_agent::leaves_object_at(const el_id& element, const std::string& path)
{
    if (_capture_layer)
        _capture_layer->leaves_object_at(element, path);
}

} // namespace fdc::ff
