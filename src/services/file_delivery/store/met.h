#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/csw/sweep_guard.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/common/utils/value_iterator.h"
#include "services/file_delivery/interface/dropped_link.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/store/link_runs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ozu {

/// The file element table of one storage kind. The file-delivery table persists itself as "<root>/ovhd/met.dat" in
/// the reliable storage; the DASH table lives in memory only.
///
/// Its lock is recursive and a leaf: it is held while files are removed and the table is written, but no other
/// component is called under it.
///
/// Every change is on disk before its call returns: the elements that it changed, or took out, are appended to the
/// table's log of changes ("met.dat.log" beside it), and the table is written whole only once that log has grown past
/// the table itself, so that a change costs what it changes. A start reads the table, replays its log and writes the
/// table whole. A caller that changes many elements in one go opens a `met_batch` and its changes are appended once at
/// its end; the operations that change many elements themselves write once. An element is found by its identifier
/// through an index, so that adding the files of an instance costs no scan each.
class met : public met_interface
{
public:
    /// A batch of the table's own, as `met_batch` opens one.
    class batch : public met_batch
    {
    public:
        explicit batch(met& table) : met_batch(&table) {}
    };

    explicit met(bool persistence_enabled);
    /// Tries the whole write that failed writes still owe, as `write_owed` does.
    ~met() override;
    /// Tries the owed write once more and stops the tries of the loop until a write fails again.
    void write_owed() override;
    /// The loop on which, once a whole write has failed, the table tries it again each
    /// `csw::base::whole_write_pacing::retry_period` until one succeeds, also when no change comes, and no change tries
    /// meanwhile. Without one, a change or the table's end tries. Set once, before the table is shared.
    void set_retry_loop(csw::base::shared_ptr<csw::base::io_service> loop);

