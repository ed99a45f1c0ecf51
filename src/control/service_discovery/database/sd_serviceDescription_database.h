#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/database/unreadable_files_note.h"
#include "control/service_discovery/interface/notification_flags.h"
#include "control/service_discovery/interface/sd_event_data.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_parsedEnvelope.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/file_state.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

class sd_announcement;
class sd_persistanceVisitor;

/// Everything that service discovery has learnt, kept across restarts in the reliable storage.
///
/// The operations of the interface, and those marked so, are for any thread. All others are for the one writer, the
/// service discovery manager, which calls them one at a time. Readers see a service before a change or after it.
///
/// The parsers store a file for each MPD and init segment. The updates take over those of the fragments that they are
/// given, whatever their result: a file ends up with a service or on the unused-file list.
class sd_serviceDescriptionDatabase : public sd_serviceDescription_database_interface, public sd_database_content
{
public:
    using service_event_list = std::list<csw::base::shared_ptr<sd_cb_serviceEvent_data>>;
    using handle_list = std::list<std::int32_t>;

    /// The values are those that a component reports with its initialisation.
    enum load_result : std::int32_t
    {
        load_corrupt = 1, ///< Also when the table was removed where one was stored: the handles are given afresh.
        load_version_mismatch = 5,
        load_ok = 9 ///< Also when nothing was stored.
    };

    /// Empty. Service handles start again at 1, for the whole process, until a stored database is loaded.
    explicit sd_serviceDescriptionDatabase(csw::base::shared_ptr<FileSessionSchedulerInterface> fss = nullptr);

    // Updates. Each raises the flags of what it has changed and persists the database.

    /// Adds and updates the announced services; one that cannot be completed is passed over, and one that is no longer
    /// announced stays until its validity ends. False only without an envelope: a result that cannot be
    /// persisted is in force from memory, with a line.
    bool update_service_description(const sd_fragment_list& fragments, NotificationFlags& flags);

    /// The same for a bootstrap file, whose one USD describes the announcement service. False only when the file gives
    /// none: a database that cannot be persisted keeps the service in memory, with a line.
    bool Add_bootstrap_service_description(const sd_fragment_list& fragments, NotificationFlags& flags);

    /// Replaces the schedule, an MPD or an ADP of a valid service by the fragment with the same URI. The first of
    /// `items` describes it. A refusal changes nothing; a failure to persist is only logged.
    bool update_Inband(std::int32_t handle, const csw::base::shared_ptr<sd_parsedObject_interface>& fragment,
                       const sd_parsedEnvelope::item_list& items, NotificationFlags& flags);

    /// A fragment of an in-band envelope, after the items that describe it.
    using inband_update = std::pair<sd_parsedEnvelope::item_list, csw::base::shared_ptr<sd_parsedObject_interface>>;

    /// The fragments of one in-band envelope, each as `update_Inband` takes it, in turn. They share one working copy
    /// of the service, and the database is persisted once, at the end. Gives how many were applied.
    std::size_t update_Inband(std::int32_t handle, const std::vector<inband_update>& updates, NotificationFlags& flags);

    /// Puts the files of fragments that will not be applied on the unused-file list.
    void discardFragments(const sd_fragment_list& fragments);

    // Validity and removal

    /// Makes one event, without a callback, for the next start or end of each service's validity. Removes the expired
    /// services, with their MPD files, unless they still have reports to send or files to repair.
    void updateServiceEventList(NotificationFlags& flags, const handle_list& reporting, const handle_list& repairing);
    service_event_list& getServiceEventList() { return _serviceEventList; }
    /// After a change of one service alone: replaces that service's event in the list with one for its validity now.
    /// Gives the former event (empty for none) and the new one; false, changing nothing, when the service is gone or
    /// has expired, which only `updateServiceEventList` settles.
    bool updateServiceEventOf(std::int32_t handle, csw::base::shared_ptr<sd_cb_serviceEvent_data>& former,
                              csw::base::shared_ptr<sd_cb_serviceEvent_data>& next);

