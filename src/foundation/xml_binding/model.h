#pragma once

// What the object model of a schema is made of. A record is a struct with one line for each of its members:
//
//     struct PLMN
//     {
//         XML_REQUIRED(std::uint64_t, MCC);
//         XML_OPTIONAL(std::string, label);
//     };
//
// Where a member bears the name of a type, write that type as `struct System` or with its namespace. The members
// `_MCC` and `_label` that these lines declare are for the record's table (table.h); others use the accessors.

#include "foundation/xml_binding/date_time.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml {

/// The decoded bytes of an xs:base64Binary.
using buffer = std::vector<std::uint8_t>;

/// A list type: items that one text holds, separated by white space.
template <class Item>
struct list : std::vector<Item>
{
    using std::vector<Item>::vector;
};

/// The base of a record with simple content that is not a text. A record whose content is a text derives from
/// std::string.
template <class Value>
struct simple_content
{
    const Value& base_value() const { return _base_value; }
    void base_value(Value value) { _base_value = value; }
    operator const Value&() const { return _base_value; }

    Value _base_value{};
};

/// An element that takes any child elements, but no attribute and no text. Nothing of it is kept.
struct extension
{};

/// xs:anyType: any attributes, children and text. Nothing of it is kept.
struct any_type
{};

/// A member that repeats, read only to be checked: each occurrence is read into one slot, which the next one
/// replaces, so that a reader holds one occurrence at a time however many come. Not for writing: the writer finds none.
template <class Value>
struct checked_sequence
{
    Value slot{};
};

template <class Value>
struct required_field
{
    Value value{};
};

template <class Value>
struct defaulted_field
{
    Value value;
};

/// Holds a value even while it is absent, so that the defaults inside an absent record can be read.
template <class Value>
struct optional_field
{
    Value value{};
    bool present = false;
};

} // namespace xml

// clang-format off
// A type argument cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define XML_GETTERS_(Value, name, storage)                                                                             \
    const Value& name() const { return storage; }                                                                      \
    Value& name() { return storage; }

/// A member that occurs exactly once: `name()` and `name(value)`. It starts as zero or empty.
#define XML_REQUIRED(Value, name)                                                                                      \
    XML_GETTERS_(Value, name, _##name.value)                                                                           \
    void name(Value given) { _##name.value = std::move(given); }                                                       \
    ::xml::required_field<Value> _##name

/// A member that may be absent: also `name_present()` and `name_present(bool)`. The setter makes it present.
#define XML_OPTIONAL(Value, name)                                                                                      \
    XML_GETTERS_(Value, name, _##name.value)                                                                           \
    void name(Value given) { _##name = {std::move(given), true}; }                                                     \
    bool name##_present() const { return _##name.present; }                                                            \
    void name##_present(bool present) { _##name.present = present; }                                                   \
    ::xml::optional_field<Value> _##name

/// An attribute that holds its default until it is given: also `name_default()`, `name_default(bool)` and the static
/// `name_default_value()`. It is always written.
#define XML_DEFAULTED(Value, name, ...)                                                                                \
    XML_GETTERS_(Value, name, _##name.value)                                                                           \
    void name(Value given) { _##name.value = std::move(given); }                                                       \
    static Value name##_default_value() { return Value(__VA_ARGS__); }                                                 \
    bool name##_default() const { return _##name.value == name##_default_value(); }                                    \
    void name##_default(bool restore) { if (restore) _##name.value = name##_default_value(); }                         \
    ::xml::defaulted_field<Value> _##name{name##_default_value()}

/// An optional member on the heap: `name()` is null while it is absent, and `name(pointer)` takes ownership.
#define XML_OWNED(Value, name)                                                                                         \
    const Value* name() const { return _##name.get(); }                                                                \
    Value* name() { return _##name.get(); }                                                                            \
    void name(std::unique_ptr<Value> given) { _##name = std::move(given); }                                            \
    bool name##_present() const { return _##name != nullptr; }                                                         \
    std::unique_ptr<Value> _##name

/// A member that repeats: `name()` is a std::vector of the occurrences, in document order.
#define XML_SEQUENCE(Value, name)                                                                                      \
    XML_GETTERS_(std::vector<Value>, name, _##name)                                                                    \
    std::vector<Value> _##name

/// A member that repeats and is only checked (`xml::checked_sequence`): it keeps no occurrence.
#define XML_CHECKED_SEQUENCE(Value, name) ::xml::checked_sequence<Value> _##name

/// The record's choice, given the tags of its arms in the order of its table: `choice_arm()` and `choice_arm(tag)`.
/// It starts as `no_arm`. Only the member of the selected arm has a meaning.
#define XML_CHOICE(...)                                                                                                \
    enum choice_arm_tag : std::uint32_t { __VA_ARGS__, no_arm };                                                       \
    choice_arm_tag choice_arm() const { return static_cast<choice_arm_tag>(_choice_arm); }                             \
    void choice_arm(choice_arm_tag arm) { _choice_arm = arm; }                                                         \
    std::uint32_t _choice_arm = no_arm

/// An arm of the choice that occurs once. The setter selects `name_tag`. An arm that repeats is an XML_SEQUENCE.
#define XML_ARM(Value, name)                                                                                           \
    XML_GETTERS_(Value, name, _##name.value)                                                                           \
    void name(Value given) { _##name.value = std::move(given); _choice_arm = name##_tag; }                             \
    ::xml::required_field<Value> _##name
// NOLINTEND(bugprone-macro-parentheses)
// clang-format on
