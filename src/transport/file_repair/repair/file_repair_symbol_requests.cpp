#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_query.h"

namespace ozu {

bool FileRepair::createSymbolBasedRepairQueries(const std::uint64_t& repairId, std::uint32_t budget,
                                                std::vector<std::string>& queries)
{
    OZU_TRACE(_logger, "File repair creating repair query for repair id ", repairId);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::names_a_file(_logger, record, repairId))
        return false;
    const std::string base = repair_query::base_query(record->fileUri, record->contentMD5);
    if (budget < base.size()) {
        OZU_ERROR(_logger, "The length of file uri and md5 (", base.size(), ") is more than permissible length (",
                  budget, ") for repair id ", repairId);
        return false;
    }
    if (record->entireFile) {
        queries.push_back(base);
        return true;
    }
    repair_query::symbol_queries built = repair_query::build_symbol_queries(base, record->symbolElements, budget);
    if (built.dropped_runs != 0) {
        // A symbol that no request names would keep the repair waiting for ever.
        OZU_ERROR(_logger, "Symbols are dropped and not included in the query, runs: ", built.dropped_runs,
                  " for repair id ", repairId);
        return false;
    }
    OZU_INFO(_logger, "Total no. of symbols included in the service query is ", built.symbols);
    for (std::size_t k = 0; k < built.queries.size(); ++k)
        OZU_DEBUG(_logger, "For repair id ", repairId, " repair query no. ", k + 1, " is ", built.queries[k]);
    queries.insert(queries.end(), std::make_move_iterator(built.queries.begin()),
                   std::make_move_iterator(built.queries.end()));
    return true;
}

bool FileRepair::constructSymbolBasedRequestUrls(const std::uint64_t& repairId, std::vector<std::string>& urls)
{
    OZU_TRACE(_logger, "File repair for symbol based constructing request HTTP URL for repair id  ", repairId);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair Symbol based message with repair id ", repairId,
                  " doesn't exist or already responded");
        return false;
    }
    const std::uint32_t serviceId = record->serviceId;
    std::string server;
    if (!getRandomServiceUri(repairId, server)) {
        OZU_ERROR(_logger, "A random URI is not obtained for service id ", serviceId);
        return false;
    }
    const std::uint32_t maxLength = _paramsManager ? _paramsManager->getFileRepairUriMaxLength() : 0;
    if (server.size() > maxLength) {
        OZU_ERROR(_logger, "The length of  HTTP Server URI (", server.size(),
                  ") is more than maximum URI length permitted (", maxLength, ") for service id ", serviceId);
        return false;
    }
    std::vector<std::string> queries;
    if (!createSymbolBasedRepairQueries(repairId, repair_query::symbol_query_budget(maxLength, server.size()),
                                        queries)) {
        OZU_ERROR(_logger, "URI Queries are not created for repair id ", repairId);
        return false;
    }
    for (std::size_t k = 0; k < queries.size(); ++k) {
        urls.push_back(server + "?" + queries[k]);
        OZU_DEBUG(_logger, "For repair id ", repairId, " repair_request_http_URL no. ", k + 1, " is ", urls.back());
    }
    return true;
}

bool FileRepair::createRepairServiceQuery(const std::uint64_t& repairId, std::string& query)
{
    OZU_TRACE(_logger, "File repair creating repair query for repair id ", repairId);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    if (!record->entireFile) {
        OZU_ERROR(_logger, "createRepairServiceQuery is intended for entire file download");
        return false;
    }
    if (record->fileUri.empty()) {
        OZU_ERROR(_logger, "File URI is not available for repair id ", repairId);
        return false;
    }
    query = repair_query::base_query(record->fileUri, record->contentMD5);
    return true;
}

} // namespace ozu
