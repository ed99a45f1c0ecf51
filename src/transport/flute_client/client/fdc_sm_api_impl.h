#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/download_progress.h"
#include "transport/flute_client/client/fdc_sm_waiting_line.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/fdc_interface.h"
#include "transport/flute_client/interface/ff_interface.h"
#include "transport/flute_client/interface/flute_manager_interface.h"
#include "transport/flute_client/interface/se_interface.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace fdc::sm {

class api_impl;
class own_pair_copy;

/// The receivers that the API registers with the three layers below it. Each passes a report on to the API at once.
class ff_notification_impl final : public ff::notification_interface
{
public:
    explicit ff_notification_impl(api_impl* api) : _api(api) {}

    void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                          const std::string& content_encoding, const std::string& calculated_md5, const el_id& element,
                          bool repaired, std::uint32_t last_esi) override;
    void content_description_update(const el_id& element, std::uint64_t object_size,
                                    std::uint64_t symbol_size) override;
    void error(std::uint32_t code, const el_id& element, bool repaired) override;
    void decodingStarted(const el_id& element) override;

private:
    api_impl* const _api;
};

class se_notification_impl final : public se::notification_interface
{
public:
    explicit se_notification_impl(api_impl* api) : _api(api) {}

    void file_available(const std::string& location, std::uint64_t content_length, std::uint32_t flag,
                        const std::string& content_type, const el_id& element) override;
    void file_removed(const std::string& location, const el_id& element, bool force, std::uint32_t reason) override;
    void fdt_expiry(const std::string& location, const el_id& element) override;
    void cleanup_inactive_sessions(const std::vector<se::inactive_session>& sessions) override;
    void monitor_error(std::uint32_t code, const session_id& session) override;

private:
    api_impl* const _api;
};

class flute_notification_impl final : public flute::flute_notification_interface
{
public:
    explicit flute_notification_impl(api_impl* api) : _api(api) {}

    void flute_error(std::uint32_t code, const session_id& session, std::uint64_t toi) override;

private:
    api_impl* const _api;
};

/// The delivery client's API. Its calls cross to the delivery client's loop, where it keeps the monitors and captures
/// with their callbacks, drives the sync engine and the capture layer, and tells each callback what concerns it.
///
/// Captures of one element share one download. The capture layer is told to cancel it only with the element's last
/// capture, or when the capture that goes was the one whose descriptors the download writes to.
class api_impl final : public fdc_interface
{
public:
    /// Registers its receivers with the three layers, which must outlive it.
    api_impl(csw::base::shared_ptr<csw::base::io_service> loop, csw::base::shared_ptr<ff::ff_interface> capture_layer,
             csw::base::shared_ptr<se::se_interface> sync_engine,
             csw::base::shared_ptr<flute::ManagerInterface> flute_manager);
    ~api_impl() override;

    std::uint32_t monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                          const std::string& node, const callback_ptr& callback, bool persist,
                          std::uint32_t mount_type) override;
    std::uint32_t capture(const el_id& element, std::uint32_t mount_type, const callback_ptr& callback) override;
    void delete_file_fdt(const el_id& element) override;
    void after_notices(std::function<void()> work) override;
    void set_ozu_handle_fdt(std::uint32_t element_handle) override;
    std::uint64_t element_age(std::uint32_t handle) const override;
    void broadcast_window_start(const std::vector<std::uint32_t>& monitors, const std::string& interface_name,
                                std::uint32_t interface_index) override;
    void broadcast_window_end(const std::vector<std::uint32_t>& monitors) override;
    void cancel(std::uint32_t handle) override;
    void cancel_for_hand_over(std::uint32_t monitor) override;
    void end_hand_over(std::uint32_t monitor) override;
    void mount_update_close_files(std::uint32_t capture) override;
    void
    get_download_progress(const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor,
                          const el_id& element) override;

    /// For the delivery client's shut-down, once its loop has stopped: later calls have no effect, the capture layer
    /// lets go of its agents without a report, and the layers forget the API's receivers.
    void shutdown();

    // The reports of the layers below (fdc_sm_api_notifications.cpp)
    void handle_file_available(const std::string& location, std::uint64_t length, std::uint32_t flag,
                               const std::string& content_type, const el_id& element);
    /// The file-available notice to one monitor, if it is still there.
    void file_available_to(std::uint32_t handle, const std::string& location, std::uint64_t length, std::uint32_t flag,
                           const std::string& content_type, const el_id& element);
    void handle_file_removed(const el_id& element, bool force, std::uint32_t reason);
    void handle_fdt_expiry(const std::string& location, const el_id& element);
    void handle_cleanup_inactive_sessions(const std::vector<se::inactive_session>& sessions);
    void handle_monitor_error(std::uint32_t code, const session_id& session, std::uint32_t tsi, std::uint32_t toi,
                              const char* text);
    void handle_capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                 const std::string& content_encoding, const std::string& calculated_md5,
                                 const el_id& element, bool repaired, std::uint32_t last_esi);
    void handle_content_description_update(const el_id& element, std::uint64_t object_size, std::uint64_t symbol_size);
    void handle_capture_error(std::uint32_t code, const el_id& element, bool repaired);
    void handle_decoding_started(const el_id& element);

