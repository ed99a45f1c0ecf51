/*
 * Handles the files around a repair answer: checks the room for them, limits how large an answer
 * may be, copies content and holds the descriptors it goes into. The bound functions compute a
 * limit from what was asked, and within_bound and read_answer apply it before a body is taken into
 * memory. Writes into an application's descriptors go through an optional pair_writes guard, which
 * can stop them midway; a stopped write is reported as a failure. held_descriptors either owns
 * duplicates of the descriptors or borrows them along with a keeper.
 */
#include "transport/file_repair/repair/repair_files.h"

#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu::repair_files {
namespace {

// The size of the buffer for both copy functions, 1 MiB. It is held on the heap, in a vector.
constexpr std::size_t chunk_size = 1 << 20;
// Allowance for the headers and boundary around one part of a ranges answer.
constexpr std::uint64_t part_overhead_bytes = 1024;
/// A group of a symbol answer starts with its count of symbols (2 bytes) and its FEC payload ID (4 bytes).
constexpr std::uint64_t group_header_bytes = 6;
constexpr std::uint64_t least_symbol_answer_bound = 64 * 1024;

} // namespace

// Clears both kinds of file that carry these prefixes, the parsed intermediates and the entire
// files, in the answer folder of every storage.
void remove_leftover_answers()
{
    for (const std::string& folder : csw::base::file::map_on_every_storage(answer_folder)) {
        ozu_utils::removeLeftoverFiles(folder, parsed_file_prefix);
        ozu_utils::removeLeftoverFiles(folder, entire_file_prefix);
    }
}

std::uint32_t check_storage(const csw::logging::logger_iface* logger, const fdc::el_id& element, std::uint64_t size,
                            std::uint64_t repairId)
{
    const csw::base::file::mount_type type = element._mount_point_type;
    // Descriptors have no mount point whose space could be looked up, so they pass unchecked.
    if (type == csw::base::file::MOUNT_DESCRIPTOR)
        return STORAGE_OK;
    if (!csw::base::file::check_mount_points(element._mount_point, type)) {
        OZU_ERROR(logger, "Mount point is not available ", element._mount_point, " for repair id ", repairId);
        return REASON_NO_MOUNT_POINT;
    }
    const std::string root = csw::base::file::get_storage_root(element._mount_point_type, element._mount_point);
    std::int64_t free = 0;
    // Free space that cannot be determined does not refuse the repair; it is logged and the check
    // passes.
    if (root.empty() || !csw::base::file::get_free_space(root, &free)) {
        OZU_ERROR(logger, "unable to get the available free storage space ", element._mount_point);
        return STORAGE_OK;
    }
    OZU_DEBUG(logger, "available free space = ", free, "path ", root);
    // The sign is tested before the cast, since a negative value would turn into a huge unsigned
    // one and pass for plenty of room. A file exactly as large as the free space is accepted.
    if (free < 0 || size > static_cast<std::uint64_t>(free)) {
        OZU_ERROR(logger, "insufficient storage available space ", free, "file_size ", size);
        return REASON_INSUFFICIENT_STORAGE;
    }
    return STORAGE_OK;
}

void log_free_space(const csw::logging::logger_iface* logger, std::int32_t level, const std::string& directory,
                    const std::string& shown)
{
    std::int64_t free = 0;
    if (csw::base::file::get_free_space(directory, &free))
        OZU_LOG(logger, level, "available free space = ", free, "path ", directory);
    else
        OZU_ERROR(logger, "unable to get the available free storage space ", shown);
}

// Copies from the current position of `from` to its end, without rewinding either handle. On
// false, part of the content may already be in `to`.
bool copy_content(csw::base::file_handle from, csw::base::file_handle to, const fdc::pair_writes* guard)
{
    std::vector<char> buffer(chunk_size);
    for (;;) {
        const std::uint64_t got = csw::base::file::read(buffer.data(), 1, buffer.size(), from);
        // Under a guard, a piece at a time, so that a give-up of the pair waits for one piece, not the chunk.
        const auto went = fdc::write_into_pair_in_pieces(guard, got, [&](std::size_t at, std::size_t length) {
            return csw::base::file::write(buffer.data() + at, 1, length, to) == length &&
                   (!guard || csw::base::file::flush(to) == 0);
        });
        if (went != fdc::guarded_write::written)
            return false;
        // A short read means either the end of the file or an error; the eof test after the loop
        // tells the two apart.
        if (got < buffer.size())
            break;
    }
    return csw::base::file::eof(from) != 0 && csw::base::file::flush(to) == 0;
}

