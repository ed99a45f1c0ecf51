#pragma once

// Tables as the reader and the writer see them, with the records' C++ types erased. table.h builds them.

#include "foundation/xml_binding/simple_type.h"

#include <cstddef>
#include <limits>

namespace xml {

inline constexpr std::string_view schema_instance_namespace = "http://www.w3.org/2001/XMLSchema-instance";

struct complex_type;

/// Reaches the occurrences of a member, however its field holds them.
struct field_access
{
    /// Makes one more occurrence present and returns its value, to be filled.
    void* (*add)(void* field);
    std::size_t (*count)(const void* field);
    const void* (*at)(const void* field, std::size_t index);
};

enum class member_kind : std::uint8_t
{
    attribute,
    any_attributes,
    /// The simple content of the record.
    text,
    /// Text between the children, which is dropped.
    any_text,
    element,
    /// A nested record whose elements stand directly among those of its owner.
    group,
    /// Exactly one of the `arms` rows that follow.
    choice,
    /// Skips elements whose namespace is neither empty nor the schema's.
    other_elements,
    /// Skips all elements.
    any_elements,
};

inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

/// One row of a table.
struct member
{
    member_kind kind = member_kind::element;
    std::size_t min_occurs = 0;
    std::size_t max_occurs = unbounded;
    std::size_t arms = 0;

    std::string_view name{};
    std::string_view namespace_uri{};

    /// Finds the member's field in its record. For a choice, the field is the number of the selected arm.
    void* (*locate)(void* record) = nullptr;
    const field_access* access = nullptr;

    /// The member's type is one of these two.
    const simple_type* simple = nullptr;
    const complex_type* complex = nullptr;

    bool bounded = false;
    double min_value = -std::numeric_limits<double>::infinity();
    double max_value = std::numeric_limits<double>::infinity();

    void* add_to(void* record) const { return access->add(locate(record)); }
    const void* field_of(const void* record) const { return locate(const_cast<void*>(record)); }

    /// Converts a value of a simple type, and checks it against the bounds. NaN is below any bound.
    schema_error read(std::string_view text, void* value) const;
    schema_error write(const void* value, std::string& text) const;
};

/// A run of rows.
struct member_range
{
    const member* first = nullptr;
    std::size_t size = 0;

    const member* begin() const { return first; }
    const member* end() const { return first + size; }
};

/// The table of a record.
struct complex_type
{
    member_range attributes;
    /// The children in the order in which they must come, or the one row of simple content.
    member_range content;
    std::size_t required_attributes = 0;
    bool takes_any_attribute = false;
    bool takes_any_text = false;
    bool has_simple_content = false;
};

} // namespace xml
