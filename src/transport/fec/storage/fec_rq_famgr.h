#pragma once

#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/fec/storage/fec_rod_packetbuffer.h"
#include "transport/fec/storage/fec_rod_reader.h"
#include "transport/fec/storage/fec_rq_filewriter.h"
#include "transport/fec/storage/file_access_manager_interface.h"

#include <deque>
#include <memory>

namespace fdc::fec {

/// The file access manager of every FEC scheme, despite its name.
///
/// In write mode symbols gather in the packet buffer, whose pages are copied into the pool and queued; the writer
/// takes them one run at a time. A change to read mode and a pause both flush, and end when that queue has drained.
class RaptorQFileAccessManager final : public FileAccessManagerInterface,
                                       private BufferedWriterResponseInterface,
                                       private FECPacketBufferFileInterface,
                                       private FECRODReaderResponseInterface,
                                       private FECBufferedWriterResponseInterface,
                                       private FECRODPacketBufferResponseInterface
{
public:
    /// Leaves `path` alone for an element that has descriptors.
    static void make_symbol_file_path(const el_id& element, const std::string& scratch_dir, std::string& path);
    static bool symbol_file_exists(const el_id& element, const std::string& scratch_dir);
    static FECConfiguration configuration_of(const rod_store& file);

    /// Without a cleanup, as at the end of a run, it writes the pages still queued at once, on the caller's thread.
    ~RaptorQFileAccessManager() override;

    void set_configuration(const el_id& element, const std::string& scratch_dir, const std::string& result_path,
                           FileAccessManagerNotificationInterface* owner,
                           csw::base::shared_ptr<csw::base::io_service> loop,
                           csw::base::shared_ptr<common::memory_allocator_interface> allocator) override;
    void set_fec_parameters(std::uint8_t encoding_id, std::uint32_t transfer_length, std::uint16_t symbol_size,
                            std::uint16_t buffer_offset, std::uint8_t alignment, const source_block_list& source_blocks,
                            std::uint32_t extra) override;
    void initialize(std::uint32_t memory_size, std::uint32_t max_pending_bytes) override;
    stored_symbols open_file_reader() override;
    void read_fec_configuration(const csw::base::shared_ptr<FECConfiguration>& configuration) override;
    std::uint16_t get_received_symbols(sbn_esi_list& symbols) override;
    bool check_packet_buffer_availability(std::uint16_t sbn) override;
    std::int32_t write_symbol(std::uint16_t sbn, std::uint32_t esi, const ozu::datagram_buffer& packet,
                              std::uint32_t offset) override;
    std::uint32_t get_queued_write_count() const override { return 0; }
    bool close_result() override;
    bool is_active() const override { return _active; }
    bool failed_for_now() const override
    {
        return _failedForNow || (_fileReader && _fileReader->unreadable_for_now()) ||
               (_fecBufferedWriter && _fecBufferedWriter->reopen_failed_for_now());
    }
    std::uint32_t get_page_size(std::uint32_t& page_size) const override { return page_size = rod_page_size; }

    void flush() override;
    void toggle_mode() override;
    void read(std::uint16_t sbn, std::uint16_t sub_block, std::uint8_t* destination, std::uint32_t upto,
              std::uint32_t max_packets) override;
    void pause() override;
    void resume() override;
    void write_result(const std::uint8_t* data, std::uint32_t length) override;
    void flush_result() override;
    void cleanup(bool remove_symbol_file) override;

private:
    using self = RaptorQFileAccessManager;

    /// Each WRITE_PENDING state is the one before it with a page write in flight.
    enum state : std::uint32_t
    {
        FAM_STATE_INIT,
        FAM_STATE_WRITING,
        FAM_STATE_WRITE_PENDING,
        FAM_STATE_MODE_CHANGE_PENDING,
        FAM_STATE_MODE_CHANGE_WRITE_PENDING,
        FAM_STATE_SWITCHING_TO_READ,
        FAM_STATE_READING,
        FAM_STATE_PAUSE_PENDING,
        FAM_STATE_PAUSE_WRITE_PENDING,
        FAM_STATE_PAUSED,
        FAM_STATE_RESUMING
    };

    struct PageWriteRequest
    {
        common::pool_block buffer;
        std::uint32_t first_page = 0;
        std::uint32_t page_count = 0;
        std::uint32_t pages_per_step = 1;
    };

    template <class... Call>
    bool post(const char* name, Call... call)
    {
        return _inbox && _inbox->post(name, call...);
    }

    bool is_writing() const { return _state == FAM_STATE_WRITING || _state == FAM_STATE_WRITE_PENDING; }
    bool is_pausing() const { return _state == FAM_STATE_PAUSE_PENDING || _state == FAM_STATE_PAUSE_WRITE_PENDING; }
    bool is_write_in_flight() const
    {
        return _state == FAM_STATE_WRITE_PENDING || _state == FAM_STATE_MODE_CHANGE_WRITE_PENDING ||
               _state == FAM_STATE_PAUSE_WRITE_PENDING;
    }

    /// False, and the matching ERROR line, when the manager has failed or has been cleaned up.
    bool is_in_service(const char* if_inactive, const char* if_cleaned_up) const;

    /// Logs the reason and ends the manager's service. Always false, for the answer.
    bool give_up(csw::base::text_pieces reason);

    // Lifecycle: fec_rq_famgr.cpp
    void open_symbol_writer(bool reopen);
    bool close_symbol_writer();
    bool flush_before(state pending);
    void toggle_mode_command();
    void finish_mode_change();
    void pause_command_event();
    void finish_pause();
    void resume_command_event();
    bool reload();
    void cleanup_command_event(bool remove_symbol_file);
    void release_reader();
    void unlink_symbol_file();

    // Writing symbols: fec_rq_famgr_write.cpp
    bool writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) override;
    bool writeMetadataPages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) override;
    bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) override;
    bool readPages(std::uint32_t length, std::uint8_t* buffer) override;
    void writeSymbolFailureIndication(std::int32_t code) override;
    void flushFailureIndication(std::int32_t code) override;
    void fec_write_response(bool success, std::int32_t op_id) override;
    std::int32_t store_symbol(std::uint16_t sbn, std::uint32_t esi, const ozu::datagram_buffer& packet,
                              std::uint32_t offset);
    bool queue_pages(PageWriteRequest request, const std::uint8_t* data);
    void write_queued_pages_now();
    bool may_read_pages() const;
    void flush_command_event();
    void write_pages_event();
    void start_page_write();
    void join_following_pages();
    void fec_write_response_event(bool success, std::int32_t op_id);
    bool expects_write_response(bool success, std::int32_t op_id) const;
    void handle_failed_page_write();
    void handle_drained_queue();

    // Reading symbols and writing the result: fec_rq_famgr_decode.cpp
    void file_reader_response(bool success) override;
    void write_response(bool success, std::int32_t op_id) override;
    void flush_response(bool success, std::int32_t op_id) override;
    void read_command_event(std::uint16_t sbn, std::uint16_t sub_block, std::uint8_t* destination, std::uint32_t upto,
                            std::uint32_t max_packets);
    bool may_read(std::uint16_t sbn, std::uint16_t sub_block, std::uint32_t upto, std::uint32_t max_packets);
    void file_reader_response_event(bool success);
    void write_result_command_event(const std::uint8_t* data, std::uint32_t length);
    void flush_result_command_event();
    void bw_write_response_event(bool success, std::int32_t op_id);
    void bw_flush_response_event(bool success, std::int32_t op_id);

    el_id _elId;
    FileAccessManagerNotificationInterface* _owner = nullptr;
    csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<common::memory_allocator_interface> _memoryAllocator;
    std::string _symbolFilePath; ///< empty for descriptors
    std::string _resultPath;
    rod_parameters _object;
    std::uint16_t _bufferOffset = 0;

    state _state = FAM_STATE_INIT;
    bool _resumePending = false;
    /// The last resume, symbol write, flush or result file open, for a cause that can pass.
    bool _failedForNow = false;
    bool _poolRefusedPages = false;
    bool _active = true;
    bool _cleanupDone = false;

    std::deque<PageWriteRequest> _writeQueue;
    PageWriteRequest _currentWrite;
    // Apart from the manager, so that one that waits, as for its repair, holds none of them: some 2 KB in all.
    std::unique_ptr<FECBufferedWriter> _fecBufferedWriter;
    std::unique_ptr<FECRODPacketBuffer> _packetBuffer;
    std::unique_ptr<FECRODReader> _fileReader;
    std::unique_ptr<BufferedWriter> _resultBufferedWriter;
    /// The digest of the table that the symbol file held when this manager last closed it after writing, or last
    /// let go of a reader that found it consistent: what a resume reads back the same it need not check again.
    std::optional<std::size_t> _checkedTable;
    std::optional<task_inbox<self>> _inbox;
};

} // namespace fdc::fec
