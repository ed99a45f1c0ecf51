/*
 * Stands in for the agent that file repair queries and then feeds. The getters return public
 * fields, read without the lock, so those must not change once other threads use the object. What
 * comes back through `add_missing_symbols` and `add_missing_byte_range_symbols` is appended under
 * `_mutex`, and `symbols_given` and `runs_given` return copies taken under the same lock.
 */
#pragma once

#include "transport/fec/interface/agent_file_repair_interface.h"

#include <mutex>
#include <string>
#include <vector>

namespace ozu::test {

/// An FEC agent as file repair sees it: it answers what the test has set and keeps what it is given, with copies of
/// the symbols' bytes. Any thread may call; the test sets its fields before handing it over.
///
///     auto agent = csw::base::make_shared<test::fake_repair_agent>();
///     agent->missing_symbols = {{0, {2, 7, 8}}};
///     ...
///     EXPECT_EQ(agent->symbols_given().size(), 3U);
class fake_repair_agent : public fdc::AgentFileRepairInterface
{
public:
    /// A symbol as it was handed over, its bytes copied.
    struct given_symbol
    {
        std::uint16_t sbn = 0;
        std::uint64_t esi = 0;
        std::string bytes;
    };

    fdc::el_id element;
    std::string content_location = "http://example.com/file.bin";
    std::string md5_base64;
    std::string etag;
    std::int32_t fec_type = 0;
    std::uint32_t transfer_length = 0;
    std::uint16_t symbol_length = 0;
    std::uint32_t missing_percentage = 0;
    ozu::missing_symbol_list missing_symbols;
    std::vector<fdc::se::alternate_location> location_1;
    std::vector<fdc::se::alternate_location> location_2;
    std::vector<std::string> base_urls_1;
    std::vector<std::string> base_urls_2;
    std::uint32_t fdt_expiry = 0;
    // Nothing checks the keys against the runs; `get_byte_range_key_map` and `get_byte_range_keys`
    // pass them on as the test wrote them.
    std::map<std::uint32_t, ozu::MissingByteRangeInfo> byte_range_runs; ///< keyed by their first byte
    std::vector<std::uint32_t> byte_range_order;                        ///< empty: the keys of the runs, ascending

    std::vector<given_symbol> symbols_given() const
    {
        // Returning a copy lets the test look through the symbols while another thread is still
        // adding some.
        const std::lock_guard lock(_mutex);
        return _symbols;
    }

    /// The runs handed over, in order, with their data.
    std::vector<ozu::MissingByteRangeInfo> runs_given() const
    {
        const std::lock_guard lock(_mutex);
        return _runs;
    }

    fdc::el_id get_el_id() const override { return element; }
    std::string get_content_location() const override { return content_location; }
    std::string get_md5_base64() const override { return md5_base64; }
    // The mount type has no field of its own here; set it through `element`.
    std::uint32_t get_mount_type() const override { return static_cast<std::uint32_t>(element._mount_point_type); }
    std::int32_t get_fec_type() const override { return fec_type; }
    std::uint32_t get_transfer_length() const override { return transfer_length; }
    std::uint16_t get_encoding_symbol_length() const override { return symbol_length; }
    std::uint32_t get_missing_percentage() const override { return missing_percentage; }
    ozu::missing_symbol_list get_missing_symbols() const override { return missing_symbols; }
    std::vector<fdc::se::alternate_location> get_alternate_content_location_1() const override { return location_1; }
    std::vector<fdc::se::alternate_location> get_alternate_content_location_2() const override { return location_2; }
    std::vector<std::string> get_base_url_1() const override { return base_urls_1; }
    std::vector<std::string> get_base_url_2() const override { return base_urls_2; }
    std::string get_etag() const override { return etag; }
    // The repair attribute is answered with `fdt_expiry`.
    std::uint32_t get_repair_attribute() const override { return fdt_expiry; }

    // Nothing to compute, as the test fills in `byte_range_runs` directly.
    void compute_missing_byte_ranges() override {}

    std::map<std::uint32_t, ozu::MissingByteRangeInfo> get_missing_byte_range_info() const override
    {
        return byte_range_runs;
    }

    std::map<ozu::byte_range, std::uint32_t> get_byte_range_key_map() const override
    {
        // Turns the runs round, from each range to the key of its run. If run 0 holds ranges A and
        // B and run 500 holds C, the result is A to 0, B to 0 and C to 500. A range found in two
        // runs gets the higher key, since the map is walked in ascending order and later writes
        // win.
        std::map<ozu::byte_range, std::uint32_t> keys;
        for (const auto& [key, run] : byte_range_runs)
            for (const ozu::byte_range& range : run._byteRanges)
                keys[range] = key;
        return keys;
    }

    std::vector<std::uint32_t> get_byte_range_keys() const override
    {
        // An order set by the test is returned as it is, even if it leaves out runs or names keys
        // that have none.
        if (!byte_range_order.empty())
            return byte_range_order;
        std::vector<std::uint32_t> keys;
        for (const auto& entry : byte_range_runs)
            keys.push_back(entry.first);
        return keys;
    }

    bool add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols) override
    {
        // Held for the whole batch, so symbols from two threads do not mix within one call's
        // share.
        const std::lock_guard lock(_mutex);
        // The length is passed along with the pointer, so zero bytes inside a symbol are kept, and
        // the record no longer depends on the caller's buffer.
        for (const ozu::FileRepairSymbol& symbol : symbols)
            _symbols.push_back({symbol.sbn, symbol.esi, std::string(symbol.symbolData, symbol.symbolLength)});
        return true;
    }

    bool add_missing_byte_range_symbols(const ozu::MissingByteRangeInfo& run) override
    {
        const std::lock_guard lock(_mutex);
        _runs.push_back(run);
        return true;
    }

private:
    // Mutable, so that the const readers can lock it.
    mutable std::mutex _mutex;
    std::vector<given_symbol> _symbols;
    std::vector<ozu::MissingByteRangeInfo> _runs;
};

} // namespace ozu::test
