#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/fec/interface/agent_file_repair_interface.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class HttpClientCallbackImpl;

/// Header name to value, as sent with one request.
using repair_header_map = std::map<std::string, std::string>;

/// Where a repair's requests go.
enum : std::uint32_t
{
    REPAIR_TYPE_ALTERNATE_LOCATION_1 = 0, ///< byte ranges
    REPAIR_TYPE_ALTERNATE_LOCATION_2 = 1, ///< byte ranges
    REPAIR_TYPE_SYMBOL_BASED = 2,         ///< symbols or the entire file, from the ADP's repair servers
};

/// One byte-range location of a file, usable until its availability time (seconds since 1970) has passed.
struct byteRangeUrlInfo
{
    std::string url;
    std::uint64_t availabilityTime = 0;

    bool operator==(const byteRangeUrlInfo& other) const
    {
        return url == other.url && availabilityTime == other.availabilityTime;
    }
    bool operator!=(const byteRangeUrlInfo& other) const { return !(*this == other); }
};

/// One HTTP request of a repair.
struct FileRepairRequestRecord
{
    std::uint64_t requestId = 0;              ///< 1, 2, ... within the repair
    std::string requestUrl;                   ///< the server's URI followed by the query from its "?"
    bool responseReceived = false;            ///< its result has been handed on
    std::vector<std::int32_t> usedUriIndices; ///< 1-based positions in the ADP's repair server list, when used
    /// The same servers by their URIs, which decide what is left to try: an ADP update may reorder the list.
    std::vector<std::string> usedUris;
    std::uint32_t retryCount = 0;    ///< passes over all repair servers made after each had been used
    std::uint32_t redirectCount = 0; ///< 302 answers followed for it
    std::uint32_t fileRepairTypePerRequest = 0;
    repair_header_map headers;
    std::string responseData; ///< the body of a 200 answer to a symbol request; symbols point into it
};

/// The working record of one repair. A new one is all empty, false and 0.
struct FileRepairReformedMessage
{
    bool entireFile = false;
    std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> symbolElements; ///< (SBN, ESIs), both ascending
    std::uint64_t sizeEncodingSymbol = 0;
    std::string fileUri; ///< Content-Location
    std::string contentMD5;
    std::string fileEtag;
    std::uint32_t mountType = 0;
    std::uint32_t fecEncodingId = 0;
    std::uint32_t serviceId = 0; ///< the service's handle in the service description database
    std::uint32_t missingPercent = 0;
    bool cancelled = false;
    std::uint64_t offsetTime = 0;       ///< seconds, from the ADP
    std::uint64_t randomTimePeriod = 0; ///< seconds, from the ADP
    std::uint64_t backoffTime = 0;      ///< seconds after `backoffStartTime`
    std::uint64_t fdtExpiryTime = 0;    ///< seconds since 1970; the repair window counts from it
    std::uint64_t backoffStartTime = 0; ///< the FDT expiry time, or the time of the ADP update that moved the back-off
    std::int64_t elementId = 0;         ///< the element's handle, the key of its back-off deadline
    std::uint32_t randomUriIndex = 0;   ///< 1-based
    std::string randomUri;              ///< the repair server at `randomUriIndex` when it was drawn
    std::vector<FileRepairRequestRecord> requests; ///< in posting order
    bool errorReceived = false;
    std::string apnFeature;
    std::list<std::int32_t> apnNetworkCapabilities;
    std::string apnName;
    std::int32_t apnProfileIndex = 0;
    std::string networkConstraint;
    std::uint8_t numHttpRetries = 0;
    std::string lastRequestUrl;
    std::uint64_t lastRequestTimeSec = 0;
    std::uint64_t lastRequestTimeMsec = 0;
    std::uint32_t fileRepairTypePerRepairId = 0;
    std::vector<byteRangeUrlInfo> _listAlternateLocation1Baseurl;
    std::vector<byteRangeUrlInfo> _listAlternateLocation2Baseurl;
    /// The missing runs, keyed by their first byte.
    std::map<std::uint32_t, MissingByteRangeInfo> _fileRepairMissingByteRangeInfo;
    /// The key of the run that holds each requested range.
    std::map<byte_range, std::uint32_t> _mapByteRangeSbn;
    std::vector<std::uint32_t> byteRangeSbnList; ///< the runs' keys, in the order in which they are requested
    std::uint32_t _numSymbolsreceived = 0;       ///< runs handed to the FEC agent
    std::uint64_t lastRequestId = 0;
    std::list<repair_header_map> byteRangeHeaders; ///< still to be answered; the first is in flight
};

/// One GET, as posted onto the loop that sends it.
struct ArgumentsHTTPGetRequest
{
    std::string uri;
    repair_header_map headers;
    repair_header_map parameters;
    bool storeInFile = true;
    std::uint32_t msgId = 0;
    std::uint32_t connectionTimeout = 0;
    std::uint32_t dataTimeout = 0;
    std::uint64_t maxContentLength = 0; ///< what the answer may hold, by what was asked
    csw::base::shared_ptr<HttpClientCallbackImpl> callback;
    std::list<std::int32_t> networkCapabilities;
    std::string apnName;
    std::int32_t apnProfileIndex = 0;
    std::string apnFeature;
    std::string networkConstraint;
};

/// One answer, as the HTTP client handed it over. `headerNames` and `headerValues` pair up by position.
struct ArgumentsHTTPGetResponse
{
    std::int32_t statusCode = 0;
    std::string responseFile; ///< holds the body
    std::vector<std::string> headerNames;
    std::vector<std::string> headerValues;
    std::int32_t msgId = 0;
};

} // namespace ozu
