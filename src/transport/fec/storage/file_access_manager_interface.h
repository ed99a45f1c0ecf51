#pragma once

#include "foundation/common/csw/io_service.h"
#include "transport/fec/interface/decoder_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdc::common {
class memory_allocator_interface;
}

namespace fdc::fec {

/// What a symbol file's header tells of its object. Its `scheme_code` is the stored encoding ID: 0, 1 or 6.
using FECConfiguration = fec_parameter_record;

/// Describes one source block. The symbol store only counts the records, and the sub-blocks of the first.
struct source_block_record
{
    std::uint32_t source_symbols = 0;
    std::vector<std::uint32_t> sub_symbol_sizes; ///< one for each sub-block
};

using source_block_list = std::vector<source_block_record>;

/// What a look at an element's symbol file found.
enum class stored_symbols
{
    read,       ///< its FEC parameters and MD5 are given
    unreadable, ///< none, or one cut short, damaged or not a regular file: its symbols are lost
    not_now     ///< a cause that can pass (no descriptor or memory free, the pool dry) kept it from being read: the
                ///< file may be sound, and a later look may read it
};

/// The answers of a file access manager. They come from within the manager's own code, so the owner only posts them.
class FileAccessManagerNotificationInterface
{
public:
    virtual ~FileAccessManagerNotificationInterface() = default;

    /// A symbol was refused, or symbols that were taken could not be stored. It may come more than once.
    virtual void write_command_failure_response() = 0;
    virtual void read_command_response(bool success) = 0;
    virtual void cleanup_command_response() = 0;
    virtual void famgr_pause_response(bool success) = 0;
    virtual void famgr_resume_response(bool success) = 0;
    /// False also comes unasked, when any flush of the symbols fails.
    virtual void toggle_mode_command_response(bool success) = 0;
    virtual void result_write_response(bool success) = 0;
    virtual void result_flush_response(bool success) = 0;
};

/// Keeps the symbols of one object in its symbol file, reads them back, and writes its result file. Call it only on
/// the loop that it is given.
///
///     receiving: set_configuration, set_fec_parameters, initialize, write_symbol and flush, toggle_mode
///     loading:   set_configuration, open_file_reader, read_fec_configuration, get_received_symbols
///     then:      read and write_result for each sub-block, flush_result, close_result, cleanup
///
/// Commands are posted, and answered through the owner. While the element is not registered with the `TaskManager`
/// they are dropped unanswered. The manager may be destroyed at any time outside its own calls; its queued work is
/// dropped then, and the symbol file stays as of its last flush.
class FileAccessManagerInterface
{
public:
    virtual ~FileAccessManagerInterface() = default;

    // Immediate operations

    /// `scratch_dir` ends in "/". Neither path counts for `MOUNT_DESCRIPTOR`. `owner` must outlive the manager.
    virtual void set_configuration(const el_id& element, const std::string& scratch_dir, const std::string& result_path,
                                   FileAccessManagerNotificationInterface* owner,
                                   csw::base::shared_ptr<csw::base::io_service> loop,
                                   csw::base::shared_ptr<common::memory_allocator_interface> allocator) = 0;

    /// `buffer_offset` is the size of an FDP record's header, `extra` the symbols that a block may hold beyond its K.
    /// A loaded object needs this too before it takes symbols.
    virtual void set_fec_parameters(std::uint8_t encoding_id, std::uint32_t transfer_length, std::uint16_t symbol_size,
                                    std::uint16_t buffer_offset, std::uint8_t alignment,
                                    const source_block_list& source_blocks, std::uint32_t extra) = 0;

    /// Enters write mode on a new, empty symbol file. A failure shows in `is_active`, or as a failed write.
    virtual void initialize(std::uint32_t memory_size, std::uint32_t max_pending_bytes) = 0;

    /// Enters read mode on the symbol file of an earlier run, and tells what it found there. A manager that read no
    /// table holds nothing of the file, and may go without a cleanup.
    virtual stored_symbols open_file_reader() = 0;

