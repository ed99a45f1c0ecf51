/*
 * Drives one app's connection to the middleware as a conversation of short text lines. Every
 * message read from the socket becomes a line, which is either the reply a caller waits for or a
 * notice set aside in _notices. Requests and notices share one stream, so each method must read
 * all the answers to what it sent, or the next call takes a leftover for its own reply. An
 * information request serves as a marker: what was written before its answer has then been read.
 * The free functions at the end build the JSON for group-call requests.
 */
#include "socket_app.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace ozu::test {
namespace {

constexpr int success = 30;
constexpr int request_error = 27;
constexpr int information = 52;
constexpr int information_reply = 53;
constexpr int sai_list_update = 62;
constexpr int stop_capture_response = 79;
constexpr int not_registered = 1001;

/// "[10,20]"
std::string sais(const Json::Value& group)
{
    // A comma goes in once the text is longer than the bracket, so an empty list gives "[]".
    std::string text = "[";
    for (const Json::Value& sai : group["serviceAreaIdList"])
        text += (text.size() > 1 ? "," : "") + sai.asString();
    return text + "]";
}

/// How a message reads: its name and the body members that follow it.
struct shape
{
    int typeId;
    const char* name;
    std::vector<const char*> members;
};

const std::vector<shape>& shapes()
{
    // Members are printed in the order given here, so reordering them changes the lines that tests
    // compare.
    static const std::vector<shape> known = {
        {success, "success", {"serviceHandle", "requestTypeId"}},
        {request_error, "error", {}},
        {19, "started", {"serviceHandle"}},
        {20, "stopped", {"serviceHandle"}},
        {25, "stalled", {"serviceHandle", "errorId"}},
        {63, "handle", {"tmgi", "serviceHandle"}},
        {61, "interface", {"interfaceName", "interfaceIndex"}},
        {24, "coverage", {"state"}},
        {43, "roaming", {"state"}},
        {36, "level", {"signalLevel", "excessSNR"}},
        {22, "available", {"uri", "downloadLocation"}},
        {64, "files", {"serviceId", "count"}},
    };
    return known;
}

std::string line(const Json::Value& message)
{
    const Json::Value& body = message["message"]["body"];
    // A message without a typeId counts as 0 and reads "type 0".
    const int type = message["message"]["header"]["typeId"].asInt();
    std::ostringstream text;
    // The lists are nested in groups, which a shape cannot describe: current group 10 and the one
    // listed group 10,20 read "sai [10] [10,20]".
    if (type == sai_list_update) {
        text << "sai " << sais(body["groupInfo"]["currentGroup"]);
        for (const Json::Value& group : body["groupInfo"]["groupList"])
            text << ' ' << sais(group);
        return text.str();
    }
    // Both calls return the same static vector, so the iterators belong together.
    const auto known = std::find_if(shapes().begin(), shapes().end(),
                                    [type](const shape& candidate) { return candidate.typeId == type; });
    if (known == shapes().end())
        return "type " + std::to_string(type);
    text << known->name;
    for (const char* key : known->members) {
        // An absent member leaves no gap: a success with neither handle nor request type is just
        // "success".
        if (!body.isMember(key))
            continue;
        text << ' ';
        // Streaming a real drops trailing zeros, so 1.0 reads "1" and 2.5 reads "2.5".
        if (body[key].type() == Json::realValue)
            text << body[key].asFloat();
        else
            text << body[key].asString();
    }
    return text.str();
}

bool is_reply(const std::string& text)
{
    // Success is matched by its start because a handle and request type may follow; the others
    // must match whole.
    return text.rfind("success", 0) == 0 || text == "error" || text == "type 1000" ||
           text == "type " + std::to_string(not_registered) || text == "type " + std::to_string(stop_capture_response);
}

} // namespace

