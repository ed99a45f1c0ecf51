// What the application socket's readers cost by the shape of what an app sends: the splitter that cuts a
// connection's bytes into messages, the JSON reader, and the message readers that each envelope reaches.
#include "bench/cost/cost.h"
#include "foundation/common/csw/shared_ptr.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace {

using ozu::bench::cost::reader;

/// What one socket read hands the splitter at most.
constexpr std::size_t read_size = 64 * 1024;

/// `piece` over and over, after `start`, until the text is about `bytes` long.
std::string repeated(std::string text, const std::string& piece, std::size_t bytes)
{
    while (text.size() + piece.size() <= bytes)
        text += piece;
    return text;
}

/// An app's start of a group call service, with a few SAIs and frequencies.
const std::string ordinary_message =
    R"({"message":{"header":{"typeId":58,"version":"1.0","appInstanceId":"com.example.app:1","serviceType":1},)"
    R"("body":{"tmgi":"00000132F610","saiList":[{"saiNumber":101},{"saiNumber":102},{"saiNumber":103}],)"
    R"("freqList":[{"freqNumber":1850},{"freqNumber":2850}]}}})"
    "\n";

/// One message of about `bytes` bytes whose body member `key` is `value`.
std::string one_message(const std::string& value_start, const std::string& piece, const std::string& value_end,
                        std::size_t bytes)
{
    const std::string head = R"({"message":{"header":{"typeId":58,"appInstanceId":"a:1"},"body":{"x":)";
    const std::string tail = value_end + "}}}\n";
    return repeated(head + value_start, piece, bytes - tail.size()) + tail;
}

/// Messages of `message` over and over: as an app that sends many at once.
std::string messages(const std::string& message, std::size_t bytes)
{
    return repeated({}, message, bytes);
}

/// A value nested `depth` levels, as the JSON reader still takes it.
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

reader socket_reader()
{
    reader r;
    r.bound = adp::msg_splitter::max_pending;
    r.plain = [](std::size_t bytes) { return messages(ordinary_message, bytes); };
    const std::size_t deepest = adp::json_parse_mgr::max_depth - 8;
    r.hostile = {
        {"tiny_messages", [](std::size_t bytes) { return messages("{\"message\":1}", bytes); }},
        {"deep_type_id",
         [=](std::size_t bytes) {
             return messages(R"({"message":{"header":{"typeId":)" + nested(deepest) + "}}}", bytes);
         }},
        {"deep_body",
         [=](std::size_t bytes) {
             return messages(R"({"message":{"header":{"typeId":58},"body":{"tmgi":)" + nested(deepest) + "}}}", bytes);
         }},
        {"deep_member",
         [=](std::size_t bytes) {
             return messages(R"({"message":{"header":{"typeId":58,"serviceType":)" + nested(deepest) + "}}}", bytes);
         }},
        {"many_keys",
         [](std::size_t bytes) {
             // Within the bound, the last key and the tail included: a text past it would be refused unread.
             const std::string tail = "\"tmgi\":\"00000132F610\"}}}";
             std::string text = R"({"message":{"header":{"typeId":58},"body":{)";
             for (std::size_t key = 0;; ++key) {
                 const std::string next = "\"k" + std::to_string(key) + "\":" + std::to_string(key) + ",";
                 if (text.size() + next.size() + tail.size() > bytes)
                     break;
                 text += next;
             }
             return text + tail;
         }},
        {"duplicate_keys", [](std::size_t bytes) { return one_message("1", ",\"x\":1", "", bytes); }},
        {"long_string", [](std::size_t bytes) { return one_message("\"", "aaaaaaaa", "\"", bytes); }},
        {"long_escapes", [](std::size_t bytes) { return one_message("\"", "\\u00e9\\n", "\"", bytes); }},
        {"huge_number", [](std::size_t bytes) { return one_message("1", "00000000", "", bytes); }},
        {"huge_type_id",
         [](std::size_t bytes) {
             const std::string tail = "}}}";
             return repeated(R"({"message":{"header":{"typeId":5)", "00000000", bytes - tail.size()) + tail;
         }},
        {"long_lists",
         [](std::size_t bytes) {
             std::string list = R"({"message":{"header":{"typeId":58},"body":{"tmgi":"00000132F610","saiList":[)";
             for (std::size_t sai = 0; sai < 1024; ++sai)
                 list += "{\"saiNumber\":" + std::to_string(sai) + "},";
             list.back() = ']';
             return messages(list + "}}}", bytes);
         }},
        {"overlong_list",
         [](std::size_t bytes) {
             std::string text = R"({"message":{"header":{"typeId":58},"body":{"tmgi":"00000132F610","saiList":[)";
             text = repeated(text, "{\"saiNumber\":7},", bytes - 8);
             text.back() = ']';
             return text + "}}}";
         }},
        {"many_temp_files",
         [](std::size_t bytes) {
             std::string text = R"({"message":{"header":{"typeId":65},"body":{"tempFileList":[)";
             text = repeated(text, "{\"fileUri\":\"http://s/f\",\"tempFileUri\":\"/t/f\"},", bytes - 8);
             text.back() = ']';
             return text + "}}}";
         }},
        {"comments", [](std::size_t bytes) { return one_message("/*", "********", "*/1", bytes); }},
    };
    r.read = [](const std::string& input) {
        adp::msg_splitter splitter;
        const adp::json_parse_mgr json;
        const adp::msg_handler handler;
        std::vector<std::string> texts;
        for (std::size_t at = 0; at < input.size(); at += read_size) {
            const std::string_view piece = std::string_view(input).substr(at, read_size);
            const bool kept = splitter.frame_messages(piece.data(), static_cast<std::uint32_t>(piece.size()), texts);
            for (std::string& text : texts) {
                Json::Value root;
                if (!json.parse(csw::base::make_shared<std::string>(std::move(text)), root))
                    continue;
                csw::base::shared_ptr<adp::base_message> message;
                (void)handler.handle_message(root, message);
            }
            if (!kept)
                return;
        }
        std::string rest = splitter.pending();
        Json::Value root;
        if (json.parse(csw::base::make_shared<std::string>(std::move(rest)), root)) {
            csw::base::shared_ptr<adp::base_message> message;
            (void)handler.handle_message(root, message);
        }
    };
    return r;
}

} // namespace

OZU_COST_READER(socket_messages, socket_reader);
