#pragma once

#include "transport/flute_client/interface/element_id.h"
#include "transport/flute_client/interface/fdt_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// The encoding symbol IDs that are missing, by source block number. No list of IDs is empty, and each ascends.
using missing_symbol_list = std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>;

/// One repaired symbol, or several consecutive ones from `esi` on. The last may be short.
struct FileRepairSymbol
{
    std::uint16_t sbn = 0;
    std::uint64_t esi = 0;
    const char* symbolData = nullptr; ///< the caller's
    std::uint64_t symbolLength = 0;
};

/// The first and the last byte, both included.
using byte_range = std::pair<std::uint32_t, std::uint32_t>;

/// Where in the object one run of consecutive missing symbols lies.
struct MissingByteRangeInfo
{
    std::uint16_t _sbn = 0;
    std::uint64_t _startEsi = 0;
    std::uint16_t _numSymbols = 0;

    /// File repair stores the bytes of range `j` in entry `j`.
    std::vector<std::string> _rangeData;

    /// Range `j` lies in sub-block `j`. The object's end cuts a range short, and sub-blocks in which the run lies
    /// wholly beyond it have none; those are always the last.
    std::vector<byte_range> _byteRanges;

    bool _repairFlag = false; ///< for file repair's own use
};

} // namespace ozu

namespace fdc {

/// An FEC agent as file repair sees it. Any thread may call, and may let go of the last reference. An agent that has
/// been deactivated still answers, and drops the data it is given.
class AgentFileRepairInterface
{
public:
    virtual ~AgentFileRepairInterface() = default;

    virtual el_id get_el_id() const = 0;
    virtual std::string get_content_location() const = 0;
    virtual std::string get_md5_base64() const = 0;
    virtual std::uint32_t get_mount_type() const = 0;

    // 0 until the FEC parameters are known.

    /// The FEC encoding ID: 0, 1 or 6.
    virtual std::int32_t get_fec_type() const = 0;
    virtual std::uint32_t get_transfer_length() const = 0;
    virtual std::uint16_t get_encoding_symbol_length() const = 0;

    // As of the start of the latest repair, and empty or 0 before the first.

    virtual std::uint32_t get_missing_percentage() const = 0;
    virtual ozu::missing_symbol_list get_missing_symbols() const = 0;
    virtual std::vector<se::alternate_location> get_alternate_content_location_1() const = 0;
    virtual std::vector<se::alternate_location> get_alternate_content_location_2() const = 0;
    virtual std::vector<std::string> get_base_url_1() const = 0;
    virtual std::vector<std::string> get_base_url_2() const = 0;
    virtual std::string get_etag() const = 0;
    /// When the object's FDT entry expires, in seconds since 1970.
    virtual std::uint32_t get_repair_attribute() const = 0;

    /// Turns the missing symbols into byte ranges, which replace those of the last call in the next three answers.
    virtual void compute_missing_byte_ranges() = 0;

    /// A record's key is the first byte of its first range.
    virtual std::map<std::uint32_t, ozu::MissingByteRangeInfo> get_missing_byte_range_info() const = 0;
    /// The key of the record that holds each range.
    virtual std::map<ozu::byte_range, std::uint32_t> get_byte_range_key_map() const = 0;
    /// By block, and within a block the longest run first.
    virtual std::vector<std::uint32_t> get_byte_range_keys() const = 0;

    // Both copy the data, which then goes the way of broadcast packets, and both always return true.

    virtual bool add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols) = 0;
    /// A symbol is left out if `_rangeData` lacks any of its bytes that lie within the object.
    virtual bool add_missing_byte_range_symbols(const ozu::MissingByteRangeInfo& run) = 0;
};

} // namespace fdc
