/*
 * Creates file access managers and inspects the symbol file that an element has in a scratch
 * directory. No state is kept between calls, and finding that file is left to
 * RaptorQFileAccessManager, so the rule for its path stays in one place.
 */
#include "transport/fec/storage/file_access_manager_factory.h"

#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/md5.h"
#include "transport/fec/storage/fec_rod_reader.h"
#include "transport/fec/storage/fec_rq_famgr.h"

#include <algorithm>

namespace fdc::fec {

csw::base::shared_ptr<FileAccessManagerInterface> FileAccessManagerFactory::create() const
{
    return csw::base::make_shared<RaptorQFileAccessManager>();
}

// The arguments are ignored: this overload yields the same kind of manager as the one without
// them.
csw::base::shared_ptr<FileAccessManagerInterface>
FileAccessManagerFactory::create(std::uint32_t, std::uint32_t, std::uint16_t, const source_block_list&) const
{
    return create();
}

bool FileAccessManagerFactory::temp_file_available(const el_id& element, const std::string& scratch_dir) const
{
    return RaptorQFileAccessManager::symbol_file_exists(element, scratch_dir);
}

bool FileAccessManagerFactory::temp_file_path(const el_id& element, const std::string& scratch_dir,
                                              std::string& path) const
{
    RaptorQFileAccessManager::make_symbol_file_path(element, scratch_dir, path);
    // The path is filled in even when no file is there and the result is false.
    return ozu::ozu_utils::fileExists(path);
}

stored_symbols
FileAccessManagerFactory::stored_configuration(const el_id& element, const std::string& scratch_dir,
                                               csw::base::shared_ptr<common::memory_allocator_interface> allocator,
                                               FECConfiguration& configuration, std::string& md5) const
{
    std::string path;
    RaptorQFileAccessManager::make_symbol_file_path(element, scratch_dir, path);
    const FECRODReader file(path, element, nullptr, std::move(allocator));
    // No source blocks means that nothing usable was read; configuration and md5 then keep the
    // caller's values.
    if (file.getNumberOfSourceBlocks() == 0)
        return file.unreadable_for_now() ? stored_symbols::not_now : stored_symbols::unreadable;
    configuration = RaptorQFileAccessManager::configuration_of(file);
    const rod_md5& stored = file.getMd5();
    // One non-zero byte is enough to count as a digest; all zeros give an empty md5.
    const bool named = std::any_of(stored.begin(), stored.end(), [](std::uint8_t byte) { return byte != 0; });
    md5 = named ? md5_to_hex(stored) : std::string();
    return stored_symbols::read;
}

} // namespace fdc::fec
