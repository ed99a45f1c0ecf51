#pragma once

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/component/component_communication_interface.h"
#include "foundation/component/ozu_component.h"
#include "services/reception_reporting/interface/fdm_notification_interface.h"
#include "services/reception_reporting/reception_reporting_types.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ozu {

class EmbmsManagerInterface;
class FileSessionSchedulerInterface;
class OzuParamsManagerInterface;
class ServiceManagerInterface;
class CoordinatedTimeServiceInterface;
class http_client_manager_interface;
class ozu_manager_component_interface;
class sd_manager_interface;
class sd_serviceDescription_database_interface;
class telephony;
struct http_request;
struct http_response;

namespace reception {
class fileScheduleNotificationImpl;
class sessionScheduleNotificationImpl;
class rr_adp_monitor_impl;
class http_client_callback_impl;
class component_link;
} // namespace reception

/// Produces the reception reports of the broadcast services whose delivery procedure asks for them: samples whether
/// the device reports, collects one report per session ("RACK", "STAR-ONLY" or "STAR-ALL"), gathers the reports of a
/// reporting window and, after the offset time and a random back-off, posts them as one multipart body to one of the
/// procedure's servers, with retries over the other servers and over time. Pending reports and files that wait for
/// a retry are persisted per service and found again by the next start. Every change is stored at once, but for a
/// file added to or cancelled from a large window (with the report that a late file opens), which is stored within a
/// second (`store_changes_soon`); a clean stop stores what waits, so only a crash within that second loses the last
/// files. A session's start, sampling and stop, a file's change and an answer's are stored as a record of what they
/// changed appended to the service's log of changes (`store_changes`), and the service's file is written whole once
/// the log has grown to its size, and at the events that name every report (an upload, a clean-up, an ADP change).
/// A start replays the log over the file; a service that reads its own file and a whole log takes both up as they
/// stand, and stores only what its restore changed (nothing, or one record), so a start that changes nothing writes
/// nothing.
///
/// Threads. The file delivery manager's session notices, the ADP monitor and the HTTP answers run on the caller's
/// thread under `_mutex`; file notices, the schedule subscribers' notices, timer expiries and the upload of restored
/// reports are posted to the component's loop and take `_mutex` there. Lock order: service discovery's monitor lock,
/// then `_mutex`, then the file session scheduler's lock. The subscribers reach the component only while it is live
/// (from `init` to `shutdown`, `reset` or destruction); later notices, expiries and answers are ignored.
///
/// Where each operation is written: reception_reporting.cpp (component), reception_reporting_intake.cpp (adaptors
/// and posting), reception_reporting_adp.cpp (ADP updates, service URI check), reception_reporting_sampling.cpp
/// (decision, aggregation), reception_reporting_timers.cpp, reception_reporting_sessions.cpp,
/// reception_reporting_files.cpp, reception_reporting_upload.cpp, reception_reporting_responses.cpp,
/// reception_reporting_persistence.cpp, reception_reporting_service_ids.cpp.
class reception_reporting final : public FDMNotificationInterface,
                                  public OZUComponent,
                                  public OzuComponentCommunicationInterface
{
public:
    /// `manager` and `callback` are not owned and outlive the component. Contacts no collaborator.
    reception_reporting(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                        ComponentNotificationCallbackInterface* callback);
    ~reception_reporting() override;

    // Life cycle (reception_reporting.cpp).
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// After the loop has stopped: stores what file events left unstored, withdraws the registrations, cancels the
    /// timers and forgets the state in memory. The persisted files and the report files stay, and the next start takes
    /// them up.
    void shutdown() override;
    /// Stores what file events left unstored, releases the collaborators and forgets all reporting state in memory;
    /// the persisted files and report files stay. Later notices are ignored until the next `init`.
    void reset() override;
    /// The earliest pending timer that is not a sampling timer, with its service (of a tie, the lowest service id).
    /// A look-up in the timers' index by expiry: costs a logarithm of the timers held.
    void getNextScheduledEvent(NextScheduledEvent& event) override;
    /// Services with pending timers or with a report file out.
    void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) override;
    /// A look-up in the timers and the retries for each service asked.
    std::vector<std::uint32_t> servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services) override;
    /// Told as a timer's work or a report file's upload ends, taken off the service whose last it was: a look-up.
    void setPendingActivityEndedListener(const pending_activity_ended& listener) override;
    void setCellId(const std::string& cellId);
    std::string getCellId() const;

    // The file delivery manager's notices. Sessions run at once under `_mutex` (reception_reporting_sessions.cpp);
    // files are posted (reception_reporting_intake.cpp).
    void startSession(std::uint32_t serviceId, std::uint32_t sessionIndex) override;
    void stopSession(std::uint32_t serviceId, bool optIn, std::uint32_t requester) override;
    void fileReceivedEvent(std::uint32_t serviceId, const std::string& fileUri, bool receptionSuccess, bool is_repaired,
                           bool contentMd5Present, const std::string& contentMd5, std::uint32_t sessionIndex) override;