socket_app::socket_app(middleware& ozu, std::string id)
    : _ozu(ozu), _client(static_cast<std::uint16_t>(ozu.manager().get_ozi_port())), _id(std::move(id))
{
    if (!_client.connected())
        throw std::runtime_error("the app cannot reach the middleware's socket");
}

std::string socket_app::ask(int typeId, const Json::Value& body, const Json::Value& header)
{
    _client.send(app_client::request(typeId, _id, body, header));
    // The first line that looks like a reply is returned without comparing it with typeId, so no
    // earlier reply may still be unread.
    for (std::string told = next();; told = next()) {
        if (!is_reply(told) && told != "nothing") {
            _notices.push_back(told);
            continue;
        }
        // A request of an app that is not registered is refused twice, with 1001 and then with its error reply: both
        // answer this request, and the second must not be taken for the answer to the next.
        if (told == "type " + std::to_string(not_registered))
            take_the_refusals_error(typeId);
        return told;
    }
}

void socket_app::take_the_refusals_error(int typeId)
{
    std::vector<std::string> told = until_informed();
    // A request refused with 1001 has the plain error reply (27); anything else is a notice, kept for `take`.
    const auto error = std::find(told.begin(), told.end(), "error");
    if (error == told.end()) {
        std::string came;
        for (const std::string& message : told)
            came += " [" + message + "]";
        throw std::runtime_error("a refusal of request " + std::to_string(typeId) +
                                 " with 1001 is not followed by its error reply; came:" + came);
    }
    // One error is the refusal's own; the rest join the notices in order of arrival.
    told.erase(error);
    _notices.insert(_notices.end(), told.begin(), told.end());
}

std::vector<std::string> socket_app::take()
{
    // Settling comes first, so that notices of work still under way are written ahead of the
    // marker request.
    _ozu.settle();
    // What the middleware had to say has been written before its answer to this request.
    std::vector<std::string> told = until_informed();
    _notices.insert(_notices.end(), told.begin(), told.end());
    return std::exchange(_notices, {});
}

std::vector<std::string> socket_app::until_informed()
{
    _client.send(app_client::request(information, _id));
    const std::string answered = "type " + std::to_string(information_reply);
    std::vector<std::string> before;
    for (std::string told = next(); told != answered; told = next()) {
        if (told == "nothing")
            throw std::runtime_error("the middleware does not answer the information request");
        // Replies are collected here too, which is how take_the_refusals_error finds its "error".
        before.push_back(told);
    }
    // This success belongs to the information request; left unread, it would pass for the reply to
    // the next ask.
    if (next().rfind("success", 0) != 0)
        throw std::runtime_error("the information is not followed by its success");
    return before;
}

std::vector<std::string> socket_app::take_kept()
{
    return std::exchange(_notices, {});
}

std::string socket_app::next()
{
    const auto message = _client.receive();
    // No message reads as "nothing", since no shape has that name.
    return message ? line(*message) : "nothing";
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    // Starting as an object makes an empty list give {} and not null; a repeated key keeps its
    // last value.
    Json::Value value(Json::objectValue);
    for (const auto& [key, member] : members)
        value[key] = member;
    return value;
}

Json::Value group_call_header()
{
    return object({{"serviceType", 3}});
}

Json::Value group_call_body(const char* key, std::uint64_t value, const std::vector<std::uint32_t>& sais,
                            const std::vector<std::uint32_t>& frequencies)
{
    Json::Value sai_list(Json::arrayValue);
    for (const std::uint32_t sai : sais)
        sai_list.append(object({{"saiNumber", sai}}));
    Json::Value frequency_list(Json::arrayValue);
    for (const std::uint32_t frequency : frequencies)
        frequency_list.append(object({{"freqNumber", frequency}}));
    // With key "tmgi", value 5, sais {10} and no frequencies this gives
    // {"tmgi":5,"saiList":[{"saiNumber":10}],"freqList":[]}.
    return object({{key, Json::UInt64(value)}, {"saiList", sai_list}, {"freqList", frequency_list}});
}

} // namespace ozu::test
