/*
 * Declares the factory that hands an agent the manager of an object's symbol file and answers
 * questions about such a file from its element and directory alone.
 */
#pragma once

#include "transport/fec/storage/file_access_manager_interface.h"

namespace fdc::fec {

/// Makes the same kind of manager for every object, whatever its FEC scheme. It has no state.
class FileAccessManagerFactory final : public FileAccessManagerFactoryInterface
{
public:
    csw::base::shared_ptr<FileAccessManagerInterface> create() const override;
    // A manager made here still needs set_configuration before its first command, just like one
    // from the overload without parameters.
    csw::base::shared_ptr<FileAccessManagerInterface> create(std::uint32_t fec_type, std::uint32_t transfer_length,
                                                             std::uint16_t symbol_length,
                                                             const source_block_list& source_blocks) const override;
    bool temp_file_available(const el_id& element, const std::string& scratch_dir) const override;
    bool temp_file_path(const el_id& element, const std::string& scratch_dir, std::string& path) const override;
    // On not_now a caller must not treat the symbols as lost, since a later look may still read
    // them.
    stored_symbols stored_configuration(const el_id& element, const std::string& scratch_dir,
                                        csw::base::shared_ptr<common::memory_allocator_interface> allocator,
                                        FECConfiguration& configuration, std::string& md5) const override;
};

} // namespace fdc::fec
