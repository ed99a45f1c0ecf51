/*
 * Takes a successful HTTP answer to a repair request and either makes the whole file of it or
 * picks out the symbols that were asked for. process200Response chooses by the repair's record: an
 * entire file goes through intoDescriptors or intoPath and is reported at once, while a symbol
 * body is parsed group by group, checked with isSymbolRequested and then posted to
 * addSymbolsWithDelay. That method reposts itself until the last batch is with the FEC agent, and
 * then posts markResponseReceived. The symbols in flight are pointers into the request record's
 * responseData, so that string must stay unchanged until the last batch has been handed over.
 */
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/base_event.h"
#include "foundation/vkosal/thread.h"
#include "transport/fec/interface/decoder_interface.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/file_repair/responses/file_repair_file_processor.h"
#include "transport/file_repair/responses/file_repair_log_events.h"

#include <algorithm>
#include <set>

namespace ozu {
namespace {

/// The hand-over to the FEC agent carries at most this many bytes of symbols a second, in ten steps.
constexpr std::uint64_t hand_over_bytes = 1048576;
// Read only by a debug line; the pace itself follows from step_divisor and step_pause_ns.
constexpr std::uint64_t steps_per_second = 10;
// Multiplied by the symbol size and divided into hand_over_bytes, this gives the symbols of one
// step, so a larger value makes smaller steps.
constexpr std::uint64_t step_divisor = 80;
// A tenth of a second. The log line in addSymbolsWithDelay spells out its 100 msec as text, so the
// two have to be changed together.
constexpr std::int64_t step_pause_ns = 100'000'000;

// Reads `count` bytes, most significant first: 0x01 0x02 gives 258. The caller must have checked
// that offset + count lies within the string, and a count above 4 would push the first bytes out
// of the 32-bit result.
std::uint32_t bigEndian(const std::string& bytes, std::size_t offset, std::size_t count)
{
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: without it a byte such as 0xFF would
    // widen to 0xFFFFFFFF and overwrite the bytes already gathered.
    for (std::size_t k = 0; k < count; ++k)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
    return value;
}

/// What became of an entire-file body.
struct entire_file
{
    // Starts false and is set only when every step has succeeded, so an early return of a fresh
    // result reports failure.
    bool ok = false;
    // Stays empty when the file went into descriptors, as there is no path to tell of.
    std::string location; ///< of the file, on path storage
    std::string md5;
};

/// Turns a multipart/related body into the application's final file, through the repair's own descriptors, closing
/// the handles that it opens before it returns, so that the file is complete when the delivery client hears of it.
/// A file of another length than the object's `length` is not taken.
entire_file intoDescriptors(const csw::logging::logger_iface* logger, const std::string& responseFile,
                            const std::vector<std::string>& names, const std::vector<std::string>& values,
                            const repair_files::held_descriptors& held, std::uint64_t length)
{
    // A negative descriptor gives an empty handle instead of an open attempt; the loop below turns
    // that into a failure.
    const auto handleFor = [logger](std::int32_t fd, const char* mode, const char* opened) {
        csw::base::scoped_file handle(fd < 0 ? nullptr : csw::base::file::open_fd(fd, mode));
        if (handle)
            OZU_INFO(logger, opened, fd);
        return handle;
    };
    csw::base::scoped_file temp = handleFor(held.temp_fd(), "r+b", "File repair entire file temp fd opened: ");
    csw::base::scoped_file final = handleFor(held.final_fd(), "wb", "File repair entire file final fd opened: ");
    entire_file result;
    // Both files are emptied before anything is written, so that bytes of an earlier attempt
    // cannot remain behind a shorter new content. One missing handle or failed truncation ends the
    // attempt.
    for (const auto& [fd, handle] : {std::pair{held.temp_fd(), temp.get()}, std::pair{held.final_fd(), final.get()}}) {
        if (!handle || !repair_files::empty_descriptor(fd, handle, held.guard())) {
            OZU_ERROR(logger, " file truncate failed for fd:", fd,
                      " with error code: ", csw::base::file::get_last_error());
            return result;
        }
    }
    // What was begun of a file that is not taken is not left in the application's final file.
    const auto refused = [&] {
        // Flushed before it is emptied: bytes still in the handle's buffer could otherwise reach
        // the file after the truncation, when the handle closes.
        csw::base::file::flush(final);
        repair_files::empty_descriptor(held.final_fd(), final, held.guard());
        return result;
    };
    FileRepairFileProcessor processor;
    // Set by the processor when the content ended up in the temp file and still has to be copied
    // to the final one.
    bool leftInTemp = false;
    if (!processor.processMultipartRelated(responseFile, temp, final, names, values, leftInTemp, held.guard()))
        return refused();
    OZU_INFO(logger, "File repair entire file is processed correctly");
    if (leftInTemp) {
        OZU_INFO(logger, "seeking file pointer to the start");
        // copy_content reads from the current position, which writing has moved away from the
        // start, so the temp file is rewound first.
        if (csw::base::file::seek(temp, 0, csw::base::file::FROM_START) != 0 ||
            !repair_files::copy_content(temp, final, held.guard()))
            return refused();
    }
    std::uint64_t size = 0;
    // The flush comes first so that the measured size includes buffered bytes. If either call
    // fails the size is passed on as absent, which has_file_length refuses like a wrong one.
    const bool measured = csw::base::file::flush(final) == 0 && csw::base::file::fsize(final, &size) == 0;
    if (!repair_files::has_file_length(logger, measured ? std::optional(size) : std::nullopt, length))
        return refused();
    // Closed by hand rather than by the destructors, because a last write can still fail at close
    // and only the return value tells of it.
    if (temp.close() != 0 || final.close() != 0)
        return result;
    result.ok = true;
    result.md5 = processor.md5();
    return result;
}

/// Turns a multipart/related body into the entire file of the element's handle, in its storage, if it has the
/// object's `length`.
entire_file intoPath(const csw::logging::logger_iface* logger, const std::string& responseFile,
                     const std::vector<std::string>& names, const std::vector<std::string>& values,
                     const fdc::el_id& element, std::uint64_t length)
{
    const std::string directory =
        csw::base::file::map_path(repair_files::answer_folder, element._mount_point_type, element._mount_point);
    if (!csw::base::file::create_directory(directory))
        OZU_ERROR(logger, "Unable to create directory ", directory);
    repair_files::log_free_space(logger, csw::logging::level::debug, directory, element._mount_point);
    // The element's handle in both names keeps the files of different elements apart within the
    // shared answer folder.
    const std::string suffix = std::to_string(element._handle);
    const std::string intermediate = directory + repair_files::parsed_file_prefix + suffix;
    entire_file result;
    result.location = directory + repair_files::entire_file_prefix + suffix;
    FileRepairFileProcessor processor;
    // The length is measured only if the processing succeeded; a result file that cannot be opened
    // has no size and fails the check too.
    result.ok = processor.processMultipartRelatedByPath(responseFile, intermediate, result.location, names, values) &&
                repair_files::has_file_length(logger, repair_files::answer_size(result.location), length);
    result.md5 = processor.md5();
    // The intermediate file is of no use after the processing, whether that succeeded or not, so
    // it goes in both cases.
    csw::base::file::remove(intermediate);
    // A file that could not be made whole is nobody's: it is not left for the next start to find.
    if (!result.ok) {
        csw::base::file::remove(result.location);
        result.location.clear();
    }
    return result;
}

} // namespace

// Adds up the ESIs still listed over the blocks of the record. The lists shrink as
// process200Response takes symbols, so the bound for a later answer shrinks with them, down to the
// floor that symbols_answer_bound sets.
std::uint64_t FileRepair::symbolAnswerBound(const FileRepairReformedMessage& record)
{
    std::uint64_t symbols = 0;
    for (const auto& [sbn, esis] : record.symbolElements)
        symbols += esis.size();
    return repair_files::symbols_answer_bound(symbols, record.sizeEncodingSymbol);
}

// Runs to an outcome on each path: a success or failure response, a mark that the request was
// answered, or a posted hand-over of symbols. The answer file is deleted on every return, for a
// symbol body even before it is parsed. Both records must exist on entry, as they are used without
// a check.
void FileRepair::process200Response(const std::string& responseFile, const std::vector<std::string>& headerNames,
                                    const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                    const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 200OK response for repair id ", repairId, " and request id ", requestId);
    // The dispatch has found both records, and room for the file in its storage.
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    const auto& agent = _mapRepairIdRequestMessage.at(repairKey(repairId))->fec_agent;
    const fdc::el_id element = agent->get_el_id();
    // An entire file needs no request record. The size bound is tested first, then the mount type
    // decides between the application's descriptors and a path; an oversized answer yields a
    // default entire_file, whose ok is false, and so joins the failure branch below.
    if (record->entireFile) {
        // An answer larger than the file can take is not the file, and is not read.
        const entire_file file =
            !repair_files::within_bound(_logger, responseFile,
                                        repair_files::entire_file_bound(agent->get_transfer_length()))
                ? entire_file{}
            : element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR
                ? intoDescriptors(_logger, responseFile, headerNames, headerValues, heldDescriptors(repairId),
                                  agent->get_transfer_length())
                : intoPath(_logger, responseFile, headerNames, headerValues, element, agent->get_transfer_length());
        if (file.ok) {
            FileRepairResponseMessage response;
            response.entireFileDownloaded = true;
            response.fileLocation = file.location;
            response.calculatedMD5 = file.md5;
            sendFileRepairSuccessResponse(repairId, response);
        } else {
            OZU_ERROR(_logger, "File repair entire file is not processed correctly");
            sendFileRepairFailureResponse(repairId, REASON_ENTIRE_FILE_NOT_PROCESSED);
        }
        csw::logging::log_event(full_file_repair_event(repairKey(repairId), responseFile));
        deleteHTTPResponseFile(responseFile);
        return;
    }
    // Once one answer has failed the repair, the answers to its other symbol requests are dropped
    // unread.
    if (record->errorReceived) {
        OZU_ERROR(_logger, "Error already received for repair id ", repairId, ", so not processing request id ",
                  requestId);
        deleteHTTPResponseFile(responseFile);
        return;
    }
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr) {
        deleteHTTPResponseFile(responseFile);
        return;
    }
    // A reference into the request record and not a local string: the symbols collected below
    // point into it and are used after this method has returned.
    std::string& body = request->responseData;
    body.clear();
    const bool read = repair_files::read_answer(_logger, responseFile, symbolAnswerBound(*record), body);
    // Deleted before the outcome of the read is looked at, so that a failed read leaves no file
    // behind either.
    deleteHTTPResponseFile(responseFile);
    if (!read) {
        OZU_ERROR(_logger, "Data file ", responseFile, " is not read correctly");
        sendFileRepairFailureResponse(repairId, REASON_BODY_NOT_READ);
        return;
    }
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " HTTP response data is ",
              body.size(), " bytes");

    const std::uint64_t symbolSize = record->sizeEncodingSymbol;
    const std::uint32_t fecId = record->fecEncodingId;
    std::vector<FileRepairSymbol> symbols;
    // However many symbols a body holds that were not asked for, a few log lines tell of them.
    const std::string unasked_text =
        csw::base::concat("There is no request with repair id ", repairId, " which exists for a symbol with ");
    file_repair_io::fault_lines unasked(_logger, unasked_text.c_str());
    std::size_t offset = 0;
    bool complete = true;
    // Each turn reads one group: 2 bytes of symbol count, 4 bytes of FEC payload ID, then the
    // symbols. `offset` never passes the end of the body, so the subtractions of it from the size
    // cannot wrap around.
    for (std::uint64_t group = 1; offset < body.size() && complete; ++group) {
        if (body.size() - offset < 2) {
            OZU_ERROR(_logger, "Length indicator is not extracted correctly for repair id ", repairId, " and Group ",
                      group);
            complete = false;
            break;
        }
        // A count of 0 is accepted: the group is then its 6 header bytes alone.
        const std::uint32_t count = bigEndian(body, offset, 2);
        OZU_DEBUG(_logger, "For repair id ", repairId, " and Group ", group, " Length Indicator is ", count);
        if (body.size() - offset < 6) {
            OZU_ERROR(_logger, "FEC Payload ID is not extracted correctly for repair id ", repairId, " Group ", group,
                      " and Length indicator ", count);
            complete = false;
            break;
        }
        const std::uint32_t payloadId = bigEndian(body, offset + 2, 4);
        OZU_DEBUG(_logger, "For repair id ", repairId, " and Group ", group, " FEC Payload ID is ", payloadId);
        std::uint32_t sbn = 0;
        std::uint64_t esi = 0;
        // The payload id splits 16 + 16 bits, or for RaptorQ 8 + 24.
        if (fecId == fdc::fec::COMPACT_NO_CODE || fecId == fdc::fec::RAPTOR) {
            // For example 0x00020005 is block 2, symbol 5 here, whereas the RaptorQ split below
            // reads it as block 0, symbol 131077.
            sbn = payloadId >> 16;
            esi = payloadId & 0xFFFFU;
        } else if (fecId == fdc::fec::RAPTOR_Q) {
            sbn = payloadId >> 24;
            esi = payloadId & 0xFFFFFFU;
        } else {
            OZU_ERROR(_logger, "FEC type is not defined and is not provided by Fec Agent for repair id ", repairId,
                      " and request id ", requestId);
            OZU_ERROR(_logger,
                      "FEC type is not defined, so SBN and starting ESI are not extracted correctly for repair id ",
                      repairId, " and request id ", requestId);
            complete = false;
            break;
        }
        OZU_DEBUG(_logger, "For repair id ", repairId, " and Group ", group, " SBN number is ", sbn);
        OZU_DEBUG(_logger, "For repair id ", repairId, " and Group ", group, " starting ESI number is ", esi);
        offset += 6;
        // The header names only the first ESI; the symbols that follow it have consecutive ones,
        // so a count of 3 from ESI 5 covers 5, 6 and 7.
        for (std::uint32_t k = 0; k < count; ++k, ++esi) {
            std::uint64_t length = symbolSize;
            const std::size_t left = body.size() - offset;
            // A symbol size of 0 is refused here, since the offset would never advance over the
            // symbols.
            if (length == 0 || left < length) {
                // Only a group's last symbol may be short, where the server ends the file's last symbol.
                if (length == 0 || left == 0 || k + 1 != count) {
                    OZU_ERROR(_logger, "Symbol is cut short for repair id ", repairId, " Group ", group,
                              " Length indicator ", count, " SBN number ", sbn, " and ESI number ", esi);
                    complete = false;
                    break;
                }
                OZU_ERROR(_logger, "The last symbol is going to be read for repair id ", repairId, " Group ", group,
                          " Length indicator ", count, " SBN number ", sbn, " and ESI number ", esi);
                // With a symbol size of 1024 and 300 bytes left, the last symbol takes those 300.
                // The offset then equals the body's size, so no further group is read.
                length = left;
            }
            // The bytes themselves stay out of the text log, as the body's do.
            OZU_DEBUG(_logger, "For repair id ", repairId, " Group ", group, " SBN ", sbn, " ESI ", esi,
                      " Encoding symbol data is ", length, " bytes");
            // A symbol that was not asked for is logged and skipped, but the offset still moves
            // past it, or the next symbol would be read from the wrong place.
            if (!isSymbolRequested(sbn, static_cast<std::uint32_t>(esi), repairId)) {
                unasked.add(csw::base::concat("SBN = ", sbn, " and ESI = ", esi));
            } else {
                // The narrowing of the SBN loses nothing, as both splits give at most 16 bits.
                // Only a pointer and a length are stored, not the bytes.
                symbols.push_back({static_cast<std::uint16_t>(sbn), esi, body.data() + offset, length});
                OZU_DEBUG(_logger,
                          "Encoding symbol data is added to Response message corresponding to request with repair id ",
                          repairId, " SBN ", sbn, " and ESI ", esi);
            }
            offset += length;
        }
    }
    // One malformed group discards the whole answer: the symbols already collected are not handed
    // over and the record's lists have not been touched yet.
    if (!complete) {
        OZU_ERROR(_logger, "The format of File Repair HTTP response message seems to be incorrect for repair id ",
                  repairId, " and request id ", requestId, ". It and is not parsed completely");
        sendFileRepairFailureResponse(repairId, REASON_BODY_MALFORMED);
        return;
    }
    OZU_INFO(_logger, "The File Repair HTTP response message is parsed completely and correctly for repair id ",
             repairId, " and request id ", requestId);
    OZU_INFO(_logger, "Total number of symbols processed for repair id ", repairId, " and request id ", requestId,
             " is ", symbols.size());
    // Each symbol is wanted once: what is left of the list is what the other answers must still bring.
    std::set<std::pair<std::uint32_t, std::int32_t>> taken;
    // Gathered in a set so that the pruning below looks each ESI up quickly, and a symbol that
    // came twice counts once.
    for (const FileRepairSymbol& symbol : symbols)
        taken.emplace(symbol.sbn, static_cast<std::int32_t>(symbol.esi));
    for (auto& [blockSbn, esis] : record->symbolElements) {
        const auto sbnKey = static_cast<std::uint32_t>(blockSbn);
        // remove_if keeps the order of what remains, which isSymbolRequested needs for its binary
        // search.
        esis.erase(std::remove_if(esis.begin(), esis.end(),
                                  [&](std::int32_t esi) {
                                      return taken.count({sbnKey, esi}) != 0;
                                  }),
                   esis.end());
    }
    // A well-formed answer without a wanted symbol still counts as received; there is nothing to
    // hand over, so the request is marked at once.
    if (symbols.empty()) {
        markResponseReceived(repairId, requestId);
        return;
    }
    // With symbols of 1024 bytes this is 81920, and 1048576 / 81920 gives batches of 12. At 13108
    // bytes the product passes hand_over_bytes and the batch size stays 0, which
    // addSymbolsWithDelay takes as all symbols in one step.
    const std::uint64_t perStep = symbolSize * step_divisor;
    std::uint64_t batchSize = 0;
    if (perStep > 0 && perStep < hand_over_bytes) {
        batchSize = hand_over_bytes / perStep;
    } else {
        OZU_DEBUG(_logger, "transfer len ", hand_over_bytes);
        OZU_DEBUG(_logger, "size of Encoding symbol ", symbolSize);
        OZU_DEBUG(_logger, "number of sleep per second ", steps_per_second);
    }
    OZU_INFO(_logger, "Total no. of symbols to be send each time to DDF is ", batchSize);
    // Moving the vector leaves the bytes where they are, so the pointers stay valid as long as
    // responseData does.
    _inbox.post_named("FileRepairAddSymbolsRunnable", &FileRepair::addSymbolsWithDelay, repairId, requestId,
                      std::move(symbols), batchSize);
}

