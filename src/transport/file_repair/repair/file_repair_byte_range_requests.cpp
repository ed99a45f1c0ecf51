#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/utils/uri_utils.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_query.h"

#include <algorithm>

namespace ozu {
namespace {

/// A base URL and a relative URL together must stay below this.
constexpr std::size_t url_length_limit = 2000;

/// The budget of a request's headers is this less the longest URL.
constexpr std::uint64_t header_budget_base = url_length_limit + 1;

void removeFirst(std::vector<byteRangeUrlInfo>& list, const byteRangeUrlInfo& entry)
{
    const auto found = std::find(list.begin(), list.end(), entry);
    if (found != list.end())
        list.erase(found);
}

} // namespace

bool FileRepair::createByteRangeUrlInfos(const fdc::se::alternate_location& location,
                                         const std::vector<std::string>& baseUrls, std::vector<byteRangeUrlInfo>& infos)
{
    bool added = false;
    for (const std::string& url : location.uris) {
        if (ozu_utils::isGivenURIValid(url)) {
            infos.push_back({url, location.availability_time});
            added = true;
            continue;
        }
        for (const std::string& base : baseUrls) {
            if (!ozu_utils::isGivenURIValid(base))
                continue;
            std::string joined = base + url;
            if (joined.size() >= url_length_limit) {
                OZU_ERROR(_logger, "Url size is More than  ", url_length_limit);
                continue;
            }
            OZU_TRACE(_logger, "URL ::   ", joined, "  expiry time ::  ", location.availability_time);
            infos.push_back({std::move(joined), location.availability_time});
            added = true;
        }
    }
    return added;
}

bool FileRepair::createAlternateLocationLists(const csw::base::shared_ptr<FileRepairRequestMessage>& request,
                                              FileRepairReformedMessage& record)
{
    const std::uint64_t now = nowSeconds();
    const auto& agent = request->fec_agent;
    const auto fill = [&](const std::vector<fdc::se::alternate_location>& locations, bool first,
                          std::vector<byteRangeUrlInfo>& list) {
        for (const fdc::se::alternate_location& location : locations) {
            std::vector<byteRangeUrlInfo> infos;
            const bool ok =
                createByteRangeUrlInfos(location, first ? agent->get_base_url_1() : agent->get_base_url_2(), infos);
            if (ok && location.availability_time > now)
                list = std::move(infos);
        }
    };
    const std::vector<fdc::se::alternate_location> location1 = agent->get_alternate_content_location_1();
    OZU_TRACE(_logger, "_alternate_location_1_urls_list size  ", location1.size());
    fill(location1, true, record._listAlternateLocation1Baseurl);
    const std::vector<fdc::se::alternate_location> location2 = agent->get_alternate_content_location_2();
    OZU_TRACE(_logger, "_alternate_location_2_urls_list size  ", location2.size());
    fill(location2, false, record._listAlternateLocation2Baseurl);
    OZU_DEBUG(_logger, "_listAlternateLocation1Baseurl size :: ", record._listAlternateLocation1Baseurl.size());
    OZU_DEBUG(_logger, "_listAlternateLocation2Baseurl size :: ", record._listAlternateLocation2Baseurl.size());

    if (!record._listAlternateLocation1Baseurl.empty()) {
        record.fileRepairTypePerRepairId = REPAIR_TYPE_ALTERNATE_LOCATION_1;
        return true;
    }
    if (!record._listAlternateLocation2Baseurl.empty()) {
        record.fileRepairTypePerRepairId = REPAIR_TYPE_ALTERNATE_LOCATION_2;
        return true;
    }
    record.fileRepairTypePerRepairId = REPAIR_TYPE_SYMBOL_BASED;
    OZU_DEBUG(_logger, " SYMBOL_BASED is selected !!!!! ");
    return false;
}

bool FileRepair::constructByteRangeRequests(const std::uint64_t& repairId)
{
    OZU_TRACE(_logger, "File repair for symbol based constructing request HTTP URL for repair id  ", repairId);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair Symbol based message with repair id ", repairId,
                  " doesn't exist or already responded");
        return false;
    }
    if (record->fileRepairTypePerRepairId == REPAIR_TYPE_SYMBOL_BASED)
        return false; // symbols or the entire file: its locations must not turn it back into byte ranges
    std::string url;
    std::uint64_t longest = 0;
    if (!getRandomByteRangeUri(repairId, url, longest)) {
        OZU_ERROR(_logger, "A random URI is not obtained for service id from alternate locations ", record->serviceId);
        return false;
    }
    OZU_TRACE(_logger, "repairRequestUri size  ", url.size(),
              "max Http Url Length for byte range is :   ", url_length_limit);
    const std::uint32_t budget =
        longest >= header_budget_base ? 0 : static_cast<std::uint32_t>(header_budget_base - longest);
    std::list<repair_header_map> headerSets;
    if (!createByteRangeRequestHeaders(repairId, budget, headerSets)) {
        OZU_ERROR(_logger, "URI Headers are not created for repair id ", repairId);
        return false;
    }
    for (const repair_header_map& set : headerSets)
        for (const auto& [name, value] : set)
            OZU_DEBUG(_logger, " Header name  ", name, "Header value size ", value.size(), " Header value ", value);
    record->byteRangeHeaders = std::move(headerSets);
    return true;
}

