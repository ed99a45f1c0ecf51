#include "foundation/common/csw/file.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/repair/repair_query.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace ozu {
namespace {

/// The ranges that a Range value asks for; nothing of what does not read as "first-last".
std::vector<byte_range> requestedRanges(const repair_header_map& headers)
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

/// The run that holds the range, and the range's place in it; null when the repair asked for no such range.
MissingByteRangeInfo* runOf(const csw::logging::logger_iface* logger, FileRepairReformedMessage& record,
                            const byte_range& range, std::size_t& index)
{
    const auto key = record._mapByteRangeSbn.find(range);
    if (key == record._mapByteRangeSbn.end()) {
        OZU_ERROR(logger, " Error could not find the content range in the map start range : ", range.first,
                  "  end range :", range.second);
        return nullptr;
    }
    const auto run = record._fileRepairMissingByteRangeInfo.find(key->second);
    if (run == record._fileRepairMissingByteRangeInfo.end()) {
        OZU_ERROR(logger, " Error could not find the content start range in the map start range : ", key->second);
        return nullptr;
    }
    const auto& ranges = run->second._byteRanges;
    const auto found = std::find(ranges.begin(), ranges.end(), range);
    if (found == ranges.end())
        return nullptr;
    index = static_cast<std::size_t>(found - ranges.begin());
    return &run->second;
}

} // namespace

