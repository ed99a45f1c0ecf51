/*
 * Turns members of a received JSON value into typed fields, reporting a value that does not
 * convert as an empty optional instead of a jsoncpp exception. `envelope` finds the message, its
 * header and its body; `field_reader` then looks up each key with `json_read::member`, converts it
 * and stores it. One failed member marks the whole reader as failed, yet later reads still run, so
 * a caller can chain reads and test `ok()` once at the end. Whatever is missing is represented by
 * one shared null value.
 */
#include "frontend/ozu_socket_server/messages/json_read.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <cmath>
#include <exception>
#include <limits>
#include <type_traits>

namespace adp::json_read {

namespace {

// Has static lifetime because the lookups below return references to it when they find nothing.
const Json::Value null_value;

// jsoncpp reports a value of the wrong type or range by throwing an exception derived from
// `std::exception`; catching it here is what lets the numeric converters be `noexcept`.
template <typename Result, typename Convert>
std::optional<Result> guarded(Convert convert) noexcept
{
    try {
        return convert();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

const Json::Value& object_member(const Json::Value& object, const char* key) noexcept
{
    const Json::Value& found = member(object, key);
    // A member of another kind counts as missing: a body sent as 5 gives null, and lookups in that
    // null give null again, so calls can be nested without checks.
    return found.isObject() ? found : null_value;
}

const Json::Value& member(const Json::Value& object, const char* key) noexcept
{
    // jsoncpp's `find` throws when called on a number, text or array, and an exception leaving
    // this `noexcept` function would end the process.
    if (!object.isObject())
        return null_value;
    const Json::Value* const found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : null_value;
}

// Follows jsoncpp's conversions: null gives 0, true gives 1 and 2.9 gives 2, while 2147483648 or
// the text "5" gives no value.
std::optional<std::int32_t> to_int(const Json::Value& value) noexcept
{
    return guarded<std::int32_t>([&] { return value.asInt(); });
}

std::optional<std::uint32_t> to_uint(const Json::Value& value) noexcept
{
    return guarded<std::uint32_t>([&] { return value.asUInt(); });
}

// jsoncpp takes 2^63 and 2^64, the first numbers of a double past the 64-bit ranges, as inside them, and converting
// them is undefined; a number written with more digits than 64 bits hold arrives as such a double.
constexpr double two_to_the_63 = 9223372036854775808.0;

std::optional<std::int64_t> to_int64(const Json::Value& value) noexcept
{
    // The lower bound is included and the upper one is not: -2^63 fits, 2^63 does not. Negating
    // the whole condition also refuses NaN, for which both comparisons are false.
    if (value.type() == Json::realValue && !(value.asDouble() >= -two_to_the_63 && value.asDouble() < two_to_the_63))
        return std::nullopt;
    return guarded<std::int64_t>([&] { return value.asInt64(); });
}

std::optional<std::uint64_t> to_uint64(const Json::Value& value) noexcept
{
    // Tests just the upper end, 2^64; a negative number such as -1.0 passes here and is then
    // refused by `asUInt64`.
    if (value.type() == Json::realValue && !(value.asDouble() < 2 * two_to_the_63))
        return std::nullopt;
    return guarded<std::uint64_t>([&] { return value.asUInt64(); });
}

std::optional<double> to_double(const Json::Value& value) noexcept
{
    return guarded<double>([&] { return value.asDouble(); });
}

// jsoncpp's `asBool` throws for texts, arrays and objects, so these count as true when they are
// not empty. The text "false" therefore reads as true, and "" as false.
std::optional<bool> to_bool(const Json::Value& value) noexcept
{
    switch (value.type()) {
    case Json::stringValue:
        return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
        return !value.empty();
    default:
        return guarded<bool>([&] { return value.asBool(); });
    }
}

std::optional<std::string> to_string(const Json::Value& value)
{
    // jsoncpp would write the number 5 as "5", so numbers are refused before it is asked. Null
    // still becomes empty text, and true becomes "true".
    if (value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue)
        return std::nullopt;
    return guarded<std::string>([&] { return value.asString(); });
}

bool within_list_bound(const Json::Value& list, const char* name)
{
    // A value that is no array passes, as does a list of exactly `max_list_entries`; this checks
    // the length, not the kind.
    if (!list.isArray() || list.size() <= max_list_entries)
        return true;
    OZU_ERROR(csw::logging::get_logger(ozu::log_tag::ozi_pm), "The list \"", name, "\" has ", list.size(),
              " entries, more than the ", max_list_entries, " allowed, so the request is unreadable");
    return false;
}

} // namespace adp::json_read

namespace adp {

namespace {

/// The range of a field's type, as the log line of a refused member names it.
template <typename Field>
const char* type_name()
{
    if constexpr (std::is_same_v<Field, std::int32_t>)
        return "number from -2147483648 to 2147483647";
    else if constexpr (std::is_same_v<Field, std::uint32_t>)
        return "number from 0 to 4294967295";
    else if constexpr (std::is_same_v<Field, std::int64_t>)
        return "number from -9223372036854775808 to 9223372036854775807";
    else if constexpr (std::is_same_v<Field, std::uint64_t>)
        return "number from 0 to 18446744073709551615";
    else if constexpr (std::is_same_v<Field, float>)
        return "number of at most 3.40282e+38";
    else if constexpr (std::is_same_v<Field, std::string>)
        return "text";
    else
        return "value of its kind";
}

} // namespace

// `header` and `body` are looked up in `message`, so `message` must stay declared before them in
// the class, since members are initialised in the order of declaration.
envelope::envelope(const Json::Value& root) noexcept
    : message(json_read::object_member(root, ozu::json_key::message)),
      header(json_read::object_member(message, ozu::json_key::header)),
      body(json_read::object_member(message, ozu::json_key::body))
{}

// Shared by all the overloads below, which differ in the converter. An absent member arrives as
// null and converts to 0, false or empty text, so it overwrites the field's earlier value without
// an error; a refused one leaves the field untouched.
template <typename Field, typename Convert>
field_reader& field_reader::read(const char* key, Field& field, Convert convert)
{
    const Json::Value& member = json_read::member(_object, key);
    if (auto value = convert(member)) {
        field = static_cast<Field>(*value);
        return *this;
    }
    _ok = false;
    // A number or a text is quoted, cut to a bound; an array or object only named.
    static const auto* const logger = csw::logging::get_logger(ozu::log_tag::ozi_pm);
    // The quoted text is built only if it will be logged, since styling a value costs time and
    // memory.
    if (csw::logging::is_enabled(logger, csw::logging::level::error)) {
        std::string quoted = member.isArray()    ? "(an array)"
                             : member.isObject() ? "(an object)"
                                                 : member.toStyledString();
        // The styled form ends in a newline, which would split the log line.
        while (!quoted.empty() && quoted.back() == '\n')
            quoted.pop_back();
        OZU_ERROR(logger, "The member \"", excerpt(key), "\" ", excerpt(quoted), " is no ", type_name<Field>(),
                  ", so the request is unreadable");
    }
    return *this;
}

field_reader& field_reader::operator()(const char* key, std::int32_t& field)
{
    return read(key, field, json_read::to_int);
}

field_reader& field_reader::operator()(const char* key, std::uint32_t& field)
{
    return read(key, field, json_read::to_uint);
}

field_reader& field_reader::operator()(const char* key, std::int64_t& field)
{
    return read(key, field, json_read::to_int64);
}

field_reader& field_reader::operator()(const char* key, std::uint64_t& field)
{
    return read(key, field, json_read::to_uint64);
}

field_reader& field_reader::operator()(const char* key, bool& field)
{
    return read(key, field, json_read::to_bool);
}

field_reader& field_reader::operator()(const char* key, float& field)
{
    return read(key, field, [](const Json::Value& value) -> std::optional<double> {
        const std::optional<double> number = json_read::to_double(value);
        // Runs on the double, before `read` narrows it to float, because converting a number
        // beyond the float range is undefined: 1e39 is refused. The negated test catches NaN too.
        if (number && !(std::fabs(*number) <= std::numeric_limits<float>::max()))
            return std::nullopt;
        return number;
    });
}

field_reader& field_reader::operator()(const char* key, double& field)
{
    return read(key, field, json_read::to_double);
}

field_reader& field_reader::operator()(const char* key, std::string& field)
{
    return read(key, field, json_read::to_string);
}

} // namespace adp
