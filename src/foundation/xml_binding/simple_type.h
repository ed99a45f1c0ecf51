#pragma once

#include "foundation/xml_binding/errors.h"
#include "foundation/xml_binding/model.h"

#include <string_view>

namespace xml {

/// Converts between the text of an element or attribute and its value. No conversion depends on the locale.
struct simple_type
{
    schema_error (*read)(std::string_view text, void* value);
    /// Appends the text, not yet escaped.
    schema_error (*write)(const void* value, std::string& text);
    /// The value to compare with bounds; null unless the type is a number.
    double (*magnitude)(const void* value);
};

/// A simple type whose values are held as `Value`.
template <class Value>
struct simple_type_of : simple_type
{};

// The built-in types of XML Schema. Those of the first group are what a member has unless its row says otherwise.
extern const simple_type_of<std::string> xs_string;
extern const simple_type_of<bool> xs_boolean;
extern const simple_type_of<std::int8_t> xs_byte;
extern const simple_type_of<std::int32_t> xs_int;
extern const simple_type_of<std::int64_t> xs_integer;
extern const simple_type_of<std::uint8_t> xs_unsignedByte;
extern const simple_type_of<std::uint16_t> xs_unsignedShort;
extern const simple_type_of<std::uint32_t> xs_unsignedInt;
extern const simple_type_of<std::uint64_t> xs_unsignedLong;
extern const simple_type_of<float> xs_float;
extern const simple_type_of<double> xs_double;
extern const simple_type_of<date_time> xs_dateTime;
extern const simple_type_of<duration> xs_duration;
extern const simple_type_of<buffer> xs_base64Binary;

extern const simple_type_of<std::string> xs_anyURI;
extern const simple_type_of<std::string> xs_language;
extern const simple_type_of<std::string> xs_token;
extern const simple_type_of<std::uint64_t> xs_nonNegativeInteger;
extern const simple_type_of<std::uint64_t> xs_positiveInteger;
extern const simple_type_of<double> xs_decimal;

/// Takes the next run of characters other than white space off the front of `text`. Empty when none is left.
std::string_view take_word(std::string_view& text);

} // namespace xml
