#include "transport/fec/agent/fec_agent.h"
#include "transport/flute_client/interface/file_info_interface.h"

#include <algorithm>
#include <cstring>

namespace fdc::fec {

// What file repair reads, on its own thread

ozu::missing_symbol_list Agent::get_missing_symbols() const
{
    const std::lock_guard lock(_shared_mutex);
    return _missing_symbols;
}

std::vector<se::alternate_location> Agent::get_alternate_content_location_1() const
{
    const std::lock_guard lock(_shared_mutex);
    return _alternate_location_1;
}

std::vector<se::alternate_location> Agent::get_alternate_content_location_2() const
{
    const std::lock_guard lock(_shared_mutex);
    return _alternate_location_2;
}

std::vector<std::string> Agent::get_base_url_1() const
{
    const std::lock_guard lock(_shared_mutex);
    return _base_url_1;
}

std::vector<std::string> Agent::get_base_url_2() const
{
    const std::lock_guard lock(_shared_mutex);
    return _base_url_2;
}

std::string Agent::get_etag() const
{
    const std::lock_guard lock(_shared_mutex);
    return _etag;
}

std::map<std::uint32_t, ozu::MissingByteRangeInfo> Agent::get_missing_byte_range_info() const
{
    const std::lock_guard lock(_shared_mutex);
    return _missing_byte_range_info;
}

std::map<ozu::byte_range, std::uint32_t> Agent::get_byte_range_key_map() const
{
    const std::lock_guard lock(_shared_mutex);
    return _byte_range_key_map;
}

std::vector<std::uint32_t> Agent::get_byte_range_keys() const
{
    const std::lock_guard lock(_shared_mutex);
    return _byte_range_keys;
}

/// On the loop, when a repair begins.
void Agent::copy_repair_information()
{
    std::vector<se::alternate_location> location_1, location_2;
    std::vector<std::string> url_1, url_2;
    std::string etag;
    std::uint32_t expiry = 0;
    if (const auto& info = _handles.file_info) {
        info->get_alternate_location_1(_el_id, location_1);
        info->get_alternate_location_2(_el_id, location_2);
        info->get_base_url_1(_el_id, url_1);
        info->get_base_url_2(_el_id, url_2);
        info->get_expiry_time(_el_id, expiry);
        info->get_etag(_el_id, etag);
    }
    const std::lock_guard lock(_shared_mutex);
    _alternate_location_1 = std::move(location_1);
    _alternate_location_2 = std::move(location_2);
    _base_url_1 = std::move(url_1);
    _base_url_2 = std::move(url_2);
    _etag = std::move(etag);
    _repair_attribute = expiry;
}

// The repair hooks

void Agent::file_repair_request_intiated()
{
    OZU_TRACE(_logger, "file_repair_request_intiated() Invoked  ");
    _first_repair_symbol_seen = false;
    OZU_TRACE(_logger, "file_repair_request_intiated() Leaving ");
}

bool Agent::check_if_this_is_firstSymbol_received_via_fileRepair()
{
    OZU_TRACE(_logger, "check_if_this_is_firstSymbol_received_via_fileRepair() Invoked  ");
    const bool first = !_first_repair_symbol_seen.exchange(true);
    OZU_TRACE(_logger, "check_if_this_is_firstSymbol_received_via_fileRepair() Leaving with value ", first);
    return first;
}

/// On file repair's thread; the owner hears of the first symbol on the loop.
void Agent::notify_symbols_received_via_file_repair()
{
    OZU_TRACE(_logger, "notify_symbols_received_via_file_repair() Invoked for element  ", get_el_id());
    if (check_if_this_is_firstSymbol_received_via_fileRepair())
        post_runnable("FirstRepairSymbolRunnable:", &self::report_first_repair_symbol);
    else
        OZU_TRACE(_logger, "notify_symbols_received_via_file_repair() This is not the first symbol via file repair");
    OZU_TRACE(_logger, "notify_symbols_received_via_file_repair() Leaving ");
}

void Agent::report_first_repair_symbol()
{
    if (_owner)
        _owner->first_symbol_received_via_unicast(_el_id);
    else
        OZU_TRACE(_logger, "notify_symbols_received_via_file_repair() _frm_ptr is nil ");
}

std::vector<std::pair<std::int32_t, std::vector<std::vector<std::int32_t>>>>
Agent::group_missing_runs(const ozu::missing_symbol_list& missing)
{
    std::vector<std::pair<std::int32_t, std::vector<std::vector<std::int32_t>>>> grouped;
    for (const auto& [sbn, esis] : missing) {
        std::vector<std::vector<std::int32_t>> runs;
        for (std::size_t i = 0; i < esis.size(); ++i) {
            if (i == 0 || static_cast<std::uint32_t>(esis[i]) - static_cast<std::uint32_t>(esis[i - 1]) != 1)
                runs.emplace_back();
            runs.back().push_back(esis[i]);
        }
        std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        grouped.emplace_back(sbn, std::move(runs));
    }
    return grouped;
}

/// Each run of missing symbols becomes one record with a range in each sub-block, all in the object's bytes. The
/// containers are emptied first, so a second call gives the same answer. A range is cut at the object's end, and a
/// sub-block whose part of the run lies wholly beyond it has none.
void Agent::compute_missing_byte_ranges()
{
    const std::lock_guard lock(_shared_mutex);
    _missing_byte_range_info.clear();
    _byte_range_key_map.clear();
    _byte_range_keys.clear();
    ozu::missing_symbol_list missing = _missing_symbols;
    std::stable_sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : missing)
        std::sort(entry.second.begin(), entry.second.end());
    const std::uint64_t F = _transfer_length;
    for (const auto& [sbn, runs] : group_missing_runs(missing)) {
        if (sbn < 0 || static_cast<std::uint32_t>(sbn) >= _num_source_blocks)
            continue;
        const auto b = static_cast<std::uint32_t>(sbn);
        const std::uint64_t block_offset = this->block_offset(b);
        OZU_TRACE(_logger, "for SBN : ", b, "  block offset is : ", block_offset);
        const std::uint64_t K = _source_symbols_per_block[b];
        for (const auto& run : runs) {
            std::uint32_t key = 0;
            for (std::uint32_t j = 0; j < _sub_blocks_per_block[b]; ++j) {
                const std::uint64_t size = j < _sub_symbol_sizes.size() ? _sub_symbol_sizes[j] : 0;
                const std::uint64_t start = block_offset +
                                            K * (j < _sub_symbol_offsets.size() ? _sub_symbol_offsets[j] : 0) +
                                            std::uint64_t(std::uint32_t(run.front())) * size;
                std::uint64_t end = start + run.size() * size - 1;
                if (start >= F || size == 0) {
                    OZU_AGENT_LOG(error, " ERROR :: Invaild byte range request, start range: ", start,
                                  "requested is more than file size  : ", F);
                    break;
                }
                if (end >= F) {
                    OZU_AGENT_LOG(debug, " start range: ", start, " End range:  ", end,
                                  "requested is more than file size  : ", F);
                    end = F - 1;
                }
                const ozu::byte_range range{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
                if (j == 0) {
                    key = range.first;
                    auto [record, created] = _missing_byte_range_info.try_emplace(key);
                    if (created) {
                        record->second._sbn = static_cast<std::uint16_t>(b);
                        record->second._startEsi = static_cast<std::uint32_t>(run.front());
                        record->second._numSymbols = static_cast<std::uint16_t>(run.size());
                        _byte_range_keys.push_back(key);
                    }
                }
                _byte_range_key_map.emplace(range, key);
                _missing_byte_range_info[key]._byteRanges.push_back(range);
            }
        }
    }
}

// Repaired data goes the way of broadcast packets

namespace {

void log_header_size(const csw::logging::logger_iface* logger, std::int32_t fec_type)
{
    if (fec_type == COMPACT_NO_CODE)
        OZU_DEBUG(logger, "Creating the No-code Header of size  ", 7);
    else if (fec_type == RAPTOR)
        OZU_DEBUG(logger, "Creating the Raptor 10 Header of size  ", 9);
    else
        OZU_DEBUG(logger, "Creating the Raptor Q Header of size  ", 9);
}

} // namespace

ozu::datagram_buffer Agent::make_fdp_record(std::int32_t fec_type, std::uint64_t object_toi, std::uint16_t sbn,
                                            std::uint64_t esi, const char* data, std::uint64_t length)
{
    const std::size_t header = fec_type == COMPACT_NO_CODE ? 7 : 9;
    auto record = csw::base::make_shared<std::string>(header + length, '\0');
    if (length != 0)
        std::memcpy(record->data() + header, data, length);
    (*record)[0] = static_cast<char>(fdp_message_type);
    const auto toi = static_cast<std::uint16_t>(object_toi);
    std::memcpy(record->data() + 1, &toi, sizeof toi);
    std::memcpy(record->data() + 3, &sbn, sizeof sbn);
    if (header == 7) {
        const auto id = static_cast<std::uint16_t>(esi);
        std::memcpy(record->data() + 5, &id, sizeof id);
    } else {
        const auto id = static_cast<std::uint32_t>(esi);
        std::memcpy(record->data() + 5, &id, sizeof id);
    }
    return record;
}

bool Agent::add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols)
{
    const el_id element = get_el_id();
    OZU_TRACE(_logger, "add_missing_symbols Invoked for element id  ", element);
    notify_symbols_received_via_file_repair();
    log_header_size(_logger, _fec_type);
    ozu::datagram_batch packets;
    for (const auto& symbol : symbols) {
        OZU_DEBUG(_logger, "DATA LEN :  ", symbol.symbolLength);
        packets.push_back(make_fdp_record(_fec_type, element.first_toi(), symbol.sbn, symbol.esi, symbol.symbolData,
                                          symbol.symbolLength & UINT32_MAX));
    }
    post_fdp_message(packets, offset_list(packets.size(), 0), 0);
    return true;
}

