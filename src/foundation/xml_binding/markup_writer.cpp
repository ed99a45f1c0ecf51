/*
 * Builds XML text in one string from calls that must nest like the elements themselves:
 * start_element, then characters and children, then end_element, and finish after the root. The
 * stack of open elements and the list of namespace bindings work together: the stack's size is the
 * current depth, and a binding records the depth at which it was declared. A start tag is put
 * together only after its prefixes are known, and attribute values and character content share one
 * escaping routine. With a sink, gathered text leaves as elements end.
 */
#include "foundation/xml_binding/markup_writer.h"

#include "foundation/common/utils/utf8.h"
#include "foundation/xml_binding/complex_type.h"

#include <algorithm>
#include <tuple>

namespace xml {
namespace {

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::size_t indentation = 2;
/// Blanks to indent a line with, a run at a time.
constexpr std::string_view margin = "                                                                ";

/// The first character of a text: how many bytes it has, and why it cannot be written, if so.
struct character
{
    std::size_t size;
    const char* fault;
};

bool is_xml_character(char32_t code)
{
    return code < 0x20 ? code == '\t' || code == '\n' || code == '\r' : code != 0xFFFE && code != 0xFFFF;
}

character first_character(std::string_view text)
{
    const auto first = ozu::ozu_utils::first_utf8_character(text);
    // A fault here spans one byte, so a caller that carries on moves forward and tries again at
    // the next byte. Three stray bytes thus become three replacement characters.
    if (!first)
        return {1, "illegal UTF-8 character"};
    return {first->size, is_xml_character(first->code) ? nullptr : "illegal XML character"};
}

/// Null for a character that stands for itself.
const char* escape_of(char c, bool in_attribute)
{
    // A parser turns a bare carriage return into a line feed, and a tab or line feed in an
    // attribute into a blank. Written as character references, they survive being read back.
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '\r':
        return "&#xD;";
    case '>':
        return in_attribute ? nullptr : "&gt;";
    case '"':
        return in_attribute ? "&quot;" : nullptr;
    case '\t':
        return in_attribute ? "&#x9;" : nullptr;
    case '\n':
        return in_attribute ? "&#xA;" : nullptr;
    default:
        return nullptr;
    }
}

/// The bytes at the start of `text` that are printable ASCII and need no escape, wherever they stand.
std::size_t plain_run(std::string_view text)
{
    std::size_t run = 0;
    for (const char c : text) {
        if (c < ' ' || c > '~' || c == '&' || c == '<' || c == '>' || c == '"')
            break;
        ++run;
    }
    return run;
}

} // namespace

bool is_legal_text(std::string_view text)
{
    while (!text.empty()) {
        const character next = first_character(text);
        if (next.fault)
            return false;
        text.remove_prefix(next.size);
    }
    return true;
}

markup_writer::markup_writer(const write_options& options, const text_sink& out) : markup_writer(options)
{
    _out = &out;
}

markup_writer::markup_writer(const write_options& options) : _options(options)
{
    _text.reserve(options.expected_size);
    if (options.declaration)
        _text += xml_declaration;
    // Depth 1 is the root, so these are declared there whether or not they are used, and stay in
    // scope until it ends.
    for (const write_options::prefix& prefix : options.prefixes)
        _bindings.push_back({prefix.name, prefix.namespace_uri, 1});
}

void markup_writer::start_element(std::string_view namespace_uri, std::string_view name,
                                  std::vector<attribute> attributes)
{
    std::string_view inherited_default;
    std::string_view default_namespace = _options.default_namespace;
    if (_open.empty()) {
        add_schema_location(namespace_uri, attributes);
    } else {
        default_namespace = inherited_default = _open.back().default_namespace;
        _open.back().has_children = true;
        // The new element is not on the stack yet, so the size is the number of its ancestors,
        // which is its indentation level.
        start_line(_open.size());
    }

    // With urn:a as the default, a child without a namespace gets an empty default and so writes
    // xmlns="". Its own child in urn:a then finds an empty inherited default and declares urn:a
    // again. A prefixed element passes on the default it inherited.
    const bool unprefixed = namespace_uri.empty() || namespace_uri == _options.default_namespace;
    open_element& element = _open.emplace_back();
    element.default_namespace = unprefixed ? namespace_uri : default_namespace;
    // Needs the element on the stack already, as a prefix that comes into scope here is tied to
    // the stack's size.
    element.tag = prefixed(unprefixed ? "" : namespace_uri, name);

    // Canonical order goes by namespace URI, not by prefix, and then by name. Attributes without a
    // namespace have an empty URI and come first.
    std::sort(attributes.begin(), attributes.end(), [](const attribute& a, const attribute& b) {
        return std::tie(a.namespace_uri, a.name) < std::tie(b.namespace_uri, b.name);
    });
    // The names come first, as their prefixes may have to be declared.
    std::vector<std::string> names;
    names.reserve(attributes.size());
    // An attribute in the default namespace still gets a prefix, since a default declaration does
    // not apply to attributes.
    for (const attribute& each : attributes)
        names.push_back(prefixed(each.namespace_uri, each.name));

    _text.push_back('<');
    _text.append(element.tag);
    write_declarations(inherited_default);
    for (std::size_t i = 0; i < attributes.size(); ++i)
        write_attribute(names[i], attributes[i].value);
    _text += '>';
}

