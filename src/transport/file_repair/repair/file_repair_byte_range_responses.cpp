#include "foundation/common/csw/file.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/repair/repair_query.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ozu {
namespace {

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
    // A run's ranges ascend, one a sub-block; a list out of order is walked.
    const auto& ranges = run->second._byteRanges;
    auto found = std::lower_bound(ranges.begin(), ranges.end(), range);
    if (found == ranges.end() || *found != range)
        found = std::find(ranges.begin(), ranges.end(), range);
    if (found == ranges.end())
        return nullptr;
    index = static_cast<std::size_t>(found - ranges.begin());
    return &run->second;
}

/// Takes, out of the parts of an answer as they are read, the bytes of each range that the repair asked for and has
/// not had yet; the rest is passed over. So an answer costs no more memory than the ranges it was asked for.
class range_filer final : public ByteRangeSink
{
public:
    using store_function = std::function<void(MissingByteRangeInfo&, std::size_t, std::string)>;

    range_filer(const csw::logging::logger_iface* logger, FileRepairReformedMessage& record, store_function store)
        : _logger(logger),
          _record(record),
          _store(std::move(store)),
          _unknown(logger, " Error could not find the content range in the map : ")
    {}

    void begin(std::uint64_t start, std::uint64_t end) override
    {
        _wanted.clear();
        _next = 0;
        constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        bool known = false;
        if (end <= most) {
            // A server may join ranges into one: each requested range that it covers is taken from it.
            const auto first = static_cast<std::uint32_t>(start);
            const auto last = static_cast<std::uint32_t>(end);
            for (auto entry = _record._mapByteRangeSbn.lower_bound({first, 0});
                 entry != _record._mapByteRangeSbn.end() && entry->first.first <= last; ++entry) {
                const byte_range& range = entry->first;
                std::size_t index = 0;
                MissingByteRangeInfo* const run =
                    range.second <= last ? runOf(_logger, _record, range, index) : nullptr;
                if (run == nullptr)
                    continue;
                known = true;
                run->_rangeData.resize(run->_byteRanges.size());
                if (run->_rangeData[index].empty()) // else sent twice
                    _wanted.push_back({run, index, range.first - start, range.second - range.first + 1ULL, {}});
            }
        }
        ++_parts;
        if (known) // a part of no requested range is counted among the faults
            OZU_TRACE(_logger, " Data received for the content range :: ", start, "  -  ", end, " difference",
                      end + 1 - start);
        else
            _unknown.add(std::to_string(start) + "-" + std::to_string(end));
    }

    void data(std::uint64_t offset, std::string_view bytes) override
    {
        // The wanted ranges ascend and the pieces come in order: those wholly before this piece are done with.
        while (_next < _wanted.size() && _wanted[_next].offset + _wanted[_next].length <= offset)
            ++_next;
        for (std::size_t k = _next; k < _wanted.size() && _wanted[k].offset < offset + bytes.size(); ++k) {
            wanted& range = _wanted[k];
            const std::uint64_t from = std::max(offset, range.offset);
            const std::uint64_t to = std::min(offset + bytes.size(), range.offset + range.length);
            if (from < to)
                range.bytes.append(
                    bytes.substr(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from)));
        }
    }

    void end() override
    {
        for (wanted& range : _wanted) {
            if (range.bytes.size() == range.length)
                _store(*range.run, range.index, std::move(range.bytes));
        }
        _wanted.clear();
    }

    /// The parts met so far.
    std::size_t parts() const { return _parts; }

private:
    /// A requested range that the part covers: its place in its run, where it lies in the part, what came of it.
    struct wanted
    {
        MissingByteRangeInfo* run;
        std::size_t index;
        std::uint64_t offset;
        std::uint64_t length;
        std::string bytes;
    };

    const csw::logging::logger_iface* const _logger;
    FileRepairReformedMessage& _record;
    const store_function _store;
    file_repair_io::fault_lines _unknown;
    std::vector<wanted> _wanted; ///< by ascending offset
    std::size_t _next = 0;       ///< the first of them that the pieces have not passed
    std::size_t _parts = 0;
};