bool Agent::add_missing_byte_range_symbols(const ozu::MissingByteRangeInfo& run)
{
    log_header_size(_logger, _fec_type);
    if (run._rangeData.empty()) {
        OZU_ERROR(_logger, "add_missing_byte_range_symbols: no range data for block ", run._sbn);
        return true;
    }
    ozu::datagram_batch packets;
    {
        const std::lock_guard lock(_shared_mutex);
        const std::uint32_t b = run._sbn;
        const std::uint32_t symbols = b < _num_source_blocks ? run._numSymbols : 0;
        if (symbols != run._numSymbols)
            OZU_AGENT_LOG(error, " add missing symbol: the object has no block ", b);
        const std::uint64_t F = _transfer_length;
        const std::uint64_t K = symbols == 0 ? 0 : _source_symbols_per_block[b];
        const std::uint64_t block_offset = symbols == 0 ? 0 : this->block_offset(b);
        for (std::uint32_t i = 0; i < symbols; ++i) {
            const std::uint64_t esi = run._startEsi + i;
            std::string symbol;
            bool whole = true;
            for (std::uint32_t j = 0; j < _sub_blocks_per_block[b] && whole; ++j) {
                const std::uint64_t size = j < _sub_symbol_sizes.size() ? _sub_symbol_sizes[j] : 0;
                const std::uint64_t at =
                    block_offset + K * (j < _sub_symbol_offsets.size() ? _sub_symbol_offsets[j] : 0) + esi * size;
                const std::uint64_t within = at < F ? std::min(size, F - at) : 0;
                std::string part(size, '\0');
                if (within != 0) {
                    whole = j < run._byteRanges.size() && j < run._rangeData.size() && at >= run._byteRanges[j].first &&
                            at - run._byteRanges[j].first + within <= run._rangeData[j].size();
                    if (whole)
                        part.replace(0, within, run._rangeData[j], at - run._byteRanges[j].first, within);
                }
                symbol += part;
            }
            if (!whole) {
                OZU_AGENT_LOG(error, " add missing symbol: the range data lacks symbol ", esi);
                continue;
            }
            OZU_TRACE(_logger, "add missing symbol  SBN : ", b, "  esi : ", esi, "  data size  ", symbol.size());
            packets.push_back(make_fdp_record(_fec_type, _el_id.first_toi(), static_cast<std::uint16_t>(b), esi,
                                              symbol.data(), symbol.size()));
        }
    }
    // One message for each call, if only an empty one.
    post_fdp_message(packets, offset_list(packets.size(), 0), 0);
    return true;
}

} // namespace fdc::fec