void markup_writer::characters(std::string_view text)
{
    write_escaped(text, false);
}

void markup_writer::end_element()
{
    // A binding stays in the list at depth 0, so a later sibling that needs the same namespace
    // declares the same prefix again rather than a new one. This must run before the pop, while
    // the size is still this element's depth.
    for (binding& each : _bindings) {
        if (each.depth == _open.size())
            each.depth = 0;
    }
    const open_element& element = _open.back();
    // An element with only text keeps its end tag on the same line, since added blanks would
    // become part of its content.
    if (element.has_children)
        start_line(_open.size() - 1);
    _text.append("</").append(element.tag).push_back('>');
    _open.pop_back();
    // Checked only when an element ends, so a piece can be larger than piece_size, for instance
    // after one long text.
    if (_out && _text.size() >= piece_size)
        hand_on();
}

std::string markup_writer::finish()
{
    if (!_out)
        return std::move(_text);
    hand_on();
    return {};
}

void markup_writer::hand_on()
{
    if (!_text.empty())
        (*_out)(_text);
    _text.clear();
}

void markup_writer::add_schema_location(std::string_view root_namespace, std::vector<attribute>& attributes)
{
    const std::string& location = _options.schema_location;
    if (location.empty())
        return;
    if (root_namespace.empty())
        attributes.push_back({schema_instance_namespace, "noNamespaceSchemaLocation", location});
    else
        attributes.push_back(
            {schema_instance_namespace, "schemaLocation", std::string(root_namespace) + ' ' + location});
}

/// Brings the namespace's prefix into scope on the innermost open element, unless it is in scope already.
std::string markup_writer::prefixed(std::string_view namespace_uri, std::string_view name)
{
    if (namespace_uri.empty())
        return std::string(name);
    auto bound = std::find_if(_bindings.begin(), _bindings.end(),
                              [&](const binding& each) { return each.namespace_uri == namespace_uri; });
    if (bound == _bindings.end()) {
        const bool is_xsi = namespace_uri == schema_instance_namespace;
        bound =
            _bindings.insert(bound, {is_xsi ? "xsi" : 'g' + std::to_string(++_generated_prefixes), namespace_uri, 0});
        _bindings_sorted = false;
    }
    if (bound->depth == 0)
        bound->depth = _open.size();
    return (bound->prefix + ':').append(name);
}

void markup_writer::write_declarations(std::string_view inherited_default)
{
    if (_open.back().default_namespace != inherited_default)
        write_attribute("xmlns", _open.back().default_namespace);
    if (!_bindings_sorted) {
        // Prefixes compare as text, so g10 is declared before g2.
        std::sort(_bindings.begin(), _bindings.end(),
                  [](const binding& a, const binding& b) { return a.prefix < b.prefix; });
        _bindings_sorted = true;
    }
    for (const binding& each : _bindings) {
        if (each.depth == _open.size())
            write_attribute("xmlns:" + each.prefix, each.namespace_uri);
    }
}

void markup_writer::write_attribute(std::string_view name, std::string_view value)
{
    _text.push_back(' ');
    _text.append(name).append("=\"");
    write_escaped(value, true);
    _text += '"';
}

void markup_writer::write_escaped(std::string_view text, bool in_attribute)
{
    while (!text.empty()) {
        // Most text is printable ASCII that stands for itself, and goes as one run.
        const std::size_t plain = plain_run(text);
        if (plain > 0) {
            _text.append(text.data(), plain);
            text.remove_prefix(plain);
            continue;
        }
        const character next = first_character(text);
        if (next.fault && !_options.replace_illegal_text)
            throw serializer::xml(next.fault);
        if (next.fault)
            _text.append(replacement_character);
        else if (const char* escape = escape_of(text.front(), in_attribute))
            _text += escape;
        else
            _text.append(text.data(), next.size);
        text.remove_prefix(next.size);
    }
}

void markup_writer::start_line(std::size_t depth)
{
    if (!_options.pretty_print)
        return;
    _text.push_back('\n');
    // A deep element can need more blanks than the margin holds, hence the loop. Depth 3 needs 6
    // and takes one run.
    for (std::size_t blanks = indentation * depth; blanks > 0;) {
        const std::size_t now = std::min(blanks, margin.size());
        _text.append(margin.data(), now);
        blanks -= now;
    }
}

} // namespace xml
