#pragma once

// Declares how records map to XML. Only a schema's source file includes this header:
//
//     XML_TYPE(PLMN, schema_namespace,
//              XML_ATTRIBUTE(label).as(xml::xs_anyURI),
//              XML_ELEMENT(MCC).between(0, 999),
//              xml::other_elements)
//
//     constexpr xml::document<PLMN> PLMN_paggr = xml::root<PLMN>(schema_namespace, "PLMN");
//
// A table stands in the namespace of its record, after the tables of its members. A row takes its name, its
// occurrences and its type from the member, and `xml::row` changes what differs. The table of a derived record lists
// the inherited members too. Tables are constant data: nothing runs to build them.

#include "foundation/xml_binding/complex_type.h"
#include "foundation/xml_binding/document.h"

#include <type_traits>

/// The table of `Record`. Its elements are in `schema_namespace`, which is "" for unqualified ones, and must come in
/// the order of their rows.
#define XML_TYPE(Record, schema_namespace, ...)                                                                        \
    constexpr auto xml_table(::xml::tag<Record>)                                                                       \
    {                                                                                                                  \
        using record [[maybe_unused]] = Record;                                                                        \
        [[maybe_unused]] constexpr std::string_view own_namespace = schema_namespace;                                  \
        return ::xml::detail::make_table(own_namespace, {__VA_ARGS__});                                                \
    }

#define XML_ELEMENT(name)                                                                                              \
    ::xml::detail::make_row<record, &record::_##name>(::xml::member_kind::element, #name, own_namespace)

/// An attribute; without a namespace unless the row gives it one.
#define XML_ATTRIBUTE(name) ::xml::detail::make_row<record, &record::_##name>(::xml::member_kind::attribute, #name, "")

/// A nested record with a table of its own, whose elements stand directly in this one. It cannot be empty.
#define XML_GROUP(name) ::xml::detail::make_row<record, &record::_##name>(::xml::member_kind::group, "", "")

/// The content of a record that derives from std::string or `xml::simple_content`.
#define XML_TEXT() ::xml::detail::make_text_row<record>()

/// The arms of the record's XML_CHOICE, in the order of their tags: elements or wildcards.
#define XML_ONE_OF(...) ::xml::detail::make_choice_row<record>({__VA_ARGS__}), __VA_ARGS__

/// The texts of an enumeration whose enumerators count from 0. White space is significant.
#define XML_ENUMERATION(Enumeration, ...)                                                                              \
    constexpr auto xml_enumeration(::xml::tag<Enumeration>)                                                            \
    {                                                                                                                  \
        return ::xml::detail::make_texts({__VA_ARGS__});                                                               \
    }

namespace xml {

/// Selects the table of a type, in that type's namespace.
template <class Value>
struct tag
{};

/// A row whose values are held as `Value`.
template <class Value>
struct row : member
{
    /// For a name that the member cannot bear.
    constexpr row named(std::string_view xml_name) &&
    {
        name = xml_name;
        return *this;
    }

    constexpr row in(std::string_view xml_namespace) &&
    {
        namespace_uri = xml_namespace;
        return *this;
    }

    constexpr row as(const simple_type_of<Value>& type) &&
    {
        simple = &type;
        return *this;
    }

    /// For a sequence that may not be empty, or an owned member that may not be absent.
    constexpr row required() &&
    {
        min_occurs = 1;
        return *this;
    }

    /// The reader refuses further occurrences; the writer leaves them out.
    constexpr row at_most(std::size_t occurrences) &&
    {
        max_occurs = occurrences;
        return *this;
    }

    /// Bounds a number, both ends included.
    constexpr row between(double lowest, double highest) &&
    {
        static_assert(std::is_arithmetic_v<Value>);
        bounded = true;
        min_value = lowest;
        max_value = highest;
        return *this;
    }

