#include "services/reception_reporting/restored_report_text.h"

#include "foundation/common/csw/record.h"
#include "foundation/xml_binding/simple_type.h"

#include <algorithm>
#include <functional>

namespace ozu {
namespace {

constexpr std::string_view root_tag = "<g1:receptionReport";
constexpr std::string_view report_declaration = "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\"";
constexpr std::string_view report_namespace = "urn:3gpp:metadata:2008:MBMS:receptionreport";
constexpr std::string_view entry_name = "g1:fileURI";

/// The characters that an entry's text may hold for another one of its URI: a reference, or a blank that collapses.
constexpr char changed_in_a_uri[] = {'&', ' ', '\t', '\n', '\r'};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_blank);
}

/// Appends code point `code` in UTF-8.
void append_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// The characters that an element's text stands for: its references replaced. The text has passed the parser, so
/// each reference is one of the five predefined ones or a character's number.
std::string decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        const std::size_t semicolon = text.find(';', amp);
        const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            std::uint32_t code = 0;
            for (const char c : name.substr(hex ? 2 : 1)) {
                const std::uint32_t digit = c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0')
                                            : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
                                            : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                                                   : 0;
                code = code * (hex ? 16 : 10) + digit;
                if (code > 0x10FFFF)
                    break;
            }
            append_utf8(out, code);
        }
        if (semicolon == std::string_view::npos)
            break;
        text.remove_prefix(semicolon + 1);
    }
    return out;
}

/// An entry's URI as the schema reads it (an xs:anyURI, its blanks collapsed) passed to `use`; no copy when its text
/// needs no change.
template <typename Use>
auto with_uri(std::string_view content, Use use)
{
    // A search for each character, each a pass at the speed of memory, rather than one test of every character.
    const bool as_written = std::none_of(std::begin(changed_in_a_uri), std::end(changed_in_a_uri),
                                         [&](char c) { return content.find(c) != std::string_view::npos; });
    if (as_written)
        return use(content);
    std::string value;
    const std::string text = decoded(content);
    xml::xs_anyURI.read(text, &value);
    return use(std::string_view(value));
}

std::uint64_t hash_of(std::string_view uri)
{
    return std::hash<std::string_view>{}(uri);
}

/// The end of the tag that starts at `at`, past its '>': attribute values may hold '>', and are passed over in one
/// search each. npos when it has none. Sets `declares` when an attribute of the tag declares a namespace.
std::size_t tag_end(std::string_view text, std::size_t at, bool* declares = nullptr)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos)
                return i;
        } else if (c == '>') {
            return i + 1;
        } else if (c == 'x' && declares != nullptr && is_blank(text[i - 1]) && text.substr(i, 5) == "xmlns") {
            *declares = true;
        }
    }
    return std::string_view::npos;
}

std::string_view tag_name(std::string_view text, std::size_t at, std::size_t end)
{
    std::size_t stop = at;
    while (stop < end && !is_blank(text[stop]) && text[stop] != '/' && text[stop] != '>')
        ++stop;
    return text.substr(at, stop - at);
}

/// The component writes the report namespace once, as "g1" on the root, and nothing that hides a tag. The scan checks
/// that no other tag declares a namespace.
bool written_by_the_component(std::string_view text)
{
    if (text.compare(0, root_tag.size(), root_tag) != 0 || text.find("<!") != std::string_view::npos ||
        text.find("<?") != std::string_view::npos)
        return false;
    const std::size_t root_end = tag_end(text, 0);
    if (root_end == std::string_view::npos)
        return false;
    const std::string_view root = text.substr(0, root_end);
    // A reference in a declaration may spell the report namespace in a form that no search for its text finds, and
    // bind it to the default namespace or another prefix; the component writes none on the root.
    if (root.find('&') != std::string_view::npos)
        return false;
    const std::size_t declared = root.find(report_declaration);
    if (declared == std::string_view::npos || root.find("xmlns:g1", declared + 1) != std::string_view::npos ||
        root.substr(0, declared).find("xmlns:g1") != std::string_view::npos)
        return false;
    // No other prefix of the report namespace on the root, and no declaration past it.
    for (std::size_t at = root.find(report_namespace); at != std::string_view::npos;
         at = root.find(report_namespace, at + 1)) {
        const bool own = at == declared + report_declaration.size() - report_namespace.size() - 1;
        constexpr std::string_view schema_location_start = "xsi:schemaLocation=\"";
        const bool schema_location =
            at >= schema_location_start.size() &&
            root.substr(at - schema_location_start.size(), schema_location_start.size()) == schema_location_start;
        if (!own && !schema_location)
            return false;
    }
    return true;
}

} // namespace