    /// The services whose event is due by `now`. Costs a logarithm of the services held, and what it gives.
    std::set<std::int32_t> servicesDueBy(std::uint64_t now) const;
    /// Those of the expired services kept for their reports or repairs that are due to be looked at again by `now`:
    /// each `spared_look_seconds` after it was kept, or last looked at, and at most `spared_looks_per_event` of them,
    /// those looked at longest ago, so that many kept cost an event no more than a few. Costs a logarithm of the
    /// services held.
    std::vector<std::int32_t> sparedServicesDueBy(std::uint64_t now) const;
    /// Whether the service is one of the expired ones kept for their reports or repairs.
    bool isSpared(std::int32_t handle) const { return _sparedServices.count(handle) != 0; }
    /// Whether the service is held and its validity has ended. A look-up.
    bool hasExpired(std::int32_t handle) const;
    /// Whether services of the stored table read late have joined since `updateServiceEventList` last made the events:
    /// they have none until it does again.
    bool joinedWithoutEvents() const { return _joined_without_events; }
    static constexpr std::uint64_t spared_look_seconds = 20;
    static constexpr std::size_t spared_looks_per_event = 8;
    /// The waits, in seconds, between the reads again of a stored table that cannot be read for a passing cause.
    static constexpr std::uint64_t first_read_again_wait = 60;
    static constexpr std::uint64_t longest_read_again_wait = 240;
    /// The service's event in the list, or null.
    sd_cb_serviceEvent_data* eventOfService(std::int32_t handle) const;
    /// For the services of `handles` once their events are due, as `updateServiceEventList` does for all: removes
    /// those that have expired, with their MPD files and one write of the table for all of them, unless they still
    /// have reports to send or files to repair, and forgets the events of those that are gone. Leaves the others.
    void expireServices(const std::set<std::int32_t>& handles, NotificationFlags& flags, const handle_list& reporting,
                        const handle_list& repairing);

    /// For a service event that has fired: raises the service's flags if its validity has begun.
    void updateServiceInDatabase(std::int32_t handle, NotificationFlags& flags) const;

    /// Unlike `isServiceValid`, this does not count the last second.
    bool checkIfServiceisValid(const sd_serviceDescription& service) const;

    /// Neither deletes files nor persists.
    void removeServiceFromDatabase(std::int32_t handle);
    void deleteAnnouncementRecordFromServiceDescription();

    // Storage

    /// After a failure the earlier file is still there. In a start that could not read it, the call first tries to
    /// read it again within its waits (`joinStoredTableIfReadable`), and writes nothing and gives true while it stays
    /// unread.
    bool persistToServiceDescriptionDatabasePersistFile();
    /// Deletes a file whose digest is wrong, and keeps one that it does not understand. A table that is missing while
    /// its log of changes is there was removed after it was stored, and counts as damaged. One that cannot be read for
    /// a passing cause (an I/O error, no memory) is `load_ok` with no service: it stays, with its log and the files
    /// that it names, until an update or a write reads it again; meanwhile the services take the handles that
    /// `keep_stored_handles` gives.
    load_result loadFromServiceDescriptionDatabasePersistFile();
    /// Whether a start that could not read the stored table ended before it stored what it took in (a note in the
    /// storage tells it, set by such a start and taken back by its whole write): the file delivery may then mark as
    /// received an announcement whose services the table lacks. Known once the table is loaded.
    bool lastLifeLeftUnstored() const { return _last_life_unstored; }
    /// Whether the load dropped records of the log of changes as damaged, or a log that could not be read: what an
    /// announcement brought may be lost with them, which the file delivery still marks as received.
    bool droppedLoggedChanges() const { return _dropped_logged_changes; }
    /// Why a stored MPD or init segment is refused.
    enum class fragment_file_refusal : std::uint8_t
    {
        missing,
        unreadable, ///< for a cause that can pass: the file may be sound, and is kept and read again
        empty,
        damaged,
        lasting ///< unreadable at every lookup for a while, or at two starts in a row: taken as damaged
    };
    /// Reads the stored MPDs and init segments that the held services name, once the table is loaded, and drops each
    /// one refused (`dropRefusedFragmentFile`). One that cannot be read for a passing cause is told in one line and
    /// kept, with its envelope item, for the lookups to read again, unless the last start could not read it either:
    /// it is then dropped as `lasting`, if its stored item is still the one that start noted. Stores which this start
    /// could not read, in a note, from which a file goes once it is read or deleted. Gives whether any was refused.
    /// Costs a read of each file.
    bool dropRefusedFragmentFiles();
    /// A stored MPD or init segment of `uri` that a start or a lookup refused, while the database still names it: it
    /// is told in one line, its stored item is deleted, and its envelope item goes, so that the announcement taken
    /// again stores it anew under another name. The plain copy that a lookup made of it stays for the services that
    /// serve it, until the file leaves the database (`handleUnusedFileList`). From then on the lookups refuse it
    /// without a read or a line, until it leaves the database. False, changing nothing, for a file that the database
    /// no longer names (an announcement replaced it meanwhile), and for one that could not be read for a passing
    /// cause, which is not refused.
    bool dropRefusedFragmentFile(const std::string& file, const std::string& uri, fragment_file_refusal why);
    /// Told, on the lookup's thread, of a stored MPD or init segment that a lookup has refused: once a file, the first
    /// time, so that the writer drops it (`dropRefusedFragmentFile`). A file that cannot be read for a passing cause is
    /// not told while it may be sound: that lookup fails alone, with one line a file until a read succeeds. Once it
    /// has failed for long it is told as `lasting`. Set before the lookups begin; without one the lookup tells the
    /// refusal in its own line.
    using refusal_listener =
        std::function<void(const std::string& file, const std::string& uri, fragment_file_refusal why)>;
    void setFragmentFileRefusalListener(refusal_listener listener);
    /// The file delivery has dropped its marks of the announcement: the note of a life that left it unstored goes,
    /// unless this start could not read the table either. Costs a look at the storage.
    void announcementMarksDropped();
    /// What stands there and is no file, such as a folder, is moved aside to the same name with ".aside"; failing
    /// that, a line says so. Nothing while a stored table that could not be read waits to be read again.
    void deleteServiceDescriptionDatabasePersistFile();
    void keep_stored_handles(const std::map<std::uint32_t, std::string>& ids, std::int32_t highest) override;

