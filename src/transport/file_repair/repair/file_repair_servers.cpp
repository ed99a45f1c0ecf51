#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_adp.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_template.h"

#include <algorithm>
#include <iterator>

namespace ozu {
namespace {

/// Drops the entries whose availability time has passed, and grows `longest` to the longest URL that stays.
void dropExpired(std::vector<byteRangeUrlInfo>& list, std::uint64_t now, std::uint64_t& longest)
{
    const auto expired = [now](const byteRangeUrlInfo& info) { return info.availabilityTime < now; };
    list.erase(std::remove_if(list.begin(), list.end(), expired), list.end());
    for (const byteRangeUrlInfo& info : list) {
        longest = std::max<std::uint64_t>(longest, info.url.size());
    }
}

} // namespace

namespace repair_template {
namespace {

std::vector<std::string> piecesOf(const std::string& pattern)
{
    std::vector<std::string> pieces;
    std::string::size_type from = 0;
    while (from <= pattern.size()) {
        const auto star = std::min(pattern.find('*', from), pattern.size());
        if (star > from) {
            pieces.push_back(pattern.substr(from, star - from));
        }
        from = star + 1;
    }
    return pieces;
}

} // namespace

bool matches(const std::string& uri, const std::string& pattern)
{
    std::string::size_type from = 0;
    for (const std::string& piece : piecesOf(pattern)) {
        const auto found = uri.find(piece, from);
        if (found == std::string::npos) {
            return false;
        }
        from = found + piece.size();
    }
    return true;
}

bool hasPieces(const std::string& pattern)
{
    return pattern.find_first_not_of('*') != std::string::npos;
}

} // namespace repair_template

void FileRepair::validateAdpServiceUris(const sd_serviceDescription_database_interface::fragment_map<sd_adp>& adps,
                                        adp_map& destination)
{
    const std::string pattern = _paramsManager ? _paramsManager->getFileRepairTemplateURL() : std::string("*");
    for (const auto& [serviceId, adp] : adps) {
        if (!adp || !adp->_fileRepair) {
            continue;
        }
        // The database's fragments are shared with its other readers: the filtered list goes into a copy.
        auto repair = std::make_shared<postFileRepair>(*adp->_fileRepair);
        repair->_serviceUriList.clear();
        for (const std::string& uri : adp->_fileRepair->_serviceUriList) {
            if (repair_template::matches(uri, pattern)) {
                OZU_DEBUG(_logger, "File repair service uri ", uri, " matches with template ", pattern);
                repair->_serviceUriList.push_back(uri);
            } else {
                OZU_ERROR(_logger, "File repair service uri ", uri, " does not match with template ", pattern);
            }
        }
        if (repair_template::hasPieces(pattern) && !adp->_fileRepair->_serviceUriList.empty() &&
            repair->_serviceUriList.empty()) {
            OZU_ERROR(_logger, "No file repair service uris matched with template ", pattern, " for service id ",
                      serviceId);
        }
        auto copy = std::make_shared<sd_adp>(*adp);
        copy->_fileRepair = std::move(repair);
        destination[static_cast<std::uint32_t>(serviceId)] = std::move(copy);
    }
}

bool FileRepair::getRandomServiceUri(const std::uint64_t& repairId, std::string& uri)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    const std::uint32_t serviceId = record->serviceId;
    OZU_DEBUG(_logger, "File repair getting a random URI for service id ", serviceId);
    const auto found = _serviceToAdpMap.find(serviceId);
    if (found == _serviceToAdpMap.end() || !found->second || !found->second->_fileRepair) {
        OZU_ERROR(_logger, "ADP doesn't exist for service id ", serviceId);
        return false;
    }
    const std::list<std::string>& uris = found->second->_fileRepair->_serviceUriList;
    const std::uint64_t count = uris.size();
    if (count == 0) {
        OZU_ERROR(_logger, "There is no URI in the ADP body for service id ", serviceId);
        return false;
    }
    const std::uint64_t index = static_cast<std::uint64_t>(drawRandom()) % count + 1;
    uri = *std::next(uris.begin(), static_cast<std::ptrdiff_t>(index - 1));
    record->randomUriIndex = static_cast<std::uint32_t>(index);
    record->randomUri = uri;
    record->fileRepairTypePerRepairId = REPAIR_TYPE_SYMBOL_BASED;
    OZU_DEBUG(_logger, "For service id ", serviceId, " number of URIs is ", count);
    OZU_DEBUG(_logger, "For service id ", serviceId, " random URI index is ", index);
    OZU_DEBUG(_logger, "For service id ", serviceId, " random URI is ", uri);
    return true;
}

void FileRepair::removeExpiredByteRangeUrls(const std::uint64_t& repairId, std::uint64_t& longest)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        return;
    }
    const std::uint64_t now = nowSeconds();
    dropExpired(record->_listAlternateLocation1Baseurl, now, longest);
    dropExpired(record->_listAlternateLocation2Baseurl, now, longest);
}

bool FileRepair::getRandomByteRangeUri(const std::uint64_t& repairId, std::string& url, std::uint64_t& longest)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    removeExpiredByteRangeUrls(repairId, longest);
    const auto shuffle = [this](std::vector<byteRangeUrlInfo>& list) {
        if (list.empty()) {
            return;
        }
        // Reseeded with the time, as the draws of every receiver of a broadcast start differently.
        seedRandom(static_cast<std::uint32_t>(nowSeconds()));
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::size_t j = drawRandom() % (i + 1);
            if (i != j) {
                std::swap(list[i], list[j]);
            }
        }
    };
    shuffle(record->_listAlternateLocation1Baseurl);
    shuffle(record->_listAlternateLocation2Baseurl);

    const std::vector<byteRangeUrlInfo>* chosen = nullptr;
    if (!record->_listAlternateLocation1Baseurl.empty()) {
        record->fileRepairTypePerRepairId = REPAIR_TYPE_ALTERNATE_LOCATION_1;
        chosen = &record->_listAlternateLocation1Baseurl;
    } else if (!record->_listAlternateLocation2Baseurl.empty()) {
        record->fileRepairTypePerRepairId = REPAIR_TYPE_ALTERNATE_LOCATION_2;
        chosen = &record->_listAlternateLocation2Baseurl;
    } else {
        OZU_ERROR(_logger, " No URLs in the alternate location and base url !!!!");
        return false;
    }
    url = chosen->front().url;
    const std::uint32_t serviceId = record->serviceId;
    OZU_DEBUG(_logger, "For service id ", serviceId,
              " File repair is BYTE RANGE : ", record->fileRepairTypePerRepairId);
    OZU_DEBUG(_logger, "For service id ", serviceId, " BRFR number of URIs is ", chosen->size());
    OZU_DEBUG(_logger, "For service id ", serviceId, " BRFR random URI is ", url);
    OZU_DEBUG(_logger, "For service id ", serviceId, " BRFR random URI availability time ",
              chosen->front().availabilityTime);
    return true;
}

} // namespace ozu