private:
    friend class reception::fileScheduleNotificationImpl;
    friend class reception::sessionScheduleNotificationImpl;
    friend class reception::rr_adp_monitor_impl;
    friend class reception::http_client_callback_impl;
    friend class reception_reporting_access; // tests

    using adp_map = std::map<std::int32_t, csw::base::shared_ptr<sd_adp>>;

    /// The network of a service's uploads, as the database gives it; empty when it has none.
    struct apn_info
    {
        std::string apnFeature;
        std::list<std::int32_t> networkCapabilities;
        std::string apnName;
        std::int32_t profileIndex = -1;
    };

    // Component (reception_reporting.cpp).
    /// True, with the idle notice sent, when no service that has reports has a report file out.
    bool isIdle();
    void deregisterScheduleNotifications();
    /// The device id, or the GUID when the device has none.
    void refresh_client_id();
    /// Stores what waits, withdraws the registrations, cancels the timers and forgets the state in memory.
    void tear_down();

    // Intake (reception_reporting_intake.cpp).
    /// Where a report timer expires, on the component's loop: posts `process_timer_event` for the id there.
    void handle_timer_event(std::uint64_t timerId);
    void post_to_ioservice_to_upload_reports_immediately();
    /// Where the service's own reports are due at once, posts their upload onto the component's loop, which looks at
    /// that service alone. Under `_mutex`.
    void post_upload_at_once_of(std::int32_t serviceId);
    /// Rebuilds the QoE metrics and service ids from what the database announces now: those of the `named` services,
    /// or all of them when it is null. Takes `_mutex`.
    void refresh_service_metadata(const std::shared_ptr<const sd_notice::service_set>& named = {});

    // ADP parameters and the service URI check (reception_reporting_adp.cpp).
    /// Takes up the procedures announced now: those of the `named` services, or all of them when it is null.
    void handle_monitor_adp_update(const std::shared_ptr<const sd_notice::service_set>& named = {});
    /// Re-times the offset and upload timers of a service whose offset time or random period changed.
    void retime_service_timers(std::int32_t serviceId, const PostReceptionReporting& before,
                               const PostReceptionReporting& after);
    void setup_adp_services();
    /// Gives one service with a procedure its queues and its schedule notices, and stores its reports.
    void setup_adp_service(std::int32_t serviceId);
    void register_schedule_notifications(std::int32_t serviceId);
    void deregister_schedule_notifications_of(std::int32_t serviceId);
    /// The ADP update of the named services alone, with the stored reports loaded.
    void take_up_procedures_of(const sd_notice::service_set& named);
    /// A service whose procedure has gone: its timers and uploads end, so does the report that the schedule opened
    /// (`end_schedule_report`), and what its files changed is stored.
    void drop_procedure(std::int32_t serviceId);
    void add_report_queues_for_serviceId(const std::int32_t& serviceId);
    /// A service whose procedure has gone: drops, with their files, the records of its files that wait for a retry,
    /// and leaves those whose post is out to their answer. True when it dropped any.
    bool end_uploads_of_gone_procedure(std::int32_t serviceId);
    /// A service whose procedure has come back: times the reports that wait for their offset or their upload from
    /// their stop, as a start does, since their timers went with the procedure; so too the report of a session whose
    /// stop came while the procedure was away.
    void take_up_waiting_reports(std::int32_t serviceId);
    /// Takes into `output` the services of `input` that have a reception-reporting procedure, each procedure keeping
    /// only the service URIs that match the provisioned template. Replaces the lists in the shared procedures.
    void validate_adp_service_uris(const adp_map& input, adp_map& output);
    /// The service's procedure, or null when it has none in `_serviceToAdpMap`.
    const PostReceptionReporting* procedure_of(std::int32_t serviceId) const;

    // Sampling and aggregation (reception_reporting_sampling.cpp).
    void make_sampling_decision(std::int32_t serviceId, csw::base::time_spec now);
    std::int32_t aggregate_reports(std::int32_t serviceId);
    static std::string to_upper(const std::string& text);
    /// The upper-cased report type; an empty type reads as "RACK".
    static std::string report_type_of(const PostReceptionReporting& procedure);
    /// 0 RACK, 1 STAR-ONLY, 2 STAR-ALL; any other type is RACK.
    static std::uint32_t report_mode_of(const PostReceptionReporting& procedure);
    /// The service's id, looked up alone in the service database; empty for one that it does not hold.
    std::string get_service_id_string(std::int32_t serviceId) const;

    // Report timers (reception_reporting_timers.cpp).
    void schedule_timer(std::int32_t serviceId, std::uint64_t seconds, bool isSamplingEvent, bool isRetryEvent,
                        const std::string& urlToPostTo, const std::string& fileName, std::int32_t indexInVector,
                        bool isOffsetEvent);
    void schedule_first_sampling(std::int32_t serviceId);
    void schedule_upload_after_offset(std::int32_t serviceId);
    void process_timer_event(std::uint64_t timerId);
    void kill_sampling_timers(std::int32_t serviceId);
    /// Whether the service has a timer or a report file out: what keeps it pending for service discovery.
    bool has_pending_activity(std::int32_t serviceId) const;
    /// After work of the service was taken off: tells the listener if that was its last.
    void tell_if_work_ended(std::int32_t serviceId);
    /// At an offset expiry: the service's other offset timers, whose window this expiry closes.
    void end_other_offset_timers(std::int32_t serviceId, std::uint64_t timerId);
    void kill_all_timers();
    /// True when the service has an offset timer record: its reporting window is open.
    bool has_offset_timer(std::int32_t serviceId) const;
    /// False when no such timer runs.
    bool unschedule_timer(std::uint64_t timerId);
    /// Takes the timer out of those that wait for their deadline; false when it was not there.
    bool forget_deadline(std::uint64_t timerId);
    /// Arms `_due_timer` for the first deadline, unless it runs for that one or an earlier one already; stops it when
    /// no timer waits. `now`: the monotonic clock's milliseconds.
    void arm_due_timer(std::uint64_t now);
    /// Where `_due_timer` expires, on the component's loop: hands each timer whose deadline has come to
    /// `handle_timer_event`, earliest first, as its own timer would, and arms `_due_timer` for the next.
    void fire_due_timers();
    /// The back-off after the offset time: 1 to `randomTimePeriod` seconds, 1 when it is 0.
    static std::uint64_t random_share(std::uint64_t randomTimePeriod);
    void sample_qoe(std::int32_t serviceId);
    void retry_upload(std::int32_t serviceId, const timer_data& record);
    csw::base::time_spec current_time() const;
    std::uint64_t current_seconds() const;

    // Sessions (reception_reporting_sessions.cpp).
    /// A start from the session schedule, on the component's loop.
    void schedule_start_session(std::int32_t serviceId, std::uint32_t sessionIndex);
    /// A stop from the session schedule, on the component's loop: `end_schedule_report`, whether or not a service has
    /// a procedure now; logged only otherwise.
    void schedule_stop_session(std::int32_t serviceId);
    /// Ends unposted the report that the schedule's start opened, if no start of the file delivery manager has joined
    /// it since: no app's record says that its user opted in. The service's other reports stay. True when it ended
    /// one. Under `_mutex`.
    bool end_schedule_report(std::int32_t serviceId);
    /// The report of a session that starts now, unless the service has one or cannot report. Returns whether the
    /// session has a report open. `bySchedule`: a new report is the schedule's (`_schedule_sessions`), and is not
    /// stored while it is; a start of the file delivery manager that joins such a report stores it. Under `_mutex`.
    bool open_session_report(std::int32_t serviceId, std::uint32_t sessionIndex, bool bySchedule = false);
    /// True when `report`, in the service's queue `queue`, is the running report that only the schedule opened: no
    /// app opted in to it, so a restart must not find it stored. A look-up.
    bool schedule_holds(std::int32_t serviceId, const rr_parser_receptionReportRequest& report,
                        std::int32_t queue) const;
    csw::base::shared_ptr<rr_parser_receptionReportRequest>
    create_report_for_session(std::int32_t serviceId, csw::base::time_spec start, std::uint32_t sessionIndex);
    void stop_session_for_service(bool optIn, std::int32_t serviceId);
    /// A stop while no service has a procedure: the service's running report, if it has one, takes its stop time, so
    /// that a procedure that comes back times it from there (`take_up_waiting_reports`). Under `_mutex`.
    void end_session_of_gone_procedure(std::int32_t serviceId, bool optIn);
    /// The user opted out at a stop that found no procedure: the service's reports go, as at a stop that found one.
    void drop_reports_of_opted_out(std::int32_t serviceId);
    /// A stop that finds no running report after a restart: it covers the reports restored from the running ones
    /// (`_running_at_restart`), wherever the start queued them, and an opt-out drops those alone. Walks the service's
    /// reports and stores it whole, so it is called only for a service in `_services_with_restart_marks`, once a
    /// start. Under `_mutex`.
    void end_report_of_restart(std::int32_t serviceId, bool optIn);
    /// A stop that stamped a running report: the reports restored from before a restart lose their mark, and are
    /// recorded under the queue they wait in. Walks the service's reports only where a start marked some since the
    /// last clear (`_services_with_restart_marks`), so that a stop costs the same however many reports wait. Under
    /// `_mutex`.
    void clear_restart_marks(std::int32_t serviceId);
    bool collect_qoe_metrics(std::int32_t serviceId);
    /// True when the service's last report was closed by the stop of that session, and no session opened one since.
    bool session_stopped(std::int32_t serviceId, std::uint32_t sessionIndex) const;
    /// Takes the mark of a stopped session away once the notices queued before its stop have run.
    void forget_stopped_session(std::int32_t serviceId, std::uint32_t sessionIndex);
    csw::base::shared_ptr<ServiceManagerInterface> get_service_manager() const;
    /// True when a manager's stop leaves the service's reports going, as the service manager counts a requester other
    /// than the stopping one; its opt-in is kept for the stop that ends them (the decision's `keptOptIn`). Asked under
    /// `_mutex`, with the stop: a start that another manager's request brings after this answer finds the stop done.
    bool reports_go_on_for_another(std::int32_t serviceId, bool optIn, std::uint32_t requester);

    // Files (reception_reporting_files.cpp).
    void handle_file_received_event(const fileReceivedEventParams& event);
    void handle_file_repair_event(std::int32_t serviceId, const std::string& fileUri, bool receptionSuccess,
                                  bool is_repaired, bool contentMd5Present, const std::string& contentMd5,
                                  std::uint32_t sessionIndex);
    void add_file_uri_to_report(std::int32_t serviceId, const std::string& fileUri, bool receptionSuccess,
                                bool contentMd5Present, const std::string& contentMd5, std::uint32_t queueIndex);
    void clean_up_all_reports(const std::int32_t& serviceId);
    /// The file session scheduler's `deleteFile` and `deleteSession`, on the component's loop.
    void delete_file(std::int32_t serviceId, const std::string& fileUri);
    void delete_session(std::int32_t serviceId, std::uint32_t sessionIndex);
    void delete_session_reports(std::int32_t serviceId, std::uint32_t sessionIndex);

    /// The service's index of its waiting and running reports, which its queues keep; null without its three queues.
    rr_waiting_index* waiting_index_of(std::int32_t serviceId);

    // Report files and upload (reception_reporting_upload.cpp).
    void postReceptionReport(const std::int32_t& serviceId, const std::int32_t& queueIndex);
    void upload_reports_immediately_after_restart(std::int32_t unused);
    void upload_reports_immediately_for_serviceId(const std::int32_t& serviceId);
    /// On the component's loop: uploads the service's reports that are due at once, if it still has its procedure.
    void upload_reports_at_once_of(std::int32_t serviceId);
    /// Moves the reports of `from`, whose report file could not be written, to the end of `upload`, noting each there.
    void wait_for_next_upload(std::int32_t serviceId, rr_report_queue& from, rr_report_queue& upload);
    void upload_mime_file(const std::int32_t& serviceId, const std::string& fileName);
    /// Enters the record of a file that waits for its answer or its retry, and its name.
    void keep_retry(std::int32_t serviceId, retry_info record);
    void log_upload_attempt(std::int32_t serviceId, const PostReceptionReporting& procedure, const std::string& uri);
    std::uint32_t get_report_mode_for_serviceId(const std::int32_t& serviceId) const;
    /// Writes the reports that get a part into a new report file and names it; false when none did or the write
    /// failed. `ownMode`: each report's own mode decides, else the service's.
    bool write_report_file(std::int32_t serviceId, rr_report_queue& reports, bool ownMode, std::string& fileName);
    /// The database's network for the service's uploads.
    apn_info apn_of(std::int32_t serviceId) const;
    /// The POST of one report file: message id from the client, stored in `record`. False when none was sent.
    bool post_report_file(std::int32_t serviceId, const std::string& uri, retry_info& record,
                          const csw::base::shared_ptr<http_client_manager_interface>& client, const apn_info& apn);

    // Answers and retries (reception_reporting_responses.cpp).
    void http_post_response(const http_response& response);
    void http_postrequest_notInitiated(std::uint32_t messageId, const std::string& fileName);
    void handleHTTPPostRetry(const std::string& fileName, std::int32_t serviceId);
    void handle_http_response_code_503_408_401(const std::string& fileName, std::int32_t serviceId);
    void handle_post_success(const std::string& fileName, std::int32_t serviceId);
    void handle_macro_failure(const std::string& fileName, std::int32_t serviceId);
    void handle_retries_used_up(const std::string& fileName, std::int32_t serviceId);
    /// The service's procedure lists `servers` now, where its uploads went to others: each record of the service takes
    /// them, the servers of its cycle already tried (or chosen for its retry) that stay on the list staying tried, and
    /// a retry timer whose server the list dropped takes one of the record's untried servers; a record left with no
    /// server at all is given up with its file. A look-up where its first record holds `servers` already; otherwise
    /// walks the service's records and timers only.
    void give_uploads_new_servers(std::int32_t serviceId, const std::list<std::string>& servers);
    /// Drops the service's record of that file, if it has one, and the file, of a service whose procedure has gone,
    /// with one line.
    void drop_upload_of_gone_procedure(std::int32_t serviceId, const std::string& fileName);
    /// The service's record of that file, or null. A look-up, whatever the number of records.
    retry_info* find_retry(std::int32_t serviceId, const std::string& fileName) const;
    /// The service and the record whose post is `messageId`; false for none. A look-up.
    bool find_retry_by_message_id(std::uint32_t messageId, std::int32_t& serviceId, retry_info*& record) const;
    /// Drops the service's record of that file, which it has, and the file, whose upload is over, and hands the record
    /// back. A look-up: the other records stay where they are.
    retry_info take_record(std::int32_t serviceId, const std::string& fileName);
    /// Sets the message id of the post now out for `record` of that service (0: none), and indexes it.
    void set_retry_message(std::int32_t serviceId, retry_info& record, std::uint32_t messageId);

    // Persistence (reception_reporting_persistence.cpp).
    /// Writes the service's whole stored file at once, with the changes that wait for `store_changes_soon`, and
    /// cancels their deadline; the service's log of changes begins anew after it. For events that name every report.
    bool persist_data_for_serviceId(std::int32_t serviceId);
    /// Stores the changes noted since the last store (`note_report`, `note_report_gone`, the retry records' names, the
    /// decision) as one record appended to the service's log of changes: what they changed, not what the service
    /// holds. Past the file's bound the record also takes out the stored reports of the lowest numbers until what the
    /// next start reads fits again, and a report larger than a document may be is left out, with one line at the first
    /// that leaves anything out; a change so costs a few records however far past its bound the service stands.
    /// Writes the whole file instead when the log has no room (it may grow to the file's size, and so folds at a cost
    /// linear in what it took), or when it could not be appended. Cancels the deadline of `store_changes_soon`.
    bool store_changes(std::int32_t serviceId);
    /// Notes that the service's stores leave out `reports` reports, with one line when `first` (none was left out
    /// before).
    void say_left_out(std::int32_t serviceId, std::size_t reports, bool first);
    /// Notes that the report was added to `queue` or changed there, for the next `store_changes`.
    void note_report(std::int32_t serviceId, const csw::base::shared_ptr<rr_parser_receptionReportRequest>& report,
                     std::int32_t queue);
    /// Notes that the report has left the service's queues.
    void note_report_gone(std::int32_t serviceId,
                          const csw::base::shared_ptr<rr_parser_receptionReportRequest>& report);
    /// Notes that a report file's name entered (`added`) or left the service's records of files to retry.
    void note_retry_name(std::int32_t serviceId, const std::string& fileName, bool added);
    /// After a file added or cancelled, which changed the service's reports by about `changedBytes`: writes the stored
    /// file at once while that is cheap (the file last stored is below 64 KiB, or the changes since reach a quarter of
    /// it); otherwise 1 s after the first change left unstored, by a timer on the component's loop, or with any other
    /// store before that. A window of n files thus costs a geometric series of stores, linear in n.
    void store_changes_soon(std::int32_t serviceId, std::size_t changedBytes);
    /// The deadline of the changes that `store_changes_soon` left unstored, on the component's loop.
    void store_unstored_changes(std::int32_t serviceId);
    /// Stores every service that holds changes not yet stored: a clean stop loses none.
    void store_all_unstored_changes();
    /// Restores each service's stored file and its log of changes, each under the handle that its service holds now
    /// (`plan_stored_services`), then drops the files of other services and the report files that no restored service
    /// waits on. A file that cannot be read for a passing cause (an I/O error, no memory) is kept, with its log, and so
    /// is every report file: its service starts empty, until its first write reads the file again. One that was to move
    /// to another handle stays under its own name for the life (`_stored_under`), and the next start moves it.
    bool load_data_from_persistence_file();

    // The services of the stored files (reception_reporting_service_ids.cpp). A stored file is named by its service's
    // handle, which a start whose service descriptions were lost gives out anew; the id of the service whose reports
    // each holds is kept beside them, and a load takes each file up under the handle that its service holds now.
    /// One line "<handle> <id>" a stored file; a line of the handle alone marks a file being replaced.
    static constexpr char kept_ids_file[] = "reception_report_persistence/service_ids.dat";
    /// Where the load takes each stored file up (`plan_stored_services`).
    struct stored_plan
    {
        /// By handle with a procedure, the stored handle whose file (with its log) it takes up; a handle missing here
        /// starts afresh, though a file of its own may be stored (another service's, or one of a service gone).
        std::map<std::int32_t, std::int32_t> source;
        std::map<std::int32_t, std::string> ids; ///< of the handles with a procedure, as the descriptions give them now
        std::size_t dropped = 0;                 ///< service files listed that no handle takes up
        std::size_t moved = 0;                   ///< taken up under another handle
    };
    /// Reads the kept ids into `_kept_ids`, and plans from the service files of `files` and the procedures: a file goes
    /// to the handle whose service has its kept id, or stays its handle's where it kept none and the start did not
    /// number the services anew; two for one handle leave it its own. A file kept as being replaced goes. A handle with
    /// a procedure but no listed file reads its own name, as a listing that failed lists none. One look-up of the
    /// procedures' ids; a pass over the files.
    stored_plan plan_stored_services(const std::vector<std::string>& files);
    /// Writes the file of every service held now, a file that another handle takes up after that handle's: each file
    /// that is replaced is marked in the kept ids as being replaced first, and named by its service's id once written,
    /// so that at any crash each service's reports are in a file named by its id and none is read as another's. A ring
    /// of moves keeps one file aside under a spare handle first, which is added to `files` to go with the others; where
    /// that copy fails, the ring's services keep their stored files for this life (`_stored_under`), with one line.
    /// A service whose new file fails keeps the file that its reports were read from, or the spare where the ring has
    /// written that file over already.
    /// Writes the kept ids once for each file replaced.
    void write_restored_services(const stored_plan& plan, std::vector<std::string>& files);
    /// Copies the stored file of `handle` and its log to a spare handle's names, kept under `id`, and gives the spare.
    /// None, with the spare marked as being replaced and added to `files` to go, when a copy could not be written
    /// whole.
    std::optional<std::int32_t> keep_aside(std::int32_t handle, const std::string& id, std::vector<std::string>& files);
    /// A handle that names no service held, no kept id, no stored file kept under another handle and no file of
    /// `files`.
    std::int32_t spare_handle(const std::vector<std::string>& files) const;
    /// The ids of the services held now, by handle: each of their files holds its service's reports once written.
    std::map<std::int32_t, std::string> loaded_service_ids(const stored_plan& plan) const;
    /// After the load has written the files of the services held now, before it deletes the others of `files`: the
    /// kept ids name each held service by its id and mark each file about to go as being replaced, so that a crash
    /// between the deletes and the last write of the ids leaves every moved service's file read as its own, and no
    /// file of a gone handle taken up. Written only where that changed. False when they could not be written: the
    /// other files then stay until a start, which drops those marked once the kept ids are written.
    bool keep_ids_before_drops(const stored_plan& plan, const std::vector<std::string>& files);
    /// After the load: the kept ids are those of the services held now, written only where that changed.
    void keep_loaded_service_ids(const stored_plan& plan);
    /// After a whole write of a service's file in the life: its id is kept, written when new or changed.
    void keep_service_id(std::int32_t serviceId);
    /// Writes `_kept_ids`; false, with one line, when they could not be written (`_kept_ids_unstored`).
    bool store_kept_ids();
    /// What the load knows of a service's own stored file and its log as it reads them.
    struct stored_as_read
    {
        std::string digest;      ///< the MD5 of the file's payload
        std::size_t size = 0;    ///< of the payload
        std::size_t records = 0; ///< of the log that follows it
    };
    /// A stored report as the load read it, and where the time rule sent it.
    struct sorted_report
    {
        csw::base::shared_ptr<rr_parser_receptionReportRequest> report;
        std::int32_t stored_queue = 0;
        std::int32_t queue = -1;      ///< where it waits now, as a whole file would store it; -1 when dropped
        std::uint64_t waits_from = 0; ///< the start that its wait counts from, as read
        std::uint64_t bytes = 0;      ///< its stored form's
    };
    /// Reads one service's stored payload, and then the records of its log of changes that follow it, in order; a
    /// record that does not read is dropped with those after it, with one line. The reader's bytes are given back
    /// once the payload is read, and the records' are taken.
    /// A file that a start could not read, read in the life (`_taking_back`), puts its reports before the life's own,
    /// and its caller tells of its damage.
    /// `as_read`, for the service's own file and a log that read whole (its entry in `_stored_files` read the log):
    /// the service takes both up as they stand (`take_up_stored`), where the log replays whole.
    bool unpack_data_for_serviceId(csw::base::byte_stream_reader& reader, std::int32_t serviceId,
                                   std::vector<std::string> changes = {}, const stored_as_read* as_read = nullptr);
    /// Takes the service's stored file and its log up as its stored state, the log going on as it stands, and notes
    /// what the restore changed (the reports that the time rule dropped or moved to another queue, and the names of
    /// files not waiting after all) for the load's one store of the service: a start that changes nothing writes
    /// nothing, and one that changes a few reports appends one record. Leaves the service to a whole write where the
    /// store is not read as it would be written (a document written anew as it was read, a report whose wait now
    /// counts from this start, more than the file's bound) or its log cannot go on (a log of records goes on once
    /// they are synced); the load leaves a file that names a
    /// report file wrongly (outside its folder, or twice) to a whole write too, as damaged.
    void take_up_stored(std::int32_t serviceId, const stored_as_read& as_read, const reporting_decision& decision,
                        const std::vector<std::string>& names, std::uint64_t highest_id,
                        const std::vector<sorted_report>& reports);
    /// Before a write over the service's stored file that the start could not read: reads it and its log again, as a
    /// start would. One that reads gives back its reports (by the time rule, placed before this life's) and its files
    /// to retry; this life's decision stands. One damaged or gone now is told. Either way the file is then to be
    /// written whole, and true is returned. False while it still cannot be read: it stays unwritten, told once in this
    /// life, and the next write tries again.
    bool take_back_kept_service(std::int32_t serviceId);
    /// What the next start reads of the service's stored file and its log, before its time rule: each report's
    /// persisted form, then each name of a file to retry. Empty when it reads none. Reads both files.
    std::vector<std::string> read_stored_service(std::int32_t serviceId) const;
    /// Removes the logs of changes of services that have no stored file of their own in `own`.
    void remove_other_change_logs(const std::unordered_set<std::string>& own);
    bool queue_persisted_report(std::int32_t serviceId, std::int32_t queueIndex,
                                csw::base::shared_ptr<rr_parser_receptionReportRequest> report, rr_queues& queues);
    bool has_reports_to_upload_immediately() const;
    static std::string persistence_file_name_for_serviceId(std::int32_t serviceId);
    /// The handle whose stored file and log hold the service's reports in this life: its own, unless the start left
    /// them under another (`_stored_under`). A look-up.
    std::int32_t stored_handle_of(std::int32_t serviceId) const;
    /// The name of that stored file.
    std::string stored_name_of(std::int32_t serviceId) const;
    /// The service's reports are kept in the stored file of `stored` for this life, with its log.
    void store_under(std::int32_t serviceId, std::int32_t stored);
    /// Where the service's own name holds another service's file for this life, the service is stored under a spare
    /// handle instead, which its kept id names once written, and the next start moves. Lists the stored files then.
    /// `files`: the stored files listed, when the caller has them.
    void keep_off_kept_file(std::int32_t serviceId, const std::vector<std::string>* files = nullptr);

    mutable csw::base::mutex _mutex;              ///< all reporting state; recursive
    pending_activity_ended _pendingActivityEnded; ///< under `_mutex`; kept across starts, as the wiring sets it once
    std::string _clientId;
    timer_table _timerIdKeysToServiceIdValues;
    csw::base::shared_ptr<telephony> _telephony;
    std::map<std::int32_t, reporting_decision> _reporting_decision_map;
    bool _persistedDataLoaded = false;
    /// This start found the stored service descriptions lost: the services are numbered anew.
    bool _services_renumbered = false;
    /// By stored handle, the id of the service whose reports its file holds, as kept; an empty id marks a file being
    /// replaced by another service's, which a load drops.
    std::map<std::int32_t, std::string> _kept_ids;
    bool _kept_ids_loaded = false; ///< the load has taken the kept ids up: a whole write keeps its service's
    /// The last write of `_kept_ids` failed: the next write of a service's file that keeps its id writes them again.
    bool _kept_ids_unstored = false;
    /// The load is taking the stored files up: a store waits for `write_restored_services`, which writes every file in
    /// an order that a crash loses nothing by, with what each service holds then.
    bool _holding_stores = false;
    bool _proceduresRead = false;   ///< start has read the procedures; an ADP update before that waits for it
    bool _adpUpdateWaiting = false; ///< an ADP update came before start had read the procedures
    std::atomic<bool> _adpParamsAvailable{false}; ///< read before `_mutex` is taken
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    std::map<std::int32_t, csw::base::shared_ptr<sdpQoeMetrics>> _serviceToMetricsMap;
    std::map<std::int32_t, std::string> _serviceIdsMap;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<reception::rr_adp_monitor_impl> _adpMonitor;
    std::uint32_t _adpMonitorHandle = 0;
    csw::base::shared_ptr<reception::fileScheduleNotificationImpl> _fileScheduleNotification;
    csw::base::shared_ptr<reception::sessionScheduleNotificationImpl> _sessionScheduleNotification;
    std::multimap<std::int32_t, std::uint32_t> _fileScheduleHandles;    ///< by service
    std::multimap<std::int32_t, std::uint32_t> _sessionScheduleHandles; ///< by service
    ozu_manager_component_interface* const _mgr;
    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    const csw::logging::logger_iface* const _logger;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _fileSessionScheduler;
    csw::base::shared_ptr<EmbmsManagerInterface> _embmsManager;
    std::map<std::int32_t, rr_queues> _reception_report_service_map;
    adp_map _serviceToAdpMap;
    std::map<std::int32_t, rr_report_queue> _reports_to_upload_immediately;
    /// The services whose reports a start marked as running at the restart (`_running_at_restart`), until a stop
    /// clears the marks: no report of a service outside it is marked. Under `_mutex`.
    std::set<std::int32_t> _services_with_restart_marks;
    /// By service, the size of the file last stored, its log of changes and the changes noted since the last store.
    struct stored_file
    {
        explicit stored_file(const csw::logging::logger_iface* logger) : log(logger) {}

        // What a set-up of every service reads of each file comes first, together, and then its log: the rest is
        // read only by a store that writes.
        /// The last whole file was stored, numbered each report that it kept (`_stored_id`), and its log follows it:
        /// a change may go to the log.
        bool tracked = false;
        bool unstored = false;       ///< file events changed the reports since the last store
        reporting_decision decision; ///< as last stored
        /// The reports added or changed since the last store, with their queues, each once, by `changed_at`.
        std::vector<std::pair<csw::base::shared_ptr<rr_parser_receptionReportRequest>, std::int32_t>> changed;
        std::vector<std::uint64_t> gone;                 ///< numbers of stored reports taken out since
        std::vector<std::pair<bool, std::string>> names; ///< names of files to retry added (true) or taken out
        std::unordered_map<const rr_parser_receptionReportRequest*, std::size_t> changed_at;
        change_log log;
        std::size_t size = 0;           ///< of the payload last handed to the storage
        std::size_t changed_bytes = 0;  ///< about what file events changed since
        csw::base::loop_timer deadline; ///< while `unstored`: the store at the latest
        /// While `tracked` and no record has been appended to the log since: the MD5 of the whole file last stored,
        /// so that a whole write of the same bytes is left out.
        std::string stored_digest;
        std::uint64_t next_id = 1; ///< the number of the next report that the log adds
        /// What the next start reads of the file and its log: kept within the file's bound, past which a record of
        /// the log leaves out the reports of the lowest numbers, as the whole file leaves out its oldest.
        std::uint64_t held_bytes = 0;
        /// By number, the bytes of each report that the next start reads: the file's, and those the log added since.
        std::map<std::uint64_t, std::uint64_t> stored_reports;
        /// The numbers that the log's bound left out of what the next start reads since the last whole write: their
        /// reports are still held, and one that changes comes back under its number. A change to a report of any
        /// other number that `stored_reports` does not hold is refused, and the file written whole.
        std::unordered_set<std::uint64_t> left_out;
        std::uint64_t whole_bytes = 0; ///< written as whole files, for tests
        bool whole_failed = false;     ///< the last whole write of the file failed
        /// Forgets the changes noted, which a store has taken.
        void taken()
        {
            changed.clear();
            changed_at.clear();
            gone.clear();
            names.clear();
        }
    };
    /// The service's entry, made with its log on first use.
    stored_file& stored_file_of(std::int32_t serviceId);
    std::map<std::int32_t, stored_file> _stored_files;
    /// For a set-up, the first entry not below the service in each map that it reads or fills: where the service's
    /// own entry is, or goes in. A set-up of every service steps each on through its map rather than descending it.
    struct setup_places
    {
        std::map<std::int32_t, reporting_decision>::iterator decision;
        std::map<std::int32_t, rr_queues>::iterator queues;
        std::map<std::int32_t, stored_file>::iterator file;
        timer_table::iterator timers;
    };
    /// `setup_adp_service` from the service's places, which it leaves at the service's own entries; the stored file's
    /// stays where it was, on the service's entry or the next, as a whole store may add the service's entry before it.
    void setup_adp_service(std::int32_t serviceId, setup_places& at);
    /// `store_changes` with the service's entries found: its stored file, null where it has none or the file is not
    /// tracked or the service holds no queues, and its decision, null for none.
    bool store_changes(std::int32_t serviceId, stored_file* found, const reporting_decision* decision);
    /// The services whose stored file this start could not read for a passing cause: it is kept as it is, with its
    /// log and every report file, until a write (a change, or the stop) reads it again (`take_back_kept_service`).
    std::set<std::int32_t> _unread_services;
    /// Those of them whose read again failed in this life, and was told.
    std::set<std::int32_t> _told_still_unread;
    /// By handle, the stored handle whose file and log keep the service's reports for this life, where a start could
    /// not move them to the service's new handle: a ring of moves whose spare copy could not be written, or a moved
    /// file that could not be read for a passing cause. The files and their kept ids stay as they were, and the next
    /// start moves them again. A service whose own handle names such a file is stored under a spare handle
    /// (`keep_off_kept_file`).
    std::map<std::int32_t, std::int32_t> _stored_under;
    /// The component stops, or a procedure leaves: a report file taken back then is kept, not posted.
    bool _keep_taken_back_files = false;
    /// A stored file is read again in the life.
    bool _taking_back = false;
    /// By service, the reports that its last write left out, to log the first write that leaves any out. Only services
    /// whose last write left some out are here, until a write keeps them all, the service goes or the component stops.
    std::map<std::int32_t, std::size_t> _unstored_reports;
    csw::base::shared_ptr<http_client_manager_interface> _httpClientManager;
    csw::base::shared_ptr<reception::http_client_callback_impl> _httpClientCallback;
    std::int32_t _reportFileCounter = 1;
    std::string _cellId;
    OzuParamsManagerInterface* _paramsManager = nullptr;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;

    // One component exists per process, so what is process-wide state elsewhere lives here, and goes with it.
    /// By service, its records in the order of their first posts. A list, so that a record leaves without moving the
    /// others, and the positions below stay.
    std::map<std::int32_t, std::list<retry_info>> _retry_map;
    /// The file names that the records of `_retry_map` hold, each by one record of all the services' (a new report
    /// file takes a name that none holds, and a restart posts a stored name once): a new file passes over them
    /// without a walk of every record. A record enters both in `keep_retry` and leaves both in `take_record`.
    std::unordered_set<std::string> _retry_file_names;
    /// By service, the record of each file name in its list of `_retry_map`: an answer and a retry find their record
    /// without a walk of the records. Kept with the lists by `keep_retry` and `take_record`.
    std::map<std::int32_t, std::unordered_map<std::string, std::list<retry_info>::iterator>> _retry_positions;
    /// The service and the file name of each post that is out, by its message id; kept by `set_retry_message` and
    /// `take_record`.
    std::unordered_map<std::uint32_t, std::pair<std::int32_t, std::string>> _retry_messages;
    std::map<std::int32_t, count_info> _count_info_map;
    /// By service, the session whose stop closed its last report, until a session opens the next: a file of that
    /// session whose notice the stop overtook finds no report to join, and opens none.
    std::map<std::int32_t, std::uint32_t> _stopped_sessions;
    /// By service, the session whose report the schedule's start opened, until a start of the file delivery manager
    /// joins it or another report opens: the schedule's stop, or the procedure's departure, ends that report unposted,
    /// which no other stop would. While it holds, the report is not stored: no restart posts it.
    std::map<std::int32_t, std::uint32_t> _schedule_sessions;
    csw::base::shared_ptr<http_client_manager_interface> _retryHttpClientManager; ///< of the retry paths

    /// What the adaptors reach the component through; cut at `reset` and destruction.
    std::shared_ptr<reception::component_link> _link;
    /// The deadline of each report timer that has not expired, in milliseconds of the monotonic clock, by the timer's
    /// id; ids count from 1. `_timers_by_due` holds the same, earliest first (of those due together, the first
    /// scheduled), and one timer, `_due_timer`, is armed for the first of them: a timer's arm, its cancel and its
    /// expiry cost a logarithm of the timers held, and a start that restores thousands of waiting reports arms one.
    std::unordered_map<std::uint64_t, std::uint64_t> _timer_due;
    std::set<std::pair<std::uint64_t, std::uint64_t>> _timers_by_due;
    csw::base::loop_timer _due_timer;
    /// While `_due_timer` runs: the deadline it is armed for, which is never later than the first of `_timers_by_due`.
    std::optional<std::uint64_t> _armed_due;
    /// The service of each report timer whose expiry may still come, by the timer's id: an expiry finds its record
    /// through this, and never walks every record. An entry stays past a stop that failed, since that timer's expiry
    /// is on its way.
    std::unordered_map<std::uint64_t, std::int32_t> _timer_services;
    std::uint64_t _lastTimerId = 0;
    csw::base::inbox<reception_reporting> _inbox; ///< last, so that it closes first
};

} // namespace ozu