    /// Deletes an item of the reliable storage, and gives the outcome of that. If it is an MPD or an init segment, the
    /// plain copy that a lookup has made goes too.
    bool deleteFileFromRFS(const std::string& name);

    /// Deletes the unused files and empties their list.
    void handleUnusedFileList();
    /// Once a start, as soon as the table on file names what this database holds (its load, or else its first whole
    /// write): deletes every stored MPD and init segment that neither the database nor its unused-file list names,
    /// such as those of a table that a side-loaded announcement replaced, or a file stored just before a crash, with
    /// one line. Lists service discovery's folder of the reliable storage once.
    void deleteUnnamedFiles();
    void getUnusedFileList(std::vector<std::string>& files) const;
    void setUnusedFileList(const std::vector<std::string>& files);

    static csw::base::shared_ptr<sd_persistanceVisitor> getPersistanceVisitor();

    // Inspection

    /// Logs every service at INFO.
    void dumpDatabase() const;
    /// Shows a copy of every service to the visitor.
    void accept(const sd_visitor_ptr& visitor) const;

    /// Whether `uri` is new to `current`, or has another version in `announced`, be it higher or lower.
    static bool isThereChangeInVersionForGivenMIMEFragment(const sd_envelope_map& current,
                                                           const sd_envelope_map& announced, const std::string& uri);

    /// Compares the services, and the envelope items as far as both have some.
    bool operator==(const sd_serviceDescriptionDatabase& other) const;
    bool operator!=(const sd_serviceDescriptionDatabase& other) const;

    // Any thread

    /// Valid or not.
    bool getServiceDescription(std::int32_t handle, sd_serviceDescription& service) const;
    bool isAnnouncementServiceExists() const;
    /// Whether it holds what an announcement brought: an envelope item, or a service beside the announcement service.
    bool holdsAnnouncedContent() const;
    bool isServiceValid(const sd_serviceDescription& service) const;
    /// Seconds since 1970.
    static std::uint64_t getCurrentTime();

