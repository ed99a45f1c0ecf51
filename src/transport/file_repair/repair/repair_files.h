#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/agent_file_repair_interface.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The storage side of repair answers: whether the file's storage can take the file, reading an answer within its
// bound, and copying in chunks.

namespace ozu::repair_files {

/// Where an answer is turned into a whole file, in the storage of that file. The folder holds only the files named
/// by these prefixes and an element's handle, each of which a repair writes and hands on before it ends.
inline constexpr char answer_folder[] = "file_repair/";
inline constexpr char parsed_file_prefix[] = "fr_mime_parsed_file_";
inline constexpr char entire_file_prefix[] = "fr_entire_file_";

/// Deletes those files wherever a run that ended before it handed them on may have left them: on the device storage,
/// in memory and on every mount registered now. Element handles start again with each run, so a later repair would
/// replace only some of them. Reads each folder.
void remove_leftover_answers();

/// What `check_storage` answers for storage that passes.
inline constexpr std::uint32_t STORAGE_OK = 0;

/// Whether the element's storage is mounted and has room for `size` bytes: `STORAGE_OK`, `REASON_NO_MOUNT_POINT` or
/// `REASON_INSUFFICIENT_STORAGE`. Storage through descriptors always passes, and so does free space that cannot be
/// read, after an ERROR line.
std::uint32_t check_storage(const csw::logging::logger_iface* logger, const fdc::el_id& element, std::uint64_t size,
                            std::uint64_t repairId);

/// Logs the free space of the folder that takes an entire file, at `level`, or an ERROR line naming `shown` when it
/// cannot be read. Nothing depends on it: the file's storage passed `check_storage` before the answer was taken.
void log_free_space(const csw::logging::logger_iface* logger, std::int32_t level, const std::string& directory,
                    const std::string& shown);

/// Copies what `from` holds from its position on to `to`, in chunks, and flushes `to`. False after any failed read,
/// write or flush. Both handles stay open. With the guard of the lent pair that `to` belongs to, each piece of at most
/// 64 KiB goes in, and is flushed, under a hold of its own, and the copy fails once the lender took the pair back.
bool copy_content(csw::base::file_handle from, csw::base::file_handle to, const fdc::pair_writes* guard = nullptr);

/// Copies the file at `source`, which must not be empty, to `to` in chunks, flushes `to` and sets `md5` to the digest
/// of the bytes written, as 32 lower-case hexadecimal digits. False after any failure. `to` stays open. A guard as
/// for `copy_content`.
bool copy_file_digested(const std::string& source, csw::base::file_handle to, std::string& md5,
                        const fdc::pair_writes* guard = nullptr);

/// The size of the answer at `path`, if it can be opened and measured.
std::optional<std::uint64_t> answer_size(const std::string& path);

// The most that each answer may hold, by what it was asked for. A larger one has not answered, and is not read.

/// The ranges that the Range value of request headers asks for; nothing of what does not read as "first-last".
std::vector<byte_range> requested_ranges(const std::map<std::string, std::string>& headers);

/// The most that an answer to the ranges `asked` may hold: every byte from the first range asked to the last (a server
/// may join ranges into one part), and 1 KiB for the delimiter and header of each part and for the closing delimiter.
std::uint64_t ranges_answer_bound(const std::vector<byte_range>& asked);

/// The most that an answer to a request for `symbols` symbols of `symbol_size` bytes may hold: each in a group of its
/// own, behind its 6-byte group header; and at least 64 KiB.
std::uint64_t symbols_answer_bound(std::uint64_t symbols, std::uint64_t symbol_size);

/// The most that a multipart/related answer with the whole of a file of `length` bytes may hold: the file in base64
/// lines as short as four characters, twice its length, and 64 KiB of headers and delimiters.
std::uint64_t entire_file_bound(std::uint64_t length);

/// Whether the answer at `path` holds at most `bound` bytes; false, after an ERROR line, for one that holds more. One
/// that cannot be measured passes, for its reader to fail.
bool within_bound(const csw::logging::logger_iface* logger, const std::string& path, std::uint64_t bound);

/// Reads the answer at `path` whole into `body` if it holds at most `bound` bytes, so that a server's endless body
/// never fills the memory. False, after an ERROR line for one that holds more, if it does not, or cannot be read or
/// is empty.
bool read_answer(const csw::logging::logger_iface* logger, const std::string& path, std::uint64_t bound,
                 std::string& body);

/// Whether a whole file that an answer made, of `size` bytes where it could be measured, is the object of `length`
/// bytes that was asked for: one cut short or run long is not the file, whatever its bytes, and is refused after an
/// ERROR line.
bool has_file_length(const csw::logging::logger_iface* logger, std::optional<std::uint64_t> size, std::uint64_t length);

/// Empties the file behind an application's descriptor and rewinds the handle; false when either fails, and, empty
/// nothing, once the lender of the pair that `guard` guards took it back.
bool empty_descriptor(std::int32_t fd, csw::base::file_handle handle, const fdc::pair_writes* guard = nullptr);

/// A repair's own duplicates of the two descriptors that an application lent for a file, taken when the repair is
/// asked for and closed when it ends. The repair reads and writes the application's files only through them, never
/// by the lent numbers: once the owner has closed those, they may name another file. A number that cannot be
/// duplicated holds -1. Move-only.
///
/// Given a keeper of the two numbers (the requester's own duplicates, which stay open while it is held), it takes no
/// duplicates: it holds the keeper in their place, and lets go of it where it would close them. A file that waits
/// for repair then costs no descriptor beyond those that its capture holds already.
class held_descriptors
{
public:
    held_descriptors() = default;
    held_descriptors(std::int32_t temp_fd, std::int32_t final_fd);
    held_descriptors(std::int32_t temp_fd, std::int32_t final_fd, std::shared_ptr<const void> keeper);
    /// With the lender's guard of the pair (the element's), under which every write into the two goes in.
    held_descriptors& guarded_by(std::shared_ptr<const fdc::pair_writes> guard)
    {
        _guard = std::move(guard);
        return *this;
    }
    held_descriptors(const held_descriptors&) = delete;
    held_descriptors& operator=(const held_descriptors&) = delete;
    held_descriptors(held_descriptors&& other) noexcept;
    held_descriptors& operator=(held_descriptors&& other) noexcept;
    ~held_descriptors() { release(); }

    std::int32_t temp_fd() const { return _temp; }
    std::int32_t final_fd() const { return _final; }
    /// What hears the lender take the pair back, kept until the descriptors are let go, after which nothing is heard.
    void keep_hearing(std::shared_ptr<const void> hearing) { _hearing = std::move(hearing); }
    /// The lender's guard, or null.
    const fdc::pair_writes* guard() const { return _guard.get(); }
    /// Closes both duplicates, or lets go of the keeper; the repair touches the application's files no more.
    void release();

private:
    std::int32_t _temp = -1;
    std::int32_t _final = -1;
    std::shared_ptr<const void> _keeper; ///< set: the numbers are the keeper's, not closed here
    std::shared_ptr<const fdc::pair_writes> _guard;
    std::shared_ptr<const void> _hearing;
};

} // namespace ozu::repair_files
