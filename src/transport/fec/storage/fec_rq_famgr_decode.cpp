/*
 * Serves the decoder: hands out stored sub-blocks in read mode and writes the decoded result to
 * its own file. Reads go through `_fileReader` and results through `_resultBufferedWriter`, which
 * the first result write creates. Both report back through the response overrides, which post to
 * the inbox, so the owner hears the outcome in a later task and not inside the call that caused
 * it. Failed reads make the manager give up; the outcome of a result write or flush is passed on
 * as it is.
 */
#include "transport/fec/storage/fec_rq_famgr.h"
#include "transport/fec/storage/object_file.h"

namespace fdc::fec {

namespace {

// Negative on purpose: the response handlers take an id of 0 or more as a stray answer and give
// up, so only -1 and its like reach the owner.
constexpr std::int32_t result_op_id = -1;

} // namespace

// Fills the caller's object in place, so the pointer must not be null. Without a reader the object
// is left unchanged.
void RaptorQFileAccessManager::read_fec_configuration(const csw::base::shared_ptr<FECConfiguration>& configuration)
{
    if (!_fileReader) {
        OZU_STORAGE_LOG(debug, _elId, "File reader not initialized while reading fec configuration");
        return;
    }
    *configuration = configuration_of(*_fileReader);
}

FECConfiguration RaptorQFileAccessManager::configuration_of(const rod_store& file)
{
    // The values are matched by position, so this order has to follow the fields of
    // `FECConfiguration`.
    return {static_cast<std::uint32_t>(file.getTransferLength()),
            file.getNumberOfSourceBlocks(),
            file.getSymbolSize(),
            file.getNumberOfSubBlocks(),
            file.getAlignment(),
            file.getEncodingId()};
}

std::uint16_t RaptorQFileAccessManager::get_received_symbols(sbn_esi_list& symbols)
{
    const std::uint16_t blocks = _fileReader ? _fileReader->getNumberOfSourceBlocks() : 0;
    // Appends to `symbols` without clearing it, one entry per source block in order, even for a
    // block that holds no symbols. The return value counts blocks, not symbols: a file of 3 blocks
    // adds 3 entries and returns 3.
    for (std::uint16_t sbn = 0; sbn < blocks; ++sbn)
        _fileReader->getEsiList(sbn, symbols.emplace_back(sbn, esi_list()).second);
    return blocks;
}

// Only the pointer is posted, so `destination` must stay valid until the read has been answered.
void RaptorQFileAccessManager::read(std::uint16_t sbn, std::uint16_t sub_block, std::uint8_t* destination,
                                    std::uint32_t upto, std::uint32_t max_packets)
{
    post("RaptorQFAMReadCommandRunnable", &self::read_command_event, sbn, sub_block, destination, upto, max_packets);
}

void RaptorQFileAccessManager::read_command_event(std::uint16_t sbn, std::uint16_t sub_block, std::uint8_t* destination,
                                                  std::uint32_t upto, std::uint32_t max_packets)
{
    // A refused read is answered here, since the reader is never asked; an accepted one is
    // answered by the reader alone, which keeps it to one answer per read.
    if (!may_read(sbn, sub_block, upto, max_packets))
        return _owner->read_command_response(false);
    // The reader answers, whatever the result.
    if (const rod_result result = _fileReader->readSymbolData(sbn, sub_block, destination); result < 0)
        give_up({" unable to readSymbolData: ", result});
}

bool RaptorQFileAccessManager::may_read(std::uint16_t sbn, std::uint16_t sub_block, std::uint32_t upto,
                                        std::uint32_t max_packets)
{
    if (!is_in_service(" read not performed: not active", " FAM: read subblock: during cleanup"))
        return false;
    if (_state != FAM_STATE_READING)
        return give_up({" read performed in incorrect state: ", _state});
    OZU_STORAGE_LOG(info, _elId, " reading block ", sbn, ", subblock ", sub_block, " upto ", upto, " with max packets ",
                    max_packets);
    if (!_fileReader)
        return give_up({" unable to get file reader: "});

    const std::uint32_t stored = _fileReader->getSubBlkLength(sbn, sub_block);
    // Computed in 64 bits: 70000 packets of 65535 bytes would wrap at 32 bits and could then match
    // a wrong stored length.
    const std::uint64_t expected = std::uint64_t{max_packets} * _fileReader->layout().sub_symbol_size(sub_block);
    // `readSymbolData` is given no buffer size, so this test is what keeps its copy within
    // `destination`. With 10 packets of 256 bytes, 2560 must be stored; 2304 is refused, and so is
    // 2560 when `upto` is 2048.
    if (stored != expected || stored > upto)
        return give_up({" unable to readSymbolData: stored length ", stored, " expected ", expected, " upto ", upto});
    return true;
}

void RaptorQFileAccessManager::file_reader_response(bool success)
{
    post("RaptorQFileReaderResponseRunnable", &self::file_reader_response_event, success);
}

void RaptorQFileAccessManager::file_reader_response_event(bool success)
{
    // `give_up` is reached only on failure, and its false becomes the answer.
    _owner->read_command_response(success || give_up({" read failed"}));
}

// The bytes are not copied here, so `data` has to outlive this call.
void RaptorQFileAccessManager::write_result(const std::uint8_t* data, std::uint32_t length)
{
    post("RaptorQFAMWriteResultCommandRunnable", &self::write_result_command_event, data, length);
}

void RaptorQFileAccessManager::write_result_command_event(const std::uint8_t* data, std::uint32_t length)
{
    if (!is_in_service(" FAM: write_result_command_event: not active",
                       " FAM: write_result_command_event: cleanup called"))
        return _owner->result_write_response(false);
    if (!_resultBufferedWriter) {
        BufferedWriterResponseInterface* const writer_owner = this;
        csw::base::file::set_last_error(0); // what fails below tells why
        _resultBufferedWriter = std::make_unique<BufferedWriter>(_resultPath, _elId, writer_owner, _ioService, false);
        // Without a descriptor for it now, the result is written at a later start, from the symbols.
        _failedForNow = !_resultBufferedWriter->is_open() && fault_may_pass(csw::base::file::get_last_error());
    }
    _resultBufferedWriter->post_write(data, length, result_op_id);
}

void RaptorQFileAccessManager::write_response(bool success, std::int32_t op_id)
{
    post("RaptorQBWWriteResponseRunnable", &self::bw_write_response_event, success, op_id);
}

// Once the manager is inactive the outcome is dropped and the owner is not called.
void RaptorQFileAccessManager::bw_write_response_event(bool success, std::int32_t op_id)
{
    if (!_active)
        OZU_STORAGE_LOG(debug, _elId, " ignoring bw write response: not active");
    else if (op_id >= 0)
        give_up({" FAM: received failure response for positive op_id!: ", op_id});
    else
        _owner->result_write_response(success);
}

void RaptorQFileAccessManager::flush_result()
{
    post("RaptorQFAMFlushResultCommandRunnable", &self::flush_result_command_event);
}

void RaptorQFileAccessManager::flush_result_command_event()
{
    // A flush before any result write finds no writer and is answered false at once.
    if (!is_in_service(" FAM: flush_result_command_event: not active",
                       " FAM: flush_result_command_event: cleanup called") ||
        !_resultBufferedWriter)
        return _owner->result_flush_response(false);
    _resultBufferedWriter->post_flush(result_op_id);
}

void RaptorQFileAccessManager::flush_response(bool success, std::int32_t op_id)
{
    post("RaptorQBWFlushResponseRunnable", &self::bw_flush_response_event, success, op_id);
}

void RaptorQFileAccessManager::bw_flush_response_event(bool success, std::int32_t op_id)
{
    if (!_active)
        OZU_STORAGE_LOG(error, _elId, " ignoring flush response since inactive");
    else if (op_id >= 0)
        give_up({" received a flush response for positive op_id!: ", op_id});
    else
        _owner->result_flush_response(success);
}

// Works directly, without the inbox, and returns its outcome to the caller. With no result begun
// there is nothing to close, which counts as success. The writer object stays in place after the
// close.
bool RaptorQFileAccessManager::close_result()
{
    return !_resultBufferedWriter || _resultBufferedWriter->close(false);
}

} // namespace fdc::fec