private:
    struct monitor_entry
    {
        session_id _session;
        std::vector<ipaddressport> _channels;
        std::string _node;
        callback_ptr _callback;
        /// As the monitor asked, given back at its cancel: monitors of one node may differ.
        bool _persist = false;
        bool _fdt_informed = false;
    };

    /// A session's broadcast window, open for the monitors that opened it and not yet ended it.
    struct open_window
    {
        std::set<std::uint32_t> monitors;
    };

    struct capture_entry
    {
        el_id _el_id;
        std::uint32_t _mount_type = 0;
        callback_ptr _callback;
        bool _downloading = false; ///< the download writes to this capture's files
        /// Downloading, and the file's FDT expired under its download, which went to repair or resolves what it has:
        /// no carousel carries the file any more, so a download begun again would ask for the whole repair again.
        bool _in_repair = false;
        /// Set where this capture took over a download into the scratch space from a capture on a path that left:
        /// the element as that download writes it, on that capture's storage, which is where its scratch files stay
        /// and which may go while this capture's own stays, or stay while it goes. For a capture into descriptors,
        /// which takes it over only while its repair is out, the download's file is copied into its pair as it
        /// completes, as for a capture into descriptors that shares it.
        std::optional<el_id> _scratch_download;
    };

    /// A monitor cancelled for a hand-over, whose store counts as monitoring its session until that store monitors the
    /// session again at the same node (its new request of the path) or the hand-over ends. Its cancel reaches the sync
    /// engine only then, after the new monitor, so that the session, with the files that wait there for the captures on
    /// their way, outlives the hand-over.
    struct held_monitor
    {
        session_id session;
        const void* store;                                  ///< compared only
        std::weak_ptr<fdc_notification_interface> receiver; ///< the monitor's callback, compared only while it lives
        std::vector<ipaddressport> channels;
        std::string node;
        bool persist = false;
    };

    // On the loop
    void handle_monitor(std::uint32_t handle, const session_id& session, const std::vector<ipaddressport>& channels,
                        const std::string& node, const callback_ptr& callback, bool persist, std::uint32_t mount_type);
    void handle_capture(std::uint32_t handle, const el_id& element, std::uint32_t mount_type,
                        const callback_ptr& callback);
    void start_download(capture_entry& capture);
    void handle_cancel(std::uint32_t handle, bool handing_over);
    /// What the cancel or the loss of storage of a monitor or capture concerns.
    concerns cancel_concerns(std::uint32_t handle) const;
    /// The hand-over of the cancelled monitor ends: unless its store monitors the session again, what it held goes.
    void handle_end_hand_over(std::uint32_t monitor);
    /// Whether a monitor of the session stays, or a hand-over of one holds its store's place.
    bool monitored(const session_id& session) const;
    /// The new monitor `handle` of the store takes over from the monitor that `held` was: it is offered, once, the
    /// files within both their nodes that wait after their expiry for the captures on their way, of which its receiver
    /// runs none, as those captures are now its to take up; another app of the same storage shares the store, and its
    /// captures are its own. Each is judged as it is told, behind what waits of its element: a capture through the
    /// receiver whose cancel waits has gone by then. A file that a capture through the new monitor's receiver had
    /// whole is not offered: its app was given it, and may have deleted it since; another app's whole file is its own.
    /// A capture's receiver of its own, as on a lent pair, counts as its application's (`application_of`).
    /// Then the cancelled monitor's cancel reaches the sync engine.
    void take_over(std::uint32_t handle, const held_monitor& held);
    /// Forgets the capture and ends its part of the download with `reason`: a download that others share goes on, or
    /// starts again for the next of them when it wrote to this capture's files or lost its storage with it.
    void cancel_capture(std::uint32_t handle, std::uint32_t reason);
    /// For a capture already forgotten, and for those that went with it: the download ends with `reason` when no
    /// capture of the element is left; else, where it was `downloading` for them, it goes on or starts again for the
    /// next, as `cancel_capture` says.
    void leave_download(const capture_entry& gone, bool downloading, std::uint32_t reason);
    /// Whether the capture's storage is there: lent descriptors always are; a path's mount is checked, which may
    /// create its root.
    static bool storage_present(const capture_entry& capture);
    /// Whether the storage of the scratch files of the download that the capture holds is there: its own, or that of
    /// the capture it took the download over from.
    static bool download_storage_present(const capture_entry& capture);
    /// The download that the capture `holder` holds lost the storage of its scratch files, while the captures of its
    /// element keep theirs: it starts again for them, into the pair of the first capture into descriptors, else for
    /// the first; where the file's FDT has expired, it goes to repair.
    void restart_lost_download(std::uint32_t holder);
    /// Ends the capture and every other capture of its element whose storage has gone as well, each told once.
    void handle_mount_update_close_files(std::uint32_t handle);
    void handle_broadcast_window(const std::vector<std::uint32_t>& monitors, bool start,
                                 const std::string& interface_name, std::uint32_t interface_index);
    /// Opens the session's window for the monitor.
    void open_window_of(std::uint32_t monitor, const session_id& session);
    /// Closes the session's window for the monitor; the window goes from `_open_windows` with the last that held it.
    void close_window_of(std::uint32_t monitor, const session_id& session);
    void handle_download_progress(const ozu::FileDownloadProgressStruct& visit);

    /// Tells every capture of the element of the error; with `end`, also deletes its FDT entry, cancels it at the
    /// capture layer with `reason` and forgets the captures.
    void end_captures(const el_id& element, std::uint32_t code, bool repaired, bool end, std::uint32_t reason);
    void report_capture_error(std::uint32_t handle, const capture_entry& capture, std::uint32_t code, bool repaired);
    /// A completed download, as the capture layer reported it.
    struct completed_download
    {
        const std::string& location; ///< in the scratch space; nothing where `into_descriptors`
        const el_id& element;
        std::uint64_t size;
        bool into_descriptors; ///< into the lent pair of one of its captures
    };
    /// The scratch file that the captures to a path of one store on one storage are told of.
    struct store_file
    {
        const void* store;
        csw::base::file::mount_type mount_point_type;
        std::string mount_point;
        std::string at;                        ///< empty where no copy could be begun
        bool copy;                             ///< made for these captures, not the download's own file
        std::shared_ptr<scratch_copy> pending; ///< the copy, which their receivers make and wait for
    };

    /// What a matching capture is told of a completed download.
    struct told_capture
    {
        el_id told;
        std::string at;
        bool copied = false;
        std::shared_ptr<scratch_copy> copy;       ///< which its receiver waits for
        std::shared_ptr<own_pair_copy> into_pair; ///< the copy into its own lent pair, which the client makes
    };
    /// A completed download's notice, as the capture layer gave it, with what each matching capture is told.
    struct completion
    {
        std::string location;
        std::uint64_t size = 0;
        std::string content_type;
        std::string content_encoding;
        std::string calculated_md5;
        el_id element;
        bool repaired = false;
        std::uint32_t last_esi = 0;
        /// In handle order. Their callbacks, and with them a lent pair, are held until the notice has been told.
        std::vector<std::pair<std::uint32_t, capture_entry>> matching;
        std::vector<told_capture> ready; ///< one for each of `matching`
        std::vector<store_file> files;
        std::size_t copying = 0;       ///< the copies that the client makes and that have not ended yet
        bool into_descriptors = false; ///< the download was into a lent pair, which the store files' copies read
    };

    /// Tells each capture of `done` that is still there in turn, marks the element's entry completed, has the capture
    /// layer cancel the element and forgets the captures.
    void tell_completion(completion& done);
    /// Holds the notice until the copies that read the download's lent pair, and those into the captures' own lent
    /// pairs, have ended, a stretch of one of them in each unit of the loop: the pair's application may write its pair
    /// again once it is told, as may the application of a pair that a copy fills, and every capture is still told in
    /// turn, in one unit. Meanwhile what its order needs waits behind the notice, in the order it came (see
    /// `must_wait`), but for the cancel or the loss of storage of a held capture, which ends it at once.
    void hold_completion(std::unique_ptr<completion> held);
    /// One stretch of a copy (`advance` of it, true while bytes are left), then the next posted; once every copy has
    /// ended, the telling. Of a `scratch_copy` or an `own_pair_copy`.
    template <class Copy>
    void copy_held_stretch(const std::shared_ptr<Copy>& copy);
    void tell_held_completion();
    /// Whether `handle` is a capture of the held completion that is still there.
    bool held_capture(std::uint32_t handle) const;
    /// A held capture is cancelled: it goes untold, and the copies that no capture still there waits for are undone.
    void cancel_held_capture(std::uint32_t handle);
    /// Undoes each copy of the held completion that no capture still there would be told of, removing its file, and
    /// stops each copy into the own pair of a capture that went.
    void let_go_of_unwanted_copies();
    /// At the client's end: the held completion's copies are undone and nothing held is told.
    void drop_held();
    /// Whether work that concerns `keys` waits behind a held completion, so that the order of notices that the
    /// completion's receivers see stays: work of the held element, or that tells a store among its captures', and work
    /// that concerns what waits already. Work that waited runs at once as it is replayed.
    bool must_wait(const concerns& keys) const;
    /// Whether a notice of `element` waits whole: work of its element waits. It then waits with what it will tell
    /// (`monitors_told`, `captures_told`), so that nothing later reaches those stores before it.
    bool element_waits(const el_id& element) const;
    /// The element and the stores of the session's monitors whose node covers `location`, which a notice of a file
    /// tells. Walks the session's own monitors. Not their handles: a monitor's own calls, a window start among them,
    /// need not wait, and the notice tells the monitors that are there when it runs.
    concerns monitors_told(const el_id& element, const std::string& location) const;
    /// The element and the stores of its captures, which a notice of its download tells.
    concerns captures_told(const el_id& element) const;
    /// Puts `work` behind what waits when `keys` must wait; false, and nothing put, where it may run now.
    bool wait_behind(concerns keys, std::function<void()> work);
    /// The same for a call, whose stores are only those it may tell at once of a failure: nothing later waits for
    /// them.
    bool call_waits(concerns keys, std::function<void()> work);
    /// Runs `work` now, or behind what waits when `keys` must wait.
    void in_turn(concerns keys, const std::function<void()>& work);
    /// Whether `session` is that of the held element: what ends its monitoring or its window waits for the telling.
    bool of_held_session(const session_id& session) const;
    /// The stores of the captures of `element`, which a notice of it tells.
    std::vector<const void*> stores_told_of(const el_id& element) const;
    /// Runs what waited, in the order it came and in one unit, until a replayed completion is held again.
    void run_deferred();

    /// For a capture into descriptors that shared the download into another's descriptors: begins the copy of the
    /// downloaded files' bytes into its own pair (`own.into_pair`), the first `size` bytes of the final file, and names
    /// its own files in `own.told`. False when it cannot be begun, or when the downloaded final file holds fewer than
    /// `size` bytes. Copies nothing.
    bool take_own_copy(const el_id& downloaded, std::uint64_t size, const capture_entry& capture,
                       told_capture& own) const;
    /// Whether the capture stores on the storage that `downloaded` was downloaded to.
    static bool on_storage_of(const capture_entry& capture, const el_id& downloaded);
    /// Moves the download's own file that captures to a path are told of to a name of its own, which they are told of
    /// instead. Where something stands at that name, it takes another, as `take_copy_name` gives; only where none
    /// takes it are they told of it where it is.
    void name_told_download(completion& done);
    /// Gives a file in `folder` a copy's name of the element `element`: `take` makes or moves the file there, and says
    /// whether it could (logging why not). First the name of the capture `capture`, "<element>_<capture>"; where that
    /// fails (something stands there, such as a folder left from an earlier start, whose handles may repeat), up to two
    /// more, each with a handle drawn for it that no capture is given. The path taken, or empty where every name
    /// failed.
    std::string take_copy_name(std::uint32_t element, std::uint32_t capture, const std::string& folder,
                               const std::function<bool(const std::string& path)>& take);
    /// For a capture to a path, the scratch file that it is told of, in `at`, found in or added to `files`: the
    /// captures of one store on one storage share one, which the first of them to be stored moves and the others link
    /// to. The first store on the download's storage gets the download's own file; every other one a copy of its own,
    /// begun once by `begin_scratch_copy` and made by its receivers (`copy`), so that no store's receiver moves a file
    /// that another store's is told of, or deletes it when it lets go of its own. For a copy, `told` names the
    /// capture's mount and files. False where the copy could not be begun. Opens the files; copies nothing.
    bool scratch_file_for(std::uint32_t handle, const capture_entry& capture, const completed_download& download,
                          std::vector<store_file>& files, el_id& told, std::string& at,
                          std::shared_ptr<scratch_copy>& copy);
    /// A copy of the first `size` bytes of the downloaded final file, read through `source`, which it takes, into the
    /// scratch folder of the capture's mount, under the copy's name that `take_copy_name` gives for the capture
    /// `handle`; null, with a log line for each name tried and no file left, where it cannot be begun.
    std::shared_ptr<scratch_copy> begin_scratch_copy(int source, const el_id& downloaded, std::uint64_t size,
                                                     const capture_entry& capture, std::uint32_t handle);
    /// Begins the copy of the download at `location` into the final file of `capture`'s pair (`own.into_pair`) and
    /// names its pair in `own.told`. Opens the file; false, with a log line, where it cannot be read or is too short.
    bool copy_from_scratch(const std::string& location, std::uint64_t size, const capture_entry& capture,
                           told_capture& own) const;

    /// The handles of the session's monitors, in the order they were made: a notice looks each up again before it tells
    /// it, since a callback may have cancelled it. Walks the session's own monitors, not every monitor.
    std::vector<std::uint32_t> monitors_of(const session_id& session) const;
    /// After a monitor of the session has gone: the capture layer lets go of what each download of the session that was
    /// lost with its storage left there, once no monitor of the session is left of a store that lost it, which could
    /// capture it there again once the storage is back (a paused service keeps its monitor). Walks those downloads.
    void let_go_of_lost_downloads(const session_id& session, bool unmonitored);
    /// The store whose receivers `callback` is one of: another manager of that store, as one made again at a re-init,
    /// is the same store.
    static const void* store_of(const callback_ptr& callback);
    /// The receiver of the application that `callback` serves: a capture's receiver of its own, as on lent
    /// descriptors, names its application's; any other is its own. Compared only.
    static std::shared_ptr<const fdc_notification_interface> application_of(const callback_ptr& callback);
    /// Forgets the monitor, and its place in `_monitors_by_session`. When it was the last monitor that held the
    /// session's window open, the window ends for the monitors left, whose apps have it closed (see
    /// `broadcast_window_start`).
    /// `session_stays`: the sync engine keeps the session beyond its last monitor here, for a hand-over, and its
    /// window ends as well.
    void forget_monitor(std::map<std::uint32_t, monitor_entry>::iterator monitor, bool session_stays = false);

    /// Copies, so that a callback may change the tables. Looks up the element's own captures, not every capture.
    std::vector<std::pair<std::uint32_t, capture_entry>> captures_of(const el_id& element) const;
    /// Forgets the capture, and its place in `_captures_by_element`.
    void forget_capture(std::uint32_t handle);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_sm);
    /// The line at the level of errors of each capture whose decoding starts, many a second when a sender repeats its
    /// files.
    flute::line_budget _decoding_lines;
    const csw::base::shared_ptr<ff::ff_interface> _capture_layer;
    const csw::base::shared_ptr<se::se_interface> _sync_engine;
    const csw::base::shared_ptr<flute::ManagerInterface> _flute_manager;
    const csw::base::shared_ptr<ff_notification_impl> _ff_notification;
    const csw::base::shared_ptr<se_notification_impl> _se_notification;
    const csw::base::shared_ptr<flute_notification_impl> _flute_notification;
    std::atomic<std::uint32_t> _handle_counter{0};
    std::map<std::uint32_t, monitor_entry> _monitors;
    std::set<std::pair<session_id, std::uint32_t>> _monitors_by_session; ///< the handles of `_monitors` by session
    std::map<session_id, open_window> _open_windows; ///< the sessions whose window a monitor holds open
    std::map<std::uint32_t, capture_entry> _captures;
    std::multimap<std::uint32_t, std::uint32_t> _captures_by_element; ///< the handles of `_captures` by element handle
    /// A download whose captures to a path went with their storage, until the element is captured again or nothing
    /// that lost it monitors its session any more.
    struct lost_download
    {
        el_id element;
        std::vector<const void*> stores; ///< the stores of the captures lost (`store()`), compared only
    };
    std::map<std::uint32_t, lost_download> _lost_downloads; ///< by element handle
    std::map<std::uint32_t, held_monitor> _handing_over;    ///< by the cancelled monitor's handle
    std::unique_ptr<completion> _held;                      ///< a completion that waits for copies of its lent pair
    waiting_line _waiting;                                  ///< what came for the API meanwhile and waits behind it
    bool _replaying = false;                                ///< work that waited runs
    bool _shut = false;
    csw::base::inbox<api_impl> _inbox;
};

} // namespace fdc::sm