    /// In read mode. A missing or damaged file gives zeros.
    virtual void read_fec_configuration(const csw::base::shared_ptr<FECConfiguration>& configuration) = 0;

    /// In read mode. Appends every block with its ESIs in the order of arrival, and returns the number of blocks.
    virtual std::uint16_t get_received_symbols(sbn_esi_list& symbols) = 0;

    /// Whether a symbol of this block may be written now.
    virtual bool check_packet_buffer_availability(std::uint16_t sbn) = 0;

    /// Copies the whole symbol of the FDP record that begins at `offset`. 0 when it is stored; a negative result comes
    /// with `write_command_failure_response`.
    virtual std::int32_t write_symbol(std::uint16_t sbn, std::uint32_t esi, const ozu::datagram_buffer& packet,
                                      std::uint32_t offset) = 0;

    /// Always 0: the manager never asks its owner to hold symbols back.
    virtual std::uint32_t get_queued_write_count() const = 0;

    /// False while a result write is under way, and when written data may be lost.
    virtual bool close_result() = 0;

    /// False for good after a failure. From then on only `cleanup` is of use.
    virtual bool is_active() const = 0;

    /// Whether the last resume, read, symbol write or flush failed only because the symbol file could not be opened,
    /// read or given pages for a cause that can pass (no descriptor or memory free, the pool dry), or the result file
    /// could not be opened so: the symbol file may be sound, as of its last flush. A resume so refused leaves the
    /// manager paused over the file, and a later resume reads it again.
    virtual bool failed_for_now() const = 0;

    virtual std::uint32_t get_page_size(std::uint32_t& page_size) const = 0;

    // Commands

    /// Makes the symbols written so far survive a restart. It has no answer.
    virtual void flush() = 0;

    /// From write mode to read mode.
    virtual void toggle_mode() = 0;

    /// Copies a sub-block's sub-symbols, in the order of arrival. Fails unless there are exactly `max_packets` of them
    /// and they fit into `upto` bytes. `destination` must stay valid until the answer, or until a later `cleanup` is
    /// answered.
    virtual void read(std::uint16_t sbn, std::uint16_t sub_block, std::uint8_t* destination, std::uint32_t upto,
                      std::uint32_t max_packets) = 0;

    /// Closes the symbol file and gives the page buffers back.
    virtual void pause() = 0;

    /// Returns to write mode, also after a pause in read mode.
    virtual void resume() = 0;

    /// Appends to the result file, one write at a time. `data` must stay valid as a read's destination must.
    virtual void write_result(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void flush_result() = 0;

    /// Gives all pool memory back and closes the files. Every later command is refused.
    virtual void cleanup(bool remove_symbol_file) = 0;
};

/// Makes the file access manager of each object; the agent owns what it is given.
class FileAccessManagerFactoryInterface
{
public:
    virtual ~FileAccessManagerFactoryInterface() = default;

    virtual csw::base::shared_ptr<FileAccessManagerInterface> create() const = 0;
    virtual csw::base::shared_ptr<FileAccessManagerInterface> create(std::uint32_t fec_type,
                                                                     std::uint32_t transfer_length,
                                                                     std::uint16_t symbol_length,
                                                                     const source_block_list& source_blocks) const = 0;

    /// Whether the element has a symbol file. That of a descriptor counts only if it is not empty, or if it cannot be
    /// looked at for a cause that can pass.
    virtual bool temp_file_available(const el_id& element, const std::string& scratch_dir) const = 0;

    /// Names the symbol file, unless the element has descriptors, and tells whether a file exists at `path`.
    virtual bool temp_file_path(const el_id& element, const std::string& scratch_dir, std::string& path) const = 0;

    /// What the element's symbol file says of its object: its FEC parameters, and its MD5 as 32 lower-case
    /// hexadecimal digits, empty when the file names none; both only with `stored_symbols::read`.
    virtual stored_symbols stored_configuration(const el_id& element, const std::string& scratch_dir,
                                                csw::base::shared_ptr<common::memory_allocator_interface> allocator,
                                                FECConfiguration& configuration, std::string& md5) const = 0;
};

} // namespace fdc::fec
