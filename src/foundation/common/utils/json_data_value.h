#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ozu {

/// A number, a boolean, a text, or a list or map of further values: JSON without the JSON library. Copies are deep.
class json_data_value
{
public:
    using list = std::vector<json_data_value>;
    using map = std::map<std::string, json_data_value>;
    using content = std::variant<std::monostate, std::int32_t, std::uint32_t, std::int64_t, double, float, list,
                                 std::string, map, bool>;

    /// Empty.
    json_data_value() = default;

    // Implicit, so that a record reads as its members: `json_data_value::map{{"serviceId", id}, {"uri", uri}}`.
    json_data_value(std::int32_t value) : _content(value) {}
    json_data_value(std::uint32_t value) : _content(value) {}
    json_data_value(std::int64_t value) : _content(value) {}
    json_data_value(std::uint64_t value) : _content(static_cast<std::int64_t>(value)) {}
    json_data_value(double value) : _content(value) {}
    json_data_value(float value) : _content(value) {}
    json_data_value(bool value) : _content(value) {}
    json_data_value(std::string value) : _content(std::move(value)) {}
    json_data_value(const char* value) : _content(std::string(value)) {}
    json_data_value(list value) : _content(std::move(value)) {}
    json_data_value(map value) : _content(std::move(value)) {}

    void clear() { _content = std::monostate(); }

    void set_int(std::int32_t value) { _content = value; }
    void set_uint(std::uint32_t value) { _content = value; }
    void set_int64(std::int64_t value) { _content = value; }
    void set_double(double value) { _content = value; }
    void set_float(float value) { _content = value; }
    void set_bool(bool value) { _content = value; }
    void set_string(std::string value) { _content = std::move(value); }
    void set_map(map value) { _content = std::move(value); }

    /// From any container of plain values.
    template <typename Values>
    void set_list(const Values& values)
    {
        _content = list(values.begin(), values.end());
    }

    /// A count of 0 or less gives an empty list.
    template <typename T>
    void set_list(const T* values, std::int32_t count)
    {
        _content = count > 0 ? list(values, values + count) : list();
    }

    const content& get() const { return _content; }

private:
    content _content;
};

} // namespace ozu
