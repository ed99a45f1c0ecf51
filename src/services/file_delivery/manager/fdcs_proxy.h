#pragma once

#include "services/file_delivery/interface/storage_manager_interface.h"
#include "transport/flute_client/interface/fdc_interface.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ozu {

class lent_pair_writes;
class mgmnt_pimpl;

/// A file delivery manager's face toward the delivery client, both ways: the client's notices reach the manager
/// through it, and the manager's calls reach the client. The client and the storage manager may keep it after the
/// manager has gone; it is then detached, and drops every notice.
///
/// The forwarding calls do nothing once the client has gone. The notices come on the client's loop, and are posted, in
/// their order, to the manager's loop, where they are dropped if the manager has gone. A detached proxy posts nothing.
/// A completion of a file on a path that no manager takes, so dropped, removes the file from the scratch space
/// (`remove_unclaimed`). The removal goes through the client's loop onto the managers' loop, and no stop on the way
/// loses it: what the client's loop does not run goes onto the managers' loop at once, and what that loop does not run
/// removes the file as it is dropped.
/// A copy made for this store's capture of a download that another store was told of (`capture_complete_by_copy`)
/// runs a stretch at a time on the managers' loop, and is told once whole; it stops, and what it wrote is removed,
/// once every capture waiting for it has been cancelled or lost its storage, or its proxies are detached. The proxy's
/// one lock, a leaf, is over those copies' captures.
///
/// A capture on an application's descriptors holds both lent numbers (`held_lent_pair`) from the moment the manager
/// passes the pair on until the client has let go of that capture (its request queued for the client's loop, then its
/// entry there) and the manager's loop has run or dropped every notice of it, so the capture layer always takes its
/// duplicates, and the manager reads the pair on its loop, while the hold is on. The capture's callback is a proxy of
/// its own, whose notices go through this one, each posted with the hold: the client drops the callback after its
/// last notice (the capture refused, cancelled, ended, or dropped with the client's loop), and the hold goes with the
/// last of them. A stop, or an answer to a notice, that makes the pool give the pair up meanwhile closes nothing that
/// the capture layer will duplicate or the manager will read; the numbers are closed, once, when the hold goes. That
/// proxy also gives the client the pair's guard (`lent_pair_writes`), taken with the hold, so that the client's copies
/// into the pair stop at the pool's give-up, not when the capture's cancel reaches the client. The end of that capture
/// once the pool has the pair back, a failure, a wait for repair or a completion, as the manager's loop reads the
/// guard, reaches the manager as the pair taken back, with whether the pool let go by itself or the application asked,
/// never as a failed, waiting or completed download: the pool has the pair, and the file is told as any other whose
/// pair went back.
class fdcs_proxy : public fdc::fdc_notification_interface,
                   public fdcs_proxy_interface,
                   public std::enable_shared_from_this<fdcs_proxy>
{
public:
    /// What reaches the manager's loop.
    using post_function = std::function<void(std::function<void(mgmnt_pimpl&)>)>;
    /// What reaches the managers' loop whether this manager lives or not.
    using loop_function = std::function<void(std::function<void()>)>;

    /// `store` is the manager's storage manager, which the managers of one factory share with their loop: only their
    /// captures share one scratch file. A manager without one stores nothing, and its proxy is its own store, shared
    /// with no other receiver. `post` runs the work under the manager's lock; `post_off_lock`, in the same order on
    /// the same loop, without it, for a completion that takes the lock itself (`post` where none is given).
    fdcs_proxy(post_function post, loop_function on_the_loop, const csw::base::shared_ptr<fdc::fdc_interface>& client,
               const void* store, post_function post_off_lock = {});

    /// A detached proxy drops the client's notices.
    void set_attached(bool attached) { _attached = attached; }

    // fdc_notification_interface
    void monitor_callback(const std::string& content_location, std::uint64_t content_length, std::uint32_t flag,
                          const std::string& content_type, const fdc::el_id& element, std::uint32_t handle) override;
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                          const std::string& content_encoding, const std::string& calculated_md5,
                          const fdc::el_id& element, std::uint32_t handle, bool repaired,
                          std::uint32_t last_esi) override;
    void content_description_update(const fdc::el_id& element, std::uint64_t object_size, std::uint64_t symbol_size,
                                    std::uint32_t handle) override;
    void error(std::uint32_t code, std::uint32_t handle, bool repaired, std::uint32_t tsi, std::uint32_t toi) override;
    void decoding_started(std::uint32_t handle) override;
    void fdt_expired(std::uint32_t handle, const fdc::el_id& element) override;
    void capture_complete_by_copy(const std::shared_ptr<fdc::scratch_copy>& copy, std::uint64_t size,
                                  const std::string& content_type, const std::string& content_encoding,
                                  const std::string& calculated_md5, const fdc::el_id& element, std::uint32_t handle,
                                  bool repaired, std::uint32_t last_esi) override;
    const void* store() const override { return _store; }
    std::shared_ptr<const fdc::pair_writes> pair_guard() const override;
    /// For a capture's proxy on a lent pair: the manager's own, while it lives.
    std::shared_ptr<const fdc::fdc_notification_interface> application_receiver() const override
    {
        return _application.lock();
    }

    /// Deletes a completed file of the scratch space that this manager does not take. Other managers of its store,
    /// and only those, may have been told of the same file: it goes on their loop once every notice that the client
    /// sent before now has run there, and is gone already where one of them took it.
    void remove_unclaimed(const std::string& path);

    // fdcs_proxy_interface, for the storage manager
    bool delete_file(const element_info& element) override;

    // Forwarded to the client; 0 without one.
    std::uint32_t monitor(const fdc::session_id& session, const std::vector<ipaddressport>& channels,
                          const std::string& node, bool persist, std::uint32_t mount_type);
    /// On an application's descriptors, with a hold on both, as above.
    std::uint32_t capture(const element_info& element, std::uint32_t mount_type);
    void set_ozu_handle_fdt(std::uint32_t element_handle);
    void broadcast_window_start(const std::vector<std::uint32_t>& handles, const std::string& interface_name,
                                std::uint32_t interface_index);
    void broadcast_window_end(const std::vector<std::uint32_t>& handles);
    void cancel(std::uint32_t handle);
    void cancel_for_hand_over(std::uint32_t monitor);
    void end_hand_over(std::uint32_t monitor);
    void mount_update_close_files(std::uint32_t capture);
    void get_download_progress(const csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>& visitor,
                               const element_info& element);

private:
    /// Posts `work` for the manager, unless detached.
    void notify(std::function<void(mgmnt_pimpl&)> work);
    /// The capture is cancelled or has lost its storage: a copy that it waits for no longer waits for it.
    void drop_copy_for(std::uint32_t capture);

    const post_function _post;
    const post_function _post_off_lock;
    const loop_function _on_the_loop;
    std::atomic<bool> _attached{true};
    /// Not owned: the client holds the proxy as long as its monitors and captures last.
    const std::weak_ptr<fdc::fdc_interface> _client;
    const void* const _store; ///< compared only
    /// Of the capture's proxy on a lent pair.
    std::shared_ptr<const lent_pair_writes> _pair_guard;
    /// Of the capture's proxy on a lent pair: the manager's proxy, whose notices its own reach.
    std::weak_ptr<const fdcs_proxy> _application;
    std::mutex _copies_mutex;
    /// The captures that wait for a copy, each with whether it still does.
    std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> _copies;
};

} // namespace ozu