// Copies and digests in one pass, as the writer sees each byte. `md5` is assigned only on success.
bool copy_file_digested(const std::string& source, csw::base::file_handle to, std::string& md5,
                        const fdc::pair_writes* guard)
{
    const csw::base::scoped_file from(csw::base::file::open(source, "rb"));
    if (!from)
        return false;
    file_repair_io::body_writer writer(to, guard);
    std::vector<char> buffer(chunk_size);
    std::uint64_t total = 0;
    for (;;) {
        const std::uint64_t got = csw::base::file::read(buffer.data(), 1, buffer.size(), from);
        total += got;
        if (got > 0 && !writer.write(std::string_view(buffer.data(), got)))
            return false;
        if (got < buffer.size())
            break;
    }
    // An empty source counts as a failure. The writer has to finish before its digest is read.
    if (total == 0 || csw::base::file::eof(from) == 0 || !writer.finish())
        return false;
    md5 = writer.md5_hex();
    return true;
}

// An absent value means that the file could not be opened or measured, which is distinct from a
// size of 0.
std::optional<std::uint64_t> answer_size(const std::string& path)
{
    const csw::base::scoped_file file(csw::base::file::open(path, "rb"));
    std::uint64_t size = 0;
    if (!file || csw::base::file::fsize(file, &size) != 0)
        return std::nullopt;
    return size;
}

