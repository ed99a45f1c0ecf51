/*
 * Converts simple values to and from text and holds them to the row's optional range, both ends
 * included. Reading checks after the conversion, so a refused value is already stored; writing
 * checks first.
 */
#include "foundation/xml_binding/complex_type.h"

namespace xml {
namespace {

schema_error check_bounds(const member& row, const void* value)
{
    if (!row.bounded)
        return schema_error::none;
    const double magnitude = row.simple->magnitude(value);
    // Negated so that NaN, for which every such comparison is false, is refused here; a plain
    // less-than would let it through both tests.
    if (!(magnitude >= row.min_value))
        return schema_error::value_less_than_min;
    return magnitude > row.max_value ? schema_error::value_greater_than_max : schema_error::none;
}

} // namespace

schema_error member::read(std::string_view text, void* value) const
{
    const schema_error error = simple->read(text, value);
    return error == schema_error::none ? check_bounds(*this, value) : error;
}

schema_error member::write(const void* value, std::string& text) const
{
    const schema_error error = check_bounds(*this, value);
    return error == schema_error::none ? simple->write(value, text) : error;
}

} // namespace xml