    void get_dash_services(sd_service_list& services) const override;
    void get_fd_services(sd_service_list& services) const override;
    void get_fd_services(std::vector<std::uint32_t>& handles, std::vector<shared_service_id>& ids) const override;
    bool get_mpd(std::int32_t handle, std::string& uri, std::string& path, sd_mpd_version version) const override;
    void refuse_mpd(std::int32_t handle, const std::string& path, sd_mpd_version version) const override;
    /// How many MPDs refused by their users as unusable are noted, by URI.
    std::size_t unusableMpdsNoted() const;
    bool get_download_service_description(std::int32_t handle,
                                          download_service_description_type& description) const override;
    bool get_apn_info(std::int32_t handle, std::string& feature, std::list<std::int32_t>& capabilities,
                      std::string& apn, std::int32_t& profile_index) const override;
    bool get_init_seg(std::int32_t handle, const std::set<std::string>& named, std::list<std::string>& uris,
                      std::list<std::string>& paths) const override;
    std::uint64_t init_segments_version() const override;
    std::uint32_t get_mpd_availability_delay(std::int32_t handle) const override;
    void get_adp_params(fragment_map<sd_adp>& adps) const override;
    void get_CR_adp_params(fragment_map<sd_adp>& adps) const override;
    void get_sdp_params(fragment_map<sd_sdp>& sdps) const override;
    void get_schedule_params(fragment_map<sd_schedule>& schedules) const override;
    void get_service_ids(std::map<std::int32_t, std::string>& ids) const override;
    void get_qoeMetric_params(fragment_map<sdpQoeMetrics>& metrics) const override;
    void get_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const override;
    void get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& adps) const override;
    void get_sdp_params_of(const handle_set& handles, fragment_map<sd_sdp>& sdps) const override;
    void get_schedule_params_of(const handle_set& handles, fragment_map<sd_schedule>& schedules) const override;
    void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& ids) const override;
    void get_qoeMetric_params_of(const handle_set& handles, fragment_map<sdpQoeMetrics>& metrics) const override;
    void getTMGISet(const std::list<std::uint32_t>& sais, std::set<std::uint64_t>& tmgis) const override;
    void getRadioFrequencySet(const std::list<std::uint32_t>& sais,
                              std::set<std::uint32_t>& frequencies) const override;
    void getServiceHandleSet(const std::list<std::uint32_t>& sais, std::set<std::uint32_t>& handles,
                             std::int32_t type) const override;
    void getServiceAreaIdSet(std::int32_t handle, std::set<std::uint32_t>& sais) const override;
    void getRadioFrequencySet(std::int32_t handle, std::set<std::uint32_t>& frequencies) const override;
    void getServiceIdString(std::int32_t handle, std::string& id) const override;
    std::int32_t getServiceHandle(const std::string& id) const override;