// "bytes=0-99,200-299" gives {0, 99} and {200, 299}. A missing header or another unit gives an
// empty list, and a piece that does not parse is skipped while the others are kept.
std::vector<byte_range> requested_ranges(const std::map<std::string, std::string>& headers)
{
    std::vector<byte_range> ranges;
    const auto range = headers.find("Range");
    static constexpr std::string_view unit = "bytes=";
    if (range == headers.end() || !ozu_utils::startsWith(range->second, unit))
        return ranges;
    std::vector<std::string> pieces;
    ozu_utils::tokenize(std::string_view(range->second).substr(unit.size()), ",", pieces);
    for (const std::string& piece : pieces) {
        const std::size_t dash = piece.find('-');
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (dash != std::string::npos && ozu_utils::convertStringToLong(piece.substr(0, dash), first) &&
            ozu_utils::convertStringToLong(piece.substr(dash + 1), last))
            ranges.emplace_back(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
    }
    return ranges;
}

// Spans from the lowest to the highest byte asked, gaps included, so an answer that merges ranges
// still fits. For {0, 99} and {200, 299} it is 300 bytes plus three allowances of 1024, 3372 in
// all.
std::uint64_t ranges_answer_bound(const std::vector<byte_range>& asked)
{
    if (asked.empty())
        return part_overhead_bytes;
    std::uint64_t first = asked.front().first;
    std::uint64_t last = asked.front().second;
    for (const byte_range& range : asked) {
        first = std::min<std::uint64_t>(first, range.first);
        last = std::max<std::uint64_t>(last, range.second);
    }
    // Range ends are inclusive, hence the + 1. The inner min keeps the unsigned subtraction from
    // wrapping when a range is given backwards.
    return last - std::min(first, last) + 1 + part_overhead_bytes * (asked.size() + 1);
}

std::uint64_t symbols_answer_bound(std::uint64_t symbols, std::uint64_t symbol_size)
{
    // Counts a header for each symbol, the case where every group holds just one. A hundred
    // symbols of 1024 bytes give 103000, while ten would give 10300 and are raised to the floor of
    // 65536.
    return std::max(least_symbol_answer_bound, symbols * (symbol_size + group_header_bytes));
}

std::uint64_t entire_file_bound(std::uint64_t length)
{
    return 2 * length + 64 * 1024;
}

// A size that cannot be read passes here, as only a known excess is refused; read_answer therefore
// asks for the size once more.
bool within_bound(const csw::logging::logger_iface* logger, const std::string& path, std::uint64_t bound)
{
    const std::optional<std::uint64_t> size = answer_size(path);
    if (size && *size > bound) {
        OZU_ERROR(logger, "Dropped the answer in ", path, ": its ", *size, " bytes are more than the ", bound,
                  " that it may hold");
        return false;
    }
    return true;
}

bool read_answer(const csw::logging::logger_iface* logger, const std::string& path, std::uint64_t bound,
                 std::string& body)
{
    body.clear();
    // The bound is handed to the read as well, because the size was measured through a separate
    // opening of the file.
    return within_bound(logger, path, bound) && answer_size(path) &&
           csw::base::file::read_whole_file(path, body, bound) == 0;
}

bool has_file_length(const csw::logging::logger_iface* logger, std::optional<std::uint64_t> size, std::uint64_t length)
{
    // An absent size compares unequal to every length, 0 included, so an unmeasured file is never
    // accepted.
    if (size == length)
        return true;
    if (size)
        OZU_ERROR(logger, "Dropped a whole file of ", *size, " bytes from a repair answer: the file has ", length);
    else
        OZU_ERROR(logger, "Dropped a whole file from a repair answer: its size cannot be read");
    return false;
}

// Truncation alone need not move the handle's position, and a write from an old position would
// leave a gap at the start, so the handle is rewound as well.
bool empty_descriptor(std::int32_t fd, csw::base::file_handle handle, const fdc::pair_writes* guard)
{
    return fdc::write_unless_gone(guard, [&] { return csw::base::file::truncate_fd(fd, handle, 0) == 0; }) &&
           csw::base::file::seek(handle, 0, csw::base::file::FROM_START) == 0;
}

namespace {

// Descriptor 0 and negative values count as none and become -1, the mark that the rest of the
// class tests for.
std::int32_t duplicate(std::int32_t fd)
{
    return fd > 0 ? csw::base::file::duplicate_fd(fd) : -1;
}

} // namespace

// Owns its duplicates: release() closes them, and the caller's own descriptors stay open.
held_descriptors::held_descriptors(std::int32_t temp_fd, std::int32_t final_fd)
    : _temp(duplicate(temp_fd)), _final(duplicate(final_fd))
{}

// Borrows the descriptors as they are; the keeper is held for as long as they are in use. With a
// null keeper, release() would treat them as owned and close them.
held_descriptors::held_descriptors(std::int32_t temp_fd, std::int32_t final_fd, std::shared_ptr<const void> keeper)
    : _temp(temp_fd > 0 ? temp_fd : -1), _final(final_fd > 0 ? final_fd : -1), _keeper(std::move(keeper))
{}

// The source is left with -1 in both places, so that its own release closes nothing that now
// belongs here.
held_descriptors::held_descriptors(held_descriptors&& other) noexcept
    : _temp(std::exchange(other._temp, -1)),
      _final(std::exchange(other._final, -1)),
      _keeper(std::move(other._keeper)),
      _guard(std::move(other._guard)),
      _hearing(std::move(other._hearing))
{}

held_descriptors& held_descriptors::operator=(held_descriptors&& other) noexcept
{
    if (this != &other) {
        // What this object held is let go before it is overwritten, or its descriptors would stay
        // open with nobody to close them. The self-assignment test above keeps that from
        // destroying the value being moved.
        release();
        _temp = std::exchange(other._temp, -1);
        _final = std::exchange(other._final, -1);
        _keeper = std::move(other._keeper);
        _guard = std::move(other._guard);
        _hearing = std::move(other._hearing);
    }
    return *this;
}

void held_descriptors::release()
{
    // Dropped first, while the descriptors are still held.
    _hearing.reset();
    // Borrowed descriptors are only forgotten, not closed.
    if (_keeper) {
        _temp = _final = -1;
        _keeper.reset();
        return;
    }
    // Each slot is set to -1 as it is closed, so a second release finds nothing to close, even if
    // the number has since been given to another file.
    for (std::int32_t* fd : {&_temp, &_final})
        if (*fd >= 0)
            csw::base::file::close_fd(std::exchange(*fd, -1));
}

} // namespace ozu::repair_files