bool FileRepair::isSymbolRequested(std::uint32_t sbn, std::uint32_t esi, const std::uint64_t& repairId)
{
    OZU_DEBUG(_logger, "Finding out if a request exists for symbol SBN = ", sbn, " ESI = ", esi);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    // The blocks ascend by SBN, and the ESIs of a block ascend: two searches, whatever the number of blocks.
    const auto& blocks = record->symbolElements;
    // lower_bound gives the first block whose SBN is not below the wanted one, so equality is
    // tested afterwards: with blocks 1, 4 and 7, a search for 5 stops at 7 and the answer is no.
    const auto block = std::lower_bound(blocks.begin(), blocks.end(), sbn, [](const auto& entry, std::uint32_t key) {
        return static_cast<std::uint32_t>(entry.first) < key;
    });
    if (block != blocks.end() && static_cast<std::uint32_t>(block->first) == sbn &&
        std::binary_search(block->second.begin(), block->second.end(), static_cast<std::int32_t>(esi)))
        return true;
    OZU_DEBUG(_logger, "Request with repair id ", repairId, " doesn't exist for symbol with SBN = ", sbn,
              "and ESI = ", esi);
    return false;
}

// Hands over one batch and posts itself again for the rest: 30 symbols with a batch size of 12 go
// as 12, 12 and 6. The symbols are taken by value, so each posted step owns its list.
void FileRepair::addSymbolsWithDelay(const std::uint64_t& repairId, const std::uint64_t& requestId,
                                     std::vector<FileRepairSymbol> symbols, std::uint64_t batchSize)
{
    if (symbols.empty()) {
        _inbox.post_named("FileRepairResponseRunnable", &FileRepair::markResponseReceived, repairId, requestId);
        return;
    }
    // The symbols point into the request's body, which goes with the repair's records.
    const auto message = _mapRepairIdRequestMessage.find(repairKey(repairId));
    // Without the record the symbols' pointers may lead nowhere, so the step ends before it
    // touches their bytes and posts nothing more.
    if (message == _mapRepairIdRequestMessage.end() || !message->second || !message->second->fec_agent) {
        OZU_ERROR(_logger, "Unable to find FileRepairRequestMessage for repairId = ", repairId);
        return;
    }
    // A pair gone back to its lender takes no more symbols: the repair ends, as cancelled.
    if (endIfPairTakenBack(repairId))
        return;
    // The smaller of batch and remainder is taken, so that the last step does not run past the end
    // of the list.
    const std::size_t take = batchSize == 0 ? symbols.size() : std::min<std::size_t>(batchSize, symbols.size());
    const std::vector<FileRepairSymbol> step(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(take));
    message->second->fec_agent->add_missing_symbols(step);
    const vkosal_timespec pause{0, step_pause_ns};
    // Blocks the thread that runs this step, and comes before the next post, so that two batches
    // are at least one pause apart.
    vkosal_thread_sleep(&pause);
    OZU_INFO(_logger, take, " symbols are added with a time delay of ", "100", " msec");
    symbols.erase(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(take));
    if (!symbols.empty()) {
        // Posted rather than looped, so that the checks for the record and for the pair are made
        // afresh before each batch.
        _inbox.post_named("FileRepairAddSymbolsRunnable", &FileRepair::addSymbolsWithDelay, repairId, requestId,
                          std::move(symbols), batchSize);
        return;
    }
    // Posted only after the last batch was handed over, so the request does not count as answered
    // while symbols are still waiting.
    _inbox.post_named("FileRepairResponseRunnable", &FileRepair::markResponseReceived, repairId, requestId);
}

} // namespace ozu