bool FileRepair::createByteRangeRequestHeaders(const std::uint64_t& repairId, std::uint32_t budget,
                                               std::list<repair_header_map>& headerSets)
{
    OZU_TRACE(_logger, "File repair creating repair query for repair id ", repairId);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::names_a_file(_logger, record, repairId))
        return false;
    const bool md5Disabled = _paramsManager && _paramsManager->getDisableMD5CheckInByteRange();
    const std::string ifMatch = repair_query::if_match_value(record->fileEtag, record->contentMD5, md5Disabled);
    const std::size_t ifMatchLength = repair_query::if_match_header_length(ifMatch);
    if (budget < ifMatchLength) {
        OZU_ERROR(_logger, "The length of file uri and md5 (", ifMatchLength, ") is more than permissible length (",
                  budget, ") for repair id ", repairId);
        return false;
    }
    std::uint64_t valueBudget = budget;
    const std::vector<std::string> values = createByteRangeValues(repairId, valueBudget);
    if (values.empty()) {
        OZU_ERROR(_logger, " Error :: Couldn't construct Header for repair id ", repairId);
        return false;
    }
    for (const std::string& value : values) {
        repair_header_map set{{"Range", value}};
        if (!ifMatch.empty())
            set.emplace("If-Match", ifMatch);
        headerSets.push_back(std::move(set));
    }
    return true;
}

std::vector<std::string> FileRepair::createByteRangeValues(const std::uint64_t& repairId, std::uint64_t& budget)
{
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::still_waiting(_logger, record, repairId))
        return {};
    std::vector<std::string> values =
        repair_query::byte_range_values(record->byteRangeSbnList, record->_fileRepairMissingByteRangeInfo, budget);
    OZU_DEBUG(_logger, "Total number of requests that will go out for repair id  ", repairId, "  is  ", values.size());
    return values;
}

void FileRepair::performHTTPRequestForByteRange(const std::uint64_t& repairId)
{
    OZU_TRACE(_logger, "BRFR :: performHTTPRequestForByteRange() using vector called repairId: ", repairId);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::still_waiting(_logger, record, repairId))
        return;
    const std::uint64_t now = nowSeconds();
    // Posts the first header set to the first usable URL of a list; false once the list is used up.
    const auto tryList = [&](std::vector<byteRangeUrlInfo>& list, std::uint32_t type, const char* postFailed,
                             const char* expired) {
        while (!list.empty() && !record->byteRangeHeaders.empty()) {
            const byteRangeUrlInfo first = list.front();
            if (first.availabilityTime > now) {
                record->fileRepairTypePerRepairId = type;
                if (postHTTPGetRequest(repairId, first.url, record->byteRangeHeaders.front()))
                    return true;
                OZU_ERROR(_logger, postFailed, repairId);
            } else {
                OZU_ERROR(_logger, expired, repairId, "Availablity time  ", first.availabilityTime,
                          " will retry with next one if we have it");
            }
            removeFirst(list, first);
        }
        return false;
    };
    if (record->fileRepairTypePerRepairId == REPAIR_TYPE_ALTERNATE_LOCATION_1) {
        if (tryList(record->_listAlternateLocation1Baseurl, REPAIR_TYPE_ALTERNATE_LOCATION_1,
                    "Posting HTTP GET request failed will try with next Alternate location 1 URL for repair ID :  ",
                    "current time has crossed Availablity time 1 for the uri  "))
            return;
        OZU_ERROR(_logger, "Alternate Location 1 URls is exhausted repair id ", repairId, " will retry for next one");
        record->fileRepairTypePerRepairId = REPAIR_TYPE_ALTERNATE_LOCATION_2;
    }
    if (record->fileRepairTypePerRepairId == REPAIR_TYPE_ALTERNATE_LOCATION_2) {
        if (tryList(record->_listAlternateLocation2Baseurl, REPAIR_TYPE_ALTERNATE_LOCATION_2,
                    "Posting HTTP GET request failed will try with next Alternate location 2 URL for repair ID :  ",
                    "current time has crossed Availablity time 2 for the uri  "))
            return;
        OZU_ERROR(_logger, "Alternate Location 2 URls is exhausted repair id ", repairId,
                  " will retry for Symbols based");
    } else if (record->fileRepairTypePerRepairId != REPAIR_TYPE_SYMBOL_BASED) {
        return;
    }
    record->fileRepairTypePerRepairId = REPAIR_TYPE_SYMBOL_BASED;
    // No byte-range request is in flight any more, so none may keep the repair from its end.
    for (FileRepairRequestRecord& request : record->requests)
        if (request.fileRepairTypePerRequest != REPAIR_TYPE_SYMBOL_BASED)
            request.responseReceived = true;
    startSymbolBasedRepair(repairId);
}

void FileRepair::handleBRHTTPRetries(const std::uint64_t& repairId, const std::string& responseFile)
{
    OZU_TRACE(_logger, "BRFR :: handleBRHTTPRetries() called repair id : ", repairId);
    deleteHTTPResponseFile(responseFile);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::still_waiting(_logger, record, repairId))
        return;
    dropUsedByteRangeLocation(repairId);
    // The request in flight is given up; its header set goes again, as a new request, to the next URL.
    for (FileRepairRequestRecord& request : record->requests)
        if (request.fileRepairTypePerRequest != REPAIR_TYPE_SYMBOL_BASED)
            request.responseReceived = true;
    performHTTPRequestForByteRange(repairId);
}

} // namespace ozu