/// Hands a single range's body at `path`, of exactly `length` bytes, to `sink` in pieces; false when it cannot be
/// read whole.
bool file_single_range(const std::string& path, std::uint64_t start, std::uint64_t length, ByteRangeSink& sink)
{
    const csw::base::scoped_file file(csw::base::file::open(path, "rb"));
    if (!file)
        return false;
    sink.begin(start, start + length - 1);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t taken = 0;
    while (taken < length) {
        const std::uint64_t got = csw::base::file::read(buffer.data(), 1, buffer.size(), file);
        if (got == 0)
            break;
        const std::uint64_t piece = std::min(got, length - taken);
        sink.data(taken, std::string_view(buffer.data(), static_cast<std::size_t>(piece)));
        taken += piece;
    }
    if (taken != length)
        return false;
    sink.end();
    return true;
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
    const std::vector<byte_range> asked = repair_files::requested_ranges(request->headers);
    // An answer larger than its ranges can take has not answered them, and is not read.
    if (!repair_files::within_bound(_logger, responseFile, repair_files::ranges_answer_bound(asked))) {
        handleBRHTTPRetries(repairId, responseFile);
        return;
    }

    // Each range goes to its place in its run; a run is handed over once, when its last range has come, and the runs
    // that one answer completes are handed over together.
    std::vector<MissingByteRangeInfo> completed;
    range_filer filer(_logger, *record, [&](MissingByteRangeInfo& run, std::size_t index, std::string bytes) {
        run._rangeData[index] = std::move(bytes);
        const bool whole = std::none_of(run._rangeData.begin(), run._rangeData.end(),
                                        [](const std::string& data) { return data.empty(); });
        if (whole && !run._repairFlag) {
            OZU_TRACE(_logger, " Received all the subblocks for the starting symbol :  ", run._startEsi);
            run._repairFlag = true;
            completed.push_back(run);
        }
    });
    const auto handOver = [&]() {
        if (!completed.empty())
            _inbox.post_named("FileRepairAddByteRangeSymbolsRunnable", &FileRepair::addByteRangeSymbols, repairId,
                              requestId, std::exchange(completed, {}));
    };

    FileRepairMultipartMimeParser parser;
    const repair_query::header_lookup contentRange =
        repair_query::find_header(headerNames, headerValues, "Content-Range");
    if (contentRange.named) {
        OZU_DEBUG(_logger, "Single byte response for repair id ", repairId, " and request id ", requestId);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t total = 0;
        if (!contentRange.value || !parser.parseContentRange(*contentRange.value, start, end, total)) {
            handOver();
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
        // A single range holds exactly the bytes of its Content-Range; a body of any other size is not read.
        const std::optional<std::uint64_t> size = repair_files::answer_size(responseFile);
        if (!size || *size == 0 ||
            (*size == end - start + 1 && !file_single_range(responseFile, start, *size, filer))) {
            OZU_ERROR(_logger, "Data file ", responseFile, " is not read correctly");
            handOver();
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
    } else {
        if (!parser.parse_http_response(responseFile, headerNames, headerValues, filer)) {
            OZU_ERROR(_logger, "Location response-header field is not available in 206 HTTP Response for repair id ",
                      repairId, " and request id ", requestId);
            handOver();
            handleBRHTTPRetries(repairId, responseFile);
            return;
        }
        OZU_TRACE(_logger, "HTTP response mimefile parsed successfully, Byte range response size = ", filer.parts());
    }

    handOver();
    // An answer that left out a range of its request is no answer: the ranges go to the next location.
    for (const byte_range& range : asked) {
        std::size_t index = 0;
        const MissingByteRangeInfo* const run = runOf(_logger, *record, range, index);
        if (run != nullptr && (index >= run->_rangeData.size() || run->_rangeData[index].empty())) {
            OZU_ERROR(_logger, "Byte range ", range.first, "-", range.second,
                      " is missing in the answer for repair id ", repairId, " and request id ", requestId);
            handOver();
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
                                     const std::vector<MissingByteRangeInfo>& runs)
{
    // The runs of one answer come together, so that an answer for a repair that has ended since is dropped with one
    // line, however many runs it completed.
    const auto message = _mapRepairIdRequestMessage.find(repairKey(repairId));
    if (message == _mapRepairIdRequestMessage.end() || !message->second || !message->second->fec_agent) {
        OZU_ERROR(_logger, "Byte ranges of request id ", requestId, " are dropped: file repair id ", repairId,
                  " has ended");
        return;
    }
    // A pair gone back to its lender since the answer takes no run: the repair ends, as cancelled.
    if (endIfPairTakenBack(repairId))
        return;
    for (const MissingByteRangeInfo& run : runs)
        message->second->fec_agent->add_missing_byte_range_symbols(run);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr || record->errorReceived) {
        OZU_ERROR(_logger, "Error already received for repair id ", repairId, ", so not processing request id ",
                  requestId);
        return;
    }
    const std::uint32_t before = record->_numSymbolsreceived;
    record->_numSymbolsreceived += static_cast<std::uint32_t>(runs.size());
    // A run that lies wholly past the file's end has no range, and nobody waits for it.
    const auto expected = static_cast<std::uint32_t>(
        std::count_if(record->_fileRepairMissingByteRangeInfo.begin(), record->_fileRepairMissingByteRangeInfo.end(),
                      [](const auto& entry) { return !entry.second._byteRanges.empty(); }));
    OZU_TRACE(_logger, "For Repair ID ", repairId, " _numSymbolsreceived  ", record->_numSymbolsreceived,
              " _fileRepairMissingByteRangeInfo size :  ", expected);
    if (before >= expected || record->_numSymbolsreceived < expected)
        return;
    OZU_ERROR(_logger, "FEC ISSUE Repair ID ", repairId, " _numSymbolsreceived  ", record->_numSymbolsreceived,
              " _fileRepairMissingByteRangeInfo size :  ", expected);
    _inbox.post_named("FileRepairResponseRunnable", &FileRepair::markResponseReceived, repairId, requestId);
}

} // namespace ozu
