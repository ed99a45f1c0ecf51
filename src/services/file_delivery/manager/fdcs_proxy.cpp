#include "services/file_delivery/manager/fdcs_proxy.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/sweep_guard.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <limits>
#include <optional>
#include <utility>

namespace ozu {
namespace {

std::uint32_t cut(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

/// Work that runs once: when its loop runs it, or else as its last copy goes, the loop having refused it or dropped it
/// at its stop. Refused work goes on the poster's thread, dropped work on the thread that stops the loop.
class runs_once
{
public:
    explicit runs_once(std::function<void()> work) : _work(std::move(work)) {}
    runs_once(const runs_once&) = delete;
    runs_once& operator=(const runs_once&) = delete;
    ~runs_once() { run(); }
    void run()
    {
        if (const auto work = std::exchange(_work, nullptr))
            work();
    }

private:
    std::function<void()> _work;
};

/// Hands `post` work that runs `work` once, whether the loop behind `post` runs it or not.
template <class Post>
void post_surely(const Post& post, std::function<void()> work)
{
    const auto once = std::make_shared<runs_once>(std::move(work));
    post([once] { once->run(); });
}

/// Removes a completed file of the scratch space on the managers' loop, behind the notices that wait there; at once
/// where that loop refuses or drops the removal at its stop, after which no notice takes the file.
void remove_on_the_loop(const fdcs_proxy::loop_function& on_the_loop, const std::string& path)
{
    post_surely(on_the_loop, [path] { csw::base::file::remove(path); });
}

/// The same once every notice that the client sent before now has run there. The client's loop passes the removal on;
/// where it refuses or drops it at its stop, the client sends no more notices, and the removal goes onto the managers'
/// loop at once, behind those that it sent.
void remove_behind_notices(fdc::fdc_interface& client, const fdcs_proxy::loop_function& on_the_loop,
                           const std::string& path)
{
    post_surely([&client](std::function<void()> work) { client.after_notices(std::move(work)); },
                [on_the_loop, path] { remove_on_the_loop(on_the_loop, path); });
}

/// As `remove_behind_notices`; at once when the client has gone, and no notice can follow.
void remove_after_notices(const std::weak_ptr<fdc::fdc_interface>& client, const fdcs_proxy::loop_function& on_the_loop,
                          const std::string& path)
{
    if (const auto live = client.lock())
        remove_behind_notices(*live, on_the_loop, path);
    else
        csw::base::file::remove(path);
}

/// A completed file in the scratch space that no manager has taken yet: removed when the last copy of the notice goes
/// without a manager having taken it, as when the proxy is detached or the manager's loop drops the notice. Other
/// managers of the same store may have been told of the same file, whether this manager lives or not: the removal
/// waits behind their notices, on the loop that they share. Another store's are told of a copy of their own. Until
/// the notice has run or gone, no sweep of unlisted files takes the file: its element may have left the delivery
/// client's table meanwhile, and a mount-point sweep would see a file that nothing names.
class unclaimed_file
{
public:
    unclaimed_file(std::string path, std::weak_ptr<fdc::fdc_interface> client, fdcs_proxy::loop_function on_the_loop)
        : _guard(path), _path(std::move(path)), _client(std::move(client)), _on_the_loop(std::move(on_the_loop))
    {}
    unclaimed_file(const unclaimed_file&) = delete;
    unclaimed_file& operator=(const unclaimed_file&) = delete;
    ~unclaimed_file()
    {
        if (!_path.empty())
            remove_after_notices(_client, _on_the_loop, _path);
    }
    /// The manager stores or removes the file from now on.
    void claim() { _path.clear(); }

private:
    const csw::base::file::sweep_guard _guard;
    std::string _path;
    const std::weak_ptr<fdc::fdc_interface> _client;
    const fdcs_proxy::loop_function _on_the_loop;
};

/// Once the pool has the lent pair back, whether it let go by itself; none while the pair is lent, and without a guard
/// (a capture on a path).
std::optional<bool> taken_back(const lent_pair_writes* guard)
{
    if (!guard)
        return std::nullopt;
    const auto held = guard->hold();
    if (!guard->gone())
        return std::nullopt;
    return guard->taken_back_by_the_pool();
}

} // namespace

fdcs_proxy::fdcs_proxy(post_function post, loop_function on_the_loop,
                       const csw::base::shared_ptr<fdc::fdc_interface>& client, const void* store,
                       post_function post_off_lock)
    : _post(std::move(post)),
      _post_off_lock(std::move(post_off_lock)),
      _on_the_loop(std::move(on_the_loop)),
      _client(client),
      _store(store ? store : this)
{}

void fdcs_proxy::notify(std::function<void(mgmnt_pimpl&)> work)
{
    if (_attached)
        _post(std::move(work));
}

void fdcs_proxy::monitor_callback(const std::string& content_location, std::uint64_t content_length, std::uint32_t flag,
                                  const std::string& content_type, const fdc::el_id& element, std::uint32_t handle)
{
    const monitor_callback_data file{content_location, content_length, flag, content_type, element, handle};
    notify([file](mgmnt_pimpl& manager) { manager.monitor_callback(file); });
}

void fdcs_proxy::capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                  const std::string& content_encoding, const std::string& calculated_md5,
                                  const fdc::el_id& element, std::uint32_t handle, bool repaired,
                                  std::uint32_t last_esi)
{
    const capture_callback_data capture{location,       size,    content_type, content_encoding,
                                        calculated_md5, element, handle,       repaired};
    // A file on a path lies in the scratch space, where nothing else would ever delete it; one in an application's
    // descriptors is the application's.
    const bool on_a_path = element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR;
    const auto unclaimed =
        std::make_shared<unclaimed_file>(on_a_path ? location : std::string(), _client, _on_the_loop);
    if (!_attached)
        return;
    // A file whose pair the pool has back is not the app's to be told of: its capture ends as the pair taken back.
    // Posted off the manager's lock, which the manager takes once it has drafted the copy that it keeps of a file whose
    // MD5 mismatched: nothing else that it serves waits for that copy.
    const post_function& post = _post_off_lock ? _post_off_lock : _post;
    post([capture, last_esi, unclaimed, guard = _pair_guard](mgmnt_pimpl& manager) {
        unclaimed->claim();
        manager.capture_complete(capture, last_esi, [&guard] { return taken_back(guard.get()); });
    });
}

void fdcs_proxy::content_description_update(const fdc::el_id& element, std::uint64_t object_size,
                                            std::uint64_t symbol_size, std::uint32_t handle)
{
    notify([element, object = cut(object_size), symbol = cut(symbol_size), handle](mgmnt_pimpl& manager) {
        manager.content_description_update(element, object, symbol, handle);
    });
}

void fdcs_proxy::error(std::uint32_t code, std::uint32_t handle, bool repaired, std::uint32_t tsi, std::uint32_t toi)
{
    // Once the pool has the capture's pair back, nothing more went into the pair, and the capture ends for want of it,
    // whatever failed: a capture that would wait for repair too, since a repair has no pair to go into. Read on the
    // manager's loop, where the manager would act on the pair.
    notify([=, guard = _pair_guard](mgmnt_pimpl& manager) {
        if (const auto by_the_pool = taken_back(guard.get()))
            manager.capture_pair_taken_back(code, handle, repaired, *by_the_pool, tsi, toi);
        else
            manager.handle_error(code, handle, repaired, tsi, toi);
    });
}

std::shared_ptr<const fdc::pair_writes> fdcs_proxy::pair_guard() const
{
    return _pair_guard;
}

void fdcs_proxy::decoding_started(std::uint32_t handle)
{
    notify([handle](mgmnt_pimpl& manager) { manager.decoding_started(handle); });
}

void fdcs_proxy::fdt_expired(std::uint32_t handle, const fdc::el_id& element)
{
    notify([handle, element](mgmnt_pimpl& manager) { manager.fdt_expiry(handle, element); });
}

void fdcs_proxy::capture_complete_by_copy(const std::shared_ptr<fdc::scratch_copy>& copy, std::uint64_t size,
                                          const std::string& content_type, const std::string& content_encoding,
                                          const std::string& calculated_md5, const fdc::el_id& element,
                                          std::uint32_t handle, bool repaired, std::uint32_t last_esi)
{
    const auto waits = std::make_shared<std::atomic<bool>>(true);
    {
        const std::lock_guard lock(_copies_mutex);
        _copies.insert_or_assign(handle, waits);
    }
    copy->run_with(_on_the_loop);
    copy->wait(
        [proxy = weak_from_this(), waits] {
            const auto live = proxy.lock();
            return live && live->_attached && waits->load();
        },
        [proxy = shared_from_this(), path = copy->path(), size, content_type, content_encoding, calculated_md5, element,
         handle, repaired, last_esi](bool whole) {
            proxy->drop_copy_for(handle);
            if (whole)
                proxy->capture_complete(path, size, content_type, content_encoding, calculated_md5, element, handle,
                                        repaired, last_esi);
            else
                proxy->error(fdc::error_code::capture_failed, handle, repaired,
                             static_cast<std::uint32_t>(element._tsi), static_cast<std::uint32_t>(element.first_toi()));
        });
}

void fdcs_proxy::drop_copy_for(std::uint32_t capture)
{
    const std::lock_guard lock(_copies_mutex);
    if (const auto found = _copies.find(capture); found != _copies.end()) {
        found->second->store(false);
        _copies.erase(found);
    }
}

void fdcs_proxy::remove_unclaimed(const std::string& path)
{
    if (const auto client = _client.lock())
        remove_behind_notices(*client, _on_the_loop, path);
    else
        remove_on_the_loop(_on_the_loop, path);
}

bool fdcs_proxy::delete_file(const element_info& element)
{
    const auto client = _client.lock();
    if (!client)
        return false;
    client->delete_file_fdt(element);
    return true;
}

std::uint32_t fdcs_proxy::monitor(const fdc::session_id& session, const std::vector<ipaddressport>& channels,
                                  const std::string& node, bool persist, std::uint32_t mount_type)
{
    const auto client = _client.lock();
    return client ? client->monitor(session, channels, node, shared_from_this(), persist, mount_type) : 0;
}

std::uint32_t fdcs_proxy::capture(const element_info& element, std::uint32_t mount_type)
{
    const auto client = _client.lock();
    if (!client)
        return 0;
    if (element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR)
        return client->capture(element, mount_type, shared_from_this());
    // Taken before the request can reach the client's loop. The capture's notices come through a proxy of its own,
    // and each holds the pair until the manager's loop has run it or dropped it: the client lets go of the capture
    // once it has sent its last notice, and the pool may give the pair up before the manager has read it.
    const auto hold = std::make_shared<const held_lent_pair>(element._temp_fd, element._final_fd);
    const auto notices = std::make_shared<fdcs_proxy>(
        [proxy = shared_from_this(), hold](std::function<void(mgmnt_pimpl&)> work) {
            proxy->notify([hold, work = std::move(work)](mgmnt_pimpl& manager) { work(manager); });
        },
        _on_the_loop, nullptr, _store);
    // After the hold: a give-up before it leaves the guard gone from the start.
    notices->_pair_guard = std::make_shared<const lent_pair_writes>(pair_of(element), nullptr);
    // What the capture has, its file whole among it, is the app's, as the client tells it for the app's monitors.
    notices->_application = weak_from_this();
    return client->capture(element, mount_type, notices);
}

void fdcs_proxy::set_ozu_handle_fdt(std::uint32_t element_handle)
{
    if (const auto client = _client.lock())
        client->set_ozu_handle_fdt(element_handle);
}

void fdcs_proxy::broadcast_window_start(const std::vector<std::uint32_t>& handles, const std::string& interface_name,
                                        std::uint32_t interface_index)
{
    if (const auto client = _client.lock())
        client->broadcast_window_start(handles, interface_name, interface_index);
}

void fdcs_proxy::broadcast_window_end(const std::vector<std::uint32_t>& handles)
{
    if (const auto client = _client.lock())
        client->broadcast_window_end(handles);
}

void fdcs_proxy::cancel(std::uint32_t handle)
{
    drop_copy_for(handle);
    if (const auto client = _client.lock())
        client->cancel(handle);
}

void fdcs_proxy::cancel_for_hand_over(std::uint32_t monitor)
{
    drop_copy_for(monitor);
    if (const auto client = _client.lock())
        client->cancel_for_hand_over(monitor);
}

void fdcs_proxy::end_hand_over(std::uint32_t monitor)
{
    if (const auto client = _client.lock())
        client->end_hand_over(monitor);
}

void fdcs_proxy::mount_update_close_files(std::uint32_t capture)
{
    drop_copy_for(capture);
    if (const auto client = _client.lock())
        client->mount_update_close_files(capture);
}

void fdcs_proxy::get_download_progress(
    const csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>& visitor, const element_info& element)
{
    if (const auto client = _client.lock())
        client->get_download_progress(visitor, element);
}

} // namespace ozu
