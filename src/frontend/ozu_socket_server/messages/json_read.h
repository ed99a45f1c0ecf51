#pragma once

#include "foundation/common/utils/json_constants.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

// Reading received JSON without letting jsoncpp throw. The protocol keeps the conversions that apps have always met:
// null reads as 0, false or empty, a boolean as 0 or 1 or as "true" or "false", a fraction is cut off, and a text,
// array or object reads as a boolean by whether it is empty. What does not convert (a text as a number, a number or
// an object as a text, a number out of range) reads as unusable here, although newer jsoncpp writes a number's
// digits for a text.

namespace adp::json_read {

/// The member, or null when `object` is not an object or lacks it.
const Json::Value& member(const Json::Value& object, const char* key) noexcept;

/// The same, and null also when the member is not an object.
const Json::Value& object_member(const Json::Value& object, const char* key) noexcept;

/// Each is empty where the value does not convert.
std::optional<std::int32_t> to_int(const Json::Value& value) noexcept;
std::optional<std::uint32_t> to_uint(const Json::Value& value) noexcept;
std::optional<std::int64_t> to_int64(const Json::Value& value) noexcept;
std::optional<std::uint64_t> to_uint64(const Json::Value& value) noexcept;
std::optional<double> to_double(const Json::Value& value) noexcept;
std::optional<bool> to_bool(const Json::Value& value) noexcept;
std::optional<std::string> to_string(const Json::Value& value);

/// The most entries that a list of a request may have (SAIs, frequencies, service classes, temporary files).
inline constexpr Json::ArrayIndex max_list_entries = 1024;

/// True for a value that is no array or an array of at most `max_list_entries`. A longer one is refused whole
/// before any entry is read, with one line that names the list.
bool within_list_bound(const Json::Value& list, const char* name);

} // namespace adp::json_read

namespace adp {

/// The three parts of a received message. A part that is missing or not an object reads as null.
struct envelope
{
    explicit envelope(const Json::Value& root) noexcept;

    bool has_body() const { return body.isObject(); }

    const Json::Value& message;
    const Json::Value& header;
    const Json::Value& body;
};

/// Reads members of one object into fields, each converted as the field's type asks:
///
///     field_reader read(env.body);
///     read("serviceHandle", _serviceHandle)("uri", _uri);
///     if (!read.ok()) return false;
///
/// An absent member converts as null does. One that cannot be converted leaves its field unchanged and makes `ok`
/// false for good.
class field_reader
{
public:
    explicit field_reader(const Json::Value& object) noexcept : _object(object) {}

    field_reader& operator()(const char* key, std::int32_t& field);
    field_reader& operator()(const char* key, std::uint32_t& field);
    field_reader& operator()(const char* key, std::int64_t& field);
    field_reader& operator()(const char* key, std::uint64_t& field);
    field_reader& operator()(const char* key, bool& field);
    field_reader& operator()(const char* key, float& field);
    field_reader& operator()(const char* key, double& field);
    field_reader& operator()(const char* key, std::string& field);

    /// Whether the member is there, whatever its value.
    bool has(const char* key) const { return !json_read::member(_object, key).isNull(); }
    const Json::Value& operator[](const char* key) const { return json_read::member(_object, key); }

    bool ok() const { return _ok; }
    /// Makes `ok` false, for a check of the caller's own.
    void fail() { _ok = false; }

private:
    template <typename Field, typename Convert>
    field_reader& read(const char* key, Field& field, Convert convert);

    const Json::Value& _object;
    bool _ok = true;
};

} // namespace adp