bool restored_report_text::take(std::string_view record, std::size_t text_size)
{
    std::string bytes(record);
    return take_over(bytes, text_size);
}

bool restored_report_text::take_over(std::string& record, std::size_t text_size)
{
    _record.clear();
    _record.swap(record);
    _text_size = text_size;
    _parents.clear();
    _entries.clear();
    _by_uri.clear();
    _cuts.clear();
    _indexed = false;
    // The pass that checks the layout finds the entries, which are indexed while the text is still at hand: a start
    // that restores thousands of reports reads each text once here, not again when it files the report.
    std::vector<entry> found;
    if (!written_by_the_component(document()) || !scan(&found)) {
        _record.swap(record);
        _record.clear();
        _record.shrink_to_fit();
        return false;
    }
    index(std::move(found));
    return true;
}

bool restored_report_text::scan(std::vector<entry>* entries)
{
    const std::string_view text = document();
    _parents.clear();
    _counted = 0;
    _stars = 0;
    std::size_t depth = 0;
    std::size_t open_parent = SIZE_MAX; // the parent that holds the elements of depth 3, if any
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        bool declares = false;
        const std::size_t end = tag_end(text, at, &declares);
        if (end == std::string_view::npos || (declares && depth != 0))
            return false;
        if (text[at + 1] == '/') {
            if (depth == 0)
                return false;
            if (depth == 2 && open_parent != SIZE_MAX) {
                _parents[open_parent].tail_end = static_cast<std::uint32_t>(at);
                open_parent = SIZE_MAX;
            } else if (depth == 3 && open_parent != SIZE_MAX) {
                _parents[open_parent].tail_begin = static_cast<std::uint32_t>(end);
            }
            --depth;
            at = end;
            continue;
        }
        const bool empty = text[end - 2] == '/';
        const std::string_view name = tag_name(text, at + 1, end);
        const std::size_t level = depth + 1;
        if (level == 2 && (name == "g1:statisticalReport" || name == "g1:receptionAcknowledgement")) {
            parent made;
            made.tail_begin = static_cast<std::uint32_t>(end);
            made.tail_end = static_cast<std::uint32_t>(empty ? end : 0);
            const bool star = name == "g1:statisticalReport";
            made.counted = !star || _stars == 0;
            _stars += star ? 1 : 0;
            _parents.push_back(made);
            if (!empty)
                open_parent = _parents.size() - 1;
        } else if (level == 3 && open_parent != SIZE_MAX) {
            parent& owner = _parents[open_parent];
            ++owner.children;
            std::size_t element_end = end;
            if (name == entry_name) {
                entry made;
                made.begin = static_cast<std::uint32_t>(
                    all_blank(text.substr(owner.tail_begin, at - owner.tail_begin)) ? owner.tail_begin : at);
                made.content_begin = static_cast<std::uint32_t>(end);
                made.content_end = static_cast<std::uint32_t>(end);
                if (!empty) {
                    // Its content is text alone: the next tag is its end tag.
                    const std::size_t closing = text.find('<', end);
                    if (closing == std::string_view::npos || text[closing + 1] != '/')
                        return false;
                    element_end = tag_end(text, closing);
                    if (element_end == std::string_view::npos)
                        return false;
                    made.content_end = static_cast<std::uint32_t>(closing);
                }
                made.end = static_cast<std::uint32_t>(element_end);
                made.parent = static_cast<std::uint32_t>(open_parent);
                if (owner.counted)
                    ++_counted;
                if (entries)
                    entries->push_back(made);
                owner.tail_begin = made.end;
                at = element_end;
                continue;
            }
            if (empty)
                owner.tail_begin = static_cast<std::uint32_t>(element_end);
        }
        if (!empty)
            ++depth;
        at = end;
    }
    return depth == 0;
}

