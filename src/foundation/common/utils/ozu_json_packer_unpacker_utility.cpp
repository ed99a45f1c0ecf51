#include "foundation/common/utils/ozu_json_packer_unpacker_utility.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"

#include <json/value.h>

namespace ozu {
namespace {

using packer = ozu_json_packer_unpacker_utility;

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_sd);

/// What the readers of a type say when the member is not of it. The key stands between the first two texts.
struct type_lines
{
    const char* data_reader;
    const char* not_data;
    const char* list_reader;
    const char* not_element;
};

constexpr type_lines lines_for(std::int32_t)
{
    return {"ozu_json_packer_unpacker_utility :: convertJSONValuetoINTData () - ", "is not integer",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoINTList () - ",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoList () - aJsonObj[aKey][myInt].isIntegral() == "
            "false "};
}

constexpr type_lines lines_for(std::uint32_t)
{
    return {"ozu_json_packer_unpacker_utility :: convertJSONValuetoUINTData () - ", "is not unsigned integer",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoUINTList () - ",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoList () - aJsonObj[aKey][myInt].isIntegral() == "
            "false "};
}

constexpr type_lines lines_for(const std::string&)
{
    return {"ozu_json_packer_unpacker_utility :: convertJSONValuetoData () - ", "is not String",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoSTRINGList () - ",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoList () - aJsonObj[aKey][myInt].isString() == "
            "false "};
}

constexpr type_lines lines_for(bool)
{
    return {"ozu_json_packer_unpacker_utility :: convertJSONValuetoData () - ", "is not Bool",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoBOOLList () - ",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoList () - aJsonObj[aKey][myInt].isBool() == false "};
}

constexpr type_lines lines_for(double)
{
    return {"ozu_json_packer_unpacker_utility :: convertJSONValuetoData () - ", "is not Double",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoDOUBLEList () - ",
            "ozu_json_packer_unpacker_utility :: convertJSONValuetoList () - aJsonObj[aKey][myInt].isDouble() == "
            "false "};
}

/// The library's own member access throws on what is no object.
const Json::Value& member(const Json::Value& object, const std::string& key)
{
    return object.isObject() ? object[key] : Json::Value::nullSingleton();
}

template <typename T>
T header_member(const Json::Value& object, const char* key)
{
    T value{};
    packer::convertJSONValuetoData(packer::getValueJSONObjectForGivenSecondLevelKeyFromGivenJSONObject(
                                       json_key::message, json_key::header, object),
                                   key, value);
    return value;
}

Json::Value to_json(const json_data_value& value)
{
    Json::Value json;
    packer::convertDataStructureToJSONValue(value, json);
    return json;
}

void set_in_message(Json::Value& target, const char* key, const json_data_value& value)
{
    packer::setValueJSONObjectForGivenSecondLevelKeyInGivenJSONObject(to_json(value), json_key::message, key, target);
}

struct json_writer
{
    void operator()(std::monostate) const {}
    void operator()(std::int64_t) const {}

    void operator()(const json_data_value::list& elements) const
    {
        for (const json_data_value& element : elements)
            json.append(to_json(element));
    }

    void operator()(const json_data_value::map& members) const
    {
        for (const auto& [key, value] : members)
            json[key] = to_json(value);
    }

    template <typename Scalar>
    void operator()(const Scalar& value) const
    {
        json = value;
    }

    Json::Value& json;
};

} // namespace

void packer::convertDataStructureToJSONValue(const json_data_value& value, Json::Value& json)
{
    OZU_SCOPE_TRACE(_logger, "convertDataStructureToJSONValue");
    std::visit(json_writer{json}, value.get());
}

template <typename T>
bool packer::convertJSONValuetoData(const Json::Value& object, const std::string& key, T& out)
{
    OZU_SCOPE_TRACE(_logger, "convertJSONValuetoData");
    const Json::Value& value = member(object, key);
    if (!value.is<T>()) {
        const type_lines lines = lines_for(out);
        OZU_ERROR(_logger, lines.data_reader, key, lines.not_data, '\n');
        return false;
    }
    out = value.as<T>();
    return true;
}

