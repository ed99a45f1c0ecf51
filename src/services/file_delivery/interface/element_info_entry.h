#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ozu {

inline constexpr std::uint32_t DOWNLOAD_MODE_BACKGROUND = 0;
inline constexpr std::uint32_t DOWNLOAD_MODE_FOREGROUND = 1; ///< and every other value but 0
/// A foreground link whose app has not yet acknowledged the notice of the file; every test of the mode takes it for
/// foreground. Its app's acknowledgement makes it `DOWNLOAD_MODE_FOREGROUND`.
inline constexpr std::uint32_t DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED = 2;

inline constexpr std::uint32_t FILE_STATUS_IN_USE = 0;
inline constexpr std::uint32_t FILE_STATUS_DELETE = 1; ///< and every other value but 0: the app's copy is gone
/// The app's lent copy went with the pair that held it, which the pool let go of by itself before the app took the
/// file: gone as a deleted copy is, but the app, still asking, captures the element again into a new pair, whose copy
/// the link names once it is stored.
inline constexpr std::uint32_t FILE_STATUS_PAIR_GONE = 2;

using cache_control_t = fdc::cache_directive_t;

/// No life counts its moves into place so high (a count in microseconds of the clock would need some 290,000 years): a
/// stored count at or above it is damaged, as counting on above it could run past the top of the counts and begin
/// again at nothing.
inline constexpr std::uint64_t placement_count_bound = std::uint64_t{1} << 63;

/// Where an app's copy of a lent element lies, as the link's lent file shows it now.
struct lent_copy
{
    std::string location; ///< empty where the app has no copy to be told of
    std::uint64_t size = 0;
    /// The path that the app sent names another file than the one it lent: it is left out.
    bool names_another_file = false;
    /// The link holds no identity of the file that the app lent, as one stored without it may: it is left out.
    bool identity_unknown = false;
};

/// One app's use of one stored file.
struct app_info_for_element_entry
{
    std::uint32_t _download_mode = DOWNLOAD_MODE_BACKGROUND;
    std::uint32_t _file_status = FILE_STATUS_IN_USE;
    /// The app's own lent files that hold its copy of the element, where it took the bytes of another app's download;
    /// empty where the element's own files are the app's. An app is told of these, never of another app's.
    std::string _temp_uri;
    std::string _final_uri;
    /// The final file that the app lent for its copy: its own above, or the element's where those are the app's.
    /// Unknown for a link to another app's lent files, which has no copy of its own.
    lent_file_identity _lent_file;
    /// The size and MD5 of the copy in the own final file when it was linked, whole: the app is told of the file only
    /// while it measures that size. Unknown for a link stored before they were kept.
    bool _copy_kept = false;
    std::uint64_t _copy_size = 0;
    std::string _copy_md5;

    bool has_own_files() const { return !_temp_uri.empty() || !_final_uri.empty(); }
    bool operator==(const app_info_for_element_entry& other) const
    {
        return _download_mode == other._download_mode && _file_status == other._file_status &&
               _temp_uri == other._temp_uri && _final_uri == other._final_uri && _lent_file == other._lent_file &&
               _copy_kept == other._copy_kept && _copy_size == other._copy_size && _copy_md5 == other._copy_md5;
    }
};

/// One stored file of the file element table: the paths it is known by, where it lies and which apps use it.
/// A plain value; copies are deep.
struct element_info_entry
{
    element_info eid;
    std::string storage_location; ///< relative to its mount point
    std::uint64_t file_size = 0;
    std::uint8_t refCount = 0; ///< the number of `paths`
    bool bundle_flag = false;
    element_info second_eid;        ///< kept and copied, never compared or stored
    std::vector<std::string> paths; ///< the first is the one it was added with
    std::uint32_t _mount_point_info = csw::base::file::MOUNT_INTERNAL;
    std::string _mount_point;
    std::int32_t service_id = 0;
    std::string content_type;
    std::string calculated_md5;
    cache_control_t cache_control;
    std::map<std::string, app_info_for_element_entry> apps; ///< by appInstanceId
    /// The table's count of the move that put this element's file at its location, of all moves into place: of the
    /// elements of one place, the one of the highest count is the file that the place holds. 0 where unknown: a lent
    /// element, or one of a table stored before the counts were kept.
    std::uint64_t placed = 0;

    /// False for an element without apps.
    bool all_apps_foreground() const;
    bool has_no_mount_point() const { return _mount_point.empty(); }
    bool has_path(const std::string& path) const;
    /// Whether a capture to a storage (a mount type and mount point) may take this element's file for its app: one to
    /// a path only an element on that same storage, never another storage's nor a lent one; one into lent files any, as
    /// its app's copy then lies in lent files of its own. One element a storage holds an app's file.
    bool serves_capture_to(csw::base::file::mount_type type, const std::string& mount_point) const;
    /// Whether any app's status is `FILE_STATUS_IN_USE`.
    bool is_in_use() const;

