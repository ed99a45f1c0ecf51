#pragma once

#include "control/service_discovery/interface/download_service_description_type.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file_state.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "services/file_delivery/manager/fdm_records.h"
#include "services/file_delivery/manager/fdt_expiry_times.h"
#include "services/file_delivery/manager/left_unheard_files.h"
#include "services/file_delivery/manager/pending_download_list.h"
#include "services/file_delivery/manager/pending_file_list.h"
#include "services/file_delivery/manager/request_table.h"
#include "services/file_delivery/manager/scheduled_starts.h"
#include "services/file_delivery/manager/told_files.h"
#include "services/file_delivery/manager/unavailable_rounds.h"
#include "services/file_delivery/manager/waiting_captures.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"
#include "transport/flute_client/interface/fdc_interface.h"

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ozu {

class CoordinatedTimeServiceInterface;
struct copy_digest;
struct pair_copy;
/// Undoes a copy into a pair that is not yet linked, on any thread: it writes and cuts nothing more once this returns.
void undo_pair_copy(pair_copy& copy);
class fdcs_proxy;
class OzuParamsManager;

/// The file delivery manager of one owner.
///
/// Threads. The owner calls on its loop. Every notice crosses to `_io_service`, in the order of its arrival: the
/// delivery client's (through the proxy), the scheduler's (through one subscriber per service and subscription, whose
/// queued notices are dropped once it has been withdrawn), the service manager's, the pool's answers, the carousel
/// timers and the deletions. Every operation holds `_api_lock`, a recursive mutex, for the whole of its use of the
/// manager's tables, and calls the scheduler, the service manager, the element table, the delivery client and the owner
/// under it: those take their own locks after it and never call back in on the same thread. Notices in the other
/// direction only post, so no lock is taken twice in the opposite order.
///
/// Teardown. `shutdown`, also run by the destructor, withdraws the schedule subscriptions and detaches the listener
/// and the proxy. The proxy lives on, detached, until the delivery client and the storage manager have let go of it.
/// Work queued for the manager is dropped with its inbox.
class mgmnt_pimpl : public mgmnt_interface
{
public:
    mgmnt_pimpl(csw::base::shared_ptr<ServiceManagerInterface> service_manager,
                csw::base::shared_ptr<FileSessionSchedulerInterface> scheduler,
                csw::base::shared_ptr<fdc::fdc_interface> fdc_api,
                const csw::base::shared_ptr<csw::base::io_service>& loop,
                csw::base::shared_ptr<FDMNotificationInterface> reception_reporting, std::string owner_name,
                csw::base::shared_ptr<storage_manager_interface> storage_manager,
                csw::base::shared_ptr<FDMNotificationInterface> consumption_reporting);
    ~mgmnt_pimpl() override;

    // mgmnt_interface
    std::uint32_t init(const std::string& app_root, csw::base::file::mount_type mount_type,
                       csw::base::shared_ptr<callback_interface> owner, bool monitor_option,
                       const std::string& storage_path) override;
    std::uint32_t set_storage_location(const std::string& storage_root) override;
    void update_download_progress_notification(std::uint64_t handle, bool enable) override;
    void set_file_desc_pool_mgr(csw::base::shared_ptr<FileDescPoolMgrInterface> pool) override;
    std::uint32_t shutdown() override;
    std::uint32_t storage_cleanup() override { return fdm_result::success; }
    std::uint32_t auto_capture(std::uint32_t service_id, const std::string& path, std::uint64_t& handle,
                               std::uint32_t reporting_opt_in, const std::list<std::uint32_t>& data_rates,
                               bool report_progress, bool started_by_other_app, double segment_duration) override;
    std::uint32_t auto_capture_content_type(std::uint32_t service_id, const std::string& content_type,
                                            std::uint64_t& handle, std::uint32_t reporting_opt_in) override;
    void opt_in_to_reports(std::uint32_t service_id) override;
    std::uint32_t capture_once(std::uint32_t service_id, const std::string& path, std::uint64_t& handle,
                               std::uint64_t reporting_opt_in) override;
    std::uint32_t cancel_capture(std::uint64_t handle, bool detach, fdm_temp_file_map& handed_back) override;
    std::uint32_t cancel_capture(std::uint64_t handle, bool detach) override;
    std::uint32_t hand_over_capture(std::uint64_t handle, fdm_temp_file_map& handed_back) override;
    void end_hand_over() override;
    std::uint32_t resolve_path(const std::string& path, std::string& location) override;
    std::uint32_t delete_paths(const std::vector<fdm_path_pair>& paths, std::uint32_t service_id,
                               bool file_system_only) override;
    std::uint32_t delete_stored_path(const fdm_path_pair& path, std::uint64_t sequence,
                                     std::uint32_t service_id) override;
    void forget_stored_path(const std::string& location, std::uint64_t sequence) override;
    bool remove_stored_path(const std::string& location, std::uint64_t sequence) override;
    std::uint64_t stored_path_sequence(const std::string& location) override;
    std::uint32_t reset_request(std::uint64_t handle) override;
    void set_file_download_mode(std::uint32_t mode) override;
    using mgmnt_interface::file_acknowledged;
    std::vector<std::uint32_t> file_acknowledged(const std::string& file_uri, std::optional<std::uint32_t> service,
                                                 const std::string& source_uri) override;
    /// How many files told in this life still await the owner's answer; each is kept so as not to be told twice.
    std::size_t told_file_count();
    /// How many records of reports of files on their way to the owner are held, until it asks of each as it relays it:
    /// one a report recorded by its version, one a path whose replaced versions' reports are counted, and one a lost
    /// version's copy stored again whose report is on its way.
    std::size_t report_record_count();
    /// How many of the files ridden on have a newest element noted whose copy came, by path.
    std::size_t ride_mark_count();
    /// How many of the files and paths that ride have an element noted on the air, until its FDT expires.
    std::size_t on_air_count();
    /// How many files have a round of notices open whose other notices have not all come (`first_told_unavailable`).
    std::size_t unavailable_mark_count();
    /// How many files a ride left to the download it rides on, their FDTs unheard, whose failure has not been told.
    std::size_t unheard_ride_count();
    void cleanup_met() override;
    void cleanup_met(std::uint32_t service_id) override;
    void drop_unasked_copies() override;
    void undo_copies_of_gone_requests() override;
    std::vector<captured_file_entry> get_captured_file_list() override;
    void get_captured_file_list(std::vector<captured_file_entry>& files) override;
    void return_captured_files(std::uint32_t service_id, const std::vector<captured_file_entry>& taken) override;
    std::string listed_uri(std::uint32_t service_id, const std::string& path) override;
    bool awaits_notice(std::uint32_t service_id, const std::string& path) override;
    void return_captured_files_once_deleted(std::uint32_t service_id,
                                            const std::vector<captured_file_entry>& taken) override;
    std::vector<captured_file_entry> get_captured_files_on_path(std::uint32_t service_id,
                                                                const std::string& path) override;
    bool ride_given_up(std::uint32_t service_id, const std::string& path, const std::string& file_uri,
                       std::optional<std::uint32_t> element) override;
    void ride_ended_untold(std::uint32_t service_id, const std::string& path, std::uint32_t element) override;
    bool captures_element(std::uint32_t service_id, std::uint32_t element) override;
    bool first_told_unavailable(std::uint32_t service_id, const std::string& path,
                                const std::string& file_uri) override;
    void ridden_download_gone(std::uint32_t service_id, const std::string& path) override;
    bool told_by_the_ridden_download(std::uint32_t service_id, const std::string& path,
                                     const std::string& file_uri) override;
    void lent_pair_let_go(std::uint32_t service_id, const std::string& file_uri, std::uint32_t element,
                          const std::string& final_uri, const lent_file_identity& pair) override;
    std::uint32_t captureCompleteOtherApp(const fdCapturefromOtherAppParams& params) override;
    void report_object_status(std::uint32_t service_id, std::uint32_t toi) override;
    bool is_file_pending(std::uint32_t service_id, const std::string& file_uri) override;
    bool fdm_get_next_schedule_event(std::uint32_t service_id, const std::string& file_uri,
                                     std::uint64_t& time) override;
    fdm_next_event next_schedule_event() override;
    void resume_or_pause_on_mount_point(const std::string& app_instance_id) override;

    // The delivery client's notices, posted by the proxy, on the manager's loop.
    void monitor_callback(const monitor_callback_data& file);
    /// Posted off the manager's lock, which it takes once the copies that a mismatched MD5 keeps are drafted, so that
    /// no other call into the manager waits for them. `taken_back` tells, under the lock, whether the pool has the
    /// capture's lent pair back, and whether by itself; none for a pair still lent, or for a capture on a path.
    void capture_complete(const capture_callback_data& capture, std::uint32_t last_esi,
                          const std::function<std::optional<bool>()>& taken_back);
    void content_description_update(const element_info& element, std::uint32_t object_size, std::uint32_t symbol_size,
                                    std::uint32_t capture_handle);
    void handle_error(std::uint32_t code, std::uint32_t capture_handle, bool repaired, std::uint32_t tsi,
                      std::uint32_t toi);
    /// The capture on a lent pair failed with `code` after the pool took the pair back: it ends as a failed one does,
    /// but the pool has the pair, which is not given back again, and its files are told that they are unavailable only
    /// where the pool let go `by_the_pool`, not where the application asked for the give-up.
    /// A `code` of `repair_pending` too: that capture is cancelled, so no repair runs for it, once reception reporting
    /// has heard what it hears of a capture that waits for repair.
    void capture_pair_taken_back(std::uint32_t code, std::uint32_t capture_handle, bool repaired, bool by_the_pool,
                                 std::uint32_t tsi, std::uint32_t toi);
    /// The capture on a lent pair completed after the pool took the pair back: the object counts as received, and
    /// reception reporting hears of the file as of any other, but the capture ends as one whose pair was taken back,
    /// and the app is not told of the file.
    void capture_complete_pair_taken_back(const capture_callback_data& capture, std::uint32_t last_esi,
                                          bool by_the_pool);
    void decoding_started(std::uint32_t capture_handle);
    /// The capture of a file has ended: the owner hears the end of each decoding that it was told of, but for the
    /// `delivered` ones, whose end the owner takes from their delivery or its application's answer. Only a decoding
    /// that began ends: a notice of a file that never decoded ends nothing.
    void end_decodings_of(std::uint32_t capture_handle, std::uint32_t delivered = 0);
    /// A file that the capture no longer brings: the owner hears the end of its decodings, and the capture's other
    /// decodings stay in the order of the files that the capture still delivers.
    void end_decodings_of_file(std::uint32_t capture_handle, std::uint32_t service_id, const std::string& file_uri);
    /// A file that will not be delivered: its lent pair goes back to the pool.
    void end_undelivered(std::uint32_t service_id, const pending_file_entry& entry);
    /// `end_undelivered` of a capture that ended unfinished and is told to nobody: the riders of its download let
    /// their rides of the element go too.
    void end_untold(std::uint32_t service_id, const pending_file_entry& entry);
    /// Tells the owner that the capture of the entry's element ended untold, for the riders of its download.
    void relay_untold_end(std::uint32_t service_id, const pending_file_entry& entry);
    void fdt_expiry(std::uint32_t capture_handle, const element_info& element);

    // The pool's answer, on the pool's loop.
    void getFreeFileDescPairRsp(const FreeFileDescRspParams& answer);

private:
    class service_manager_listener;
    class schedule_subscriber;
    class pool_callback;

    /// Where a schedule notice came from: cleared when the subscription is withdrawn.
    using subscription_token = csw::base::shared_ptr<bool>;

    struct element_search_result
    {
        bool element_found = false;
        bool app_associated = false;
        std::uint32_t app_count = 0;
        element_info_entry element; ///< the element found
    };

    /// The two carousel timers of a service.
    struct interval_timers
    {
        csw::base::loop_timer interval;
        csw::base::loop_timer new_file;
    };

    // fdm_core.cpp
    /// Runs posted work, unless it came from a subscription that has been withdrawn since.
    void run(const subscription_token& token, const std::function<void(mgmnt_pimpl&)>& work);
    /// As `run`, without taking `_api_lock`: the work takes it where it needs it.
    void run_off_lock(const subscription_token& token, const std::function<void(mgmnt_pimpl&)>& work);
    std::uint64_t getCurrentTime();
    csw::base::time_spec current_time_spec();
    void stop_session_for_reception(std::uint32_t service_id);
    /// Withdraws this manager's request of the service from the service manager, then ends its part in the
    /// service's reports (`stop_reports`).
    void release_service(std::uint32_t service_id, bool opted_in, bool with_consumption);
    /// Asks the service manager for the service's activation, whose confirmation this manager then takes up.
    void request_service(std::uint32_t service_id);
    /// Tells reception reporting, and consumption reporting with `with_consumption`, that this manager's reception of
    /// the service has ended, with its app's opt-in. The reports are the service's, not this app's: each reporter
    /// ends them only when the service manager counts no requester other than this manager, which it asks in one step
    /// with the stop. With `withdraw`, the request goes from the service manager first, in one turn with the stop
    /// that no other manager's withdrawal and stop can come between.
    void stop_reports(std::uint32_t service_id, bool opted_in, bool with_consumption, bool withdraw = false);
    /// Whether the app agreed to be reported for the service, by its record here.
    bool opted_in(std::uint32_t service_id) const;
    /// A manager that ends while the middleware runs: every request it made is withdrawn, and its part in the reports
    /// with it, so that the service manager counts no gone manager as a requester. Under `_api_lock`.
    void withdraw_requests();
    void handle_interface_update(std::string name, std::uint32_t index);
    bool storage_available() const;
    /// Whether a stored copy lies on a storage that is there: a copy on one that has gone is neither linked nor told.
    static bool copy_reachable(const element_info_entry& element);
    /// Whether another app's stored copy is whole in its place: a regular file there, not a link, of the size of the
    /// bytes there, whose record tells their digest. One removed, cut short or replaced behind the store's back, or
    /// found changed since the table's last write at a start, is no file to link an app to, which downloads a copy of
    /// its own. Costs a look at the place.
    bool copy_whole_in_place(const element_info_entry& element);
    /// The same, judged by the file open on `opened` in place of a look: it is whole where it is the regular file that
    /// stands in the place, of the size of its bytes. Whatever is put in the place after the open is not taken for it.
    bool copy_whole_in_place(const element_info_entry& element, int opened);
    /// What both judge by: `there`, what stands at `location`, the element's place.
    bool copy_whole_as(const element_info_entry& element, const csw::base::file::file_state& there,
                       const std::string& location);
    /// Whether the app's own stored copy that its FDT names, unacknowledged and due to be told, is no longer whole in
    /// its place (removed, cut short or replaced behind the store's back): the FDT downloads it again.
    bool own_copy_lost(const element_info_entry& entry, const std::string& file_uri, const request_type& request);
    /// The storage has gone at the start of a session or a file: every service pauses, and the owner is warned.
    void storage_lost(std::uint32_t service_id);
    download_service_description_type service_record(std::uint32_t service_id);
    bool is_streaming(std::uint32_t service_id);
    std::uint64_t get_active_tmgi(std::uint32_t service_id);
    void post_content_description(const content_description_callback_data& report);
    /// Subscribes the service to its session, file and carousel schedules, in this order; with `riding`, to the
    /// withdrawals of its sessions and files alone, for requests that ride on another application's download.
    void subscribe(std::uint32_t service_id, pending_service_record& record, bool riding = false);
    /// A ride of the service that downloads a file itself takes up a whole subscription of its own in place of the
    /// rider's, as a request of its own does; nothing where the service's record has one already.
    void take_up_own_session(std::uint32_t service_id);
    /// Whether a notice of `file_uri`, which no capture of `request` holds, is left to the download that the request
    /// rides on: its app's notice reaches this app too.
    bool left_to_the_ridden_download(const request_type& request, const std::string& file_uri) const;
    /// The file's schedule ended with no FDT of it heard by `ride`, which left it to the download it rides on: the
    /// owner is told of it by that download's notice, or at once where that download's failure came already.
    void left_unheard(std::uint32_t service_id, const request_type& ride, const std::string& file_uri,
                      bool ridden_failed);
    /// What was left unheard of the service's file, on every ride path, is forgotten.
    void forget_left_unheard(std::uint32_t service_id, const std::string& file_uri);
    /// The request that a notice of `file_uri` of the service, which no capture holds, is told for: the own request
    /// that covers it most closely, which asked for it whatever ride covers it more closely, else the closest ride.
    /// False when no request covers it.
    bool request_told_of(std::uint32_t service_id, const std::string& file_uri, request_type& request) const;
    /// The file's schedule starts again: the notices of its last end may still be on their way, delayed by the repair
    /// back-off, and are of the round that they complete.
    void unavailable_round_restarted(std::uint32_t service_id, const std::string& file_uri);
    /// The notices of a file whose FDT never came that its round expects: the own requests' one, if any covers it, and
    /// each ride's. Walks the service's requests.
    struct unavailable_notices
    {
        std::size_t count = 0;
        bool own_request = false;
    };
    unavailable_notices unavailable_notices_of(std::uint32_t service_id, const std::string& file_uri) const;
    /// The schedule that started since the file's last round of notices ends, or the file is withdrawn: the notices
    /// told of it from now on are of a new round. A round still of the schedule that ends is kept: the notices of
    /// this end may reach it before this manager hears the end.
    void begin_unavailable_round(std::uint32_t service_id, const std::string& file_uri);
    /// A session of a service that is only ridden on runs: the rides heard from now on belong to it.
    void ridden_session_started(std::uint32_t service_id, std::uint32_t session_index);
    /// A session of a service that is only ridden on has ended, the one named or else the latest to start: the rides
    /// heard from now on belong to the latest to start of those that still run, or once none runs to the next to
    /// start, not to the one that ended.
    void ridden_session_stopped(std::uint32_t service_id, std::optional<std::uint32_t> session_index);
    /// Deregisters the record's handles; the notices still queued for them are dropped.
    void withdraw_subscription(pending_service_record& record);

    // fdm_element_table.cpp
    element_search_result getElementSearchResult(const std::string& path, const std::string& app);
    element_search_result getElementSearchResult(const element_info& element, const std::string& path,
                                                 std::uint32_t service_id, const std::string& app);
    element_search_result search_result(bool found, const element_info_entry& entry, const std::string& path,
                                        const std::string& app);
    std::vector<element_info_entry> getListOfElementsWhichWildCardMatchTheGivenPath(const std::string& path,
                                                                                    std::uint32_t service_id);
    /// Links the owner to the entry found for its service. There is no lookup or link by path alone: a path names the
    /// stored file of every service that has one of that name, so an available file links through its own entry.
    bool associateTheGivenAPPWithGivenElement(const element_info_entry& entry, const std::string& app,
                                              std::uint32_t mode);
    /// The app has just been linked to `linked`, another app's stored copy on a path: its links to its own elements
    /// of the copy's paths that are known not to be the file of their place go, as at a download of its own. Not for
    /// an envelope or a lent pair.
    void let_go_of_older_versions(const element_info_entry& linked);
    /// Also counts the entry's element under each of its paths as told in this life. The app is told the digest and
    /// size of the file that the element's place holds, where another element was moved there since.
    void sendCaptureCompleteNotificationToAPP(const element_info_entry& entry);
    /// A report of `element`'s file under `uri` in the middleware's storage has gone to the owner, which asks as it
    /// relays the report whether the file still awaits its notice.
    /// The first reports of the path still on their way whose versions the app holds no link of any more are counted
    /// among `_replaced_reports`, and their marks go: they are never told again. Costs a look-up a report counted.
    void report_under_way(std::uint32_t service_id, const std::string& uri, const element_info& element);
    /// Whether the app holds a link of `element` under `path` of the service.
    bool links_element(const element_info& element, const std::string& path, std::uint32_t service_id) const;
    /// The table's record of the reported element under `path` of the service, in `element`: false where the table
    /// holds none, or only another element of the same digest.
    bool recorded_element(const element_info& reported, const std::string& path, std::uint32_t service_id,
                          element_info_entry& element) const;
    /// A report of the lent copy of `element` under `uri` has gone to the owner, which asks as it relays the report
    /// whether the copy still awaits its notice.
    void lent_report_under_way(std::uint32_t service_id, const std::string& uri, const element_info& element);
    /// Whether a report of the element under one of its paths is still on its way to the owner.
    bool report_under_way_of(const element_info_entry& entry) const;
    /// The handles of the elements whose reports of `uri`, of every service, are still on their way to the owner:
    /// their notices have not gone out. Of every service, as an answer whose service holds no notice of the URI (its
    /// handle moved since) is taken for every service's; an element is of one service alone, so the others' handles
    /// keep nothing of the answer's own. A version told before and stored again since it was lost is not among them.
    /// Walks the URI's reports on their way.
    std::set<std::uint32_t> unsent_reports_of(const std::string& uri) const;
    /// The digest of the bytes at the place of `stored`'s file, with their size in `size`: another version's, where
    /// one moved into the place since `stored` was, else `stored`'s own.
    std::string digest_in_place(const element_info_entry& stored, std::uint64_t& size);
    /// Whether another version moved into the place of the element's file since it was stored; `last` then tells the
    /// bytes that stand there. A look-up of the element and its place, without reading the file.
    bool other_version_in_place(const element_info& element, element_info_entry& last);
    /// Lists each stored file with the size and digest of the bytes at its place, as its notice tells them.
    void list_bytes_in_place(std::vector<captured_file_entry>& files);
    /// The mode of a link made along with a notice to the owner: one that awaits the owner's acknowledgement, unless
    /// the owner is away (its list of captured files tells it) or the file is a metadata envelope, which no owner
    /// acknowledges.
    std::uint32_t told_link_mode(const std::string& content_type) const;
    /// Tells the registered owner of a stored file that it has not acknowledged and that it has not been told of in
    /// this life, or since it came back: a stop between the storing and the notice leaves such a file.
    void tell_unacknowledged_file(const element_info_entry& entry, const std::string& file_uri,
                                  const std::string& source_uri);
    /// Why the owner is not told of the stored file under `file_uri` now, before its copy is looked at: its link, its
    /// mode, a deletion of it that the owner asked for and this loop has not run yet, or this life's notices; none
    /// where it is to be told.
    const char* untold_because(const element_info_entry& entry, const std::string& file_uri) const;
    /// The same, but for this life's notices: whether the owner awaits the file at all.
    const char* not_due_because(const element_info_entry& entry, const std::string& file_uri) const;
    /// The same for each stored file of each capture request by path: the table walks the owner's own elements alone.
    /// Given a service and path, only the files of the service on that path, under the service's requests.
    void tell_unacknowledged_files(const std::optional<element_search>& only = std::nullopt);
    /// The files of the service on the path: the table looks at those alone, and each one's first request is looked
    /// up by its paths in the request table's index, so that the owner's other requests cost nothing.
    void tell_unacknowledged_files_on(const element_search& only);
    /// Tells the lent files that a list or a join of captured files carried in this life, before any request of theirs
    /// could tell them, and that `request`, just recorded, falls over: the list names no pair, which their notices do.
    /// Costs the elements of the request's service and path, and nothing where no list left such a file.
    void tell_listed_files_of(const request_type& request);
    /// Marks `file`, of a list or a join, told where its notice went out; a lent one whose notice did not is left to
    /// `tell_listed_files_of`.
    void note_listed_notice(captured_file_entry& file);
    std::vector<fdm_path_time_type> getFDMPathTimeVectorListFromGivenElement(const element_info_entry& entry);

    // fdm_progress.cpp
    void createAndRegisterFileDownloadProgressMonitor(bool report_progress, std::uint32_t service_id,
                                                      const element_info& element, pending_file_entry& entry);
    /// Lets the visitor visit the element's download at the delivery client; the query has no answer of its own.
    void
    request_download_progress(const csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>& visitor,
                              const element_info& element);
    void informSessionScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id);
    void informFileScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id, const std::string& file_uri);

    // fdm_temp_files.cpp
    void fdt_received(std::uint32_t service_id, const std::string& source_uri,
                      const csw::base::shared_ptr<monitor_callback_data>& file);
    /// `watch` is on the pair of an answer that lends one, made as the pool answered.
    void handle_free_file_descriptors(const FreeFileDescRspParams& answer,
                                      const std::shared_ptr<const answered_pair_watch>& watch);
    /// The notice of another application's download stored into `pair`, this application's own lent files, or of
    /// its failure; told while the app still asks for the path, by its ride or by its own capture of it. `element` is
    /// the one the app was linked to, whose notice is marked. `hold` keeps the pair's numbers open until the notice has
    /// run, whatever the pool does with the pair meanwhile. `taker` is the request that took a copy offered to a
    /// waiting file; without it, the notice is a ride's, for the request of its path.
    void handle_capture_other_app(fdCapturefromOtherAppParams params, const element_info& element,
                                  const TempFilePair& pair, bool store_succeeded,
                                  const std::shared_ptr<const held_lent_pair>& hold,
                                  std::optional<std::uint64_t> taker);
    /// Under `_api_lock`: the notices and ride copies that waited for the new request of `path` on `service_id` go to
    /// it.
    void tell_notices_handed_over(std::uint32_t service_id, const std::string& path);
    /// Under `_api_lock`: `hand_over_capture` cancelled the request of `path` on `service_id`, whose new one has not
    /// come yet.
    bool in_hand_over(std::uint32_t service_id, const std::string& path) const;
    /// Under `_api_lock`: a file that another application's download finished while this application's pair for it
    /// had not come takes duplicates of that download's descriptors, and is copied from them once its pair comes.
    /// False where no download of the file takes the copy: it is kept for the file's FDT here, or not taken.
    bool download_what_was_missed(const fdCapturefromOtherAppParams& params, const std::string& file_uri);
    /// What `begin_pair_copy` made of a copy: none, either where the pool has the pair back already (`pair_gone`),
    /// when nothing may go into it, or where nothing can be stored.
    struct begun_pair_copy
    {
        std::shared_ptr<pair_copy> copy;
        bool pair_gone = false;
    };
    /// Under `_api_lock`: begins to copy another application's finished file into `pair`, off the lock, a stretch a
    /// unit of the loop (`copy_pair_stretch`), once the store has let go of what the pair held for the app. `number`
    /// names the copy to `pair_copied`; `waiting` is the waiting file's element, none for a ride. `element` is the
    /// one the store looks up. The copy returned is the one that its record undoes when the record goes before the
    /// copy ends.
    begun_pair_copy begin_pair_copy(const fdCapturefromOtherAppParams& params, const std::string& file_uri,
                                    const TempFilePair& pair, const element_info& element, std::uint64_t number,
                                    std::optional<std::uint32_t> waiting);
    /// Off `_api_lock`, on the loop: copies the next stretch of the pair, and posts the next stretch or `pair_copied`.
    void copy_pair_stretch(const std::shared_ptr<pair_copy>& copy);
    /// Takes `_api_lock`: the copy is whole, or failed (`whole` false). Applies it only if the file still waits as it
    /// did when the copy began, its request still asks, and the manager still runs; else the copy is undone: the pair
    /// is cut back and goes back to the pool, and no link is made.
    void pair_copied(const std::shared_ptr<pair_copy>& copy, bool whole);
    /// Under `_api_lock`: links the app to the stored file whose copy is whole in `pair`, and marks it told for the
    /// request `told_for`, the one that the app is told of the copy for. The element linked.
    element_info link_copied(pair_copy& copy, const fdCapturefromOtherAppParams& params, const std::string& file_uri,
                             const TempFilePair& pair, const element_info& element,
                             std::optional<std::uint64_t> told_for);
    /// Under `_api_lock`: the ride's copy went as `copy` tells. Between the cancel of its request by
    /// `hand_over_capture` and the new request of its path, it waits for that request (`_copy_ends_in_hand_over`).
    void ride_copied(const std::shared_ptr<pair_copy>& copy, bool whole);
    /// The pool gave the pair of the ride's copy `number` back by itself, which cut the copy back and stopped it: the
    /// ride ends at once, its app told that the file is unavailable unless it asked for the give-up or no longer asks
    /// for the file.
    void ride_pair_taken_back(std::uint64_t number, bool asked);
    /// The same for the copy `number` kept for the waiting file of `element`: the copy ends, the file's running
    /// capture, if any, goes on, and a file that waited for that pair alone waits no more, told that it is unavailable
    /// unless the app asked for the give-up.
    void kept_copy_pair_taken_back(std::uint32_t element, std::uint64_t number, bool asked);
    /// Under `_api_lock`: the pool has back the pair lent for the copy offered to the waiting `file`, which is no
    /// longer offered: a running capture `running_capture` that still runs goes on, untold; else the file waits no
    /// more, told that it is unavailable unless the app asked for the give-up. The pair is not given back again.
    void waiting_pair_gone(const csw::base::shared_ptr<monitor_callback_data>& file,
                           std::optional<std::uint32_t> running_capture, bool asked);
    /// Under `_api_lock`: the id of the request that asks for the file that waits, if it still asks.
    std::optional<std::uint64_t> request_of(const monitor_callback_data& file) const;
    /// Under `_api_lock`: the pair of a check or a ride whose file or request went goes back, perhaps late, as lent
    /// for that request: the same files lent since for a newer request stay lent.
    void give_back_of_request(const TempFilePair& pair, const std::optional<std::uint64_t>& request);
    /// Ends the rides of the file and path of `filled`, whose copy has come, of older elements than its own, and gives
    /// their pairs back as lent for their elements; an FDT of such an element makes no ride again on that path.
    void end_rides_before(pending_download_list::iterator filled);
    /// The same for the element `element` of the service's file and path, whether or not a ride of it waits.
    void end_rides_before(std::uint32_t service_id, const std::string& source_uri, const std::string& file_uri,
                          std::uint32_t element);
    /// Under `_api_lock`: the ride's copy in flight ends unlinked, at once: it is undone, its pair given back to the
    /// pool if `give_back`, its record dropped, and the FDTs heard meanwhile handled anew.
    void end_ride_copy(std::uint64_t number, bool give_back);
    /// Under `_api_lock`: true while a ride's copy or a waiting file's copy check of the service's file, of that
    /// digest, is in flight: a second offer of it is not kept.
    bool copy_in_flight(const fdCapturefromOtherAppParams& params, const std::string& file_uri) const;
    /// Under `_api_lock`: true, with the FDT kept, when a ride's copy of the service's file and element is being made:
    /// the app is told of the file once, by the copy if it links, else the FDT is handled at the copy's end.
    bool wait_for_ride_copy(std::uint32_t service_id, const monitor_callback_data& file);
    /// Under `_api_lock`: the copy offered to a waiting file, or to its running capture, went as `copy` tells.
    void offered_copied(const std::shared_ptr<pair_copy>& copy, bool whole);
    /// Under `_api_lock`: the pair of a file that waited with another application's copy has come, or, with `running`,
    /// the pair asked for the copy offered to the file's running capture. Takes the copy into it and tells the app,
    /// ending `running`'s capture and giving its pair back; false, with the copy dropped, when it cannot, and the file
    /// is captured (or its capture goes on). True also where the copy's digest is to be read first
    /// (`begin_copy_check`), and where the pool has the pair back already (`waiting_pair_gone`). `hold` is the
    /// pool's on the pair, `watch` hears why the pool lets go of it.
    bool take_offered(const csw::base::shared_ptr<monitor_callback_data>& file, const TempFilePair& pair,
                      const std::shared_ptr<const held_lent_pair>& hold,
                      const std::shared_ptr<const answered_pair_watch>& watch, const pending_file_entry* running);
    /// Under `_api_lock`: `take_offered` of a waiting file once the copy is known to be as offered.
    bool finish_take(const csw::base::shared_ptr<monitor_callback_data>& file,
                     const std::shared_ptr<const held_lent_pair>& hold,
                     const std::shared_ptr<const answered_pair_watch>& watch);
    /// Under `_api_lock`: the copy offered to `file` holds the size offered, and its digest is to be read before
    /// `pair` takes it; `running`, the capture that it would end in place. The file stays waiting meanwhile, and an
    /// answer of the pool for it gives its pair back.
    void begin_copy_check(const csw::base::shared_ptr<monitor_callback_data>& file, const TempFilePair& pair,
                          const std::shared_ptr<const held_lent_pair>& hold,
                          const std::shared_ptr<const answered_pair_watch>& watch,
                          std::optional<std::uint32_t> running_capture);
    /// Off `_api_lock`, on the loop: reads the next stretch of the copy's final file into its digest, and posts the
    /// next stretch or `copy_checked`, so that other work of the loop runs between stretches.
    void read_copy_digest(const std::shared_ptr<copy_digest>& digest);
    /// Takes `_api_lock`: the digest of the copy offered to the file of `element` is read, and `as_offered` tells
    /// whether it holds the bytes offered. Applies the check of that number, unless the file has left its wait, been
    /// replaced, or taken another copy since, when the check's pair goes back to the pool.
    void copy_checked(std::uint32_t element, std::uint64_t number, bool as_offered);
    /// A check of `_copy_checks` taken out, with the file as it waits now and its running capture, if any.
    struct waiting_copy;
    /// Under `_api_lock`: takes the check or copy of `number` for the file of `element` out of `_copy_checks`, if it
    /// is there; none, after `undo`, when it is not, or when the file left its wait, was replaced, took another copy or
    /// another capture since, when the check's pair goes back too and one line names what ran `meanwhile`.
    std::optional<waiting_copy> take_copy_check(std::uint32_t element, std::uint64_t number, const char* meanwhile,
                                                const std::function<void()>& undo);
    /// Under `_api_lock`: another application finished a file that this application's own download of the path,
    /// which took that download over, has not: a running capture of it asks for a pair of its own for the copy, and a
    /// file that waits for its pair keeps the copy for it. `kept` where no download of the file is there yet, and the
    /// copy waits for the file's FDT here; `refused` where it is not taken at all.
    enum class copy_taken
    {
        refused,
        by_a_download,
        kept
    };
    copy_taken take_copy_for_own_download(const fdCapturefromOtherAppParams& params, const std::string& file_uri);
    /// Under `_api_lock`: the ridden download's copy of the file goes to a download of the ride of `path`: no failure
    /// of the file that the ridden download tells from now on is the ride's, nor waits for the end of the file's
    /// schedule.
    void ride_has_its_copy(std::uint32_t service_id, const std::string& file_uri, const std::string& path);
    /// Under `_api_lock`: asks the pool for a pair for the copy of `file_uri` offered to `file`, without the pair of
    /// its capture, for the request that captures it. False when no request captures it or there is no pool.
    bool ask_pair_for_copy(const monitor_callback_data& file, std::uint32_t service_id, const std::string& file_uri);
    /// Under `_api_lock`: `take_offered` in place of a running capture once the copy is known to be as offered.
    bool finish_in_place(const csw::base::shared_ptr<monitor_callback_data>& file, const pending_file_entry& running,
                         const TempFilePair& pair, const std::shared_ptr<const held_lent_pair>& hold,
                         const std::shared_ptr<const answered_pair_watch>& watch);
    /// Under `_api_lock`: keeps another application's finished copy of a file that this application asks for but has
    /// not heard announced yet. At most `kept_copy_bound` are kept; one more drops the oldest. False, with nothing
    /// kept, when the application has the file already.
    bool keep_copy(const fdCapturefromOtherAppParams& params, const std::string& file_uri);
    /// Under `_api_lock`: `file`, which waits for its pair, takes `copy` for it. Each copy holds the other
    /// application's files open: past `waiting_copy_bound` copies that wait, the oldest one's file goes on without it,
    /// as its own download, so that an application that lends no files keeps no more of them open than the bound.
    void wait_with_copy(monitor_callback_data& file, std::shared_ptr<const offered_copy> copy);
    /// Under `_api_lock`: keeps the copy in place of one of the same file and request, dropping the oldest past the
    /// bound. Its first file URI names the file.
    void keep(std::shared_ptr<const offered_copy> copy);
    /// Under `_api_lock`: the kept copy of the announced file's version, taken out of the table, or empty.
    std::shared_ptr<const offered_copy> take_kept_copy_of(std::uint32_t service_id, const monitor_callback_data& file);
    /// Under `_api_lock`: drops the kept copies offered to the service's request of `source_uri`, of `file_uri` or,
    /// when it is empty, of every file.
    void drop_kept_copies(std::uint32_t service_id, const std::string& source_uri, const std::string& file_uri = {});
    /// Under `_api_lock`: a file that this application rides on another's download for, by any of its requests, and
    /// that it now downloads itself is no longer waited for as a ride, so that the offer of the other download finds
    /// nothing and the file is told once. The pair lent for the ride, or the one still to come, is the download's
    /// where the ride is of the download's `path`. Lent under another path, where the download's notice and
    /// acknowledgement would not find it, the pair goes back, at once where it came already, else as it comes
    /// (`_rides_taken_over`). False when no ride of the element waits, when the ride is of another path, or when the
    /// pool has the ride's pair back already, which is not given back again; the caller then asks for a pair.
    bool download_the_ride(const csw::base::shared_ptr<monitor_callback_data>& file, std::uint32_t service_id,
                           const std::string& path);
    /// Under `_api_lock`: notes that `file`'s capture took over the ride of `path` before the ride's pair came.
    void take_over_ride_to_come(const csw::base::shared_ptr<monitor_callback_data>& file, std::uint32_t service_id,
                                const std::string& path);
    /// Under `_api_lock`: whether `answer` is the late pair of a ride of the element that an own download took over
    /// (`_rides_taken_over`), while a capture of another path than the ride's waits for the element; that pair is
    /// given back, unless the pool has it back already, and nothing goes into it.
    bool answers_ride_taken_over(const FreeFileDescRspParams& answer,
                                 const std::shared_ptr<const answered_pair_watch>& watch);
    /// Under `_api_lock`: whether `answer`, which names the source path it was asked under, is for another path than
    /// that of the capture of the element that waits, such as a ride's whose pair the pool has back already, or a
    /// ride's refusal. A waiting ride of that path takes it; else a pair goes back and a refusal is dropped. The
    /// capture waits on for its own answer. False where the answer names no path or no capture of the element waits.
    bool answers_another_path(const FreeFileDescRspParams& answer,
                              const std::shared_ptr<const answered_pair_watch>& watch);
    /// Under `_api_lock`: whether `answer`, for an element of which a ride still waits for its pair beside `file`'s
    /// capture, is that ride's: the pool lends each pair under the path and name it was asked for. The ride keeps
    /// the pair and nothing goes into the capture, which waits on for its own, or runs in it already. With
    /// `capture_waits`, a pair that the pool lends under the capture's own path and name is the capture's. Costs a
    /// look-up by the element where no ride of it waits, the usual case; walks every waiting download only where the
    /// first ride of the element that waits is not the one that the pair is lent to.
    bool answers_waiting_ride(const monitor_callback_data& file, const FreeFileDescRspParams& answer,
                              const std::shared_ptr<const answered_pair_watch>& watch, bool capture_waits);
    /// Whether this application's own capture, waiting for its pair or running, brings that element of the file.
    bool captures_itself(std::uint32_t service_id, const std::string& file_uri, std::uint32_t element) const;
    void erase_waiting_capture(std::uint32_t element_id);
    /// True when the element already waits for its pair; it is then captured under the TOIs of this announcement.
    bool refresh_waiting_capture(const element_info& element);

    // fdm_content_description.cpp
    void send_object_status_indication(std::uint32_t error, std::uint32_t capture_handle, std::uint32_t tsi,
                                       std::uint32_t toi);
    void process_content_description(content_description_callback_data report);
    void send_per_object(const content_description_callback_data& report, const ContentDescriptionParameters& list,
                         const char* sending, const char* refusal);

    // fdm_requests.cpp
    /// What a deletion did with one path.
    enum class delete_outcome
    {
        deleted,
        not_deleted,
        superseded, ///< the path names another file now than the one the caller meant; nothing was removed
    };
    /// `reported`: the deletion names the file told, whose report has therefore reached the owner already.
    delete_outcome delete_path(const std::string& path, const std::string& file_system_path, std::uint32_t service_id,
                               bool file_system_only, bool reported = false);
    /// The app let go of its link of `element`: the marks of it under its paths go, and so do its report records
    /// where the report has reached the owner. A deletion by path alone may come while the report is still on its
    /// way: its record stays, as the owner judges each report it relays by the first record of its path.
    void forget_deleted_link(std::uint32_t service_id, const element_info_entry& element, bool reported);
    /// The place of `path` that no record of this app names was deleted for the file told: the records of its reports
    /// and the marks of their elements go, as for a deleted link whose report reached the owner. Costs a logarithm of
    /// what is held, and the place's records.
    void forget_reports_of_place(std::uint32_t service_id, const std::string& path);
    /// Whether this app's record of `path`, stored at `location`, names the OS path `file_system_path`.
    bool names_file(const std::string& path, const std::string& location, const std::string& file_system_path);
    /// Tells the owner of what it deleted and failed to delete, unless `tell_owner` is false. `reported` as for
    /// `delete_path`.
    void handle_delete(const std::vector<fdm_path_pair>& paths, std::uint32_t service_id, bool file_system_only,
                       bool tell_owner = true, bool reported = false);
    /// Under `_api_lock`: `listed_uri`.
    std::string last_path_of(std::uint32_t service_id, const std::string& path);
    /// Under `_api_lock`: the element of the service that the owner holds on `path`, which has a path.
    bool linked_element_of(std::uint32_t service_id, const std::string& path, element_info_entry& element);
    /// What a deletion that `delete_paths` posted is due under: the URIs and the handles of the elements, and for each
    /// path the element that the app held on it when the deletion was asked for, if any, and whether it held nothing
    /// there then, with the table read whole.
    struct due_names
    {
        std::vector<std::string> uris;
        std::vector<std::uint32_t> elements;
        std::vector<std::optional<element_info>> asked;
        std::vector<bool> held_nothing;
    };
    /// `handle_delete` of the paths that `delete_paths` posted, whose files are then no longer due under `due`. A path
    /// whose file the app no longer holds, captured again in its place since the deletion was asked for, or one that it
    /// held nothing on then, keeps the file stored since: its report went after the deletion was asked for, and tells
    /// the app of it.
    void handle_due_delete(const std::vector<fdm_path_pair>& paths, const due_names& due, std::uint32_t service_id,
                           bool file_system_only, bool tell_owner);
    /// Under `_api_lock`: posts `work`, which the manager's end runs still, with the owner told nothing, should this
    /// loop not have run it by then.
    void post_due_at_end(std::function<void(mgmnt_pimpl&, bool tell_owner)> work);
    void run_due_at_end(std::uint64_t key);
    /// At the manager's end, once its loop runs nothing more of it: the work still due, in the order it was posted.
    /// It calls only the element table and the store, never the owner, whose lock the caller may hold.
    void run_all_due_at_end();
    /// Under `_api_lock`: leaves out of a list that the owner is given each file whose deletion it asked for and this
    /// loop has not run yet, and hands it back behind that deletion, which leaves it deleted or, where the file stays
    /// (another version of its path than the one deleted), puts it back for a later list.
    void leave_out_due_deletions(std::vector<captured_file_entry>& files);
    /// Under `_api_lock`: whether a deletion that this loop has not run yet names one of the element's paths or the
    /// element itself.
    bool deletion_due(const element_info_entry& element) const;
    /// `handle_delete` of the pair that `delete_stored_path` posted, unless the place holds a file stored since.
    void handle_delete_stored(const fdm_path_pair& path, std::uint64_t sequence, std::uint32_t service_id,
                              bool tell_owner);
    /// The owner has been told of the envelope stored at `path` with `sequence`, which its reader
    /// deletes (`delete_stored_path`) once read. It replaces the one told before in the same place.
    void note_told_envelope(const fdm_path_pair& path, std::uint64_t sequence, std::uint32_t service_id);
    /// At the manager's end, after `run_all_due_at_end`: deletes, as `delete_stored_path` would, each envelope told
    /// whose deletion was never asked, which no reader will read now (a stop ends the readers' loops before the
    /// managers), so that its next FDT captures it again. One that the owner no longer holds on its path stays.
    void delete_unread_envelopes();

    // fdm_activation.cpp
    bool has_pending_files(std::uint32_t service_id, std::uint32_t session_index);
    bool has_hint_interval(std::uint32_t service_id, std::uint32_t session_index);
    void reset_upcoming_interval_timers(std::uint32_t service_id);
    void notify_pending_count_change();
    void handle_activation(std::uint32_t service_id, const download_service_description_type& record,
                           std::string interface_name, std::uint32_t interface_index);
    void resume_auto_capture(std::uint32_t service_id, const std::string& interface_name,
                             std::uint32_t interface_index);
    /// The session of the service that runs, as far as this manager has heard: none before any start or after the
    /// last stop.
    std::optional<std::uint32_t> get_active_session_index(std::uint32_t service_id) const;
    /// The rides and captures of the service that were made while no session of it ran, as far as this manager had
    /// heard, take `session_index`, that of the session that has started.
    void join_started_session(std::uint32_t service_id, std::uint32_t session_index);
    bool is_file_in_active_service(std::uint32_t service_id, const std::string& file_uri) const;

    // fdm_coverage.cpp
    void broadcastCoverageNotification(bc_coverage_state_enum state);
    void hintFile(std::uint32_t service_id, const std::string& file_uri);
    void hintCarouselInterval(std::uint32_t service_id, std::uint32_t session_index);

    // fdm_fdt_expiry.cpp
    void handle_fdt_expiry(std::uint32_t capture_handle, const element_info& element);
    std::uint64_t get_minimum_fdt_expiry(std::uint32_t service_id, const std::string& file_uri);
    /// The same for the request found for the service and path, or for none.
    std::uint64_t minimum_fdt_expiry_of(std::uint32_t service_id, const request_type* request);
    /// Under `_api_lock`: the request is recorded, and the scheduler's next start of its path followed.
    void record_request(const request_type& request);
    /// Under `_api_lock`: the request goes, and so does the next start of its path once no request names it, and with
    /// it what its notices wait for: the open rounds of its service and the files that its ride left unheard.
    void forget_request(const request_type& request);
    /// Under `_api_lock`: the request leaves the table alone, to be recorded again as it changed; what its notices
    /// wait for stays.
    void unrecord_request(const request_type& request);
    /// Under `_api_lock`: `fdm_get_next_schedule_event` of the service and path, whose request is `request`, or none.
    bool next_event_of(std::uint32_t service_id, const std::string& file_uri, const request_type* request,
                       std::uint64_t& time);

    // fdm_capture_requests.cpp
    std::uint32_t add_request(request_type request, std::uint64_t& handle);
    /// A request of that kind (`request_kind`) for the path, with its monitor at the delivery client. The path is
    /// empty for a capture by content type.
    request_type monitored_request(const download_service_description_type& description, std::uint32_t kind,
                                   std::uint32_t service_id, const std::string& path);
    std::uint32_t finish_capture_request();
    void scan_stored_elements(std::uint32_t service_id, const std::string& path, bool automatic,
                              bool& already_downloaded);

    // fdm_cancel.cpp
    /// `cancel_capture`, whose cancel of the request's monitor is, with `handing_over`, one for a hand-over.
    std::uint32_t cancel_request(std::uint64_t handle, bool detach, fdm_temp_file_map& handed_back, bool handing_over);
    void delete_session(std::uint32_t service_id, std::uint32_t session_index);
    /// Whether the capture also brings a file of another service, or of another session of this one (or of none yet):
    /// that file's own session, not this one's deletion, ends it.
    bool brings_work_of_another(std::uint32_t capture_handle, std::uint32_t service_id,
                                std::uint32_t session_index) const;
    /// The file schedules of the session, and those of none, are withdrawn: the files whose transmission had ended
    /// are told as failed, each by `tell_withdrawn` with its capture in `captured` by its URI. Those of another session
    /// stay, for that session's own end. Returns the elements that the notices name.
    std::set<std::uint32_t> session_schedule_canceled(std::uint32_t service_id, std::uint32_t session_index,
                                                      const std::map<std::string, pending_file_entry>& captured);
    /// Tells the owner that a file withdrawn after its transmission is not coming. With `captured`, its capture still
    /// under way, the notice names the request that waited for the file and the version that the capture was for, so
    /// that the pool takes back the pair lent for that version; a request of the file's directory is not found by the
    /// file's URI. Without, it names the request that an announced file waiting for its temporary files was
    /// announced to, or else the request that covers the file most closely; with none left, it tells nothing. A ride
    /// that heard no FDT of the file in `schedule` leaves it to the download it rides on (`left_unheard`).
    /// Returns the element that the notice names, whose pair the notice gives back.
    std::optional<std::uint32_t> tell_withdrawn(std::uint32_t service_id, const file_schedule_entry& schedule,
                                                const pending_file_entry* captured);
    /// The announced files of a withdrawn file that wait for their temporary files are captured no more.
    void drop_waiting_files(std::uint32_t service_id, const std::string& file_uri);
    /// Forgets a ride taken out of `_pending_downloads`, whose download will not be offered, and gives back the pair
    /// that the pool lent for it, unless the pool has it back. `why` ends its log line.
    void end_ride(const pending_download& ride, const char* why);
    /// Ends every ride of the service's withdrawn file, on every path, as `end_ride` does.
    void end_rides_of_file(std::uint32_t service_id, const std::string& file_uri);
    /// Cancels the capture at the delivery client and forgets its files, which it returns.
    std::vector<pending_file_entry> cancel_file_captures(std::uint32_t capture_handle);
    /// Gives back to the pool, once each, the pairs of cancelled captures' files (`cancelled`) whose elements no
    /// notice named (`told`): nothing else gives them back. Called after the captures' cancels.
    void give_back_untold(const std::vector<pending_file_entry>& cancelled, const std::set<std::uint32_t>& told);

    // fdm_pause_resume.cpp
    void pause_resume_services(bool pause);
    void pause_all_services() { pause_resume_services(true); }
    void resume_all_services() { pause_resume_services(false); }
    void start_session(std::uint32_t service_id, bool no_file_schedule, std::uint32_t session_index);

    // fdm_file_schedules.cpp
    void startFile(std::uint32_t service_id, const std::string& file_uri, const std::string& md5);
    void stopFile(std::uint32_t service_id, const std::string& file_uri);
    void deleteFile(std::uint32_t service_id, const std::string& file_uri);
    /// The session named has stopped, or where none is named the latest to start. One named that does not run, as
    /// one that the carousel's check has stopped already, is ignored.
    void stopSession(std::uint32_t service_id, std::optional<std::uint32_t> session_index = std::nullopt);
    void file_schedule_triggered(std::uint32_t service_id, const std::string& file_uri);
    void end_of_file_schedule(std::uint32_t service_id, const std::string& file_uri);
    /// `captured`: the file's capture, still under way (see `tell_withdrawn`). Returns the element that the notice
    /// names, if the file is told.
    std::optional<std::uint32_t> file_schedule_deleted(std::uint32_t service_id, const std::string& file_uri,
                                                       const pending_file_entry* captured = nullptr);
    /// Whether the capture also brings a file other than that one whose schedule is listed: it is still needed.
    bool brings_another_scheduled_file(std::uint32_t capture_handle, std::uint32_t service_id,
                                       const std::string& file_uri) const;
    void end_of_session_schedule(std::uint32_t service_id);
    void file_fdt_received(std::uint32_t service_id, const std::string& file_uri);
    /// Reports the file as unavailable once, if its schedule lists it, and forgets it; `when` ends the log line of a
    /// miss, `why` that of the report. Only a report ends the file's decoding and pair at the owner.
    enum class report_outcome
    {
        no_schedule,
        not_listed,
        reported
    };
    /// What the owner has been told of one capture that does not come, which may bring its element under several
    /// names: one download, which each request that waited for it hears of once, under the first of its names told,
    /// each notice naming the element.
    struct capture_notices
    {
        std::set<std::uint64_t> requests; ///< those told
        /// The stored copies that the app was linked to and told of in the capture's place: a later name of the
        /// capture that one of them holds has come with it.
        std::set<std::string> served;
    };
    report_outcome report_and_forget(std::uint32_t service_id, const pending_file_entry& file, bool randomise,
                                     const char* when, const char* why, capture_notices& notices);
    /// Tells the owner that the file of the capture is unavailable, unless its request has heard of the capture under
    /// another name.
    void tell_capture_unavailable(std::uint32_t service_id, const pending_file_entry& file, bool randomise,
                                  capture_notices& notices);
    /// How the lent pair of a capture that failed stands.
    enum class failed_pair
    {
        lent,                   ///< the capture's still: it goes back to the pool
        taken_back_as_asked,    ///< the pool has it, at the application's asking
        taken_back_by_the_pool, ///< the pool let go of it by itself
    };
    /// The object's report and its TOI among those received, for a capture that completed.
    void note_completed_object(const capture_callback_data& capture, std::uint32_t last_esi);
    /// The end of a capture whose pair the pool has back, as a failed one with that pair. `reception_told`: reception
    /// reporting has heard what came off the air for its files, and hears of no failure.
    void end_capture_of_taken_back_pair(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                                        bool by_the_pool, bool reception_told = false);
    /// The common end of a failed capture of `capture_handle`, whose files waiting for it are `entries`.
    void end_failed_capture(std::uint32_t code, std::uint32_t capture_handle, bool repaired,
                            const std::vector<pending_file_entry>& entries, failed_pair pair,
                            bool reception_told = false);
    /// What reception reporting hears of a capture that waits for repair, its files waiting for it `entries`. Whether
    /// it heard of the files, as it does while their FDT entry is valid.
    bool report_repair_pending(std::uint32_t code, std::uint32_t capture_handle, bool repaired, std::uint32_t tsi,
                               std::uint32_t toi, const std::vector<pending_file_entry>& entries);
    /// The captures of older elements (of lower handles) of the files of `newer`, for the same request, that bring
    /// nothing else: all of them, or those that wait for repair. They end once `newer` is told, or waits for repair
    /// itself; until then they go on, so that a newer capture that fails loses nothing of the file.
    std::vector<std::uint32_t> captures_behind(std::uint32_t newer, bool only_repair_waits) const;
    /// Whether a capture of a newer element of the capture's one file waits for repair: that one repairs the file.
    bool waits_behind_a_repair(std::uint32_t capture_handle) const;
    /// Whether a capture of another element of the entry's file runs for the entry's request: the file still comes.
    bool another_capture_brings(const pending_file_entry& entry) const;
    /// Links the app to another app's copy of the entry's element, stored whole on this app's storage, and tells it
    /// of that copy, as a capture request would: whether there was one.
    bool served_by_stored_copy(std::uint32_t service_id, const pending_file_entry& entry, capture_notices& notices);
    /// The same for an app on its own lent files, which takes no link to another app's copy: the copy is made into the
    /// capture's pair, as a ride's is, the pair held and the request's notice kept until the copy ends, for a request
    /// by path or by content type alike. Told once whole; told that the file did not come where the copy fails; its
    /// pair given back where the copy is undone (the request gone). False, with nothing begun, where there is no such
    /// copy to read whole.
    bool stored_copy_into_pair(std::uint32_t service_id, const pending_file_entry& entry);
    /// Cancels the captures, which ends their repairs, and gives their lent pairs back. Their files are not told as
    /// failed: a newer element of them comes, or has come.
    void end_captures_behind(const std::vector<std::uint32_t>& captures, const char* why);
    /// What reception reporting hears of one file of a completed capture: received, with its MD5 check's result, or,
    /// repaired with an MD5 that mismatches, not received; unrepaired with one that mismatches, nothing.
    void report_reception_of(const capture_callback_data& capture, std::uint32_t service_id,
                             const std::string& file_uri, std::uint32_t session_index);
    void report_undelivered(std::uint32_t service_id, const pending_file_entry& entry, const char* when,
                            const char* why, capture_notices& notices);
    void file_md5_mismatch(std::uint32_t service_id, const pending_file_entry& entry, capture_notices& notices);
    void file_not_stored(std::uint32_t service_id, const pending_file_entry& entry, capture_notices& notices);
    void file_download_failed(std::uint32_t service_id, const pending_file_entry& entry, std::uint32_t code,
                              capture_notices& notices);
    void remove_file_schedule(std::uint32_t service_id, const std::string& file_uri);
    /// The service's entry of the file, or null; `when` ends the log lines of a miss, which names the file first when
    /// `file_first` is set.
    file_schedule_entry* find_file_schedule(std::uint32_t service_id, const std::string& file_uri, const char* when,
                                            bool file_first = false);

    // fdm_new_files.cpp
    void handle_monitor_callback(monitor_callback_data file);
    void pending_checks(const csw::base::shared_ptr<monitor_callback_data>& file, const request_type& request,
                        bool download_again);
    void send_capture_request(const monitor_callback_data& file);
    void handle_capture_callback(const csw::base::shared_ptr<monitor_callback_data>& file);
    /// Tells the owner that the file at `uri` of the service is there already, stamped now.
    void tell_previously_downloaded(std::uint32_t service_id, const std::string& uri);

    // fdm_completion.cpp
    /// A copy kept of a file whose MD5 mismatched (the debug setting): its place, and its draft in the app's folder of
    /// drafts, made whole off `_api_lock` and renamed into place under it once the capture still wants it.
    struct kept_copy
    {
        std::string place;
        std::string draft;
        bool drafted = false;       ///< its draft is there
        std::optional<bool> placed; ///< whether the draft went into its place, once that was tried
    };
    /// Under `_api_lock`; `kept` holds the drafts made for it, and those that it does not take stay there.
    void handle_capture_complete(capture_callback_data capture, std::vector<kept_copy>& kept);
    /// Takes `_api_lock` only to find where the capture's kept copies go, and makes their drafts without it.
    std::vector<kept_copy> draft_kept_copies(const capture_callback_data& capture);
    /// Where the entry's copy of a capture whose MD5 mismatched is kept; empty where none is.
    std::string kept_copy_place(const capture_callback_data& capture, const pending_file_entry& entry);
    /// Removes the drafts that no entry took.
    void drop_kept_drafts(std::vector<kept_copy>& kept);
    /// Puts the kept copy of `place` there: its draft where one was made for it, or else a copy made now. False where
    /// that failed. Another entry of the same place finds what the first found.
    bool keep_copy(const std::string& location, const std::string& place, std::vector<kept_copy>& kept);
    /// Stores and tells the captured file; returns how many notices of its delivery went to the owner. `kept` holds
    /// the drafts of the copies that a mismatched MD5 keeps.
    std::uint32_t deliver_captured(capture_callback_data& capture, std::vector<kept_copy>& kept);
    /// Deletes a completed file of the scratch space that this manager does not take, behind every notice that the
    /// client sent before now (`fdcs_proxy::remove_unclaimed`); at once without a proxy.
    void remove_unclaimed(const std::string& location) const;
    /// Whether a capture of a newer element of the entry's file, or of its element asked for after the entry's, is
    /// under way.
    bool newer_capture_of(const pending_file_entry& entry) const;
    /// How new the element of the handle is: a higher age is a newer version of its file. The handles' order, but
    /// for the elements of a stored FDT table that the delivery client could read only after it had numbered
    /// others, which are older than those.
    std::uint64_t age_of(std::uint32_t element) const;
    /// `newer_captured`: a newer element of the file is captured still, and needs the service's reception.
    void fileDownloadCompleted(std::uint32_t service_id, const std::string& file_uri, bool newer_captured = false);
    void clear_ended_capture(const pending_file_entry& entry, std::uint32_t service_id);
    void carousel_check(std::uint32_t service_id, std::uint32_t session_index);

    // fdm_carousel.cpp
    void startCarouselInterval(std::uint32_t service_id, std::uint32_t session_index);
    void scheduleCarouselIntervalTimer(std::uint32_t service_id);
    void scheduleNewFileAvailableTimer(std::uint32_t service_id);
    void unscheduleCarouselIntervalTimer(std::uint32_t service_id);
    void unscheduleNewFileAvailableTimer(std::uint32_t service_id);
    void unschedule(std::uint32_t service_id, bool new_file_timer);
    void handle_interval_timer(std::uint32_t service_id, bool new_file_timer);
    void stopSessionIfNothingPending(std::uint32_t service_id, std::uint32_t session_index);

    csw::logging::logger_iface* const _logger;
    const std::string _owner_name;
    csw::base::mutex _api_lock;

    // Collaborators.
    csw::base::shared_ptr<ServiceManagerInterface> _service_manager;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _file_session_scheduler;
    const csw::base::shared_ptr<fdc::fdc_interface> _fdc_api;
    const csw::base::shared_ptr<csw::base::io_service> _io_service;
    const csw::base::shared_ptr<FDMNotificationInterface> _reception_reporting;
    const csw::base::shared_ptr<FDMNotificationInterface> _consumption_reporting;
    const csw::base::shared_ptr<storage_manager_interface> _sm;
    csw::base::shared_ptr<met_interface> _element_table;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    OzuParamsManager* const _theParamsMgr;
    csw::base::shared_ptr<callback_interface> _app_cb; ///< empty until `init`: requests then give 6
    csw::base::shared_ptr<FileDescPoolMgrInterface> _file_desc_pool_mgr;
    csw::base::shared_ptr<fdcs_proxy> _fdcs_proxy;
    csw::base::shared_ptr<service_manager_listener> _sm_listener;
    std::uint32_t _sm_listener_handle = 0;
    /// The services whose activation this manager has asked for and not withdrawn since.
    std::set<std::uint32_t> _requested_services;
    csw::base::shared_ptr<pool_callback> _fdpm_callback;

    // Set by `init`.
    std::string _app_root;
    std::string _app_instance_id; ///< as the owner reported it
    std::string _storage_path;
    csw::base::file::mount_type _mount_type = csw::base::file::MOUNT_INTERNAL;
    bool _monitor_option = false;
    std::uint32_t _last_element_id = 0;
    std::string _interface_name;
    std::uint32_t _interface_index = 0;

    // The tables, all under `_api_lock`.
    std::uint32_t _next_fdm_handle = 0;
    request_table _request_table;
    /// The monitors that `hand_over_capture` cancelled, until `end_hand_over`.
    std::vector<std::uint32_t> _handed_over_monitors;
    /// The requests that `hand_over_capture` cancelled, as service, path and handle, until the new request of that
    /// service and path takes their notices over, or `end_hand_over`.
    std::vector<std::tuple<std::uint32_t, std::string, std::uint64_t>> _handed_over_requests;
    /// The notices of other applications' downloads copied for a ride that ran while its request was handed over,
    /// before the new request came: told to that request once it comes, or dropped at `end_hand_over`.
    struct copy_notice
    {
        fdCapturefromOtherAppParams params;
        element_info element;
        TempFilePair pair;
        bool store_succeeded = false;
        std::shared_ptr<const held_lent_pair> hold;
        std::optional<std::uint64_t> taker; ///< as for `handle_capture_other_app`
    };
    std::vector<copy_notice> _notices_in_hand_over;
    /// The ends of rides' copies that ran in the same stretch: the copy and its ride stay as they are, and its end runs
    /// again once the new request has come, or at `end_hand_over`.
    struct copy_end
    {
        std::uint32_t service_id = 0;
        std::string path;
        std::shared_ptr<pair_copy> copy;
        bool whole = false;
    };
    std::vector<copy_end> _copy_ends_in_hand_over;
    pending_file_list _pending_file_list;
    fdt_expiry_times _fdt_expiry_map;
    scheduled_starts _scheduled_starts; ///< of the requests by path
    pending_download_list _pending_downloads;
    std::map<std::int32_t, active_service_entry> _active_service_map;
    /// The running session of each service that is only ridden on, which no activation enters in
    /// `_active_service_map`, while one runs.
    std::map<std::uint32_t, ridden_session> _ridden_sessions;
    std::map<std::int32_t, file_schedule_list> _file_schedule_info;
    /// The rounds of notices of the files, by service, of which the owner was told once as unavailable (their FDTs
    /// never came) where more than one of its requests (the own ones together, and each ride) cover them. A notice
    /// expected from a ride whose download tells the file for another request never comes: such a round stays until
    /// the file's next schedule ends, a request that covers the file goes, or the service's bound drops it.
    unavailable_rounds _unavailable_rounds;
    /// The files, by service, file and ride path, whose schedule ended with no FDT heard by the ride that covers them,
    /// which left them to the download it rides on: that download's notice of a version whose FDT it heard is the
    /// owner's, once. Until that notice, a notice of the file that names no version, the ridden download's copy of the
    /// file taken by a download of the ride, the file's next schedule or FDT (from then on the ride captures what it
    /// hears itself), the last ride of its path going, or more of the service's files waiting than its schedule holds,
    /// which drops the oldest.
    left_unheard_files _left_unheard;
    /// The services whose links this life has cleaned up (`cleanup_met` of one service): an answer of one that the
    /// table no longer links is of notices that await nothing. One entry a service handle, for the manager's life.
    std::set<std::uint32_t> _links_cleaned;
    /// How many deletions that `delete_paths` posted and this loop has not run yet name each service and path, or name
    /// it as the path that the lists name the file by where that is another; nearly always none.
    std::map<std::pair<std::uint32_t, std::string>, std::size_t> _deletions_due;
    /// The same by service and the handle of the element that each deletion found on its path when it was asked, which
    /// a list names by its last path, gained since perhaps.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> _elements_due;
    /// The deletions that `delete_paths` and `delete_stored_path` posted and the hand-backs of lists posted behind
    /// deletions, which this loop has not run yet, by the order they were posted in: a deletion that the owner asked
    /// for, and what a list left out behind it, are not lost when the manager goes first. Nearly always empty.
    std::map<std::uint64_t, std::function<void(mgmnt_pimpl&, bool tell_owner)>> _due_at_end;
    std::uint64_t _last_due_at_end = 0;
    /// An envelope told to the owner, as its deletion would name it.
    struct told_envelope
    {
        fdm_path_pair path;
        std::uint64_t sequence = 0;
        std::uint32_t service_id = 0;
    };
    /// The envelopes told whose deletion the owner has not asked for yet, by their file system paths: one a place, the
    /// last told there.
    std::map<std::string, told_envelope> _envelopes_unread;
    std::map<std::int32_t, pending_service_record> _pending_service_list;
    std::map<std::int32_t, carousel_interval_entry> _active_interval_map;
    std::map<std::int32_t, carousel_interval_entry> _hint_interval_map;
    std::map<std::int32_t, interval_timers> _interval_timers;
    waiting_captures _capture_callback_map;
    static constexpr std::size_t kept_copy_bound = 16;
    /// Other applications' copies of files not yet announced here, or whose request was cancelled while they waited
    /// for a pair, oldest first. Dropped with the service's element links (`cleanup_met`), once no request of their
    /// path is left (`drop_unasked_copies`), and past the bound.
    std::list<std::shared_ptr<const offered_copy>> _kept_copies;
    static constexpr std::size_t waiting_copy_bound = 16;
    /// The copies that files waiting for their pairs took, oldest first, by the element of the file: one that the file
    /// has used or let go of since is gone from here at the next copy past the bound.
    std::list<std::pair<std::uint32_t, std::weak_ptr<const offered_copy>>> _waiting_copies;
    /// The pair of each running capture, by its element, whose offered copy asked the pool for a pair of its own, and
    /// how many such asks are unanswered: each copy offered to the capture asks once. The pool lends by the file, so
    /// it may answer each with that very pair, which stays the capture's even once the capture has ended and the app
    /// is being told of the file in it.
    struct copy_ask
    {
        TempFilePair pair;
        std::size_t unanswered = 0;
    };
    std::map<std::uint32_t, copy_ask> _copy_asks;
    /// By element, each ride that a capture of this application took over before the ride's pair came. The pool lends
    /// that pair under the ride's path, which neither the capture's notice nor its acknowledgement names: the capture
    /// asks a pair under its own path, and the ride's, as it comes, goes back. Answers name the element alone; the
    /// pool tells which of them it lends under the ride's path. Forgotten as that answer comes, or as one comes while
    /// no capture of the element waits. Kept while the ride's request goes: its answer may be on its way already.
    struct ride_taken_over
    {
        std::uint32_t service_id = 0;
        std::string path;
        std::string file_uri;
    };
    std::multimap<std::uint32_t, ride_taken_over> _rides_taken_over;
    /// A kept copy whose digest is read off the lock, one an element at most, before its pair takes it.
    struct copy_check
    {
        std::uint64_t number = 0;
        csw::base::shared_ptr<monitor_callback_data> file; ///< as it waited when the check began
        std::shared_ptr<const offered_copy> offered;
        TempFilePair pair;
        std::shared_ptr<const held_lent_pair> hold;
        std::optional<std::uint32_t> running_capture;     ///< of the capture that the copy ends in place
        std::shared_ptr<pair_copy> copy;                  ///< being made into `pair`, once the check, if any, is done
        std::optional<std::uint64_t> request;             ///< the id of the request that `pair` was lent for
        std::shared_ptr<const answered_pair_watch> watch; ///< on `pair`
    };
    /// Also a copy being made into the pair, whose number it holds, once the check, if any, is done. A check whose
    /// file went undoes its copy at once, before its pair goes back.
    std::map<std::uint32_t, copy_check> _copy_checks;
    struct waiting_copy
    {
        copy_check check;
        csw::base::shared_ptr<monitor_callback_data> file;
        pending_file_entry running;
        bool runs = false;
    };
    std::uint64_t _last_copy_check = 0;
    /// A ride's copy being made into its pair, by number: its record has left the pending downloads.
    struct ride_copy
    {
        fdCapturefromOtherAppParams params; ///< with the capturing application's hold, until the copy has ended
        std::string file_uri;
        TempFilePair pair;
        element_info element;
        std::shared_ptr<const held_lent_pair> hold;
        std::shared_ptr<pair_copy> copy;
        /// The FDTs of the file heard meanwhile, by any request: dropped when the copy links, else handled then.
        std::vector<monitor_callback_data> heard;
        std::optional<std::uint64_t> request; ///< the id of the request that `pair` was lent for
        /// The capture by content type whose own pair the copy is made into, which alone asks for it; none where the
        /// request of the path asks, whichever request that is by then.
        std::optional<std::uint64_t> taker;
    };
    std::map<std::uint64_t, ride_copy> _ride_copies;
    /// Under `_api_lock`: whether a request still asks for the ride's copy, in `request`: its taker, or the request of
    /// its path.
    bool ride_asked_for(const ride_copy& ride, request_type& request) const;
    /// Under `_api_lock`: whether the ride's copy waits for the new request of its path, its request cancelled for a
    /// hand-over: a taker hands nothing over.
    bool ride_in_hand_over(const ride_copy& ride) const;
    /// A decoding told to the owner as begun: the file's service, as one capture may bring files of several.
    struct started_decoding
    {
        std::uint32_t service_id = 0;
        std::string file_uri;
    };
    /// The decodings told to the owner as begun, by the capture of their file, in that order, until that capture
    /// ends.
    std::map<std::uint32_t, std::vector<started_decoding>> _started_decodings;
    std::list<std::uint32_t> _carousel_services;
    /// An object of a session: its TSI and TOI. Each session numbers its objects on its own, so a TOI alone names
    /// one object of each of a service's sessions.
    using session_object = std::pair<std::uint64_t, std::uint64_t>;
    std::set<session_object> _error_toi_set;
    std::list<session_object> _toi_list;
    std::uint32_t _file_download_mode = DOWNLOAD_MODE_FOREGROUND;
    std::uint64_t _background_storage_quota = 0;
    told_files _told_files;
    /// (service, listed URI) of each lent file that a list or a join of captured files carried in this life with no
    /// notice of it gone out, which the first request over it tells.
    std::set<std::pair<std::uint32_t, std::string>> _listed_untold;
    /// Reports on their way to the owner, each by its element, by (URI, service), in the order in which they went.
    using reports_by_path = std::map<std::pair<std::string, std::uint32_t>, std::deque<element_info>>;
    /// The handle of a report's record whose element's link the app deleted: the sync engine gives none such.
    static constexpr std::uint32_t no_element = 0;
    /// The elements of the reports of files in the middleware's storage, but envelopes, on their way to the owner, in
    /// the order in which they went, until the owner asks as it relays each whether its file still awaits the notice,
    /// judged by its own element's link, as it does of every report, the middleware's own users' too: one still on its
    /// way as the app comes back tells the app then, and the notice is not told again beside it, at whichever return it
    /// is still on its way. One of a version stored while the app was away is its list's, even where a newer version
    /// awaits its notice. The app's answer for the URI is for the notices that went out, and leaves these.
    reports_by_path _reports_under_way;
    /// How many reports of each (URI, service) went before the first of `_reports_under_way` whose versions the app
    /// holds no link of any more, replaced since in their place: each tells nothing once a newer version's report is
    /// on its way. Counted, not kept, so that an owner that never asks of its reports, as one replacing the same file
    /// over a day, holds one count a path and the record of its last version, not one record a version.
    std::map<std::pair<std::string, std::uint32_t>, std::size_t> _replaced_reports;
    /// The elements of the reports of lent copies on their way to the owner, by (URI, service), in the order in which
    /// they went, which is the order in which the owner relays them: each is judged by its own element's link as it is
    /// relayed, as the app may hold links of older versions of the path that are not let go of. Kept across the app's
    /// returns, for a report of a copy stored while it was away may reach the owner after its list.
    reports_by_path _lent_reports_under_way;
    /// Of `_reports_under_way`, by URI and element handle: those of versions that the app was told of before, found
    /// lost since and stored again by a download of their own. The app's answer for the URI is for these versions too,
    /// whose notices went out before they were lost. Nearly always empty; an entry goes as its report is relayed, or
    /// as the answer takes it.
    std::set<std::pair<std::string, std::uint32_t>> _lost_versions_under_way;
    std::uint32_t _coverage_state = UNKNOWN_COVERAGE;
    std::uint64_t _coverage_change_time = 0;
    std::uint32_t _auto_capture_service_id = 0;
    std::uint64_t _last_pending_count = 0;

    csw::base::inbox<mgmnt_pimpl> _inbox; // last, so that it closes first
};

} // namespace ozu
