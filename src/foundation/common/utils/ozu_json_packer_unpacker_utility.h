#pragma once

#include "foundation/common/utils/json_data_value.h"

#include <json/forwards.h>

#include <cstdint>
#include <list>
#include <string>

namespace ozu {

/// Moves values in and out of `Json::Value`s, and of the envelope of application messages:
///
///     {"message": {"appInstanceId": ..., "header": {"version": ..., "typeId": ..., "type": ...}, "body": ...}}
///
/// Whatever is read may be of any shape: what is no object has no members. What is written to must be null or of the
/// kind that is put into it.
class ozu_json_packer_unpacker_utility
{
public:
    /// A list is appended to `json` and a map merged into it, so an empty one leaves a fresh `json` null. An empty
    /// value and a 64-bit integer leave `json` as it is.
    static void convertDataStructureToJSONValue(const json_data_value& value, Json::Value& json);

    /// Returns false, with an ERROR line and `out` unchanged, when the member is missing, of another type or out of
    /// range. `T` is `std::int32_t`, `std::uint32_t`, `std::string`, `bool` or `double`.
    template <typename T>
    static bool convertJSONValuetoData(const Json::Value& object, const std::string& key, T& out);

    /// Appends the elements of an array member to `out`. Returns false, with an ERROR line, when it is no array and at
    /// the first element that is no `T`; those before it stay.
    template <typename T>
    static bool convertJSONValuetoList(const Json::Value& object, const std::string& key, std::list<T>& out);

    static void setValueJSONObjectForGivenKeyInGivenJSONObject(const Json::Value& value, const std::string& key,
                                                               Json::Value& target);
    static void setValueJSONObjectForGivenSecondLevelKeyInGivenJSONObject(const Json::Value& value,
                                                                          const std::string& key1,
                                                                          const std::string& key2, Json::Value& target);

    // A missing member reads as null.
    static Json::Value getValueJSONObjectForGivenKeyFromGivenJSONObject(const std::string& key,
                                                                        const Json::Value& object);
    static Json::Value getValueJSONObjectForGivenSecondLevelKeyFromGivenJSONObject(const std::string& key1,
                                                                                   const std::string& key2,
                                                                                   const Json::Value& object);

    static void setHeaderInGivenJSONObject(Json::Value& target, const std::string& version, std::uint32_t typeId,
                                           const std::string& type);
    static void setAppInstanceIdInGivenJSONObject(Json::Value& target, const std::string& appInstanceId);
    static void setBodyInGivenJSONObject(Json::Value& target, const json_data_value::map& body);

    // The empty text, or 0, when the member is missing or of another type.
    static std::string getVersionFromGivenJSONObject(const Json::Value& object);
    static std::string getTypeFromGivenJSONObject(const Json::Value& object);
    static std::uint32_t getTypeIdFromGivenJSONObject(const Json::Value& object);
    static std::string getAppInstanceIdFromGivenJSONObject(const Json::Value& object);

    static Json::Value copyJSONValue(const Json::Value& value);
};

} // namespace ozu
