#include "transport/file_repair/repair/repair_query.h"

#include "foundation/common/utils/text_utils.h"

#include <algorithm>

namespace ozu::repair_query {
namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

std::string run_text(std::int32_t first, std::int32_t last)
{
    if (first == last)
        return std::to_string(first);
    return std::to_string(first) + "-" + std::to_string(last);
}

/// The runs of consecutive ESIs of an ascending list, as (first, last, count).
struct run
{
    std::int32_t first;
    std::int32_t last;
    std::size_t count;
};

std::vector<run> runs_of(const std::vector<std::int32_t>& esis)
{
    std::vector<run> runs;
    for (const std::int32_t esi : esis) {
        const bool follows =
            !runs.empty() && static_cast<std::uint32_t>(esi) == static_cast<std::uint32_t>(runs.back().last) + 1U;
        if (follows) {
            runs.back().last = esi;
            ++runs.back().count;
        } else {
            runs.push_back({esi, esi, 1});
        }
    }
    return runs;
}

} // namespace

std::string encode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(byte) || byte == ' ' || byte == '#') {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string base_query(const std::string& fileUri, const std::string& contentMd5)
{
    std::string query = "fileURI=" + encode(fileUri);
    if (!contentMd5.empty())
        query += "&Content-MD5=" + encode(contentMd5);
    return query;
}

std::uint32_t symbol_query_budget(std::uint32_t maxUriLength, std::size_t serverUriLength)
{
    if (serverUriLength + 1 >= maxUriLength)
        return 0;
    return static_cast<std::uint32_t>(maxUriLength - serverUriLength - 1);
}

symbol_queries build_symbol_queries(const std::string& base, missing_symbol_list missing, std::uint32_t budget)
{
    std::stable_sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    symbol_queries result;
    std::string query = base;
    const auto fits = [budget](std::size_t length) { return length <= budget; };
    for (auto& [sbn, esis] : missing) {
        std::sort(esis.begin(), esis.end());
        const std::string opening_prefix = "&SBN=" + std::to_string(sbn) + ";ESI=";
        bool opened = false;
        for (const run& r : runs_of(esis)) {
            const std::string text = run_text(r.first, r.last);
            const std::string part = opened ? "," + text : opening_prefix + text;
            if (fits(query.size() + part.size())) {
                query += part;
            } else {
                // Opens the block again in a new query, unless even that cannot hold the run.
                const std::string opening = opening_prefix + text;
                if (query.size() == base.size() || !fits(base.size() + opening.size())) {
                    ++result.dropped_runs;
                    continue;
                }
                result.queries.push_back(std::move(query));
                query = base + opening;
            }
            opened = true;
            result.symbols += r.count;
        }
    }
    if (query.size() != base.size())
        result.queries.push_back(std::move(query));
    return result;
}

std::string if_match_value(const std::string& etag, const std::string& contentMd5, bool md5CheckDisabled)
{
    // Both come from the broadcast: one holding a control character would end the header early.
    const auto usable = [](const std::string& value) {
        return !value.empty() && std::none_of(value.begin(), value.end(),
                                              [](char c) { return is_control(static_cast<unsigned char>(c)); });
    };
    if (usable(etag))
        return "\"" + etag + "\"";
    if (!md5CheckDisabled && usable(contentMd5))
        return "\"" + contentMd5 + "\"";
    return {};
}

std::size_t if_match_header_length(const std::string& value)
{
    static constexpr std::string_view name = "If-Match:";
    static constexpr std::string_view end = "\r\n";
    return value.empty() ? 0 : name.size() + value.size() + end.size();
}

std::vector<std::string> byte_range_values(const std::vector<std::uint32_t>& keys,
                                           const std::map<std::uint32_t, MissingByteRangeInfo>& runs,
                                           std::uint64_t budget)
{
    std::vector<std::string> values;
    const auto close = [&values](std::string& ranges) {
        ranges.pop_back(); // its last comma
        values.push_back("bytes=" + ranges);
    };
    std::string ranges;
    for (const std::uint32_t key : keys) {
        const auto found = runs.find(key);
        if (found == runs.end() || found->second._byteRanges.empty())
            continue;
        std::string part;
        for (const auto& [first, last] : found->second._byteRanges)
            part += std::to_string(first) + "-" + std::to_string(last) + ",";
        // A run whose ranges alone reach the budget still goes, in a request of its own.
        if (!ranges.empty() && ranges.size() + part.size() >= budget) {
            close(ranges);
            ranges = std::move(part);
        } else {
            ranges += part;
        }
    }
    if (!ranges.empty())
        close(ranges);
    return values;
}

std::string query_of(const std::string& url)
{
    const std::size_t mark = url.find('?');
    return mark == std::string::npos ? std::string() : url.substr(mark);
}

header_lookup find_header(const std::vector<std::string>& names, const std::vector<std::string>& values,
                          std::string_view name)
{
    header_lookup found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!ozu_utils::equalsIgnoreCase(names[i], name))
            continue;
        found.named = true;
        if (i < values.size())
            found.value = values[i];
        break;
    }
    return found;
}

} // namespace ozu::repair_query
