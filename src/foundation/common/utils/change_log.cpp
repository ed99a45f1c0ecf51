#include "foundation/common/utils/change_log.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"

#include <algorithm>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::reliable_data_storage;

/// A record's length and the 32 hexadecimal digits of its MD5 before its bytes.
constexpr std::size_t frame_head_bytes = sizeof(std::uint32_t) + 32;
/// The logs lie apart from the reliable storage's items, whose every file is checked whole: a log cut between two
/// records is a log of fewer changes, not a damaged one.
constexpr char logs_folder[] = "reliable_data_storage.changes/";

} // namespace

change_log::change_log(const csw::logging::logger_iface* logger) : _logger(logger) {}

std::string change_log::folder()
{
    return file::map_path(logs_folder, file::MOUNT_INTERNAL);
}

void change_log::set_table_name(const std::string& name)
{
    // A name that the reliable storage refuses names no log either.
    const bool refused = reliable_data_storage::path_of(name).empty();
    _table = name;
    _path = refused ? std::string() : file::map_path(logs_folder + name + ".log", file::MOUNT_INTERNAL);
    _open = false;
    _bytes = 0;
    _read_whole = 0;
}

std::string change_log::frame(std::string_view record)
{
    std::string framed;
    framed.reserve(frame_head_bytes + record.size());
    csw::base::record_writer(framed).u32(record.size()).bytes(reliable_data_storage::compute_md5(record)).bytes(record);
    return framed;
}

bool change_log::has_room(std::size_t bytes, std::uint64_t table_bytes, std::uint64_t least) const
{
    const std::uint64_t after = _bytes + frame_head_bytes + bytes;
    return _open && after <= std::max(table_bytes, least) && after <= most_bytes;
}

bool change_log::append(std::string_view record)
{
    if (!_open)
        return false;
    const std::string framed = frame(record);
    ++_appends;
    _bytes_written += framed.size();
    // A link that took the place of the log's folder, or of one that holds it, since the log began and that leads out
    // of the storage is moved aside, so that the append finds no folder and fails rather than write where it leads.
    const std::string folder = _path.substr(0, _path.rfind('/'));
    if (!file::clear_folder_places(folder, file::map_path("", file::MOUNT_INTERNAL)) ||
        file::append_whole_file(_path, framed) != 0) {
        // What may have reached the file is dropped as a cut record at the next start; the next change stores the
        // table whole and begins the log anew.
        OZU_ERROR(_logger, "The log of changes ", _path,
                  " could not be appended: the next change stores its table whole");
        _open = false;
        return false;
    }
    _bytes += framed.size();
    return true;
}

bool change_log::restart(const std::string& table_md5)
{
    _open = false;
    _bytes = 0;
    _read_whole = 0;
    if (_path.empty())
        return false;
    // The new log is written aside, made durable and renamed over the old one, so that a stop or a power loss leaves
    // one or the other whole.
    const std::string framed = frame(table_md5);
    const std::string draft = _path + ".new";
    _bytes_written += framed.size();
    // What took the place of the log, its draft or their folders is moved aside first, or no log could begin again.
    std::string folder;
    const bool drafted = file::prepare_folders_of(_path, file::map_path("", file::MOUNT_INTERNAL), folder) &&
                         file::clear_place(draft, file::place_kind::file) &&
                         file::clear_place(_path, file::place_kind::file) &&
                         file::write_whole_file_synced(draft, framed) == 0;
    if (!drafted || file::rename(draft, _path) != 0) {
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be begun (error ", file::get_last_error(),
                  "): changes store its table whole");
        file::remove(draft);
        file::remove(_path);
        return false;
    }
    // The old log may still stand after a power loss; it follows the table before this one, and is passed over.
    if (file::sync_folder(folder) != 0)
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be synced to the device (error ",
                  file::get_last_error(), "): a power loss may bring back the log before it");
    _open = true;
    _bytes = framed.size();
    return true;
}

void change_log::remove()
{
    _open = false;
    _bytes = 0;
    _read_whole = 0;
    if (!_path.empty() && file::clear_place(_path, file::place_kind::file) && ozu_utils::fileExists(_path))
        file::remove(_path);
}

std::vector<std::string> change_log::read(const std::string& table_md5, bool& damaged)
{
    damaged = false;
    _read_whole = 0;
    std::vector<std::string> records;
    std::string content;
    if (_path.empty() || !ozu_utils::fileExists(_path))
        return records;
    if (file::read_whole_file(_path, content, most_bytes) != 0) {
        damaged = true;
        OZU_ERROR(_logger, "The log of changes ", _path, " cannot be read, or passes its bound: it is dropped");
        // Such as a folder in its place, which would stay there.
        file::clear_place(_path, file::place_kind::file);
        return records;
    }
    csw::base::byte_stream_reader stream(std::move(content));
    bool head = true;
    bool follows = true;
    std::size_t passed_over = 0;
    while (stream.remaining() != 0) {
        const std::uint64_t start = stream.position;
        csw::base::record_reader reader(stream);
        std::uint32_t length = 0;
        std::string md5;
        std::string record;
        const bool framed =
            !!reader.u32(length).bytes(md5, 32).require(length <= stream.remaining()).bytes(record, length);
        if (!framed || reliable_data_storage::compute_md5(record) != md5) {
            if (!follows)
                break;
            damaged = true;
            OZU_ERROR(_logger, "The log of changes ", _path, " is damaged: its record at byte ", start,
                      " and what follows are dropped, ", records.size(), " records are kept");
            return records;
        }
        if (head) {
            head = false;
            follows = record == table_md5;
            continue;
        }
        if (follows)
            records.push_back(std::move(record));
        else
            ++passed_over;
    }
    if (!follows)
        set_aside(passed_over);
    else if (!head)
        _read_whole = stream.position;
    return records;
}

bool change_log::resume()
{
    if (_read_whole == 0 || _path.empty())
        return false;
    _open = true;
    _bytes = std::exchange(_read_whole, 0);
    return true;
}

void change_log::set_aside(std::size_t records)
{
    // A stop between the table's whole write and the log's new beginning leaves the log of the table before it, whose
    // changes the table holds. So does a table put back from an older copy, or a table's write lost where the log's
    // was not, whose changes are lost: nothing here tells one from the other. The log goes, so that this is told once;
    // one that holds no record drops nothing, and goes without a line.
    if (records != 0)
        OZU_ERROR(_logger, "The log of changes ", _path, " follows another whole write of the stored table ", _table,
                  " than the one stored: it is dropped with its ", records,
                  " records, which the table holds unless it is older than the log");
    if (file::clear_place(_path, file::place_kind::file))
        file::remove(_path);
}

} // namespace ozu
