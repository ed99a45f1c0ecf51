#pragma once

#include "foundation/xml_binding/bounds.h"
#include "foundation/xml_binding/errors.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

struct member;

/// What the root's start tag declares, and how the text is laid out.
struct write_options
{
    struct prefix
    {
        std::string name;
        std::string namespace_uri;
    };

    /// Declared on the root unless empty. An element without a namespace undeclares it.
    std::string default_namespace;
    /// Declared on the root. Any other namespace gets the prefix g1, g2 and so on, where it is first needed.
    std::vector<prefix> prefixes;
    /// Unless empty, the root's `xsi:schemaLocation`, after the root's namespace; or its
    /// `xsi:noNamespaceSchemaLocation` if it has none.
    std::string schema_location;
    /// Starts each element on a line of its own, indented by two blanks a level.
    bool pretty_print = true;
    /// Begins the text with the XML declaration and a line feed.
    bool declaration = false;
    /// Writes U+FFFD for each byte that is not UTF-8 and each character that XML forbids, instead of failing.
    bool replace_illegal_text = false;
    /// The bytes to set aside, so that a large text is not moved as it grows.
    std::size_t expected_size = 0;
};

/// Takes the text of a document a piece at a time, in order.
using text_sink = std::function<void(std::string_view piece)>;

/// Whether `text` is UTF-8 and holds only characters that XML allows.
bool is_legal_text(std::string_view text);

/// A kind of document, whatever the type of its root.
class document_base
{
public:
    std::string_view root_namespace() const { return _namespace; }
    std::string_view root_name() const { return _name; }

protected:
    /// `root` gives the type of the root element.
    constexpr document_base(std::string_view namespace_uri, std::string_view name, const member& root)
        : _namespace(namespace_uri), _name(name), _root(&root)
    {}

    void read(std::string_view text, void* root, const limits& most) const;
    std::string write(const void* root, const write_options& options) const;
    void write(const void* root, const write_options& options, const text_sink& out) const;

private:
    member root_element() const;

    std::string_view _namespace;
    std::string_view _name;
    const member* _root;
};

/// Reads and writes one kind of document; `xml::root` (table.h) makes one. It has no state, so any number of threads
/// may use it at once.
template <class Root>
class document : public document_base
{
public:
    constexpr document(std::string_view namespace_uri, std::string_view name, const member& root)
        : document_base(namespace_uri, name, root)
    {}

    /// Reads a whole document and checks it against its schema, within `most`. The result is never null.
    /// Throws `parser::exception` at the first fault, and std::bad_alloc.
    std::unique_ptr<Root> parse(std::string_view text, const limits& most = bounds::of_a_document) const
    {
        auto root = std::make_unique<Root>();
        read(text, root.get(), most);
        return root;
    }

    /// Writes the document in UTF-8, attributes in canonical order, with nothing after the root's end tag.
    /// Throws `serializer::exception` at the first fault.
    std::string serialize(const Root& root, const write_options& options = {}) const { return write(&root, options); }

    /// Writes the same text as `serialize`, handed to `out` in pieces of about `markup_writer::piece_size` bytes, so
    /// that a large document is never held whole. After an exception, what `out` was given is no document.
    void serialize(const Root& root, const write_options& options, const text_sink& out) const
    {
        write(&root, options, out);
    }
};

} // namespace xml