    /// The stored form, which holds neither the second identifier nor the mount fields.
    void pack(std::string& out) const;
    /// Into a default-constructed element. Of two records of one app the first counts. False at the first field
    /// that is missing.
    bool unpack(csw::base::byte_stream_reader& in);

    /// Whether an app of the element holds its copy in files of its own.
    bool has_own_files() const;
    /// Whether `app`'s lent copy of the element went with its pair, and the app's next pass of the element captures it
    /// again as any app without a copy would: one in the element's files, or in files of its own, such as a copy that
    /// it took from another app's download, into a new pair.
    bool copy_to_capture_again(const std::string& app) const;
    /// The apps' own files, which the stored table keeps after its elements, where a reader of the element form alone
    /// stops: the number of apps with files of their own, then each app's id as text/4 and its two files as text/8,
    /// then whether the copy's size and MD5 are kept as u8, the size as u64 and the MD5 as text/8.
    void pack_own_files(std::string& out) const;
    /// Gives each app that the element already holds the files read for it; those of an app it does not hold are
    /// passed over. `with_copies` false reads the form without the copy's size and MD5, which an earlier table has.
    /// False at the first field that is missing.
    bool unpack_own_files(csw::base::byte_stream_reader& in, bool with_copies = true);

    /// Where `app`'s copy of this lent element lies: in the final file of its link, its own or the element's, only
    /// while that path still names the file that the app lent. None for an app without a link, or whose link holds
    /// no lent file of its own. One open where the link knows its file's generation, one stat otherwise, and one stat
    /// more where the path names another file or none (`lent_file_identity::names`).
    lent_copy lent_copy_of(const std::string& app) const;
    /// The final file that `app` lent for the element, where its copy lies: the link's own, or the element's. Empty
    /// for an app with no link.
    const std::string& lent_path_of(const std::string& app) const;
    /// Whether the element knows its count of the move into place, which the stored table keeps after the lent files'
    /// identities as a u64. A reader that knows nothing of it stops before it; one that finds a count at or past
    /// `placement_count_bound` takes it for damage and keeps the count it held.
    bool has_placement() const { return placed != 0; }
    void pack_placement(std::string& out) const;
    bool unpack_placement(csw::base::byte_stream_reader& in);
    /// Whether an app of the element has a lent file's identity recorded.
    bool has_lent_files() const;
    /// The identities of the apps' lent files, which the stored table keeps after the apps' own files: the number of
    /// apps with one, then each app's id as text/4, its device, its inode and its generation (0 where unknown) as u64.
    void pack_lent_files(std::string& out) const;
    /// As `unpack_own_files`, for what `pack_lent_files` wrote. `with_generations` false reads the form without the
    /// generation, which an earlier table has: its links match their files by device and inode alone.
    bool unpack_lent_files(csw::base::byte_stream_reader& in, bool with_generations = true);
    /// For a table stored without the lent files' identities: takes each once from the file that its path names now,
    /// as such a table trusted that path, for a link with files of its own and for the element's only link without
    /// any, whose files are the element's. Any other link stays without one. One stat for each link taken.
    void take_lent_files_from_paths();
};

/// Where an app stores its files to a path: a mount type, and the mount point of an external mount. An app that lends
/// its files has `MOUNT_DESCRIPTOR`.
struct app_storage
{
    std::uint32_t mount_type = csw::base::file::MOUNT_INTERNAL;
    std::string mount_point;
};

/// What registers a stored file for an app.
struct add_element_params
{
    std::string path;
    element_info eid;
    std::string storage_location;
    std::uint64_t file_size = 0;
    bool bundle_flag = false;
    element_info second_eid;
    std::uint32_t download_mode = DOWNLOAD_MODE_BACKGROUND;
    std::int32_t service_id = 0;
    std::string content_type;
    std::string calculated_md5;
    cache_control_t cache_control;
    std::string app_instance_id;
    std::uint32_t mount_point_info = csw::base::file::MOUNT_INTERNAL;
    std::string mount_point;
    /// For a lent element, the final file that the app lent, which its link records.
    lent_file_identity lent_file;
    /// The count of the move that put the file at `storage_location` (`met::next_placement`), 0 for none.
    std::uint64_t placed = 0;
};

/// One file of an app's file list. The gateway fills the last three fields.
struct captured_file_entry
{
    std::int32_t service_id = 0;
    std::string storage_location; ///< the complete path
    std::string uri;
    std::uint32_t mode = DOWNLOAD_MODE_BACKGROUND;
    std::string md5;
    cache_control_t cache_control;
    std::string content_type;
    std::uint64_t file_size = 0;
    std::uint32_t mount_point_info = 0;
    std::string mount_point;
    std::string download_http_url;
    std::string further_text;
    std::int32_t file_delete_time = 0;
    /// For a lent file, the file that the app lent: the location is served only while it names that file.
    lent_file_identity lent_file;
    /// The element the entry was listed from: a join hands back what it took by this.
    element_info element;
    /// The join or list that listed a lent file has posted its notice, or one posted before awaits the app's answer:
    /// handed back, the file stays awaiting that answer. A lent file whose notice did not go out goes back untold.
    bool told = false;
};

} // namespace ozu
