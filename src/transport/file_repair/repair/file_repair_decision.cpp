/*
 * Turns a repair request into the record that the rest of the repair works from, and decides how
 * the file is to be repaired. The element is first matched to a service through its SDP, and that
 * service must have an ADP; then the file's details are copied from the FEC agent. The share of
 * missing symbols, held against the configured threshold, chooses between fetching the missing
 * parts and fetching the entire file. A refusal returns false with the reason set, and may leave
 * the record partly filled.
 */
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"

#include <algorithm>

namespace ozu {
namespace {

/// The blocks by ascending SBN, each named once, with ascending ESIs: the answers look symbols up by halves.
missing_symbol_list sortedBlocks(missing_symbol_list blocks)
{
    // Sorting by SBN brings the entries of one block side by side, which the merge below needs as
    // it compares with the last merged block alone. For example 7:[3], 2:[5,1], 7:[0] becomes
    // 2:[1,5], 7:[0,3].
    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    missing_symbol_list merged;
    for (auto& block : blocks) {
        if (!merged.empty() && merged.back().first == block.first)
            merged.back().second.insert(merged.back().second.end(), block.second.begin(), block.second.end());
        else
            merged.push_back(std::move(block));
    }
    // Done after the merge, since joining two lists can break the order even if each was sorted.
    for (auto& block : merged)
        std::sort(block.second.begin(), block.second.end());
    return merged;
}

/// The SDP describes the session and the channel that carried the element.
bool carries(const sd_sdp& sdp, const fdc::el_id& element)
{
    // All four must agree, as services can share a TSI. The addresses are compared as text, so
    // both sides must write them in the same form.
    return sdp._sourceNetworkData._ipAddress == element._session_address.get_ipaddress().to_string() &&
           static_cast<std::uint64_t>(sdp._fluteTsi) == element._tsi &&
           sdp._connectionData._baseMulticastIp == element._channel.get_ipaddress().to_string() &&
           sdp._port == element._channel.get_port();
}

} // namespace

bool FileRepair::reformFileRepairRequestMessage(const csw::base::shared_ptr<FileRepairRequestMessage>& request,
                                                FileRepairReformedMessage& record, std::uint32_t& reason)
{
    const fdc::AgentFileRepairInterface& agent = *request->fec_agent;
    const fdc::el_id element = agent.get_el_id();

    const sd_sdp* sdp = nullptr;
    std::uint32_t serviceId = 0;
    // Of the services of the element's TSI, the first by service id that carries it.
    const auto ofTsi = [&](auto position) {
        return position != _servicesByTsi.end() && position->first == element._tsi;
    };
    // The entries are ordered by TSI and then service id, so starting at id 0 lands on the first
    // service of the TSI. With (4,9), (5,2), (5,8), (6,1) and TSI 5, services 2 and 8 are tried.
    // Each listed service must also be in _serviceToSdpMap, because at() throws otherwise.
    for (auto listed = _servicesByTsi.lower_bound({element._tsi, 0}); ofTsi(listed); ++listed) {
        const sd_sdp& candidate = *_serviceToSdpMap.at(listed->second);
        if (carries(candidate, element)) {
            serviceId = listed->second;
            sdp = &candidate;
            break;
        }
    }
    if (sdp == nullptr) {
        OZU_ERROR(_logger, "Service Id is not extracted from element_id");
        OZU_DEBUG(_logger, "Element id handle: ", element._handle);
        OZU_DEBUG(_logger, "Element id session IP: ", element._session_address.get_ipaddress().to_string());
        OZU_DEBUG(_logger, "Element id session TSI: ", element._tsi);
        OZU_DEBUG(_logger, "Element id channel IP: ", element._channel.get_ipaddress().to_string());
        OZU_DEBUG(_logger, "Element id channel port: ", element._channel.get_port());
        // Lists the candidates that shared the TSI but failed on another field, so the log shows
        // which one differed.
        for (auto listed = _servicesByTsi.lower_bound({element._tsi, 0}); ofTsi(listed); ++listed) {
            const auto id = listed->second;
            const csw::base::shared_ptr<sd_sdp>& candidate = _serviceToSdpMap.at(id);
            OZU_DEBUG(_logger, "Service id of the same TSI: ", id);
            OZU_DEBUG(_logger, "SDP Source IP: ", candidate->_sourceNetworkData._ipAddress);
            OZU_DEBUG(_logger, "SDP TSI: ", candidate->_fluteTsi);
            OZU_DEBUG(_logger, "SDP destination IP: ", candidate->_connectionData._baseMulticastIp);
            OZU_DEBUG(_logger, "SDP destination port: ", candidate->_port, "\n");
        }
        reason = REASON_NO_SERVICE;
        return false;
    }
    record.serviceId = serviceId;
    if (_serviceToAdpMap.count(serviceId) == 0) {
        reason = REASON_NO_ADP;
        OZU_ERROR(_logger, "ADP does not exist for service id ", serviceId);
        return false;
    }

    if (_sdDatabase) {
        std::string feature;
        std::list<std::int32_t> capabilities;
        std::string apn;
        std::int32_t profileIndex = 0;
        // The lookup fills locals, so a failed one leaves the record's APN fields as they were;
        // the repair goes on without them.
        if (_sdDatabase->get_apn_info(static_cast<std::int32_t>(serviceId), feature, capabilities, apn, profileIndex)) {
            record.apnFeature = feature;
            record.apnNetworkCapabilities = capabilities;
            record.apnName = apn;
            record.apnProfileIndex = profileIndex;
        }
    }

    record.fileUri = agent.get_content_location();
    record.contentMD5 = agent.get_md5_base64();
    record.fileEtag = agent.get_etag();
    record.sizeEncodingSymbol = agent.get_encoding_symbol_length();
    record.mountType = agent.get_mount_type();
    record.fecEncodingId = static_cast<std::uint32_t>(agent.get_fec_type());
    record.cancelled = false;
    record.errorReceived = false;
    record.networkConstraint = _paramsManager->getNetworkConstraintForADP();
    // Despite its name this counts completed byte-range runs: addByteRangeSymbols adds the number
    // of runs handed over.
    record._numSymbolsreceived = 0;
    record.lastRequestId = 0;
    OZU_DEBUG(_logger, "Mount type is ", record.mountType);
    record.missingPercent = agent.get_missing_percentage();
    OZU_INFO(_logger, "Percent of missing symbols is ", record.missingPercent);

    const double missing = static_cast<double>(static_cast<std::int32_t>(record.missingPercent));
    // The setting is a fraction and the missing share a percentage, hence the factor. A setting of
    // 0.25 gives 25: at 24 percent the missing parts are fetched, at 25 the entire file is
    // considered.
    const double threshold = _paramsManager->getFileRepairThreshold() * 100.0;
    // Written as a negation so that a threshold that is not a number also leads to the partial
    // repair.
    if (!(missing >= threshold)) {
        record.entireFile = false;
        if (createAlternateLocationLists(request, record)) {
            OZU_DEBUG(_logger, " byte range is selected  with filerepairtype :: BYTE_RANGE  ");
        }
        // Filled whether or not byte-range locations were found. For a symbol-based repair,
        // markResponseReceived later takes empty lists to mean that everything has come.
        record.symbolElements = sortedBlocks(agent.get_missing_symbols());
        record.numHttpRetries = 0;
        return true;
    }
    if (_paramsManager->getFullFileRepairEnable()) {
        record.entireFile = true;
        return true;
    }
    reason = REASON_ENTIRE_FILE_NOT_SUPPORTED;
    OZU_ERROR(_logger, "(Missing Symbol / K)>= FileRepairThreshold and FullFileRepairEnable is false, so aborting "
                       "file repair procedure");
    return false;
}

} // namespace ozu
