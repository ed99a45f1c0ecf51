#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "transport/file_repair/repair/file_repair.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {
namespace {

/// The count of entries, then each element handle and its deadline: 8 bytes each, in host byte order.
constexpr char persistence_file[] = "file_repair_persistence/file_repair.dat";
/// The most files waiting for repair that the table stores, four times what the element table holds.
constexpr std::size_t max_stored_entries = 65536;
/// Read only within room for those, at 16 bytes each.
constexpr std::uint64_t max_table_bytes = 8 + 16 * std::uint64_t{max_stored_entries};

} // namespace

void FileRepair::packPersistenceData()
{
    // A table past its bound is refused whole at the next start: past it, the files whose repair is due last are left
    // out, and are repaired in this run all the same. The entries kept are written in ascending element order, as the
    // file always holds them.
    std::vector<std::pair<std::int64_t, std::uint64_t>> kept(_mapBackoffTime.begin(), _mapBackoffTime.end());
    std::size_t unstored = 0;
    if (kept.size() > max_stored_entries) {
        const auto due_first = [](const auto& left, const auto& right) {
            return std::tie(left.second, left.first) < std::tie(right.second, right.first);
        };
        std::nth_element(kept.begin(), kept.begin() + max_stored_entries, kept.end(), due_first);
        unstored = kept.size() - max_stored_entries;
        kept.resize(max_stored_entries);
        std::sort(kept.begin(), kept.end());
    }
    if (unstored != 0 && _unstoredDeadlines == 0)
        OZU_ERROR(_logger, "The stored repair deadlines ", persistence_file, " leave out the ", unstored,
                  " files whose repair is due last, past the ", max_stored_entries, " that they may hold");
    _unstoredDeadlines = unstored;
    std::string content;
    content.reserve(sizeof(std::int64_t) + 16 * kept.size());
    OZU_DEBUG(_logger, "packing size:", kept.size());
    csw::base::pack_i64(content, static_cast<std::int64_t>(kept.size()));
    for (const auto& [elementId, deadline] : kept) {
        OZU_DEBUG(_logger, "packing el_id:", elementId);
        csw::base::pack_i64(content, elementId);
        OZU_DEBUG(_logger, "packing timer value:", deadline);
        csw::base::pack_u64(content, deadline);
    }
    csw::base::reliable_data_storage::get_instance().store(persistence_file, content);
}

void FileRepair::load_data_from_persistence_file()
{
    OZU_DEBUG(_logger, "file repair::load_data_from_persistence_file()");
    std::string content;
    const std::string path = csw::base::reliable_data_storage::path_of(persistence_file);
    switch (csw::base::reliable_data_storage::get_instance().retrieve(persistence_file, content, max_table_bytes)) {
    case csw::base::retrieve_result::ok:
        break;
    case csw::base::retrieve_result::corrupt:
        // The storage layer's own line shows only at its debug levels.
        OZU_ERROR(_logger, "The stored repair deadlines ", path, " are damaged and not used: their MD5 does not match");
        return;
    default:
        OZU_ERROR(_logger, "file repair persistant file loading failed");
        return;
    }
    const auto damaged = [this, &path](const char* field) {
        OZU_ERROR(_logger, "unpack failed for ", field, ": the stored repair deadlines ", path,
                  " are damaged; those read before are kept");
    };
    csw::base::byte_stream_reader reader(std::move(content));
    std::int64_t count = 0;
    if (!csw::base::unpack_i64(reader, count)) {
        damaged("size");
        return;
    }
    OZU_DEBUG(_logger, "un packing size:", count);
    for (std::int64_t entry = 0; entry < count; ++entry) {
        std::int64_t elementId = 0;
        if (!csw::base::unpack_i64(reader, elementId)) {
            damaged("el_id");
            return;
        }
        OZU_DEBUG(_logger, "un packing el_id:", elementId);
        std::uint64_t deadline = 0;
        if (!csw::base::unpack_u64(reader, deadline)) {
            damaged("timervalue");
            return;
        }
        OZU_DEBUG(_logger, "un packing timer value:", deadline);
        _mapBackoffTime[elementId] = deadline;
        const csw::base::scope_lock lock(_directReadersMutex);
        _deadlines[elementId] = deadline;
    }
}

} // namespace ozu
