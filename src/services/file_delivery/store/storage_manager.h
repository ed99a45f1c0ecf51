#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "services/file_delivery/store/met.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace ozu {

/// Moves received files into the storage root and keeps the file element table in step. It owns the table.
///
/// Files are moved by renaming, never copied between paths, except the app's descriptor-backed temporary files,
/// which are copied in blocks. A relative path with a ".." segment or a NUL byte is refused. From the look-up of a
/// file's element until its entry is in the table, the file is the store's (`met::store_in_flight`): a sweep of
/// unlisted files, or the going of an element that names it, leaves it; a store whose element went meanwhile records
/// the file anew.
class storage_manager : public storage_manager_interface
{
public:
    explicit storage_manager(csw::base::shared_ptr<met> table);

    void set_fdcs_proxy(std::weak_ptr<fdcs_proxy_interface> proxy) override;
    void set_storage_root(const std::string& root) override;
    std::int32_t store_file(const std::vector<stored_file_record>& records, const std::string& location,
                            std::string& stored_path, std::uint64_t& excess, std::uint64_t& file_size,
                            std::int32_t download_mode, std::int32_t service_id, const std::string& content_type,
                            const std::string& calculated_md5, const cache_control_t* cache_control,
                            const std::string& app) override;
    std::int32_t storeFile(const std::string& app, std::int32_t service_id, const std::string& path,
                           const std::string& md5, const TempFilePair& source, const TempFilePair& destination,
                           const element_info& element) override;
    std::int32_t begin_storing_into(const std::string& app, std::int32_t service_id, const std::string& path,
                                    const std::string& md5, const TempFilePair& source, const TempFilePair& destination,
                                    const element_info& element) override;
    void end_storing_into(const std::string& app, std::int32_t service_id, const std::string& path,
                          const std::string& md5, const TempFilePair& destination,
                          const element_info& element) override;
    bool reserved_query() override { return false; }
    bool has_room_for_file(std::uint64_t size) override;
    csw::base::shared_ptr<met_interface> get_met() override { return _element_table; }
    bool deleteTheGivenFile(const std::string& path, const std::string& app, const bool& remove_from_table) override;
    std::uint64_t get_file_size(const std::string& path) override;
    void forget_stored_files() override;
    std::set<std::int32_t> stored_services() override;
    bool holds_unread_table() override;
    bool read_unread_table() override;
    std::vector<dropped_link> keep_links_on_app_storages(std::map<std::string, app_storage> storages) override;
    void note_app_storage(const std::string& app, const app_storage& storage) override;
    void on_links_dropped(std::function<void(std::vector<dropped_link>)> told) override;
    void update_mount_point() override;
    void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                           const std::map<std::int32_t, std::string>& ids) override;
    std::map<std::int32_t, std::string> stored_service_ids() override;
    void set_service_lookup(service_lookup lookup) override;
    void on_ids_apart(std::function<void(std::set<std::string>)> told) override;
    void bind_apart(const std::string& id, std::int32_t service) override;
    void rebind_waiting(std::int32_t key, std::int32_t handle) override;
    std::uint64_t stored_sequence(const std::string& path) override;
    void forget_sequence(const std::string& path) override;
    void forget_stored_sequence(const std::string& path, std::uint64_t sequence) override;
    std::uint64_t remove_counted_file(const std::string& path, std::uint64_t sequence, bool& removed) override;
    std::uint64_t last_move_by(const std::string& path, const std::string& app) override;
    void let_go_of_older_versions(const element_info_entry& linked, const std::string& app) override;

    /// Takes up the counts of the places of the envelopes that the table holds, as its stored file gave them: a
    /// deletion that names a count told before a restart is told apart from a later move. Costs a walk of the table.
    void take_up_counts();

    /// The table itself, for its owner's set-up.
    const csw::base::shared_ptr<met>& table() const { return _element_table; }