    constexpr row not_below(double lowest) && { return std::move(*this).between(lowest, max_value); }
};

// Wildcards. What they take is checked only to be well-formed, and is neither kept nor written.
inline constexpr member any_attributes{member_kind::any_attributes};
inline constexpr member any_elements{member_kind::any_elements};
/// Any number of elements whose namespace is neither empty nor the table's.
inline constexpr member other_elements{member_kind::other_elements};

namespace detail {

// How each kind of field holds its occurrences.

template <class Value, std::size_t Min, std::size_t Max>
struct occurs
{
    using value = Value;
    static constexpr std::size_t min = Min;
    static constexpr std::size_t max = Max;
};

template <class Field>
struct field_traits;

template <class Value>
struct field_traits<required_field<Value>> : occurs<Value, 1, 1>
{
    static Value& add(required_field<Value>& field) { return field.value; }
    static std::size_t count(const required_field<Value>&) { return 1; }
    static const Value& at(const required_field<Value>& field, std::size_t) { return field.value; }
};

template <class Value>
struct field_traits<defaulted_field<Value>> : occurs<Value, 0, 1>
{
    static Value& add(defaulted_field<Value>& field) { return field.value; }
    static std::size_t count(const defaulted_field<Value>&) { return 1; }
    static const Value& at(const defaulted_field<Value>& field, std::size_t) { return field.value; }
};

template <class Value>
struct field_traits<optional_field<Value>> : occurs<Value, 0, 1>
{
    static Value& add(optional_field<Value>& field)
    {
        field.present = true;
        return field.value;
    }
    static std::size_t count(const optional_field<Value>& field) { return field.present ? 1 : 0; }
    static const Value& at(const optional_field<Value>& field, std::size_t) { return field.value; }
};

template <class Value>
struct field_traits<std::unique_ptr<Value>> : occurs<Value, 0, 1>
{
    static Value& add(std::unique_ptr<Value>& field) { return *(field = std::make_unique<Value>()); }
    static std::size_t count(const std::unique_ptr<Value>& field) { return field ? 1 : 0; }
    static const Value& at(const std::unique_ptr<Value>& field, std::size_t) { return *field; }
};

template <class Value>
struct field_traits<std::vector<Value>> : occurs<Value, 0, unbounded>
{
    static Value& add(std::vector<Value>& field) { return field.emplace_back(); }
    static std::size_t count(const std::vector<Value>& field) { return field.size(); }
    static const Value& at(const std::vector<Value>& field, std::size_t index) { return field[index]; }
};

template <class Value>
struct field_traits<checked_sequence<Value>> : occurs<Value, 0, unbounded>
{
    static Value& add(checked_sequence<Value>& field) { return field.slot = Value{}; }
    static std::size_t count(const checked_sequence<Value>&) { return 0; }
    static const Value& at(const checked_sequence<Value>& field, std::size_t) { return field.slot; }
};

template <class Field>
inline constexpr field_access access_of{
    [](void* field) -> void* { return &field_traits<Field>::add(*static_cast<Field*>(field)); },
    [](const void* field) { return field_traits<Field>::count(*static_cast<const Field*>(field)); },
    [](const void* field, std::size_t index) -> const void* {
        return &field_traits<Field>::at(*static_cast<const Field*>(field), index);
    }};

// The simple type that each C++ type has by default.

template <class Value>
inline constexpr std::nullptr_t default_type = nullptr;

// clang-format off
template <> inline constexpr const simple_type* default_type<std::string> = &xs_string;
template <> inline constexpr const simple_type* default_type<bool> = &xs_boolean;
template <> inline constexpr const simple_type* default_type<std::int8_t> = &xs_byte;
template <> inline constexpr const simple_type* default_type<std::int32_t> = &xs_int;
template <> inline constexpr const simple_type* default_type<std::int64_t> = &xs_integer;
template <> inline constexpr const simple_type* default_type<std::uint8_t> = &xs_unsignedByte;
template <> inline constexpr const simple_type* default_type<std::uint16_t> = &xs_unsignedShort;
template <> inline constexpr const simple_type* default_type<std::uint32_t> = &xs_unsignedInt;
template <> inline constexpr const simple_type* default_type<std::uint64_t> = &xs_unsignedLong;
template <> inline constexpr const simple_type* default_type<float> = &xs_float;
template <> inline constexpr const simple_type* default_type<double> = &xs_double;
template <> inline constexpr const simple_type* default_type<date_time> = &xs_dateTime;
template <> inline constexpr const simple_type* default_type<duration> = &xs_duration;
template <> inline constexpr const simple_type* default_type<buffer> = &xs_base64Binary;
// clang-format on

template <class Item>
schema_error read_list(std::string_view text, void* value)
{
    auto& items = *static_cast<list<Item>*>(value);
    for (auto word = take_word(text); !word.empty(); word = take_word(text)) {
        if (const auto error = default_type<Item>->read(word, &items.emplace_back()); error != schema_error::none)
            return error;
    }
    return schema_error::none;
}

template <class Item>
schema_error write_list(const void* value, std::string& text)
{
    const char* separator = "";
    for (const Item& item : *static_cast<const list<Item>*>(value)) {
        text += std::exchange(separator, " ");
        if (const auto error = default_type<Item>->write(&item, text); error != schema_error::none)
            return error;
    }
    return schema_error::none;
}

template <class Item>
inline constexpr simple_type list_type{read_list<Item>, write_list<Item>, nullptr};

template <class Item>
inline constexpr const simple_type* default_type<list<Item>> = &list_type<Item>;

// Enumerations.

template <std::size_t Size>
struct texts
{
    static constexpr std::size_t size = Size;
    std::string_view at[Size];
};

template <std::size_t Size>
constexpr texts<Size> make_texts(const std::string_view (&given)[Size])
{
    texts<Size> made{};
    for (std::size_t i = 0; i < Size; ++i)
        made.at[i] = given[i];
    return made;
}

template <class Enumeration>
inline constexpr auto texts_of = xml_enumeration(tag<Enumeration>{});

template <class Enumeration>
schema_error read_enumerator(std::string_view text, void* value)
{
    for (std::size_t i = 0; i < texts_of<Enumeration>.size; ++i) {
        if (texts_of<Enumeration>.at[i] == text) {
            *static_cast<Enumeration*>(value) = static_cast<Enumeration>(i);
            return schema_error::none;
        }
    }
    return schema_error::value_not_in_enumeration;
}

template <class Enumeration>
schema_error write_enumerator(const void* value, std::string& text)
{
    const auto index = static_cast<std::size_t>(*static_cast<const Enumeration*>(value));
    if (index >= texts_of<Enumeration>.size)
        return schema_error::value_not_in_enumeration;
    text += texts_of<Enumeration>.at[index];
    return schema_error::none;
}

template <class Enumeration>
inline constexpr simple_type enumeration_type{read_enumerator<Enumeration>, write_enumerator<Enumeration>, nullptr};

// Tables.

template <std::size_t Size>
struct table
{
    member attributes[Size];
    member content[Size];
    /// Complete but for the addresses of the rows, which are known once the table has its place.
    complex_type type;
};

template <std::size_t Size>
constexpr table<Size> make_table(std::string_view own_namespace, const member (&rows)[Size])
{
    table<Size> made{};
    for (member given : rows) {
        if (given.kind == member_kind::other_elements)
            given.namespace_uri = own_namespace;
        made.type.has_simple_content |= given.kind == member_kind::text;

        if (given.kind == member_kind::any_attributes) {
            made.type.takes_any_attribute = true;
        } else if (given.kind == member_kind::any_text) {
            made.type.takes_any_text = true;
        } else if (given.kind == member_kind::attribute) {
            made.attributes[made.type.attributes.size++] = given;
            made.type.required_attributes += given.min_occurs;
        } else {
            made.content[made.type.content.size++] = given;
        }
    }
    return made;
}

template <class Record>
inline constexpr auto table_of = xml_table(tag<Record>{});

template <std::size_t Size>
constexpr complex_type make_type(const table<Size>& placed)
{
    complex_type type = placed.type;
    type.attributes.first = placed.attributes;
    type.content.first = placed.content;
    return type;
}

template <class Record>
inline constexpr complex_type type_of = make_type(table_of<Record>);

/// A row that has only its type yet.
template <class Value>
constexpr row<Value> typed_row()
{
    row<Value> made{};
    if constexpr (std::is_enum_v<Value>)
        made.simple = &enumeration_type<Value>;
    else if constexpr (std::is_null_pointer_v<decltype(default_type<Value>)>)
        made.complex = &type_of<Value>;
    else
        made.simple = default_type<Value>;
    return made;
}

template <class Record, auto Member>
void* locate(void* record)
{
    return &(static_cast<Record*>(record)->*Member);
}

template <class Record, auto Member>
constexpr auto make_row(member_kind kind, std::string_view name, std::string_view namespace_uri)
{
    using field = std::remove_reference_t<decltype(std::declval<Record&>().*Member)>;
    auto made = typed_row<typename field_traits<field>::value>();
    made.kind = kind;
    made.min_occurs = field_traits<field>::min;
    made.max_occurs = field_traits<field>::max;
    made.name = name;
    made.namespace_uri = namespace_uri;
    made.locate = locate<Record, Member>;
    made.access = &access_of<field>;
    return made;
}

template <class Record>
constexpr auto make_text_row()
{
    if constexpr (std::is_base_of_v<std::string, Record>) {
        auto made = typed_row<std::string>();
        made.kind = member_kind::text;
        made.locate = [](void* record) -> void* { return static_cast<std::string*>(static_cast<Record*>(record)); };
        return made;
    } else {
        auto made = typed_row<decltype(Record::_base_value)>();
        made.kind = member_kind::text;
        made.locate = locate<Record, &Record::_base_value>;
        return made;
    }
}

template <class Record, std::size_t Arms>
constexpr member make_choice_row(const member (&)[Arms])
{
    static_assert(Arms == Record::no_arm, "a choice has one row for each of its tags");
    member made{member_kind::choice};
    made.arms = Arms;
    made.locate = locate<Record, &Record::_choice_arm>;
    return made;
}

template <class Value>
inline constexpr member root_row = typed_row<Value>();

template <const auto& Type>
inline constexpr member simple_root_row = [] {
    member made{};
    made.simple = &Type;
    return made;
}();

} // namespace detail

XML_TYPE(extension, "", any_elements)
XML_TYPE(any_type, "", any_attributes, any_elements, member{member_kind::any_text})

/// The document whose root element has this name and holds a `Root`.
template <class Root>
constexpr document<Root> root(std::string_view namespace_uri, std::string_view name)
{
    return {namespace_uri, name, detail::root_row<Root>};
}

/// The same for a root whose simple type is not the default one of `Root`.
template <class Root, const simple_type_of<Root>& Type>
constexpr document<Root> root(std::string_view namespace_uri, std::string_view name)
{
    return {namespace_uri, name, detail::simple_root_row<Type>};
}

/// The text of an enumerator; empty for a value outside the enumeration.
template <class Enumeration>
std::string enumerator_text(Enumeration value)
{
    std::string text;
    detail::write_enumerator<Enumeration>(&value, text);
    return text;
}

} // namespace xml