private:
    struct service_update;
    using service_id_map = std::map<std::int32_t, std::string>;
    using record_ptr = sd_service_map_holder::record_ptr;
    using record_map = sd_service_map_holder::record_map;
    /// The digest of the stored form of a record, and the record.
    struct stored_digest
    {
        std::weak_ptr<const sd_serviceDescription> record;
        std::array<std::uint8_t, 16> md5{};
    };

    // Updates
    void applyUsd(const sd_usdBundle& bundle, sd_announcement& announcement, service_update& update,
                  NotificationFlags& flags);
    void logSuccessfulParsing(const service_update& update) const;
    /// Adds the services whose validity it sets to `update`'s changed ones.
    void expireServicesNoLongerAnnounced(service_update& update);
    void setupFutureExpiryTimeForRemovedAndOpenServices(const service_id_map& removed, std::uint32_t streaming_period,
                                                        std::uint32_t fd_period, std::set<std::int32_t>& changed);
    /// Whether the table would store `service` otherwise than `former`, the service under its handle before: always
    /// without one. Writes each once.
    static bool changesStoredService(const std::optional<sd_serviceDescription>& former,
                                     const sd_serviceDescription& service);
    /// The same for the record that an announcement made of the service under `handle`, which it notes: `former`,
    /// the record held before, is written only when the last announcement did not note it, so that an announcement
    /// that names a service again as it stands writes it once.
    bool changesStoredService(std::int32_t handle, const record_ptr& former, const record_ptr& service,
                              std::map<std::int32_t, stored_digest>& noted) const;
    bool applyBootstrap(const sd_fragment_list& fragments, NotificationFlags& flags);
    void storeBootstrapService(const sd_serviceDescription& service);
    bool applyInband(std::int32_t handle, const csw::base::shared_ptr<sd_parsedObject_interface>& fragment,
                     const sd_parsedEnvelope::item_list& items, sd_serviceDescription& service,
                     NotificationFlags& flags);

    // Envelope items and init segments
    /// `streams_until` is the latest end of the streams that the announcement completed.
    void processInitSegments(const sd_fragment_list& fragments, sd_announcement& announcement,
                             std::uint64_t streams_until, NotificationFlags& flags);
    /// Notes when the init segment of `uri` ends: with its envelope item in `items`, but not before `streams_until`,
    /// as a stream announced with it still names it; one without an item ends then. Gives that end.
    std::uint64_t noteInitSegmentEnd(const std::string& uri, const sd_envelope_map& items, std::uint64_t streams_until);
    /// Takes out the init segments whose envelope item has ended: their files are left, and their items go at the
    /// pass that follows. Costs what it takes out, and a logarithm of the segments held.
    void dropEndedInitSegments(NotificationFlags& flags);
    void updateEnvelopeItemMapForGivenService(const sd_envelope_map& uriEnvMap, const sd_serviceDescription& service,
                                              const std::set<std::string>& taken_uris);
    void updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap(const std::string& uri,
                                                                         const sd_envelope_map& uriEnvMap);
    /// Keeps the items of the fragments in use and of those `also_named`. Looks only at the items whose fragment no
    /// service holds any more (`take_released_uris`), those that the last pass kept for being named and those set
    /// since (`_envelopeUrisToLookAt`), a look-up each: the others are of fragments still held, or of init segments,
    /// which stay held. Its first pass after a read of the stored table looks at every item.
    void removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap(const std::set<std::string>& also_named);

    /// Stores the change of one service: a record appended to the log of changes while it has room, else the table
    /// whole. `item_uris` names the envelope items that the change may have set, `unused` the files that it has
    /// newly queued as unused.
    bool persistChangeOfService(std::int32_t handle, const sd_serviceDescription& service,
                                const std::vector<std::string>& item_uris, const std::vector<std::string>& unused);
    /// Stores the removal of these services in the same way.
    bool persistRemovalOfServices(const std::vector<std::int32_t>& handles);
    /// The counters that the stored table keeps, to tell whether an update moved them.
    struct stored_counters
    {
        stored_counters();
        bool operator==(const stored_counters& other) const;
        std::uint32_t service_handle, mpd, init_segment;
    };
    /// Stores what an announcement or a bootstrap changed in the same way: the services of `handles` as they are now,
    /// the init segments that it took in or removed and the envelope items that it set or took away
    /// (`_announcementSegments`, `_announcementEndedSegments`, `_announcementItemUris`), the files that it queued as
    /// `unused` and the counters. Writes nothing when it changed none of them and the stored table holds everything
    /// else.
    bool persistAnnouncementChanges(const std::set<std::int32_t>& handles, const std::vector<std::string>& unused,
                                    const stored_counters& before);
    /// Appends `record` to the log of changes while it has room, with the line that says so; else, or without a
    /// record, stores the table whole.
    bool persistRecord(const std::optional<std::string>& record);
    /// After the table has been read into `into`, with data of this MD5: its logged changes are applied, and a
    /// damaged record and all after it are dropped with one line, and noted (`droppedLoggedChanges`). Gives whether any
    /// was there to apply.
    bool replayChanges(const std::string& table_md5, sd_database_content& into);
    /// The handle of a service new to this life: in a start that could not read the stored table, the one that
    /// `keep_stored_handles` kept for its id while neither the database nor `held`, what an announcement has made so
    /// far, has a service under it, else one above every stored one.
    std::int32_t handleOfNewService(const std::string& id, const record_map& held);
    /// Reads the stored table, telling a passing cause (`fault` `unreadable`) from damage, with the file layer's error
    /// of it set for the line that tells it.
    static csw::base::retrieve_result readStoredTable(std::string& text, std::string& minor_version,
                                                      std::string& major_version, csw::base::read_fault& fault);
    /// Before an announcement, a bootstrap or a write, in a start that could not read the stored table: a table that
    /// reads now is joined first, so that the update finds its services under their stored handles. The first such
    /// call reads it; after each read that fails, none does for `first_read_again_wait` seconds, doubling up to
    /// `longest_read_again_wait`.
    void joinStoredTableIfReadable();
    /// Notes in the storage that this start leaves the stored table unread, for a next start after a kill.
    void noteUnstoredLife();
    /// Takes back the note of a life that left the table unstored.
    void dropUnstoredLifeNote();
    /// Reads again the stored table that the start could not read. Gives false while it still cannot be read; else
    /// the table is this life's to write, with what of it was read joined.
    bool readStoredTableAgain();
    /// Takes in the stored services whose ids and handles this life holds none of, has not removed meanwhile and whose
    /// validity has not ended, with a line for those that it
    /// leaves out, and the envelope items, init segments and unused files that this life lacks. The counters go on
    /// from the higher of both lives'.
    void joinStoredTable(sd_database_content& stored);

    // Files
    /// The files of the services and of the init segments held.
    std::set<std::string> filesInUse() const;
    /// The files of the services alone.
    std::set<std::string> serviceFilesInUse() const;
    /// Takes the service's event out of the list, if it has one.
    void forgetServiceEvent(std::int32_t handle);
    /// Keeps an expired service for its reports or repairs, to be looked at again `spared_look_seconds` after `now`.
    void spareService(std::int32_t handle, std::uint64_t now);
    void unspareService(std::int32_t handle);
    /// Queues, without a walk of the other services, those of `former_files` (the service's before the change) and
    /// of the fragments' files that neither the service holds now (`current_files`) nor another. Gives the files
    /// queued.
    std::vector<std::string> queueFilesLeftBy(const std::set<std::string>& former_files,
                                              const std::set<std::string>& current_files,
                                              const sd_fragment_list& fragments);
    /// Queues those of `former_files`, and of the fragments' files, that are not in use now. Gives the files queued.
    std::vector<std::string> queueUnusedFiles(const std::set<std::string>& former_files,
                                              const sd_fragment_list& fragments);
    /// Deletes the service's MPD files, unless they are `spared`, which they are from then on.
    void cleanupAllRelatedFilesForGivenService(const sd_serviceDescription& service, std::set<std::string>& spared);
    /// Copies the stored MPD or init segment `file` of `uri` to `destination`; after a failed read `destination` is as
    /// it was. One refused is told to the listener the first time; one refused before is not read again.
    bool copyFileFromRFS(const std::string& file, const std::string& uri, const std::string& destination) const;
    /// Refuses `file` of `uri` for `why`, told to the listener (or in a line) the first time only.
    void refuseFragmentFile(const std::string& file, const std::string& uri, fragment_file_refusal why) const;
    /// A lookup read `content` sound from `file` of `uri`: if it is the first file of an MPD refused as unusable that
    /// is read since, its bytes are noted. Costs a look-up among those MPDs, and a hash then.
    void noteRestoredMpd(const std::string& file, const std::string& uri, const std::string& content) const;
    /// Forgets what was noted of the MPDs refused as unusable whose URI is among `released` and that no service names
    /// any more, so that what is noted is bounded by the MPDs held. Costs a look-up for each URI.
    void forgetUnusableMpds(const std::set<std::string>& released);
    /// Writes `content`, read sound from the stored file, as the plain copy `destination`, unless the copy stands as
    /// this database last wrote it with these bytes: a player may read it, and the DASH store checks it against the
    /// write that made it. Costs a look at the copy and a hash of `content`.
    bool writePlainCopy(const std::string& destination, const std::string& content) const;
    /// The plain copy of the stored `file` is removed, or about to be.
    void forgetPlainCopy(const std::string& file);
    /// Counts a lookup that could not read `file` for a passing cause, and tells that in one line, unless that was told
    /// since it was last read. Nothing, for a file refused meanwhile. True once the file has failed so long in a row
    /// that it is refused as `lasting`.
    bool tellUnreadable(const std::string& file, const std::string& uri) const;
    /// `file` was read: the next time it cannot be read is told again.
    void readAgain(const std::string& file) const;
    /// Whether a start or a lookup refused `file`.
    bool refusedFragmentFile(const std::string& file) const;
    /// Once the database no longer names `file`, it is no longer refused.
    void forgetRefusalOfUnnamedFile(const std::string& file);
    /// Deletes the item of the reliable storage alone, with a line if that fails.
    bool removeStoredItem(const std::string& name);

    // Lookups
    void listServices(sd_service_type type, sd_service_list& services) const;
    bool get_service(std::int32_t handle, sd_service_type type, sd_serviceDescription& service) const override;
    /// The shared record, not a copy; null for none. `not_found` is logged with the handle if there is no such
    /// service, and `invalid` as `is_offered_at` does.
    record_ptr findService(std::int32_t handle, const char* not_found) const;
    record_ptr findValidService(std::int32_t handle, const char* not_found, const char* invalid = "Service ") const;

    const csw::base::shared_ptr<FileSessionSchedulerInterface> _fss;
    service_event_list _serviceEventList;
    /// Where each service's event lies in the list.
    std::map<std::int32_t, service_event_list::iterator> _eventOfService;
    /// The events of the list by their trigger times.
    std::set<std::pair<std::uint64_t, std::int32_t>> _eventTimes;
    /// The expired services kept for their reports or repairs, which have no event, with the time from which they are
    /// looked at again, and the same by that time.
    std::map<std::int32_t, std::uint64_t> _sparedServices;
    std::set<std::pair<std::uint64_t, std::int32_t>> _sparedLooks;
    // The changes since the table was last stored whole, and the bytes of that table.
    change_log _changes{sd_logger()};
    std::uint64_t _stored_bytes = 0;
    bool _unnamed_files_deleted = false; ///< by `deleteUnnamedFiles`, in this start
    /// The stored table could not be read in this start: it stays as it was until a write reads it again.
    bool _stored_table_unread = false;
    bool _joined_without_events = false; ///< see `joinedWithoutEvents`
    bool _told_still_unread = false;
    /// This start noted that it leaves the stored table unread, until its whole write takes the note back.
    bool _unstored_life_noted = false;
    bool _last_life_unstored = false;     ///< see `lastLifeLeftUnstored`
    bool _dropped_logged_changes = false; ///< see `droppedLoggedChanges`
    /// While the stored table is unread: when an update may read it again next, and the wait after a read that fails.
    std::uint64_t _read_again_at = 0;
    std::uint64_t _read_again_wait = first_read_again_wait;
    /// While the stored table is unread: the handle that each stored service id had, and the highest handle named.
    std::map<std::string, std::int32_t> _kept_handles;
    std::int32_t _highest_kept_handle = 0;
    mutable csw::base::mutex _kept_mutex;
    /// The handles and ids of the services that this life removed while the stored table was unread.
    std::set<std::int32_t> _removed_unread_handles;
    std::set<std::string> _removed_unread_ids;

    /// The envelope items that the next pass of `removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap` looks at, and
    /// whether it looks at every item instead.
    std::set<std::string> _envelopeUrisToLookAt;
    bool _lookAtEveryEnvelopeItem = true;
    /// What the next announcement compares its record of each service that the last one took with, as long as the
    /// service holds that record still.
    std::map<std::int32_t, stored_digest> _announcedDigests;
    /// When the envelope item of each init segment held ends, and the same by that time. Noted by each announcement
    /// that carries the segment, and from the items held at the first after a start.
    std::map<std::string, std::uint64_t> _initSegmentEndOf;
    std::set<std::pair<std::uint64_t, std::string>> _initSegmentEnds;
    /// The files of the init segments that the announcement being applied replaced.
    std::vector<std::string> _initSegmentFilesLeft;
    /// The init segments that the announcement being applied took in, in turn, and the URIs of the envelope items
    /// that it set or took away.
    sd_init_segment_list _announcementSegments;
    std::set<std::string> _announcementItemUris;
    /// The URIs of the init segments that the announcement being applied removed as ended.
    std::vector<std::string> _announcementEndedSegments;

    /// The stored MPDs and init segments refused in this life, until they leave the database, those told as
    /// unreadable for a passing cause since they were last read, and whom a lookup tells of a refusal.
    mutable csw::base::mutex _refusedFilesMutex;
    mutable std::set<std::string> _refusedFiles;
    struct unreadable_run
    {
        std::uint64_t since; ///< the first failure, in seconds of the monotonic clock
        std::uint32_t failures;
    };
    mutable std::map<std::string, unreadable_run> _unreadableFiles;
    /// The MPDs that a user refused in this life as it could not use them, by URI: the file refused last, and the one
    /// that a lookup first read sound after it, with a hash of the bytes of that read, and whether it was told that the
    /// announcement carries them so.
    struct unusable_mpd
    {
        std::string refused;
        std::string restored;
        std::size_t restored_hash = 0;
        bool told = false;
    };
    mutable std::map<std::string, unusable_mpd> _unusableMpds;
    refusal_listener _onRefusedFile;
    /// The files that the last start could not read for a passing cause, as it noted them, less those read or deleted
    /// since; then those that this start could not read.
    mutable unreadable_files_note _unreadableNote;

    /// The plain copies as this database last wrote them, by path, with a hash of their bytes.
    struct plain_copy
    {
        csw::base::file::file_state written;
        std::size_t bytes_hash = 0;
    };
    mutable csw::base::mutex _plainCopiesMutex;
    mutable std::map<std::string, plain_copy> _plainCopies;

    // The services refused since construction because their fragments have no validity in common.
    std::uint16_t _deletedStreamingServiceCount = 0;
    std::uint16_t _deletedFdServiceCount = 0;
};

} // namespace ozu