void FileRepair::processByteRange206Response(const std::string& responseFile,
                                             const std::vector<std::string>& headerNames,
                                             const std::vector<std::string>& headerValues,
                                             const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_TRACE(_logger, "File repair processing 206OK response for repair id ", repairId, " and request id ", requestId);
    // The dispatch has found both records, and room for the file in its storage.
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (!repair_checks::still_waiting(_logger, record, repairId, requestId) || request == nullptr ||
        request->responseReceived) {
        OZU_DEBUG(_logger, "No answer is awaited for request id ", requestId, " of repair id ", repairId);
        deleteHTTPResponseFile(responseFile);
        return;
    }

    // Each range goes to its place in its run; a run is handed over once, when its last range has come.
    const auto store = [&](MissingByteRangeInfo& run, std::size_t index, std::string bytes) {
        run._rangeData.resize(run._byteRanges.size());
        if (!run._rangeData[index].empty())
            return; // sent twice
        run._rangeData[index] = std::move(bytes);
        const bool whole = std::none_of(run._rangeData.begin(), run._rangeData.end(),
                                        [](const std::string& data) { return data.empty(); });
        if (whole && !run._repairFlag) {
            OZU_TRACE(_logger, " Received all the subblocks for the starting symbol :  ", run._startEsi);
            run._repairFlag = true;
            _inbox.post_named("FileRepairAddByteRangeSymbolsRunnable", &FileRepair::addByteRangeSymbols, repairId,
                              requestId, run);
        }
    };
    // A server may join ranges into one: each requested range that it covers is taken from it.
    const auto file = [&](std::uint64_t start, std::uint64_t end, const std::string& data) {
        constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        bool known = false;
        if (end <= most) {
            const auto first = static_cast<std::uint32_t>(start);
            const auto last = static_cast<std::uint32_t>(end);
            for (auto entry = record->_mapByteRangeSbn.lower_bound({first, 0});
                 entry != record->_mapByteRangeSbn.end() && entry->first.first <= last; ++entry) {
                const byte_range& range = entry->first;
                std::size_t index = 0;
                MissingByteRangeInfo* const run =
                    range.second <= last ? runOf(_logger, *record, range, index) : nullptr;
                if (run == nullptr)
                    continue;
                known = true;
                store(*run, index, data.substr(range.first - first, range.second - range.first + 1));
            }
        }
        if (!known)
            OZU_ERROR(_logger, " Error could not find the content range in the map start range : ", start,
                      "  end range :", end);
    };

    FileRepairMultipartMimeParser parser;
    const repair_query::header_lookup contentRange =
        repair_query::find_header(headerNames, headerValues, "Content-Range");
    if (contentRange.named) {
        OZU_DEBUG(_logger, "Single byte response for repair id ", repairId, " and request id ", requestId);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t total = 0;
        std::string body;
        if (!contentRange.value || !parser.parseContentRange(*contentRange.value, start, end, total)) {
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
        // A single range holds exactly the bytes of its Content-Range; a body of any other size is not read, so a
        // server's endless body never fills the memory.
        const std::optional<std::uint64_t> size = repair_files::answer_size(responseFile);
        const bool fits = size && *size == end - start + 1;
        if (!size || *size == 0 || (fits && csw::base::file::read_whole_file(responseFile, body) != 0)) {
            OZU_ERROR(_logger, "Data file ", responseFile, " is not read correctly");
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
        if (body.size() == end - start + 1)
            file(start, end, body);
    } else {
        std::list<ByteRangeData> ranges;
        if (!parser.parse_http_response(responseFile, headerNames, headerValues, ranges)) {
            OZU_ERROR(_logger, "Location response-header field is not available in 206 HTTP Response for repair id ",
                      repairId, " and request id ", requestId);
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
        OZU_TRACE(_logger, "HTTP response mimefile parsed successfully, Byte range response size = ", ranges.size());
        for (const ByteRangeData& range : ranges) {
            OZU_TRACE(_logger, " Data received for the content range :: ", range.startRange, "  -  ", range.endRange,
                      " difference", range.endRange + 1 - range.startRange);
            file(range.startRange, range.endRange, range.data);
        }
    }

    // An answer that left out a range of its request is no answer: the ranges go to the next location.
    for (const byte_range& range : requestedRanges(request->headers)) {
        std::size_t index = 0;
        const MissingByteRangeInfo* const run = runOf(_logger, *record, range, index);
        if (run != nullptr && (index >= run->_rangeData.size() || run->_rangeData[index].empty())) {
            OZU_ERROR(_logger, "Byte range ", range.first, "-", range.second,
                      " is missing in the answer for repair id ", repairId, " and request id ", requestId);
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
    }
    request->responseReceived = true;
    if (!record->byteRangeHeaders.empty())
        record->byteRangeHeaders.pop_front();
    OZU_TRACE(_logger,
              " Number of Byte range headers still need to be requested  :  ", record->byteRangeHeaders.size());
    deleteHTTPResponseFile(responseFile);
    if (!record->byteRangeHeaders.empty()) {
        performHTTPRequestForByteRange(repairId);
        return;
    }
    OZU_DEBUG(_logger, "We have received all HTTP responses for file repair with repair id : ", repairId);
}

void FileRepair::addByteRangeSymbols(const std::uint64_t& repairId, const std::uint64_t& requestId,
                                     const MissingByteRangeInfo& run)
{
    const auto message = _mapRepairIdRequestMessage.find(repairKey(repairId));
    if (message == _mapRepairIdRequestMessage.end() || !message->second || !message->second->fec_agent) {
        OZU_ERROR(_logger, "Unable to find FileRepairRequestMessage for repairId = ", repairId);
        return;
    }
    message->second->fec_agent->add_missing_byte_range_symbols(run);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr || record->errorReceived) {
        OZU_ERROR(_logger, "Error already received for repair id ", repairId, ", so not processing request id ",
                  requestId);
        return;
    }
    ++record->_numSymbolsreceived;
    // A run that lies wholly past the file's end has no range, and nobody waits for it.
    const auto expected = static_cast<std::uint32_t>(
        std::count_if(record->_fileRepairMissingByteRangeInfo.begin(), record->_fileRepairMissingByteRangeInfo.end(),
                      [](const auto& entry) { return !entry.second._byteRanges.empty(); }));
    OZU_TRACE(_logger, "For Repair ID ", repairId, " _numSymbolsreceived  ", record->_numSymbolsreceived,
              " _fileRepairMissingByteRangeInfo size :  ", expected);
    if (record->_numSymbolsreceived != expected)
        return;
    OZU_ERROR(_logger, "FEC ISSUE Repair ID ", repairId, " _numSymbolsreceived  ", record->_numSymbolsreceived,
              " _fileRepairMissingByteRangeInfo size :  ", expected);
    _inbox.post_named("FileRepairResponseRunnable", &FileRepair::markResponseReceived, repairId, requestId);
}

} // namespace ozu