    bool open_batch() override;
    void close_batch() override;
    void add_element(const add_element_params& params) override;
    bool delete_element(const std::string& path, std::int32_t service_id, std::string& storage_location,
                        const std::string& app, const bool& remove_association) override;
    bool delete_element(const std::string& path, std::string& storage_location, const std::string& app,
                        const bool& remove_association) override;
    bool delete_element_at(const std::string& path, std::int32_t service_id, const std::string& file,
                           const std::string& app, const bool& remove_association,
                           const lent_file_identity& lent = {}) override;
    bool find_element(const element_info& eid, const std::string& app) override;
    bool find_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                      element_info_entry& element, const std::string& app) override;
    bool find_element(const element_info& eid, element_info_entry& element, const std::string& app) override;
    bool find_element(const std::string& path, const std::string& app) override;
    bool links_app_to_bytes(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                            const std::string& app) override;
    bool find_element(const std::string& path, const element_info& eid, const std::string& app) override;
    bool get_element(const std::string& path, element_info_entry& element) override;
    bool get_element(const std::string& path, const std::string& calculated_md5, element_info_entry& element) override;
    bool get_element(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                     element_info_entry& element) override;
    bool get_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                     element_info_entry& element) override;
    bool get_element_id(const std::string& path, element_info& eid, const std::string& app) override;
    bool resolve_path(const std::string& path, std::string& location, const std::string& app) override;
    bool resolve_copy(const std::string& path, std::string& location, const std::string& app) override;
    bool names_file_in_use(const std::string& file_system_path) override;
    bool get_mount_point(const std::string& path, std::uint32_t& mount_type, std::string& mount_point) override;
    bool getStorageLocation_ofElement_whichMatches_GivenPath(const std::string& path, const std::int32_t& service_id,
                                                             std::string& storage_location,
                                                             const std::string& app) override;
    std::uint32_t get_max_element_handle() override;
    std::vector<std::pair<std::string, std::string>> get_all_paths(const std::string& app) override;

    std::uint64_t getStorageQuota() const override { return _storage_quota; }
    std::uint64_t getStorageUsage() const override { return _storage_usage; }
    void setStorageQuota(std::uint64_t quota) override { _storage_quota = quota; }
    void setStorageUsage(std::uint64_t usage) override { _storage_usage = usage; }
    bool isPersistenceEnabled() const override { return _persistence_enabled; }
    bool isFileDeliveryStorage() const override { return _file_delivery_storage; }
    bool is_fd_table() const { return _file_delivery_storage; }
    void setPersistenceEnabled(bool enabled);
    void setFileDeliveryStorage(bool file_delivery);

    std::size_t get_num_files(const std::string& app) override;
    std::map<std::string, std::uint32_t> get_background_downloaded_file(const std::string& app) override;
    std::map<std::string, std::uint32_t> get_background_downloaded_file(std::int32_t service_id,
                                                                        const std::string& app) override;
    std::vector<captured_file_entry> get_captured_file_list(const std::string& app) override;
    std::vector<captured_file_entry> take_captured_files_on_path(const std::string& app, std::int32_t service_id,
                                                                 const std::string& path) override;
    void return_captured_files(const std::string& app, std::int32_t service_id,
                               const std::vector<captured_file_entry>& taken) override;
    std::vector<captured_file_entry> get_all_downloaded_files(const std::string& app) override;
    bool delete_met_table(const std::string& app) override;
    bool delete_met_table(std::int32_t service_id, const std::string& app) override;
    void set_file_download_mode(std::uint32_t mode, const std::string& app) override;
    using met_interface::acknowledge_file;
    bool acknowledge_file(const std::string& path, const std::string& app, std::optional<std::int32_t> service_id,
                          const std::set<std::uint32_t>& unsent) override;
    std::vector<std::uint32_t> awaiting_acknowledgement(const std::string& path, const std::string& app,
                                                        std::optional<std::int32_t> service_id) override;
    bool links_service(const std::string& path, const std::string& app, std::int32_t service_id) override;
    bool lent_copy_gone(const std::string& path, std::int32_t service_id, std::uint32_t handle, const std::string& app,
                        const lent_file_identity& pair) override;
    bool lent_copy_lies_apart(const std::string& path, std::int32_t service_id, std::uint32_t handle,
                              const std::string& app, const std::string& final_uri) override;
    std::vector<lent_copy_link> lent_copies_gone_but(std::int32_t service_id, const std::set<std::uint32_t>& kept,
                                                     const std::string& app) override;
    std::size_t lent_copies_gone(std::int32_t service_id, const std::vector<lent_copy_link>& copies,
                                 const std::string& app) override;
    void updateFileStatusForGivenFile(const std::string& path, const std::string& app,
                                      std::uint32_t file_status) override;
    std::uint32_t getTheNumberOfAppsCurrentlyUsingGivenFile(const std::string& path) override;
    bool isAppAssociatedWithElement(const element_info_entry& element, const std::string& app) override;
    std::uint32_t getTheNumberOfAppsCurrentlyUsingGivenElement(const element_info_entry& element) override;
    bool associateTheGivenAPPWithGivenElement(const std::string& path, const std::string& app,
                                              const std::uint32_t& mode) override;
    bool associateTheGivenAPPWithGivenElement(const element_info_entry& element, const std::string& app,
                                              const std::uint32_t& mode) override;
    std::vector<element_info_entry> getListOfElementsWhichWildCardMatchTheGivenPath(const std::string& search_path,
                                                                                    std::int32_t service_id) override;
    std::vector<element_info_entry> elements_to_link(const std::string& search_path, std::int32_t service_id,
                                                     const std::string& app) override;
    std::vector<std::pair<std::size_t, element_info_entry>>
    unacknowledged_elements(const std::string& app, const std::vector<element_search>& searches,
                            const std::optional<element_search>& within = std::nullopt) override;
    void update_mount_point() override;
    bool force_delete_of_element_whichMatches_GivenPath(const std::string& path, const std::int32_t& service_id,
                                                        const std::string& app) override;
    /// What became of the older element of a path that an app's own new download replaces.
    enum class older_version
    {
        none,     ///< the app was linked to no element of the path and service
        unlinked, ///< only the app's link went: other apps still use the element
        erased,   ///< no app is left: the element went
    };
    /// Lets the app go of the element of `path` and `service_id` that it is linked to, as its new download stored on
    /// the storage of `storage` replaces it, and returns that element in `older`. While other apps use it, or it lies
    /// on another storage, only the app's link goes; an element that no app uses any more is erased. Its file stays
    /// on the same storage, where the new version took its place or the caller hands it on; on another storage it is
    /// deleted by its own mount, unless another element in use names it. With `keep`, the element of that identifier,
    /// the one the app is linked to for the new version, is no older one. With `superseded_only`, only an element that
    /// is known not to be the file of its place goes, as at a link to another app's copy, which may be the older one.
    /// Writes the table once.
    older_version let_go_of_older_version(const std::string& path, std::int32_t service_id, const std::string& app,
                                          const element_info& storage, element_info_entry& older,
                                          const element_info* keep = nullptr, bool superseded_only = false);
    void removeGivenAppInstanceAssociationFromAllMETElements(const std::string& app) override;

    /// Links the app to the element with an equal identifier, as `associateTheGivenAPPWithGivenElement` does, with
    /// its copy of the file in lent files of its own, which a later notice names. A link that the app has already
    /// keeps its mode and is given those files. `lent` is the final file's identity, as the app's descriptor shows it.
    /// `copy_size`, with `copy_md5`, is what the final file held whole when it was linked: a later notice is given only
    /// while it holds that size.
    bool link_with_own_files(const element_info_entry& element, const std::string& app, std::uint32_t mode,
                             const std::string& temp_uri, const std::string& final_uri,
                             const lent_file_identity& lent = {}, std::optional<std::uint64_t> copy_size = std::nullopt,
                             const std::string& copy_md5 = {});
    /// Links the app to the element with an equal identifier, as `associateTheGivenAPPWithGivenElement` does, where the
    /// element's own lent files are the ones that the app lent, whose final file is `lent`.
    bool link_lent_files(const element_info_entry& element, const std::string& app, std::uint32_t mode,
                         const lent_file_identity& lent);

    /// The lent final file `final_uri` is about to be written with a copy of `element`: the app's links to the other
    /// elements on its paths whose copy lay in that file go first, so that no stop in the middle of the copy leaves a
    /// link to bytes that are no longer there. True when a link went, which is stored.
    bool let_go_of_links_into(const element_info_entry& element, const std::string& app, const std::string& final_uri);

    bool find_linked_element(const std::string& path, std::int32_t service_id, const std::string& app,
                             element_info_entry& element) override;

    /// The count of a move of a file into its place that is about to be made, above that of every element held or
    /// stored: the one of the highest count at a place is the file there. 0 where the floor above it could not be
    /// stored, which leaves the counts as they were: such a move is not made. Costs nothing of the table.
    std::uint64_t next_placement();
    /// A copy of the element with the identifier of `element` has just been moved over its file, with the count
    /// `placed`: it is the file of its place again. Stored as a change of that element alone.
    void placed_again(const element_info_entry& element, std::uint64_t placed);
    bool last_at_place(const element_info& eid, element_info_entry& last) override;
    /// The last move into a place, by the complete path of its file: its count, which the place's file was told with,
    /// and the apps linked to the element that it moved there, where that element is held, less those that still hold
    /// an older element of the place, which were linked to the newer one without a move of their own.
    struct place_move
    {
        std::string path;
        std::uint64_t placed = 0;
        std::vector<std::string> apps;
    };
    /// The last move into each place that an element of `content_type` is the file of, or that a life moved a file into
    /// without storing its move, as one that every app linked to an element of the place is taken to have made. Costs a
    /// walk of the table, and of the elements of each such place.
    std::vector<place_move> place_counts_of(const std::string& content_type);
    /// How many times this life has read the stored table late (`take_back_kept_table`), which gives back the places'
    /// counts of the elements taken back. Read without the lock.
    std::uint64_t late_reads() const { return _late_reads.load(); }
    /// Where the stored table could not be read yet in this life, reads it now, as this life's next change would, and
    /// writes it whole with this life's elements. False where it still cannot be read; true otherwise.
    bool read_unread_table();
    /// The same for a look at a count, which changes nothing: while the stored table cannot be read, it is read again
    /// only where it can have changed since the last read failed, as a look at its file and its log shows (their
    /// identity, size or times), or once the paced retry is due, `whole_write_pacing::retry_period` after the failure
    /// and twice as long after each one in a row, up to `whole_write_pacing::longest_retry_period`. Each change of
    /// this life reads it again as ever. Else it costs two looks at paths and the lock.
    bool read_unread_table_for_look();

    /// The file of the element with the identifier of `element`, on its storage, has been put back in place: its size
    /// counts again if it had left the usage.
    void count_file_again(const element_info_entry& element);

    bool get_element_for(const element_info& capture, const std::string& path, const std::string& calculated_md5,
                         std::optional<std::int32_t> service_id, element_info_entry& element) override;

    /// Whether the app is among the element's apps, under the lock.
    bool is_app_linked(const element_info_entry& element, const std::string& app);

    // The links of one app to one element. An element passed in may be the caller's copy.
    bool getFileDownloadModeForGivenAPP(const std::string& app, const element_info_entry& element, std::uint32_t& mode);
    bool setFileDownloadModeForGivenAPP(const std::string& app, element_info_entry& element, std::uint32_t mode);
    bool isFileDownloadModeIsBackGroundForGivenAppInstance(const std::string& app, const element_info_entry& element);
    bool checkIfTheAppAssociationWithElementToBeRemoved(const std::string& app, const element_info_entry& element,
                                                        const bool& remove_flag);
    void updateFileStatusForGivenElement(const std::string& app, std::uint32_t file_status,
                                         element_info_entry& element);
    void removeTheGivenAppInstanceFromTheGivenElement(const std::string& app, element_info_entry& element);
    void removeTheGivenAppInstanceFromTheGivenElementAndPersistTheData(const std::string& app,
                                                                       element_info_entry& element);
    std::uint32_t get_num_apps(const element_info_entry& element) const { return element.apps.size(); }
    static std::pair<std::string, app_info_for_element_entry> createAppInfoAppInstancePair(const std::string& app,
                                                                                           std::uint32_t mode);

    // Removal.
    void deleteElementsIfNotUsedByApp();
    /// Evicts the oldest element, and its file, once the table holds MetEntriesSizeCleanUpThreshold elements.
    void cleanMetForNewEntry();
    static std::string get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(const element_info_entry& element);
    /// Where the app's list names the element's file: its location on the storage of its identifier.
    static std::string listed_location(const element_info_entry& element);
    std::int32_t removeGivenFileFromFileSystem(const std::string& complete_path);

    // Persistence.
    void setDirectoryPathForStoringPersistanceFile(const std::string& directory);
    void buildPersistanceFilePath(const std::string& directory);
    bool isPersistanceFileExists();
    const std::string& persistence_file_name() const { return _met_persist_filename; }
    /// The writes of the table's changes that have been made, whole or appended, for tests.
    std::size_t writes();
    /// The bytes that those writes have written, for tests.
    std::uint64_t bytes_written();
    /// The elements changed or taken out that the next write is to store, for tests.
    std::size_t unwritten_changes();
    /// Writes the changes since the last write: appended to the log, or with the whole table once the log would pass
    /// the table's size. Within a batch of the calling thread, only marks the table as changed. False when the changes
    /// could not be stored, and are held in memory alone. After a whole write that failed, the next is tried by the
    /// retry loop's timer (`set_retry_loop`), or without one only after as many changes as
    /// `csw::base::whole_write_pacing` waits for; and at the table's end. Meanwhile the changes go on to the log,
    /// which still follows the table on file, up to the log's own bound.
    bool persist_data();
    /// Writes the table whole within the bound that its reader keeps, and begins its log anew: past the bound, the
    /// oldest elements are left out of the file (not out of the table), with one warning when a write first does so.
    /// The log then begins with the orders of those left out, so that its changes name the elements as the table does
    /// in memory and a change still costs what it changes. False when the table could not be written.
    bool store_whole();
    /// Reads the stored table and its log of changes. A file that cannot be read for a passing cause (an I/O error, no
    /// memory) is kept, and no clean-up deletes the files that it lists until it is read: the first write of a change
    /// reads it again first (see `take_back_kept_table`).
    /// Starts from an empty table. A file that is damaged, of another version or cut is deleted; a log of changes
    /// without its table tells of a table that was lost, which is named as damaged too.
    void load_met_from_file();
    /// Empties the table, its usage with it, and stores it whole, so that its log begins anew after the empty table.
    /// The stored table and its log go first: a restart after a write that fails begins empty too. A table that cannot
    /// be removed keeps its log, which takes no more records, so that a restart reads the two as they were.
    /// The elements' files are deleted after the table, as a start's clean-up deletes the files that the table does not
    /// list; an app's lent files stay, and so do the files of a table that can be neither removed nor written, which a
    /// restart before a whole write reads back: no sweep takes them until that write. The floor of the counts is stored
    /// again beside it, as the counts go on above those told. Costs a deletion a file.
    void forget_every_element();
    /// As `storage_manager_interface::keep_links_on_app_storages`: the storages are kept for a stored table read later.
    std::vector<dropped_link> keep_links_on_app_storages(std::map<std::string, app_storage> storages);
    /// As `storage_manager_interface::note_app_storage`.
    void note_app_storage(const std::string& app, const app_storage& storage);
    /// As `storage_manager_interface::on_links_dropped`.
    void on_links_dropped(std::function<void(std::vector<dropped_link>)> told);
    /// As `storage_manager_interface::remove_files_left_on_mounts`; `update_mount_point` does it too. The files are
    /// judged under the table's lock and deleted once it has been let go, each unless a store has marked its path
    /// since (`csw::base::file::sweep_candidates`).
    void remove_files_left_on_mounts();
    /// As `storage_manager_interface::stored_services` and `renumber_services`.
    std::set<std::int32_t> stored_services();
    /// `ids` names the service of each handle that the elements carry after the moves: kept beside them, in the same
    /// write, so that a stop before the stored service ids follow leaves a table that says its numbering.
    void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                           const std::map<std::int32_t, std::string>& ids = {});
    /// As `storage_manager_interface::stored_service_ids`.
    std::map<std::int32_t, std::string> stored_service_ids();
    /// As `storage_manager_interface::set_service_lookup`.
    void set_service_lookup(std::function<std::optional<std::int32_t>(const std::string&)> lookup);
    /// As `storage_manager_interface::on_ids_apart` and `bind_apart`.
    void on_ids_apart(std::function<void(std::set<std::string>)> told);
    void bind_apart(const std::string& id, std::int32_t service);
    /// The service of a stored handle, as this life's renumbering gives it, for an element taken back.
    std::int32_t renumbered_handle(std::int32_t stored) const;
    /// As `storage_manager_interface::rebind_waiting`; costs a look-up and an indexing of each element that waits, and
    /// a record of them in the log of changes.
    void rebind_waiting(std::int32_t key, std::int32_t handle);
    /// Under the lock: the elements of `orders` that are still under the service `from` move to `to`, each recorded
    /// for the next write. How many moved.
    std::size_t move_service(const std::set<std::uint64_t>& orders, std::int32_t from, std::int32_t to);
    /// Under the lock: numbers the table again by `renumber`, which keeps its order, and the orders of `_apart` take
    /// the numbers that their elements hold then; those of elements gone go. Costs two walks of the table where any
    /// wait apart.
    void renumber_apart(const std::function<void()>& renumber);
    bool unpack(std::string payload);
    void delete_persistance_file();
    /// Logs once, naming the file, why it is dropped, and deletes it.
    void drop_damaged_file(const std::string& why);
    /// Tells that `change`, of `count` acknowledgements or lost lent copies that the apps are told of again after a
    /// restart, could not be stored: at ERROR for the first of a stretch of failing writes, at DEBUG for those after
    /// it, so that a failing disk costs one line.
    void tell_unstored(const std::string& change, std::size_t count = 1);
    /// After a write that stored the changes: one line ends a stretch that `tell_unstored` began.
    void changes_stored();

    /// A dump for debugging.
    std::ostream& print(std::ostream& out);

    /// The complete path of each element's file as the file layer's listing of "FDRoot/" names it, a named mount's
    /// root taken from `mounts`, the snapshot of the registry that the sweep of these names walks; and of each file
    /// that a store in flight is moving into place (`store_in_flight`).
    std::vector<std::string> listed_files(const csw::base::file::mount_map& mounts);
    /// Deletes each file of `found`, the names that the file layer's listing gave on the mounts of `mounts` (one
    /// snapshot of the registry, that of `listed_files` too), that neither an element nor a store in flight names.
    /// The names are judged under the table's lock, and the files deleted once it has been let go, one at a time, each
    /// unless a store has marked its path since (`csw::base::file::sweep_candidates`): a sweep holds up no look-up or
    /// store for its deletions. Costs a walk of the table, a sort of its names and a binary search a name found. Calls
    /// no component.
    void remove_unlisted(const std::vector<std::string>& found, const csw::base::file::mount_map& mounts);

    /// A store is moving a file into place at `location` on its storage, from before it looks up the file's element
    /// until its entry is in the table: meanwhile no sweep of unlisted files deletes the file, nor does the table when
    /// an element that names it goes. Stores of one file are counted; an empty location marks nothing. A deletion that
    /// the mark held off is done when the last store of the file ends, unless an element in use names it by then: a
    /// store that failed leaves no file that nothing counts.
    class store_in_flight
    {
    public:
        store_in_flight(met& table, const std::string& location, std::uint32_t mount_type,
                        const std::string& mount_point);
        ~store_in_flight();
        store_in_flight(const store_in_flight&) = delete;
        store_in_flight& operator=(const store_in_flight&) = delete;

    private:
        met& _table;
        /// Against the sweeps of unlisted files that judged the name before the store began.
        std::optional<csw::base::file::sweep_guard> _guard;
        std::string _path;        ///< the file's complete path, empty for none
        element_info_entry _file; ///< its location and storage, as an element that names it holds them
    };

    /// Whether the stored table, or its log of changes, could not be read in this life: it lists files that this life
    /// does not know. A forgotten table kept on file is not one: its files are known, and an app's deletion of a file
    /// goes on.
    bool holds_unread_table();
    /// Whether a sweep of unlisted files is held: the table is unread, or a forgotten one stays on file.
    bool sweeps_held();

    /// A copy of the elements, in table order.
    std::vector<element_info_entry> elements();

    /// The last move of a file into a place: its count, and the digest and size of the bytes that it put there.
    struct place_record
    {
        std::uint64_t placed = 0;
        std::string md5;
        std::uint64_t file_size = 0;
        /// The move was that of a life that stored none of its moves: its count is one that no element holds, and the
        /// file there is none of the place's elements.
        bool unclaimed = false;
    };

