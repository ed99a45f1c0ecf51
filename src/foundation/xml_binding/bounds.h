#pragma once

#include <cstddef>
#include <string_view>

namespace xml {

/// The most that one document may hold, however it is read.
struct limits
{
    /// Bytes of the text.
    std::size_t size;
    /// Attributes of one element, namespace declarations included.
    std::size_t attributes_of_one_element;
    /// Attributes of all elements together.
    std::size_t attributes;
    /// Elements, the root included.
    std::size_t elements;
    /// Elements open at once, the root included.
    std::size_t depth;
};

/// The most that one document may hold. Every document that the system reads comes from outside (the air, a server, a
/// stored or provisioned file), so every reader applies these, as it goes and before it keeps anything of what it has
/// read; each lies far above what a real document of any schema holds. Within them, reading costs time and memory in
/// proportion to the text.
struct bounds
{
    /// Bytes of the text.
    static constexpr std::size_t size = std::size_t{4} << 20;
    /// Attributes of one element, namespace declarations included.
    static constexpr std::size_t attributes_of_one_element = 256;
    /// Attributes of all elements together.
    static constexpr std::size_t attributes = std::size_t{1} << 18;
    /// Elements, the root included.
    static constexpr std::size_t elements = std::size_t{1} << 18;
    /// Elements open at once, the root included.
    static constexpr std::size_t depth = 64;

    /// Those of a document from a peer, a server, the air or a provisioned file.
    static constexpr limits of_a_document{size, attributes_of_one_element, attributes, elements, depth};
    /// Those of a table that the system writes itself and reads back at its next start, such as the service
    /// descriptions: one file holds what many announced documents held, in a fuller form, so it may be sixteen times
    /// larger than one of them. It is bounded all the same, since a stored file may have been damaged or replaced.
    static constexpr limits of_a_stored_table{16 * size, attributes_of_one_element, 16 * attributes, 16 * elements,
                                              depth};
};

/// Reads `text` for its form alone, for a document that another parser then reads into a model of its own: it must be
/// well-formed, keep within `bounds`, and neither declare an entity nor refer to one that it does not declare. Costs a
/// pass over the text and no more memory than its longest tag. Throws `parser::xml` at the first fault.
void check_form(std::string_view text);

} // namespace xml
