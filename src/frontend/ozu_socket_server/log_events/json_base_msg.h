#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace Json {
class Value;
}

// The base of the JSON messages that the middleware sends to the Java side of the application. Their key and type
// names are in foundation/common/utils/json_constants.h.

namespace adp {

/// The version that the notifications originated by the middleware carry.
inline constexpr char notification_version[] = "string";

/// A message to the Java side, or a reply written the same way. The base writes the envelope; a subclass fills
/// the body. Every text is escaped by the JSON writer, so any bytes of an id or a body arrive as they were given.
class JsonBaseMsg
{
public:
    /// `ids` holds the app instance id and the version.
    JsonBaseMsg(std::pair<std::string, std::string> ids, std::uint32_t typeId, std::string type);
    virtual ~JsonBaseMsg() = default;

    /// Sets "version", "typeId" (as a signed number) and "type" of `header`.
    void toJsonHeader(Json::Value& header) const;

    /// Writes {"message": {"appInstanceId", "body", "header"}}, keys in order and indented by tabs, beginning and
    /// ending with a line end. A body that the subclass leaves unset is null.
    void toJsonString(std::ostream& out) const;

    std::string getAppInstanceId() const { return _appInstanceId; }

protected:
    /// Fills the body from the subclass's fields.
    virtual void toJsonBody(Json::Value& body) const = 0;

private:
    std::string _appInstanceId;
    std::string _version;
    std::uint32_t _typeId;
    std::string _type;
};

} // namespace adp