template <typename T>
bool packer::convertJSONValuetoList(const Json::Value& object, const std::string& key, std::list<T>& out)
{
    OZU_SCOPE_TRACE(_logger, "convertJSONValuetoList");
    const type_lines lines = lines_for(T{});
    const Json::Value& array = member(object, key);
    if (!array.isArray()) {
        OZU_ERROR(_logger, lines.list_reader, key, "is not array", '\n');
        return false;
    }
    for (Json::ArrayIndex index = 0; index < array.size(); ++index) {
        if (!array[index].is<T>()) {
            OZU_ERROR(_logger, lines.not_element);
            return false;
        }
        out.push_back(array[index].as<T>());
    }
    return true;
}

template bool packer::convertJSONValuetoData(const Json::Value&, const std::string&, std::int32_t&);
template bool packer::convertJSONValuetoData(const Json::Value&, const std::string&, std::uint32_t&);
template bool packer::convertJSONValuetoData(const Json::Value&, const std::string&, std::string&);
template bool packer::convertJSONValuetoData(const Json::Value&, const std::string&, bool&);
template bool packer::convertJSONValuetoData(const Json::Value&, const std::string&, double&);
template bool packer::convertJSONValuetoList(const Json::Value&, const std::string&, std::list<std::int32_t>&);
template bool packer::convertJSONValuetoList(const Json::Value&, const std::string&, std::list<std::uint32_t>&);
template bool packer::convertJSONValuetoList(const Json::Value&, const std::string&, std::list<std::string>&);
template bool packer::convertJSONValuetoList(const Json::Value&, const std::string&, std::list<bool>&);
template bool packer::convertJSONValuetoList(const Json::Value&, const std::string&, std::list<double>&);

void packer::setValueJSONObjectForGivenKeyInGivenJSONObject(const Json::Value& value, const std::string& key,
                                                            Json::Value& target)
{
    OZU_SCOPE_TRACE(_logger, "setValueJSONObjectForGivenKeyInGivenJSONObject");
    target[key] = value;
}

void packer::setValueJSONObjectForGivenSecondLevelKeyInGivenJSONObject(const Json::Value& value,
                                                                       const std::string& key1, const std::string& key2,
                                                                       Json::Value& target)
{
    OZU_SCOPE_TRACE(_logger, "setValueJSONObjectForGivenSecondLevelKeyInGivenJSONObject");
    target[key1][key2] = value;
}

Json::Value packer::getValueJSONObjectForGivenKeyFromGivenJSONObject(const std::string& key, const Json::Value& object)
{
    OZU_SCOPE_TRACE(_logger, "getValueJSONObjectForGivenKeyFromGivenJSONObject");
    return member(object, key);
}

Json::Value packer::getValueJSONObjectForGivenSecondLevelKeyFromGivenJSONObject(const std::string& key1,
                                                                                const std::string& key2,
                                                                                const Json::Value& object)
{
    OZU_SCOPE_TRACE(_logger, "getValueJSONObjectForGivenSecondLevelKeyFromGivenJSONObject");
    return member(member(object, key1), key2);
}

void packer::setHeaderInGivenJSONObject(Json::Value& target, const std::string& version, std::uint32_t typeId,
                                        const std::string& type)
{
    set_in_message(
        target, json_key::header,
        json_data_value::map{{json_key::version, version}, {json_key::type_id, typeId}, {json_key::type, type}});
}

void packer::setAppInstanceIdInGivenJSONObject(Json::Value& target, const std::string& appInstanceId)
{
    set_in_message(target, json_key::app_instance_id, appInstanceId);
}

void packer::setBodyInGivenJSONObject(Json::Value& target, const json_data_value::map& body)
{
    set_in_message(target, json_key::body, body);
}

std::string packer::getVersionFromGivenJSONObject(const Json::Value& object)
{
    return header_member<std::string>(object, json_key::version);
}

std::string packer::getTypeFromGivenJSONObject(const Json::Value& object)
{
    return header_member<std::string>(object, json_key::type);
}

std::uint32_t packer::getTypeIdFromGivenJSONObject(const Json::Value& object)
{
    return header_member<std::uint32_t>(object, json_key::type_id);
}

std::string packer::getAppInstanceIdFromGivenJSONObject(const Json::Value& object)
{
    std::string id;
    convertJSONValuetoData(getValueJSONObjectForGivenKeyFromGivenJSONObject(json_key::message, object),
                           json_key::app_instance_id, id);
    return id;
}

Json::Value packer::copyJSONValue(const Json::Value& value)
{
    return value;
}

} // namespace ozu