void restored_report_text::build_index()
{
    if (!_cuts.empty())
        compact();
    std::vector<entry> found;
    scan(&found);
    index(std::move(found));
}

void restored_report_text::index(std::vector<entry> found)
{
    _indexed = true;
    _entries = std::move(found);
    _by_uri.clear();
    _by_uri.reserve(_entries.size());
    const std::string_view text = document();
    for (std::size_t index = 0; index < _entries.size(); ++index) {
        const entry& at = _entries[index];
        const std::string_view content = text.substr(at.content_begin, at.content_end - at.content_begin);
        _by_uri.emplace_back(with_uri(content, hash_of), static_cast<std::uint32_t>(index));
    }
    std::sort(_by_uri.begin(), _by_uri.end());
}

std::size_t restored_report_text::remove(const std::string& uri)
{
    if (!_indexed)
        build_index();
    const std::uint64_t hash = hash_of(uri);
    auto first = std::lower_bound(_by_uri.begin(), _by_uri.end(), std::make_pair(hash, std::uint32_t{0}));
    std::size_t cut = 0;
    const std::string_view text = document();
    while (first != _by_uri.end() && first->first == hash) {
        entry& found = _entries[first->second];
        ++first;
        // A cut entry's places are those of the text before the cut, and are not kept up.
        if (!found.live)
            continue;
        const std::string_view content = text.substr(found.content_begin, found.content_end - found.content_begin);
        if (!with_uri(content, [&](std::string_view value) { return value == uri; }))
            continue;
        found.live = false;
        _cuts.emplace_back(found.begin, found.end);
        parent& owner = _parents[found.parent];
        if (owner.counted)
            --_counted;
        // A parent left without children is written with nothing between its tags.
        if (--owner.children == 0 && owner.tail_end > owner.tail_begin)
            _cuts.emplace_back(owner.tail_begin, owner.tail_end);
        ++cut;
    }
    return cut;
}

void restored_report_text::compact()
{
    std::sort(_cuts.begin(), _cuts.end());
    // The bytes cut before each cut's end, to move every place that stays.
    std::vector<std::uint32_t> before(_cuts.size());
    std::size_t kept = 0;
    std::size_t next = 0;
    std::uint32_t total = 0;
    char* const text = _record.data() + header_size;
    for (std::size_t i = 0; i < _cuts.size(); ++i) {
        const auto [begin, end] = _cuts[i];
        std::char_traits<char>::move(text + kept, text + next, begin - next);
        kept += begin - next;
        next = end;
        total += end - begin;
        before[i] = total;
    }
    std::char_traits<char>::move(text + kept, text + next, _record.size() - header_size - next);
    _record.resize(_record.size() - total);
    _text_size -= total;
    // A place that stays is moved by the cuts that end at or before it; the cuts do not overlap, so they are sorted
    // by their ends too.
    const auto moved = [&](std::uint32_t place) {
        const auto after =
            std::partition_point(_cuts.begin(), _cuts.end(), [place](const auto& cut) { return cut.second <= place; });
        return after == _cuts.begin() ? place : place - before[static_cast<std::size_t>(after - _cuts.begin()) - 1];
    };
    // The index keeps the entries that stay: a removal of a URI already cut then looks at none of its old entries.
    _by_uri.erase(std::remove_if(_by_uri.begin(), _by_uri.end(),
                                 [&](const auto& indexed) { return !_entries[indexed.second].live; }),
                  _by_uri.end());
    for (entry& at : _entries) {
        if (!at.live)
            continue;
        at.begin = moved(at.begin);
        at.end = moved(at.end);
        at.content_begin = moved(at.content_begin);
        at.content_end = moved(at.content_end);
    }
    for (parent& at : _parents) {
        at.tail_begin = moved(at.tail_begin);
        at.tail_end = moved(at.tail_end);
    }
    _cuts.clear();
}

std::string_view restored_report_text::text()
{
    if (!_cuts.empty())
        compact();
    return document();
}

const std::string& restored_report_text::record(std::string_view trailer)
{
    if (!_cuts.empty())
        compact();
    std::string header;
    csw::base::record_writer(header).u64(_text_size);
    _record.replace(0, header_size, header);
    _record.replace(header_size + _text_size, std::string::npos, trailer);
    return _record;
}

} // namespace ozu
