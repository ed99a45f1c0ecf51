/*
 * Turns each schema error code into a fixed English phrase, which the schema exceptions of the
 * parser and the serializer fetch as they are built and hand out through text().
 */
#include "foundation/xml_binding/errors.h"

namespace xml {

// The result points to a string literal and is never null, whatever the argument. The exceptions
// keep only this pointer and copy no characters, so a phrase put together at run time would dangle
// by the time a handler reads it.
const char* text_of(schema_error error)
{
    // Without a default label, a compiler that checks switches over enumerations can report an
    // enumerator that has no phrase here. A new code needs its own case, or its exception would
    // carry the fallback text below.
    switch (error) {
    case schema_error::none:
        return "no error";
    case schema_error::expected_attribute:
        return "expected attribute not encountered";
    case schema_error::unexpected_attribute:
        return "unexpected attribute encountered";
    case schema_error::expected_element:
        return "expected element not encountered";
    case schema_error::unexpected_element:
        return "unexpected element encountered";
    case schema_error::unexpected_characters:
        return "unexpected characters encountered";
    case schema_error::invalid_boolean_value:
        return "invalid boolean value";
    case schema_error::invalid_byte_value:
        return "invalid byte value";
    case schema_error::invalid_unsigned_byte_value:
        return "invalid unsignedByte value";
    case schema_error::invalid_unsigned_short_value:
        return "invalid unsignedShort value";
    case schema_error::invalid_int_value:
        return "invalid int value";
    case schema_error::invalid_unsigned_int_value:
        return "invalid unsignedInt value";
    case schema_error::invalid_unsigned_long_value:
        return "invalid unsignedLong value";
    case schema_error::invalid_integer_value:
        return "invalid integer value";
    case schema_error::invalid_positive_integer_value:
        return "invalid positiveInteger value";
    case schema_error::invalid_non_negative_integer_value:
        return "invalid nonNegativeInteger value";
    case schema_error::invalid_float_value:
        return "invalid float value";
    case schema_error::invalid_double_value:
        return "invalid double value";
    case schema_error::invalid_decimal_value:
        return "invalid decimal value";
    case schema_error::invalid_token_value:
        return "invalid token value";
    case schema_error::invalid_language_value:
        return "invalid language value";
    case schema_error::invalid_base64_binary_value:
        return "invalid base64Binary value";
    case schema_error::invalid_date_time_value:
        return "invalid dateTime value";
    case schema_error::invalid_duration_value:
        return "invalid duration value";
    case schema_error::value_greater_than_max:
        return "value is greater than maximum allowed";
    case schema_error::value_less_than_min:
        return "value is less than minimum allowed";
    case schema_error::value_not_in_enumeration:
        return "value is not in enumeration";
    case schema_error::value_pattern_mismatch:
        return "value does not match pattern";
    case schema_error::length_greater_than_max:
        return "length is greater than maximum allowed";
    case schema_error::length_less_than_min:
        return "length is less than minimum allowed";
    case schema_error::length_not_equal_prescribed:
        return "length is not equal to prescribed length";
    }
    // Reached by a value that names no enumerator. The codes have gaps, so a cast from 9, for
    // example, matches no case and ends here instead of running off the end of the function.
    return "unknown error";
}

} // namespace xml
