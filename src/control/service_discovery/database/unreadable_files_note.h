#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ozu {

/// The stored MPDs and init segments that a start could not read for a passing cause, kept in a note of the reliable
/// storage, so that the next start drops those that it cannot read either. Each file is noted with what identifies its
/// stored item (device, inode and change time): a file stored later under a name that was freed meanwhile, or put in
/// the item's place, is another file, which the note does not name. An older note of bare paths names nothing.
/// Lives as long as its database; any thread may call it.
class unreadable_files_note
{
public:
    /// Takes in the note that the last start left. Costs a read of the note.
    void load();
    /// Whether the last start noted `file` and its stored item is the one noted. Costs a look at the item.
    bool names(const std::string& file) const;
    /// The note names `files`, as their items stand now, and nothing else; with none, it goes. Costs a look at each
    /// item and a write of the note.
    void replace(const std::set<std::string>& files);
    /// `file` has been read, or deleted: its line goes. Costs a write of the note if it named the file, else nothing.
    void forget(const std::string& file);
    /// Nothing that a start could not read is known any more: the note goes.
    void remove();

private:
    struct identity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t changed = 0;
        friend bool operator==(const identity& a, const identity& b)
        {
            return a.device == b.device && a.inode == b.inode && a.changed == b.changed;
        }
    };
    /// False for an item that is no regular file now.
    static bool identify(const std::string& file, identity& found);
    /// Writes what is noted now. Takes `_write_mutex`, then `_mutex`.
    void store() const;

    mutable std::mutex _write_mutex; ///< one write at a time, so that the last one holds the last state
    mutable std::mutex _mutex;       ///< over `_files`; never held over a write
    std::map<std::string, identity> _files;
};

} // namespace ozu
