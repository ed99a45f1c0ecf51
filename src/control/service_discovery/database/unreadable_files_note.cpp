/*
 * Keeps a map from file names to the identity of their stored items and mirrors it in one text
 * note of the reliable storage. `load` fills the map from the note and `names` checks an entry
 * against the item as it stands now. `replace`, `remove` and `forget` change the map under
 * `_mutex`, release it, and then have `store` write the whole note anew. `store` takes `_mutex`
 * itself, so a caller that still held it would block on its own lock.
 */
#include "control/service_discovery/database/unreadable_files_note.h"

#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_log.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"

#include <algorithm>
#include <charconv>
#include <string_view>

// A line of the note is the device, the inode and the change time of the file's stored item, in decimal, each followed
// by a blank, and then the file's name.

namespace ozu {
namespace {

using csw::base::reliable_data_storage;

/// Reads a decimal number and the blank after it from the front of `text`, which then begins after them.
bool take_number(std::string_view& text, std::uint64_t& number)
{
    // `from_chars` takes no leading blank or plus sign and reports a number too large for 64 bits
    // as an error, so such a line is refused. The end of the text is tested before `*end` is read.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ')
        return false;
    // The blank goes too: "12 7 99 a b.mpd" becomes "7 99 a b.mpd". After three calls "a b.mpd" is
    // left, so a name may itself hold blanks.
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

} // namespace

bool unreadable_files_note::identify(const std::string& file, identity& found)
{
    const csw::base::file::file_state state = csw::base::file::look_at(reliable_data_storage::path_of(file));
    if (state.what != csw::base::file::file_state::kind::regular)
        return false;
    found = {state.device, state.inode, state.changed};
    return true;
}

void unreadable_files_note::load()
{
    std::string content;
    // Filled without the lock and moved in at the end. If the note cannot be retrieved, the map
    // stays empty and replaces whatever was known.
    std::map<std::string, identity> files;
    if (reliable_data_storage::get_instance().retrieve(persisted::unreadable_files_note, content,
                                                       largest_announcement) == csw::base::retrieve_result::ok) {
        std::size_t from = 0;
        while (from < content.size()) {
            // Without a final line feed `find` gives `npos`, and the minimum makes the line end
            // with the content. `from` then passes the size and the loop stops.
            const std::size_t end = std::min(content.find('\n', from), content.size());
            std::string_view line(content.data() + from, end - from);
            identity noted;
            // A line of a bare name, as an older note holds, names no item.
            if (take_number(line, noted.device) && take_number(line, noted.inode) && take_number(line, noted.changed) &&
                !line.empty())
                files[std::string(line)] = noted;
            from = end + 1;
        }
    }
    const std::lock_guard lock(_mutex);
    _files = std::move(files);
}

bool unreadable_files_note::names(const std::string& file) const
{
    identity noted;
    {
        const std::lock_guard lock(_mutex);
        const auto found = _files.find(file);
        if (found == _files.end())
            return false;
        // Copied so that the lock is released before the look at the item, which goes to the file
        // system.
        noted = found->second;
    }
    identity now;
    return identify(file, now) && now == noted;
}

void unreadable_files_note::replace(const std::set<std::string>& files)
{
    std::map<std::string, identity> noted;
    // A file whose item cannot be identified now is left out, as there would be nothing to compare
    // it with later.
    for (const std::string& file : files)
        if (identity found; identify(file, found))
            noted.emplace(file, found);
    {
        const std::lock_guard lock(_mutex);
        _files = std::move(noted);
    }
    store();
}

void unreadable_files_note::forget(const std::string& file)
{
    {
        const std::lock_guard lock(_mutex);
        // Returning here spares the write when the file was not noted, so `forget` may be called
        // for any file.
        if (_files.erase(file) == 0)
            return;
    }
    store();
}

void unreadable_files_note::remove()
{
    replace({});
}

void unreadable_files_note::store() const
{
    // Taken before the map is read, not just before the write. Otherwise a thread could build its
    // content, be overtaken by a newer write and then put the older state back.
    const std::lock_guard writing(_write_mutex);
    std::string content;
    {
        const std::lock_guard lock(_mutex);
        for (const auto& [file, noted] : _files)
            content += std::to_string(noted.device) + ' ' + std::to_string(noted.inode) + ' ' +
                       std::to_string(noted.changed) + ' ' + file + '\n';
    }
    auto& storage = reliable_data_storage::get_instance();
    // An empty map is stored as no note at all. The check for existence keeps a note that is
    // already gone from being logged as a failure.
    if (content.empty()) {
        if (storage.exists(persisted::unreadable_files_note) && !storage.remove(persisted::unreadable_files_note))
            OZU_ERROR(sd_logger(), "The note ", persisted::unreadable_files_note, " could not be removed (error ",
                      csw::base::file::get_last_error(), ")");
        return;
    }
    // A failed write is only logged: the map keeps its new state, and the next `store` writes all
    // of it again.
    if (!storage.store(persisted::unreadable_files_note, content))
        OZU_ERROR(sd_logger(), "The note ", persisted::unreadable_files_note, " could not be stored (error ",
                  csw::base::file::get_last_error(), ")");
}

} // namespace ozu