private:
    /// Renames `source` to `destination`, creating the destination's directory when it is new to this manager or
    /// when the rename fails for want of it. `placed`, where given, runs once the file is in place, under the lock of
    /// the counts that the rename holds: a removal judged by the place's count never sees the file without its count.
    bool copyFiles(const std::string& source, const std::string& destination,
                   const std::function<void()>& placed = nullptr);
    /// The place of `directory`, or of a folder that holds it below `top`, that holds a file an element in use names:
    /// an app's file, which no copy moves aside. Empty for none. Costs a look and a look-up of the table a folder.
    std::string app_file_in_folder_place(const std::string& directory, const std::string& top);
    /// Whether a file below `folder` is one that an element in use names. Costs a walk of the folder, and a look-up
    /// of the table a file.
    bool holds_file_in_use(const std::string& folder);
    /// Where a capture's file goes: under the storage root, and as the OS path that it maps to.
    struct place
    {
        std::string relative;
        std::string target;
    };
    /// Links the app to `stored`, the element that the look-up found for the capture's file of `records`, first moving
    /// the capture's copy from `location` into place where it brought one, which lets go of the app's older versions
    /// of the paths, and sets `file_size`, and `moved` to the count of that move. Nothing where the element went since
    /// the look-up while its file stayed: the caller records the capture anew.
    std::optional<std::int32_t> link_to_stored(const std::vector<stored_file_record>& records,
                                               const element_info_entry& stored, const std::string& location,
                                               const place& into, std::uint32_t mode, std::int32_t service_id,
                                               const std::string& content_type, const std::string& calculated_md5,
                                               const std::string& app, std::uint64_t& file_size, std::uint64_t& moved);
    /// The count with which a capture's file at `target`, whose element went before the app was linked, is recorded
    /// anew: that of the app's move there (`moved`, which the place now counts), else the place's count of the file
    /// there, which the app is told, else a new one.
    std::uint64_t count_of_file_recorded_anew(const std::string& target, const std::string& content_type,
                                              const std::string& app, std::uint64_t moved);
    /// Refuses a move into `target` whose count could not be stored: nothing is moved and the scratch file stays.
    std::int32_t uncounted_move(const std::string& target);
    /// Whether `app` is linked to an element of one of the paths of `records` and of the service, which a copy that
    /// it brings of another element of those paths replaces. Costs a look-up of the table a path.
    bool holds_older_version(const std::vector<stored_file_record>& records, std::int32_t service_id,
                             const std::string& app);
    /// Whether the moves of files of this content type into their places are counted: every one in the DASH store, an
    /// envelope's alone in file delivery's.
    bool counts_moves_of(const std::string& content_type) const;
    /// Counts `app`'s move of a capture's file into `target`, with the table's count `placed` of that move, where a
    /// deletion of the place's file may come late.
    void count_move(const std::string& target, const std::string& content_type, const std::string& app,
                    std::uint64_t placed);
    /// Records the captured object's files in the table; `placed` is the count of their move into place, 0 for none.
    void record_files(const std::vector<stored_file_record>& records, const std::string& stored_path,
                      std::uint64_t file_size, std::int32_t download_mode, std::int32_t service_id,
                      const std::string& content_type, const std::string& calculated_md5,
                      const cache_control_t* cache_control, const std::string& app, std::uint64_t placed);
    /// Lets the app go of the older element of `path` that its new copy at `new_location`, on the storage of
    /// `storage`, replaces, and hands an older version that stays elsewhere on its storage to the delivery client.
    /// `keep` is the element that the new copy is linked to, where it is one stored before. Each older element of the
    /// path that the app held goes; with `superseded_only`, only those known not to be the file of their place. True
    /// when the app held an older element of the path.
    bool let_go_of_older_version(const std::string& path, std::int32_t service_id, const std::string& new_location,
                                 const element_info& storage, const std::string& app,
                                 const element_info* keep = nullptr, bool superseded_only = false);
    /// One turn of `let_go_of_older_version`: true when the app held one more older element of the path.
    bool let_go_of_one_older_version(const std::string& path, std::int32_t service_id, const std::string& new_location,
                                     const element_info& storage, const std::string& app, const element_info* keep,
                                     bool superseded_only);
    /// Whether the table records the files of this content type: the DASH table records only envelopes.
    bool table_records(const std::string& content_type) const;
    /// Records `app`'s copy, whole in its pair `destination`, as an element of its own: the ride's element went
    /// after its look-up. The link keeps the copy's size and MD5, and awaits the app's acknowledgement.
    void record_own_copy(const std::string& app, std::int32_t service_id, const std::string& path,
                         const std::string& md5, const TempFilePair& destination, const element_info& element,
                         const lent_file_identity& lent, std::optional<std::uint64_t> copy_size);
    /// Copies the two files of a descriptor pair into another's, whole, in this call.
    std::int32_t copy_descriptor_pair(const TempFilePair& source, const TempFilePair& destination);

    csw::logging::logger_iface* const _logger;
    const csw::base::shared_ptr<met> _element_table;
    std::string _storage_root;
    csw::base::mutex _proxy_mutex;
    std::weak_ptr<fdcs_proxy_interface> _fdcs_proxy;
    /// Found in a look-up: a session may put each file in a folder of its own.
    std::set<std::string> _created_directories;
    /// The counts of a place's moves since its file was last deleted.
    struct counted_place
    {
        std::uint64_t last = 0; ///< that of the file there now
        /// Each app's last move there: an app's late deletion of an earlier file of the place is of its own link only
        /// where the app has moved none there since, its link telling the two apart.
        std::unordered_map<std::string, std::uint64_t> moves_by_app;
    };
    /// The counts of the moves into each path of a file, until its file is deleted: a late deletion of an earlier file
    /// of that path tells it from the file there now. They are the table's counts of the moves into place, which
    /// outlive the manager with the stored table: a start takes up those of the envelopes' places (`take_up_counts`).
    /// Each app's own last move is known in this life alone. The lock is taken last, under a delivery manager's or the
    /// DASH store's, and holds no other lock of this store or its table: only a rename or an unlink and the count.
    csw::base::mutex _sequence_mutex;
    std::unordered_map<std::string, counted_place> _sequences;
    /// Puts the places' counts in `_sequences`: over those held there, or where none is held alone.
    void take_up(std::vector<met::place_move> places, bool over_held);
    /// Once the table has read its stored file late, the counts of the places that it gave back are taken up where
    /// this life holds none, before a count is looked at. Taken outside `_sequence_mutex`, as the table's lock is.
    /// Costs a walk of the table once a late read.
    void take_up_counts_read_late();
    std::atomic<std::uint64_t> _late_reads_taken_up{0};
    /// Held from the claim of a late read's counts until they are taken up: taken before the table's lock and
    /// `_sequence_mutex`, under none of this store's or its table's.
    csw::base::mutex _take_up_mutex;
};

/// Builds the table and the storage manager of a storage kind: 1 file delivery, rooted at "FDRoot" and persisted; 0
/// DASH, rooted at "DashRoot" and in memory. The table has loaded its file.
csw::base::shared_ptr<storage_manager> create_storage(std::uint32_t storage_kind);

inline constexpr std::uint32_t STORAGE_KIND_DASH = 0;
inline constexpr std::uint32_t STORAGE_KIND_FILE_DELIVERY = 1;

} // namespace ozu
