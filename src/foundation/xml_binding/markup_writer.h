#pragma once

#include "foundation/xml_binding/document.h"

namespace xml {

/// Writes elements, attributes and text in the canonical form of XML, declaring namespaces as they are needed.
/// Throws `serializer::xml` for text that XML cannot carry. Names must outlive the writer, and so must the options.
class markup_writer
{
public:
    struct attribute
    {
        std::string_view namespace_uri;
        std::string_view name;
        std::string value;
    };

    explicit markup_writer(const write_options& options);
    /// Hands the text to `out` whenever about `piece_size` bytes of it have gathered, and the rest at `finish`. `out`
    /// must outlive the writer.
    markup_writer(const write_options& options, const text_sink& out);

    /// What the writer gathers before it hands the text on, when it has somewhere to hand it.
    static constexpr std::size_t piece_size = std::size_t{64} << 10;

    void start_element(std::string_view namespace_uri, std::string_view name, std::vector<attribute> attributes);
    void characters(std::string_view text);
    void end_element();

    /// The text, once the root has ended; with a sink, what it has not yet been given, which goes to it, and an empty
    /// text.
    std::string finish();

private:
    struct open_element
    {
        std::string tag;
        std::string_view default_namespace;
        bool has_children = false;
    };

    struct binding
    {
        std::string prefix;
        std::string_view namespace_uri;
        /// The depth of the open element that declares it, the root being 1; 0 while it is out of scope.
        std::size_t depth;
    };

    void add_schema_location(std::string_view root_namespace, std::vector<attribute>& attributes);
    std::string prefixed(std::string_view namespace_uri, std::string_view name);
    void write_declarations(std::string_view inherited_default);
    void write_attribute(std::string_view name, std::string_view value);
    void write_escaped(std::string_view text, bool in_attribute);
    /// A line feed and the indentation of an element `depth` levels down, the root being 0.
    void start_line(std::size_t depth);
    void hand_on();

    const write_options& _options;
    const text_sink* _out = nullptr;
    std::string _text;
    std::vector<open_element> _open;
    std::vector<binding> _bindings;
    bool _bindings_sorted = false; ///< In the order of their prefixes, in which they are declared.
    unsigned _generated_prefixes = 0;
};

} // namespace xml
