#pragma once

#include <cstdint>
#include <exception>

namespace xml {

/// The ways in which a document can break its schema.
enum class schema_error
{
    none = 0,
    expected_attribute = 1,
    unexpected_attribute = 2,
    expected_element = 3,
    unexpected_element = 4,
    unexpected_characters = 5,
    invalid_boolean_value = 6,
    invalid_byte_value = 7,
    invalid_unsigned_byte_value = 8,
    invalid_unsigned_short_value = 10,
    invalid_int_value = 11,
    invalid_unsigned_int_value = 12,
    invalid_unsigned_long_value = 14,
    invalid_integer_value = 15,
    invalid_positive_integer_value = 18,
    invalid_non_negative_integer_value = 19,
    invalid_float_value = 20,
    invalid_double_value = 21,
    invalid_decimal_value = 22,
    invalid_token_value = 24,
    invalid_language_value = 32,
    invalid_base64_binary_value = 34,
    invalid_date_time_value = 43,
    invalid_duration_value = 44,
    value_greater_than_max = 45,
    value_less_than_min = 46,
    value_not_in_enumeration = 47,
    value_pattern_mismatch = 48,
    length_greater_than_max = 49,
    length_less_than_min = 50,
    length_not_equal_prescribed = 51,
};

const char* text_of(schema_error error);

/// Any failure to read or write a document. `what()` names the kind, `text()` the fault.
class exception : public std::exception
{
public:
    const char* what() const noexcept override { return _kind; }
    const char* text() const { return _text; }

protected:
    static constexpr const char* xml_kind = "xml error";
    static constexpr const char* schema_kind = "schema error";

    /// Both texts must be static.
    exception(const char* kind, const char* text) : _kind(kind), _text(text) {}

private:
    const char* _kind;
    const char* _text;
};

namespace parser {

/// A document was refused. Lines count from 1 and columns from 0; they locate the markup that was being read.
class exception : public ::xml::exception
{
public:
    std::uint64_t line() const { return _line; }
    std::uint64_t column() const { return _column; }

protected:
    exception(const char* kind, const char* text, std::uint64_t line, std::uint64_t column)
        : ::xml::exception(kind, text), _line(line), _column(column)
    {}

private:
    std::uint64_t _line;
    std::uint64_t _column;
};

/// The text is not well-formed XML, declares an entity, or expands beyond reason.
class xml : public exception
{
public:
    xml(int code, const char* text, std::uint64_t line, std::uint64_t column)
        : exception(xml_kind, text, line, column), _code(code)
    {}

    /// Expat's `XML_Error`.
    int code() const { return _code; }

private:
    int _code;
};

/// The document breaks its schema.
class schema : public exception
{
public:
    schema(schema_error code, std::uint64_t line, std::uint64_t column)
        : exception(schema_kind, text_of(code), line, column), _code(code)
    {}

    schema_error code() const { return _code; }

private:
    schema_error _code;
};

} // namespace parser

namespace serializer {

/// An object model could not be written.
class exception : public ::xml::exception
{
protected:
    using ::xml::exception::exception;
};

/// A text holds what XML cannot carry.
class xml : public exception
{
public:
    explicit xml(const char* text) : exception(xml_kind, text) {}
};

/// The object model breaks its schema.
class schema : public exception
{
public:
    explicit schema(schema_error code) : exception(schema_kind, text_of(code)), _code(code) {}

    schema_error code() const { return _code; }

private:
    schema_error _code;
};

} // namespace serializer
} // namespace xml