private:
    struct stored_element
    {
        element_info_entry entry;
        bool released = false;   ///< its size has left `_storage_usage`, which happens once
        std::uint64_t order = 0; ///< rises with each element appended, so that the table is in its order
        /// Changed since the last sweep of unused elements, which looks at these alone: one that has not changed
        /// since was in use then, and is still.
        bool unswept = true;
        /// How many of its apps' links are not in use, kept by the index as the links change, so that whether the
        /// element is in use costs no walk of its apps.
        mutable std::size_t links_out_of_use = 0;
    };

    /// Whether any app's link to the element is in use.
    static bool in_use(const stored_element& element) { return element.entry.apps.size() > element.links_out_of_use; }

    /// The elements by their order, which is the table's: a table of tens of thousands of kilobyte records grows
    /// without copying them all again or taking one block of the whole table's size, and any element leaves at the cost
    /// of a look-up, not of moving those after it.
    class element_list
    {
    public:
        using map_type = std::map<std::uint64_t, stored_element>;

        using iterator = ozu::value_iterator<map_type::iterator>;

        iterator begin() { return iterator(_map.begin()); }
        iterator end() { return iterator(_map.end()); }
        std::size_t size() const { return _map.size(); }
        bool empty() const { return _map.empty(); }
        stored_element& front() { return _map.begin()->second; }
        stored_element& back() { return std::prev(_map.end())->second; }
        /// The element's order must be past every other.
        void push_back(stored_element element)
        {
            const std::uint64_t order = element.order;
            _map.emplace_hint(_map.end(), order, std::move(element));
        }
        /// An element of any order that no other has.
        iterator insert(stored_element element)
        {
            const std::uint64_t order = element.order;
            return iterator(_map.emplace(order, std::move(element)).first);
        }
        iterator erase(iterator at) { return iterator(_map.erase(at.base())); }
        void clear() { _map.clear(); }
        iterator find(std::uint64_t order) { return iterator(_map.find(order)); }
        /// Whether the elements are numbered from 0 in their order, without a gap, as `renumber` leaves them.
        bool numbered_from_zero() const { return _map.empty() || std::prev(_map.end())->first + 1 == _map.size(); }
        /// Numbers the elements from 0 in their order, and returns the next number. Each element stays in its node,
        /// which takes its new number in place: nothing is allocated or moved.
        std::uint64_t renumber()
        {
            std::uint64_t next = 0;
            for (auto at = _map.begin(); at != _map.end(); ++next) {
                if (at->first == next) {
                    ++at;
                    continue;
                }
                // A lower number than the element's own, and above those before it: the node goes back where it was.
                const auto following = std::next(at);
                auto node = _map.extract(at);
                node.key() = next;
                node.mapped().order = next;
                _map.insert(following, std::move(node));
                at = following;
            }
            return next;
        }
        /// Numbers the elements from 0 in their order, passing over the rising orders of `skipped`, and returns the
        /// next number past them all.
        std::uint64_t renumber_around(const std::vector<std::uint64_t>& skipped)
        {
            map_type renumbered;
            std::uint64_t next = 0;
            auto skip = skipped.begin();
            for (auto& [order, element] : _map) {
                for (; skip != skipped.end() && *skip <= next; ++skip)
                    next = std::max(next, *skip + 1);
                element.order = next++;
                renumbered.emplace_hint(renumbered.end(), element.order, std::move(element));
            }
            if (!skipped.empty())
                next = std::max(next, skipped.back() + 1);
            _map.swap(renumbered);
            return next;
        }

    private:
        map_type _map;
    };

    /// The first element whose entry matches.
    template <typename Match>
    element_list::iterator find_first(Match match)
    {
        return std::find_if(_element_table.begin(), _element_table.end(),
                            [&](const stored_element& element) { return match(element.entry); });
    }

    /// The first element whose identifier equals `eid` on the storage that `eid` names, through the index: no scan of
    /// the table. Where that storage holds none, for a lent `eid` the first that serves a capture to it
    /// (`element_info_entry::serves_capture_to`); for one of a path, none. So an element's copy finds its element, a
    /// capture to a path joins only the element of its own storage, and a lent one first the lent element.
    element_list::iterator find_identifier(const element_info& eid);
    /// Whether an element of any storage has an identifier equal to `eid`. Walks the identifier's bucket.
    bool holds_object(const element_info& eid);
    /// The first element that holds `path` and matches, through the index of paths: no scan of the table.
    template <typename Match>
    element_list::iterator find_with_path(const std::string& path, Match match)
    {
        return first_listed(_by_path, path, match);
    }
    /// As `find_with_path`, the first of the service where `service_id` is given and one matches, else of any.
    template <typename Match>
    element_list::iterator find_with_path_of_service(const std::string& path, std::optional<std::int32_t> service_id,
                                                     Match match)
    {
        if (service_id) {
            const auto found = find_with_path(path, [&](const element_info_entry& element) {
                return element.service_id == *service_id && match(element);
            });
            if (found != _element_table.end())
                return found;
        }
        return find_with_path(path, match);
    }
    /// The service whose links the app's answer for `path` is of: none, for every service, where none is given or
    /// where no element of the given one that holds the path is linked to the app.
    std::optional<std::int32_t> answered_service(const std::string& path, const std::string& app,
                                                 std::optional<std::int32_t> service_id);
    /// Each element that holds `path`, in table order.
    template <typename Visit>
    void each_with_path(const std::string& path, Visit visit)
    {
        for (const element_list::iterator& element : listed(_by_path, path))
            visit(*element);
    }
    /// The element holds the path now, or no longer.
    void index_path(const stored_element& element, const std::string& path);
    void unindex_path(const stored_element& element, const std::string& path);
    /// Each element linked to `app`, in table order, through the index of apps.
    template <typename Visit>
    void each_of_app(const std::string& app, Visit visit)
    {
        for (const element_list::iterator& element : listed(_by_app, app))
            visit(*element);
    }
    /// Each element of the service linked to `app`, in table order, through the runs of the app's links there: the
    /// app's elements of other services cost nothing. They are found first, so that `visit` may change the links.
    template <typename Visit>
    void each_linked_of_service(std::int32_t service_id, const std::string& app, Visit visit)
    {
        for (const std::uint64_t order : _linked.linked(service_id, app, of_service(service_id))) {
            if (const auto element = at_order(order); element != _element_table.end())
                visit(*element);
        }
    }
    /// The first element linked to `app` that matches.
    template <typename Match>
    element_list::iterator find_of_app(const std::string& app, Match match)
    {
        return first_listed(_by_app, app, match);
    }
    /// Each element of the service, in table order, through the index of services.
    template <typename Visit>
    void each_of_service(std::int32_t service_id, Visit visit)
    {
        const auto bucket = _by_service.find(service_id);
        if (bucket == _by_service.end())
            return;
        for (const std::uint64_t order : bucket->second) {
            if (const auto element = at_order(order); element != _element_table.end())
                visit(*element);
        }
    }
    /// Each element of the service with a path that overlaps one of `paths` as directories (any for ""), in table
    /// order, through the ordered index of the service's paths: the path's ancestors are looked up, and what lies
    /// below it is one range. Nothing when more than `bound` are found, which the caller then finds another way.
    std::optional<std::vector<element_list::iterator>>
    on_paths(std::int32_t service_id, const std::vector<std::string>& paths,
             std::size_t bound = std::numeric_limits<std::size_t>::max());
    /// Each element of the service in the background of `app`, with a last path that overlaps `path`, in table order:
    /// through the app's elements in the background of the service by their last path, the path's ancestors looked up
    /// and what lies below it one range, so that a join costs what it finds.
    std::vector<element_list::iterator> background_on_path(const std::string& app, std::int32_t service_id,
                                                           const std::string& path);
    /// Paths with the orders of the elements that hold them, in the order of the paths.
    using path_index = std::set<std::pair<std::string, std::uint64_t>>;
    /// Calls `take` with each range of `index` whose paths overlap `path` as directories (not for ""), until it returns
    /// false; false then.
    template <typename Take>
    static bool each_overlapping_range(const path_index& index, const std::string& path, Take take);
    /// The element's last path has changed from `before` (none when it had no path): its apps' links in the background
    /// follow it.
    void last_path_changed(const stored_element& element, const std::optional<std::string>& before);
    /// The mode that a background link takes once the app has listed its file: a lent file awaits its notice.
    static std::uint32_t listed_mode(const element_info_entry& element, const std::string& app);
    /// Whether `app`'s copy of the element lies in files that it lent: the element's own, or its link's own, where it
    /// took the bytes of a file stored elsewhere.
    static bool holds_lent_copy(const element_info_entry& element, const std::string& app);
    /// The orders of the elements by a text of theirs.
    using order_index = std::unordered_map<std::string, std::set<std::uint64_t>>;
    /// The elements that `index` lists under `key`, in table order, found first: a visit that writes the table whole
    /// numbers its elements anew.
    std::vector<element_list::iterator> listed(const order_index& index, const std::string& key);
    /// The first element that `index` lists under `key` and that matches.
    template <typename Match>
    element_list::iterator first_listed(const order_index& index, const std::string& key, Match match)
    {
        const auto bucket = index.find(key);
        if (bucket == index.end())
            return _element_table.end();
        for (const std::uint64_t order : bucket->second) {
            const auto found = at_order(order);
            if (found != _element_table.end() && match(found->entry))
                return found;
        }
        return _element_table.end();
    }
    /// Links the app to the element, in the index too; true when it was not linked.
    bool link_app(stored_element& element, const std::string& app, std::uint32_t mode);
    /// Gives the element the app's link as a record of changes holds it, or takes the link out where `link` is none;
    /// the indices change for that link alone, whatever links the element holds.
    void take_link(stored_element& element, const std::string& app, std::optional<app_info_for_element_entry> link);
    /// The indices of the app's new link of the element, and of the app's link taken out of it.
    void index_link(const stored_element& element, const std::string& app);
    void unindex_link(const stored_element& element, const std::string& app);
    /// `link_app` for a new copy of the element that the app's capture stored: a link whose lent copy went with its
    /// pair names the new copy, in use and in `mode`. True when the link is new or changed.
    bool link_new_copy(stored_element& element, const std::string& app, std::uint32_t mode);
    /// The app's copy of `kept` lies in lent files, which the pool lends again for another version of a file on the
    /// same path: the app's link to each other element on its paths whose copy lay in the same final file goes, as
    /// its bytes did, and an element left without apps goes with it. A lent file stays. Costs a look-up a path. True
    /// when a link went, which the caller writes. `written`, where given, is the final file in place of the one that
    /// the app's link to `kept` names.
    bool let_go_of_overwritten(const stored_element& kept, const std::string& app,
                               const std::string* written = nullptr);
    /// As `lent_copy_gone`, under the table's lock, with the change left for the caller's write.
    bool mark_lent_copy_gone(const std::string& path, std::int32_t service_id, std::uint32_t handle,
                             const std::string& app, const lent_file_identity& pair);
    /// Under the table's lock: marks each of `copies` as `lent_copy_gone` does, and stores those that changed in one
    /// write, with one line where it fails. Returns those that changed.
    std::vector<lent_copy_link> store_lent_copies_gone(std::int32_t service_id, std::vector<lent_copy_link> copies,
                                                       const std::string& app);
    /// The table's element whose entry this is; null for a caller's copy.
    stored_element* owner_of(const element_info_entry& entry);
    /// Appends the element, and indexes it.
    void append(stored_element stored);
    /// Erases the element, and takes it out of the index.
    element_list::iterator erase(const element_list::iterator& element);
    /// Builds the index again, after many elements have left at once.
    void reindex();
    /// The element of that order, through a search of the table, which is in order.
    element_list::iterator at_order(std::uint64_t order);
    /// Marks the element as changed for the next write, its links as they were: a change that touches none of them.
    void changed(stored_element& element)
    {
        _changed.insert(element.order);
        _changed_links.erase(element.order);
        unswept(element);
    }
    /// Marks the app's link of the element as changed for the next write, made, taken out or altered, the rest of
    /// the element as it was: the write records that link alone, unless the element changes otherwise too.
    void link_changed(stored_element& element, const std::string& app)
    {
        if (_changed.count(element.order) == 0)
            _changed_links[element.order].insert(app);
        unswept(element);
    }
    /// Marks the element as changed for the next write, after a change of the app's link alone (made, taken out, or
    /// of its mode or status): that app's lists alone follow it, so a change costs the same however many apps the
    /// element holds. An entry that is not the table's own (a caller's copy) marks nothing.
    void changed(const element_info_entry& entry, const std::string& app);
    void changed(stored_element& element, const std::string& app)
    {
        link_changed(element, app);
        classify(element, app);
    }
    /// Puts the element among each linked app's elements in the background, and among those that await the app's
    /// acknowledgement, as its links are now; takes it out of those it no longer belongs to. Only for an element
    /// whose every link is new, once: each change of one link places that app alone.
    void classify(const stored_element& element);
    void classify(const stored_element& element, const std::string& app);
    /// Puts the element of that order in the app's lists that its link belongs to, and out of the others.
    void place(const stored_element& element, const std::string& app, const app_info_for_element_entry& link);
    /// Puts the element among the app's elements in the background of its service by `path` ("" for an element of no
    /// path), or takes it out.
    void place_on_path(const stored_element& element, const std::string& app, const std::string& path, bool belongs);
    /// Takes the element out of the app's elements in the background and of those that await its acknowledgement.
    void unclassify(const stored_element& element, const std::string& app);
    /// The next sweep of unused elements looks at the element.
    void unswept(stored_element& element)
    {
        element.unswept = true;
        _unswept.insert(element.order);
    }
    /// Puts the element in the index of identifiers, or takes it out.
    void index(const stored_element& element);
    void unindex(const stored_element& element);
    /// The element's apps are about to change other than through `link_app` and the removal of one app: it leaves the
    /// runs of their links.
    void unlink_every_app(const stored_element& element);
    /// The orders of the service's elements, empty for a service of none.
    const std::set<std::uint64_t>& of_service(std::int32_t service_id) const;
    /// Applies one record of the log of changes, but for the orders that it takes out, which are gathered; false when
    /// it does not read. `runs_due` is set when an element that the stored table left out comes back, or one moves into
    /// another service: the runs of the apps' links are then to be built again.
    bool replay(const std::string& record, std::set<std::uint64_t>& erased, bool& runs_due);
    /// Under the lock: no element, index or change is left, and orders begin again.
    void clear_elements();
    /// Under the lock, before a write over the stored table that the start could not read: reads it again, as a start
    /// would. One that reads now gives back its elements that this life does not hold, placed before this life's own as
    /// the older ones, less those of a handle that this life gave out meanwhile, dropped with one line (their files go
    /// too, unless another element names them); one that is damaged or missing now is dropped with its line. Either way
    /// the table is then to be written whole, and true is returned. False while it still cannot be read: it stays
    /// unwritten, with one line in this life, and the next write tries again. Costs a read of the stored table and its
    /// log.
    bool take_back_kept_table();
    /// Tells, in one line, of the stored elements that a read again left out as their handles are this life's, and
    /// deletes their files that no element of the table names. Costs a look-up and a deletion a file.
    void drop_clashing(const std::vector<stored_element>& clashing, const char* when);
    /// This life has added an element of a handle that an element taken back holds: the sync engine gave it out while
    /// the stored table was unread, to a file that was complete only after the read. The taken-back elements of that
    /// handle and another identifier are dropped as at the read. Costs a walk of the table.
    void drop_taken_back(const element_info& eid);
    /// Drops each link of the elements of orders below `below` to an app of `_app_storages` whose storage the element
    /// does not serve (`element_info_entry::serves_capture_to`), as a stale link, and erases each element left without
    /// apps, with its file unless another element in use names it; one line, naming `when`, tells what went. Writes
    /// nothing: returns the links that went, and the caller stores the table when there are any. A file on a mount
    /// that is not known yet is kept for `remove_files_left_on_mounts`. Costs a walk of those elements.
    std::vector<dropped_link> drop_links_off_their_storage(std::uint64_t below, const char* when);
    /// Under the table's lock: each file kept for `remove_files_left_on_mounts` whose mount `mounts` knows now, and
    /// that no element in use names, joins `left`; the others stay kept. Costs a look-up a file.
    void judge_files_left_on_mounts(csw::base::file::sweep_candidates& left, const csw::base::file::mount_map& mounts);
    /// Outside the table's lock: deletes the files of `left`, one at a time, and logs how many went.
    void delete_files_left_on_mounts(csw::base::file::sweep_candidates& left);
    /// Numbers the stored elements as the table did in memory when it left others out, from the record of the orders
    /// left out that begins such a log; false when the record is not one.
    bool renumber_around_left_out(const std::string& record);

    /// Whether `find_linked` finds a link whose lent copy went with its pair: it is still the app's link, which a
    /// deletion, a newer version or a new copy settles, but it holds no copy of the app's.
    enum class copy_gone
    {
        found,
        passed_over,
    };
    /// The first element linked to the app that holds the path, and when given has the service.
    element_list::iterator find_linked(const std::string& path, const std::string& app,
                                       std::optional<std::int32_t> service_id = std::nullopt,
                                       copy_gone gone = copy_gone::found);

    /// Takes the element's size from the usage, unless that happened already.
    void release_usage(stored_element& element);
    /// Removes the element's file, unless another element that an app uses names the same path, or a store in flight
    /// is moving a file into it: true when it was removed.
    bool remove_file_of(const stored_element& element);
    /// Whether a store in flight moves a file into `path`, or an element in use, other than `except`, names the file of
    /// `path`, the OS path of `location` on the mount; an element indexed while the mount was not known names it by its
    /// location and mount. Costs a look-up.
    bool file_in_use(const std::string& path, const element_info_entry& file, const stored_element* except);
    /// The rows where one app gives up a path.
    bool delete_found_element(const element_list::iterator& found, const std::string& path,
                              std::string& storage_location, const std::string& app, const bool& remove_association);

    /// The lines of one element that the clean-up of an app writes.
    void log_element(const element_info_entry& element) const;
    /// Whether a store in flight is moving a file into the complete path `path`, which a deletion then leaves: the
    /// mark notes it, and its last store deletes the file unless an element names it by then. Under the lock.
    bool kept_for_store(const std::string& path);

    csw::logging::logger_iface* const _logger;
    csw::base::mutex _mutex;
    element_list _element_table;
    bool _persistence_enabled;
    bool _file_delivery_storage = false;
    /// The stored table could not be read in this life, and stays as it was.
    /// Read without the lock, from any thread; changed under it.
    std::atomic<bool> _stored_table_unread{false};
    /// Under the lock: a forget could neither remove the stored table nor write the empty one, which lists the files
    /// that it forgot until a whole write.
    bool _forgotten_table_on_file = false;
    /// Under the lock: whether what is on file may name files and handles that this life does not know, its table or
    /// its log kept unread for a later start, or a forgotten table kept, so that no sweep takes them.
    bool lists_unknown_files() const { return _stored_table_unread || _forgotten_table_on_file || _log.kept(); }
    /// A read of it again has failed in this life, and was told.
    bool _told_still_unread = false;
    /// The last read of the stored table that failed in this life: how its file and its log stood then, and when a
    /// look tries again whatever they show.
    struct failed_read
    {
        csw::base::file::file_state table;
        csw::base::file::file_state log;
        std::int64_t retry_at_ms = 0;
        std::int64_t wait_ms = 0;
    };
    std::optional<failed_read> _failed_read;
    /// Under the lock: the read of the stored table failed just now.
    void note_failed_read();
    /// Under the lock: whether a look may find the stored table readable now (see `read_unread_table_for_look`).
    bool unread_table_can_have_changed() const;
    /// Whether the last whole write failed: the changes since are held in memory alone, and a line said so once.
    bool _write_failing = false;
    /// The acknowledgements and lost lent copies told by `tell_unstored` since the table's changes were last stored.
    std::size_t _unstored_told = 0;
    /// When the whole write is tried again after one that failed.
    csw::base::whole_write_pacing _pacing;
    /// Runs while a whole write is owed, on the retry loop: it tries the write again.
    csw::base::loop_timer _retry_timer;
    /// Arms `_retry_timer` after a whole write that failed, if the table has a retry loop.
    void retry_later();
    bool _rewriting_loaded = false; ///< the load writes the table that it read again, with its log replayed
    /// This table only reads the stored one again for another, which tells of a read that fails.
    bool _reading_again = false;
    /// The handles of the elements that this life added while the stored table was unread. The sync engine numbered
    /// them without the stored elements, so a stored element of one of them is not taken back: one handle names one
    /// element, as the components that key a file's repair and symbols by its handle expect.
    std::set<std::uint32_t> _given_unread;
    /// The storage of each stored app, for the links of a stored table read later (see `keep_links_on_app_storages`).
    std::map<std::string, app_storage> _app_storages;
    /// Told of the links that a stored table read late dropped (see `on_links_dropped`).
    std::function<void(std::vector<dropped_link>)> _on_links_dropped;
    /// The files of dropped elements on a mount that was not known then, kept until the mount is: only the storage
    /// fields and the location of each are set.
    std::vector<element_info_entry> _left_on_mounts;
    /// The handles of the elements that a read again took back: one that this life adds later names no other element.
    std::set<std::uint32_t> _taken_back_handles;
    // Read without the lock, from any thread; changed under it.
    std::atomic<std::uint64_t> _storage_quota{0};
    std::atomic<std::uint64_t> _storage_usage{0};
    std::atomic<std::uint64_t> _late_reads{0};
    /// The orders of the elements by a hash of their identifier, by each of their paths, by the complete path of their
    /// file, by each app linked to them, and by their service.
    std::unordered_map<std::size_t, std::set<std::uint64_t>> _by_identifier;
    order_index _by_path;
    order_index _by_file;
    order_index _by_app;
    std::unordered_map<std::int32_t, std::set<std::uint64_t>> _by_service;
    /// The orders of each app's elements whose link is in the background, and of those whose link is in use and awaits
    /// the app's acknowledgement, kept as the links change: an app's list of its files looks at these alone.
    order_index _background;
    order_index _unacknowledged;
    /// The orders of each app's elements in the background of each service, by their last path ("" for none), which a
    /// join on a path and a list of the service's background files look at; and of each app's elements whose link is
    /// not in use.
    std::map<std::pair<std::string, std::int32_t>, path_index> _background_paths;
    order_index _out_of_use;
    /// The elements of each service that each app is linked to, so that a capture on the whole of a service looks at
    /// those it links alone.
    link_runs _linked;
    /// The orders of the elements of each service by each of their paths, in the order of the paths.
    std::unordered_map<std::int32_t, path_index> _by_service_path;
    /// The orders of the elements that the next sweep of unused elements looks at, and how many elements hold each
    /// handle, so that the largest is known without a walk.
    std::set<std::uint64_t> _unswept;
    std::map<std::uint32_t, std::size_t> _handles;
    /// When this life's start numbered the services anew: the handle that each stored handle's service holds now, or
    /// the key it waits under, or `no_service`, for the elements of a stored table read again later. A stored handle
    /// not listed goes to `no_service` too.
    std::optional<std::map<std::int32_t, std::int32_t>> _renumbered;
    /// The handle that each awaited key's service took in this life, for the elements of a stored table read later.
    std::map<std::int32_t, std::int32_t> _rebound;
    /// The service id of each handle that the elements carry, as the last renumbering gave them and waiting services
    /// took them since, stored beside the elements; empty while the table was never numbered anew.
    std::map<std::int32_t, std::string> _numbered_ids;
    /// See `set_service_lookup`.
    std::function<std::optional<std::int32_t>(const std::string&)> _service_lookup;
    /// Told of the ids whose elements a late read set apart (see `on_ids_apart`).
    std::function<void(std::set<std::string>)> _on_ids_apart;
    /// The orders of the elements that a late read set apart from every service, by the id of their service, until
    /// `bind_apart` gives it a handle or a key. They follow the elements as the table is numbered again
    /// (`renumber_apart`), and are stored with the table whole, so that a life that ends before the bind reaches the
    /// file leaves them apart for the next start, which tells them as `on_ids_apart` is set.
    std::map<std::string, std::set<std::uint64_t>> _apart;
    bool _ids_due = false; ///< `_numbered_ids` changed since the last write: the next one carries them
    std::uint64_t _next_order = 0;
    /// The highest count of a move into place that an element holds or held in this life (`next_placement`).
    std::uint64_t _last_placed = 0;
    /// The last move into each place that an element names, by the complete path of its file. It outlives the element
    /// that it counted while others name the file: the element of that count is the file there, and where it has gone,
    /// none of those left is, and the record still tells the bytes that stand there. Stored beside the elements;
    /// `_changed_places` go with the next record of the log.
    std::unordered_map<std::string, place_record> _place_counts;
    std::set<std::string> _changed_places;
    /// Raises the count of the element's place to the element's own.
    void raise_place_count(const stored_element& element);
    /// The place of `path` is no element's any longer: its count goes.
    void forget_place_count(const std::string& path);
    /// The start holds no stored table whole (it, or its log of changes, cannot be read now, or is damaged, or a
    /// folder stands in its place), whose lives may have told counts of their moves that no element here shows: this
    /// life's counts begin above the start's time in microseconds, so that a reader's deletion by a count of an earlier
    /// life finds none of this life's moves, and later moves still count higher than earlier ones.
    void count_above_unknown_lives();
    /// At a load, before a write of its own: each place whose file changed after `stored_at`, when the stored table and
    /// its log were last written (nanoseconds since the epoch, 0 for unknown), holds a file that a life moved there
    /// without storing its move, as one that could not read the table does. Its record takes a count of its own that
    /// no element holds, and the size there, with no digest, and is marked unclaimed, which is stored with it: no
    /// element is the file there, and a deletion by the stored count leaves it. True where a place changed so: the load
    /// stores those places before it returns, with its whole write or as a record of the log begun anew. Costs a look a
    /// place.
    bool forget_moves_after(std::uint64_t stored_at);
    /// A count above every count of a move into place that a life of this table has given, stored beside the table
    /// (its name with ".floor" after it, the number in decimal) where it can be written: every start counts above it,
    /// as the element of the highest count given may have gone with its place's record since, and one that finds the
    /// table damaged counts above it as well as above its time, which a clock set back since would not be. Read at
    /// each load; 0 where it is missing or damaged (not a count in decimal, or past every count that a life can give),
    /// which no stored layout depends on: one found damaged, or that cannot be read now, has its start count above its
    /// time too.
    std::uint64_t _count_floor = 0;
    /// Under the lock, at a load: reads `_count_floor`. Costs a read of a few bytes.
    void read_count_floor();
    /// Under the lock: `count` is about to be given; past the floor, the floor is stored higher first, by a margin of
    /// counts that spares a write to all but one move in a million, and again at each move while that store fails.
    /// Costs a small write then.
    void raise_count_floor(std::uint64_t count);
    /// Under the lock: stores `_count_floor` beside the table, with one line where a stretch of failures begins.
    void store_count_floor();
    /// The last store of the floor failed: the floor on file lies below `_count_floor`.
    bool _floor_unstored = false;
    /// The load found no floor: a table that it reads with counts then counts above its time.
    bool _floor_missing = false;
    /// The load found the floor damaged, or could not read it now: it counts above its time and stores the floor again
    /// before it ends.
    bool _floor_damaged = false;
    /// The floor on file could not be read since the load: it may stand above every count that this life knows, as an
    /// earlier life's whose clock ran ahead does, so it is stored over only with the larger of it and this life's once
    /// it reads, and not while it cannot be read, while moves go on: each move reads it again until it reads, or
    /// until it has failed too many times to hold anything that will read, when it is stored over with this life's.
    bool _floor_unread = false;
    /// The reads of the floor that failed since the load while `_floor_unread`: once there are `floor_late_reads`,
    /// the floor is stored over.
    std::uint32_t _floor_late_reads_failed = 0;
    /// Under the lock, while `_floor_unread`: reads the floor on file again, and takes it where it reads above this
    /// life's. False while it still cannot be read, for a bounded number of tries, after which it is given up and
    /// stored over. Costs a read of a few bytes.
    bool take_floor_read_late();
    /// What becomes of a floor that `take_floor_read_late` gives up.
    enum class floor_left
    {
        /// Moved, unread, to a place for a later start to read it again: this life's is stored in its place.
        set_aside,
        /// Every place is taken, and one reads: it stays where it is, and this life's is stored at `_floor_place`.
        kept,
        /// Stored over with this life's, as no place can take it.
        lost,
    };
    /// Under the lock, as `take_floor_read_late` gives up: moves the floor on file, unread, aside for a later start, to
    /// the first of a bounded number of places that is free. Where none is, those that read now fold into the
    /// largest, which becomes `_floor_place`, and the floor stays in its place; where none reads either, it is lost.
    /// Costs a look at each place and a rename, and where every place is taken a read of each and a small write.
    floor_left set_floor_aside();
    /// Where this life stores its floor, once a floor that cannot be read stays in its place: a place set aside that
    /// reads. Empty for the floor's own place.
    std::string _floor_place;
    /// Under the lock, while the floor on file cannot be read and is not stored over: stores this life's at
    /// `_floor_guard`, taken the first time from the places set aside (the last free one, the first being left for the
    /// floor itself, else the largest that reads), where a later start reads it with them. False where no place takes
    /// it. Costs a small write, and the first time a look at each place.
    bool store_floor_guard();
    /// The place set aside where this life's floor stands while the floor on file cannot be read; empty before, and
    /// once a store in the floor's own place, or at `_floor_place`, holds it.
    std::string _floor_guard;
    /// Under the lock, at the load: takes each floor set aside that reads now above the one read, and has the start
    /// count above its time for each that reads damaged, with a line each; notes them in `_floors_read_aside`. Costs
    /// a look at each of the bounded places, and a read of a few bytes for each floor set aside.
    void take_floor_set_aside();
    /// Under the lock, as the load ends, once the floor is stored again: lets the floors of `_floors_read_aside` go
    /// where the floor in its place now holds them, and else folds them into the place of the largest, the others
    /// going once it holds the floor in memory. Costs a small write and a removal for each.
    void let_go_of_floors_set_aside();
    /// The floors set aside that the load read, by name, with the count of each; none where it read damaged.
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> _floors_read_aside;
    /// Takes the records of places that the stored table or a record of its log gave, over those that its elements
    /// gave; a count of 0, or a place that no element names, takes its record out.
    void take_places(const std::vector<std::pair<std::string, place_record>>& places);
    /// The element of the highest count of a move into place among those whose file is that of `element`; the end
    /// where no count there is known. Costs a look-up and a walk of the elements of that one file.
    element_list::iterator last_placed_at(const element_info_entry& element);
    /// The files that stores in flight are moving into place, by their complete path: the name that the file layer's
    /// listing gives each, how many stores move it, and whether a deletion waits for them.
    struct file_in_flight
    {
        std::string listed;
        std::size_t stores = 0;
        bool deletion_held = false; ///< a deletion of the file was held off for the stores
    };
    std::unordered_map<std::string, file_in_flight> _stores_in_flight;
    std::string _met_persist_filename;
    // The open batch: the thread that opened it, how deep it is nested, and whether a change waits for its end.
    std::thread::id _batch_thread;
    std::size_t _batch_depth = 0;
    bool _batch_changed = false;
    std::size_t _writes = 0;
    std::uint64_t _bytes_written = 0;
    /// What changed since the last write, by order: elements changed or added, and elements taken out.
    std::set<std::uint64_t> _changed;
    std::set<std::uint64_t> _erased;
    /// The elements not in `_changed` whose links alone changed since the last write, by order: the apps of those
    /// links.
    std::map<std::uint64_t, std::set<std::string>> _changed_links;
    change_log _log;
    std::uint64_t _stored_bytes = 0; ///< of the table's last whole write
    /// The oldest elements that the last write left out of the stored table, to log the first write that does.
    std::size_t _unstored_elements = 0;
    /// The orders of the elements that the table on file leaves out and that the log has not held whole since: only a
    /// change of its own, whole, brings such an element back at a start, so a change of its links alone is written
    /// with it whole, once. A whole write that fails leaves them as they are, as it leaves the table on file.
    std::set<std::uint64_t> _left_out_orders;
    /// The retry loop's way in (see `set_retry_loop`); last, so that it closes first.
    std::optional<csw::base::inbox<met>> _retry_inbox;
};

} // namespace ozu
