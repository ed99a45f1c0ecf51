#pragma once

#include "transport/fec/interface/agent_file_repair_interface.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts of repair requests, which repair servers read as they stand: what the query of a symbol request names,
// how its lists split under a length budget, and the headers of a byte-range request.

namespace ozu::repair_query {

/// The text with each control character, blank and "#" written as "%" and two upper-case hexadecimal digits; every
/// other byte, ":" and "/" included, stands as it is.
std::string encode(std::string_view text);

/// "fileURI=" and the URI, then "&Content-MD5=" and the MD5 when there is one, both passed through `encode`.
std::string base_query(const std::string& fileUri, const std::string& contentMd5);

/// The budget of a query that follows the server URI and its "?" within `maxUriLength` characters; 0 when the server
/// URI leaves no room.
std::uint32_t symbol_query_budget(std::uint32_t maxUriLength, std::size_t serverUriLength);

struct symbol_queries
{
    std::vector<std::string> queries;
    std::size_t symbols = 0;      ///< the ESIs that the queries name
    std::size_t dropped_runs = 0; ///< runs of consecutive ESIs that fitted no query
};

/// Splits the missing symbols into queries of at most `budget` characters, each `base` followed by
/// "&SBN=" n ";ESI=" run {"," run} for its blocks in ascending order. A run, "4" or "4-6", is never split: one that
/// fits no query is dropped. A block may go on in the next query, which names it again.
symbol_queries build_symbol_queries(const std::string& base, missing_symbol_list missing, std::uint32_t budget);

/// The quoted ETag, else the quoted MD5 unless MD5 checks are disabled, else nothing. A value that holds a control
/// character counts as absent.
std::string if_match_value(const std::string& etag, const std::string& contentMd5, bool md5CheckDisabled);

/// The length that an If-Match header of this value takes in a request: "If-Match:", the value and CR LF.
std::size_t if_match_header_length(const std::string& value);

/// The Range values ("bytes=" a-b,c-d...) that carry the ranges of the runs, the runs in the order of `keys`. A run
/// is never split; a value takes further runs while its ranges, with a comma after each, stay below `budget`
/// characters. Runs without ranges, and keys without a run, add nothing.
std::vector<std::string> byte_range_values(const std::vector<std::uint32_t>& keys,
                                           const std::map<std::uint32_t, MissingByteRangeInfo>& runs,
                                           std::uint64_t budget);

/// The URL's query from its first "?", the "?" included; empty when it has none.
std::string query_of(const std::string& url);

struct header_lookup
{
    bool named = false;               ///< a header of that name came
    std::optional<std::string> value; ///< its value, when the list of values has one at its position
};

/// The first header with this name, in any letter case.
header_lookup find_header(const std::vector<std::string>& names, const std::vector<std::string>& values,
                          std::string_view name);

} // namespace ozu::repair_query
