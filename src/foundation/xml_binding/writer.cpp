/*
 * Turns records into markup by walking the same kind of table rows that the validator reads them
 * with. write_element and write_content call each other down the tree, with write_occurrences
 * repeating a row for each stored value, and a record that breaks the tables ends the walk with a
 * serializer::schema exception. The two write methods differ in whether the result is returned
 * whole or goes to a sink.
 */
#include "foundation/xml_binding/complex_type.h"
#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/markup_writer.h"

#include <algorithm>

namespace xml {
namespace {

void write_content(markup_writer& out, const complex_type& type, const void* record);

std::string text_of(const member& row, const void* value)
{
    std::string text;
    if (const schema_error error = row.write(value, text); error != schema_error::none)
        throw serializer::schema(error);
    return text;
}

std::vector<markup_writer::attribute> attributes_of(const complex_type& type, const void* record)
{
    std::vector<markup_writer::attribute> attributes;
    for (const member& row : type.attributes) {
        const void* field = row.field_of(record);
        // An absent optional attribute is left out altogether, while an absent required one is an
        // error. An attribute has one value at most, hence index 0.
        if (row.access->count(field) != 0)
            attributes.push_back({row.namespace_uri, row.name, text_of(row, row.access->at(field, 0))});
        else if (row.min_occurs != 0)
            throw serializer::schema(schema_error::expected_attribute);
    }
    return attributes;
}

void write_element(markup_writer& out, const member& row, const void* value)
{
    if (row.complex) {
        out.start_element(row.namespace_uri, row.name, attributes_of(*row.complex, value));
        write_content(out, *row.complex, value);
    } else {
        out.start_element(row.namespace_uri, row.name, {});
        out.characters(text_of(row, value));
    }
    out.end_element();
}

void write_occurrences(markup_writer& out, const member& row, const void* field)
{
    // Values beyond max_occurs are not written: 5 stored values under a maximum of 3 give 3
    // elements. Too few is an error.
    const std::size_t count = std::min(row.access->count(field), row.max_occurs);
    if (count < row.min_occurs)
        throw serializer::schema(schema_error::expected_element);
    for (std::size_t i = 0; i < count; ++i) {
        // A group has no tag of its own, so its content goes straight into the element around it.
        if (row.kind == member_kind::group)
            write_content(out, *row.complex, row.access->at(field, i));
        else
            write_element(out, row, row.access->at(field, i));
    }
}

const member& selected_arm(const member& choice, const void* record)
{
    const std::uint32_t arm = *static_cast<const std::uint32_t*>(choice.field_of(record));
    // The index comes from the record, so it is checked before it is used to step through the
    // table: with 3 arms, 0 to 2 are valid.
    if (arm >= choice.arms)
        throw serializer::schema(schema_error::unexpected_element);
    return *(&choice + 1 + arm);
}

void write_content(markup_writer& out, const complex_type& type, const void* record)
{
    // The step passes over the arms of a choice, which are reached through selected_arm alone.
    // Without it, the arms not chosen would be written as well.
    for (const member* next = type.content.begin(); next != type.content.end(); next += 1 + next->arms) {
        const member& row = next->kind == member_kind::choice ? selected_arm(*next, record) : *next;
        // Rows of other kinds, such as wildcards, write nothing: the validator stores no value for
        // the elements they take.
        if (row.kind == member_kind::text)
            out.characters(text_of(row, row.field_of(record)));
        else if (row.kind == member_kind::element || row.kind == member_kind::group)
            write_occurrences(out, row, row.field_of(record));
    }
}

} // namespace

std::string document_base::write(const void* root, const write_options& options) const
{
    markup_writer out(options);
    write_element(out, root_element(), root);
    return out.finish();
}

void document_base::write(const void* root, const write_options& options, const text_sink& out) const
{
    write_options pieces = options;
    // Room for a piece and the element that ends it, below the size that the heap serves apart (128 KiB): once it has
    // freed a block of that size, the heap keeps what a process has freed.
    pieces.expected_size = markup_writer::piece_size + markup_writer::piece_size / 2;
    markup_writer writer(pieces, out);
    write_element(writer, root_element(), root);
    writer.finish();
}

} // namespace xml
