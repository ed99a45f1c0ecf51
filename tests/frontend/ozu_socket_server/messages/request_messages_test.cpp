/*
 * Sends each kind of app request through reading, the gateway and the reply, and pins the
 * conversions and refusals on the way. A request is written as JSON text and given to the
 * fixture's dispatch, which returns the message and sets unpacked; process then calls the fake
 * gateway, and answer packs and parses the reply. The gateway notes each call as one line of text,
 * so a comparison covers the operation and its arguments together. Results set on the gateway
 * before process, such as request_result and status, shape some of the replies. Descriptors lent
 * in a refused temporary file response follow a separate path that ends in an installed closer.
 */
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/frontend/ozu_socket_server/messages/message_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <json/writer.h>

#include <functional>

namespace adp::test {
namespace {

using request_test = message_test;

// Each request reaches its adapter operation with the request's own values, and a success is answered 30.
TEST_F(request_test, reach_their_adapter_operation_with_the_requests_values)
{
    // The rows also pin defaults and conversions. A missing timeToLive becomes -1, while an
    // explicit 0 stays 0. For reportDownloadProgress, true, 1 and "yes" count as true and an empty
    // text as false. A tmgi of 281474976710655.9 loses its fraction, and an optIn of true becomes
    // 1.
    struct
    {
        // Lists differ in how they are kept: saiList keeps order and duplicates, so 5, 5, 2 stays
        // as sent, whereas the service classes b, a, b become a, b. An object where a list is
        // expected counts as an empty list, and an empty freqList entry gives 0. A repeated
        // fileUri keeps both its entries, the one without a descriptor getting 0.
        std::string text;
        // The one call expected, in the gateway's notation. For typeId 10 the uri is passed on if
        // the header's type is stopCapture; without that type the same body gives an empty uri.
        std::string call;
    } cases[] = {
        {request(1, R"({"timeToLive":5})"), "register_dash_service(app1,1.0)"},
        {request(3, R"({"timeToLive":60,"wakeupNotificationDestinationId":"w","mountPoint":"/m"})"),
         "register_fd_service(app1,w,60,true,true,/m)"},
        {request(3, ""), "register_fd_service(app1,,-1,true,true,)"},
        {request(3, R"({"timeToLive":0})"), "register_fd_service(app1,,0,true,true,)"},
        {request(37, R"({"anything":1})"), "register_network_service(app1)"},
        {request(56, "", R"(,"serviceType":3)"), "register_group_call_service(app1,1.0)"},
        {request(6, R"({"serviceHandle":7,"uri":"ignored"})"), "start_dash_service(app1,7)"},
        {request(9, R"({"serviceHandle":7,"uri":"u","opaqueData":"o","subscriptionId":-4})"),
         "start_fd_service(app1,7,u,false,o,-4)"},
        {request(9, R"({"serviceHandle":7,"reportDownloadProgress":true})"), "start_fd_service(app1,7,,true,,0)"},
        {request(9, R"({"serviceHandle":7,"reportDownloadProgress":1})"), "start_fd_service(app1,7,,true,,0)"},
        {request(9, R"({"serviceHandle":7,"reportDownloadProgress":"yes"})"), "start_fd_service(app1,7,,true,,0)"},
        {request(9, R"({"serviceHandle":7,"reportDownloadProgress":""})"), "start_fd_service(app1,7,,false,,0)"},
        {request(7, R"({"serviceHandle":8})"), "stop_dash_service(app1,8)"},
        {request(10, R"({"serviceHandle":8,"uri":"s"})", R"(,"type":"stopCapture")"), "stop_fd_service(app1,8,s)"},
        {request(10, R"({"serviceHandle":8,"uri":"s"})"), "stop_fd_service(app1,8,)"},
        {request(59, R"({"serviceHandle":8,"tmgi":281474976710655})", R"(,"serviceType":3)"),
         "stop_group_call_service(app1,281474976710655,8)"},
        {request(58,
                 R"({"tmgi":281474976710655.9,"saiList":[{"saiNumber":5},{"saiNumber":5},{"saiNumber":2}],)"
                 R"("freqList":[{"freqNumber":9}]})",
                 R"(,"serviceType":3)"),
         "start_group_call_service(app1,281474976710655,[5,5,2],[9])"},
        {request(58, "", R"(,"serviceType":3)"), "start_group_call_service(app1,0,[],[])"},
        {request(60, R"({"serviceHandle":4,"saiList":{"saiNumber":5},"freqList":[{}]})", R"(,"serviceType":3)"),
         "update_group_call_service(app1,4,[],[0])"},
        {request(15, R"({"serviceClassList":[{"serviceClass":"b"},{"serviceClass":"a"},{"serviceClass":"b"}]})"),
         "set_service_class_filter(app1,[a,b])"},
        {request(15, ""), "set_service_class_filter(app1,[])"},
        {request(15, R"({"serviceClassList":{"serviceClass":"a"}})"), "set_service_class_filter(app1,[])"},
        {request(31, R"({"optIn":7})"), "set_opt_in(app1,7)"},
        {request(31, R"({"optIn":true})"), "set_opt_in(app1,1)"},
        {request(31, R"({})"), "set_opt_in(app1,0)"},
        {request(34, R"({"periodicity":-5})"), "start_signal_level_monitoring(app1,-5)"},
        {request(35, ""), "stop_signal_level_monitoring(app1)"},
        {request(44, R"({"mountPoint":"/p"})"), "set_storage_location(app1,/p)"},
        {request(66, R"({"tempFileRootDirectory":"/t"})"), "set_temp_file_root_location(app1,/t)"},
        {request(65, R"({"serviceId":"s","freeList":[{"fileUri":"f1","fileDescriptor":3},{"fileUri":"f1"}],)"
                     R"("usedList":[{"fileUri":"u","fileDescriptor":9}]})"),
         "temp_file_response(app1,s,[f1=3,f1=0],[u=9])"},
        {request(65, ""), "temp_file_response(app1,,[],[])"},
        {request(65, R"({"serviceId":"s","freeList":[{"fileUri":"f","fileDescriptor":-1}]})"),
         "temp_file_response(app1,s,[f=-1],[])"},
    };
    for (const auto& c : cases) {
        // Without this the exact comparison below would also see the calls of earlier rows.
        gateway.calls.clear();
        const auto message = dispatch(c.text);
        ASSERT_TRUE(message && unpacked) << c.text;
        EXPECT_TRUE(message->process(gateway)) << c.text;
        // Comparing the whole list also catches a second call made by the same request.
        EXPECT_EQ(gateway.calls, std::vector<std::string>{c.call}) << c.text;
        const Json::Value reply = answer(*message, 30);
        EXPECT_EQ(reply["message"]["appInstanceId"], "app1") << c.text;
        EXPECT_EQ(reply["message"]["header"]["version"], "1.0") << c.text;
    }
}

// Each list of a request holds at most 1,024 entries; a longer one makes the request unreadable with one line,
// however long it is, before any entry is read.
TEST_F(request_test, a_list_past_its_bound_is_refused_whole_with_one_line)
{
    // Builds the array as text, with commas between entries and none before the first, so its
    // length can be chosen freely.
    const auto list_of = [](std::size_t count, const std::string& entry) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i)
            text += (i ? "," : "") + entry;
        return text + "]";
    };
    const struct
    {
        // The name as it must appear in the refusal line, which shows that the bound was applied
        // to this list and not to another of the same request.
        const char* list;
        // Wraps the array in a request that is otherwise readable, so that the size of the list
        // decides the outcome. The two group call requests also carry their service type in the
        // header.
        std::function<std::string(const std::string&)> written;
    } lists[] = {
        {"saiList",
         [](const std::string& list) {
             return request(58, R"({"tmgi":1,"saiList":)" + list + "}", R"(,"serviceType":3)");
         }},
        {"freqList",
         [](const std::string& list) {
             return request(60, R"({"serviceHandle":4,"freqList":)" + list + "}", R"(,"serviceType":3)");
         }},
        {"serviceClassList",
         [](const std::string& list) { return request(15, R"({"serviceClassList":)" + list + "}"); }},
        {"freeList",
         [](const std::string& list) { return request(65, R"({"serviceId":"s","freeList":)" + list + "}"); }},
        {"usedList",
         [](const std::string& list) { return request(65, R"({"serviceId":"s","usedList":)" + list + "}"); }},
    };
    // An entry whose member cannot be read would cost a line of its own, were the list read.
    const std::string bad_entry = R"({"saiNumber":"x","freqNumber":"x","serviceClass":5,"fileUri":5})";
    for (const auto& list : lists) {
        // The largest count allowed, the first one above it, and one so large that a log line for
        // each entry would be plain to see.
        for (const std::size_t count : {std::size_t{1024}, std::size_t{1025}, std::size_t{100000}}) {
            const ozu::test::capturing_log log(ozu::log_tag::ozi_pm, csw::logging::level::error);
            // At 1024 the entries are empty objects, which can be read, so the request must
            // succeed. Above the bound they are unreadable, which would show in the log if any of
            // them were read.
            const auto message = dispatch(list.written(list_of(count, count == 1024 ? "{}" : bad_entry)));
            ASSERT_TRUE(message) << list.list << ' ' << count;
            EXPECT_EQ(unpacked, count == 1024) << list.list << ' ' << count;
            EXPECT_EQ(log.count(csw::base::concat("The list \"", list.list, "\" has ", count,
                                                  " entries, more than the 1024 allowed")),
                      count == 1024 ? 0U : 1U)
                << list.list << ' ' << count;
            // No complaint about a member means that the count was checked before the entries were
            // looked at.
            EXPECT_EQ(log.count("The member "), 0U) << list.list << ' ' << count;
        }
    }
}

// Success is not answered alike by all: some replies have no body, some repeat the handle or the
// request's typeId, and two have a typeId of their own.
TEST_F(request_test, answer_success_in_the_form_of_their_class)
{
    // These are set before any request is processed, because the statuses in the last two rows
    // come from the gateway and not from the request.
    gateway.request_result = {8, "s", "REQUEST_VALID"};
    gateway.status = "CANNOT_CHANGE";
    struct
    {
        std::string text;
        // The typeId in the reply's header. Packing with 30 gives 79 for a stop capture and 67 for
        // the temporary file location, as these have their own response messages.
        int typeId;
        std::string body; // the reply's body, written compactly; "null" for none
    } cases[] = {
        {request(1, ""), 30, "null"},
        {request(9, R"({"serviceHandle":7})"), 30, R"({"serviceHandle":7})"},
        {request(60, R"({"serviceHandle":4})", R"(,"serviceType":3)"), 30, R"({"serviceHandle":4})"},
        {request(58, R"({"tmgi":1})", R"(,"serviceType":3)"), 30, R"({"serviceHandle":0})"},
        {request(15, ""), 30, R"({"requestTypeId":15,"serviceHandle":0})"},
        {request(44, R"({"mountPoint":"/p"})"), 30, R"({"requestTypeId":44,"serviceHandle":0})"},
        {request(31, R"({"optIn":1})"), 30, "null"},
        {request(35, ""), 30, R"({"serviceHandle":0})"},
        {request(65, R"({"serviceId":"s"})"), 30, R"({"serviceHandle":"s"})"},
        {request(10, R"({"serviceHandle":8,"uri":"s"})", R"(,"type":"stopCapture")"), 79,
         R"({"serviceHandle":8,"sourceUri":"s","status":"REQUEST_VALID"})"},
        {request(66, R"({"tempFileRootDirectory":"/t"})"), 67, R"({"status":"CANNOT_CHANGE"})"},
    };
    Json::StreamWriterBuilder compact;
    // An empty indentation writes the body on one line without extra blanks, so it can be compared
    // as text. Members come out sorted by name, whatever order the reply had.
    compact["indentation"] = "";
    for (const auto& c : cases) {
        const auto message = dispatch(c.text);
        // The order matters: process has to run before the reply is packed, since it fetches the
        // status that the reply carries.
        ASSERT_TRUE(message && unpacked && message->process(gateway)) << c.text;
        const Json::Value reply = answer(*message, 30);
        EXPECT_EQ(reply["message"]["header"]["typeId"].asInt(), c.typeId) << c.text;
        EXPECT_EQ(Json::writeString(compact, reply["message"]["body"]), c.body) << c.text;
    }
}

TEST_F(request_test, a_stop_capture_of_a_bad_handle_is_answered_with_the_handle_as_sent)
{
    // The handle is unsigned in the gateway's result, so -1 is held there as 4294967295.
    gateway.request_result = {static_cast<std::uint32_t>(-1), "s", "REQUEST_INVALID"}; // as the gateway answers
    const auto message = dispatch(request(10, R"({"serviceHandle":-1,"uri":"s"})", R"(,"type":"stopCapture")"));
    ASSERT_TRUE(message && unpacked && message->process(gateway));
    const Json::Value reply = answer(*message, 30)["message"];
    EXPECT_EQ(reply["header"]["typeId"].asInt(), 79);
    // The reply must turn it back into a signed number. Written as 4294967295 it would not pass
    // isInt and would not match what the app sent.
    EXPECT_TRUE(reply["body"]["serviceHandle"].isInt());
    EXPECT_EQ(reply["body"]["serviceHandle"].asInt(), -1);
    EXPECT_EQ(reply["body"]["status"].asString(), "REQUEST_INVALID");
}

TEST_F(request_test, unreadable_requests_get_the_parse_error_and_reach_no_gateway)
{
    // The first rows lack a body that their request needs. The next hold a member of the wrong
    // type, such as a handle "7" in quotes, or a number out of range: a negative tmgi, 1e30, or a
    // periodicity of 5000000000, which exceeds 32 bits. The last three have an app id or version
    // that is not text.
    const std::string texts[] = {
        request(6, ""),
        request(7, ""),
        request(9, ""),
        request(10, "", R"(,"type":"stopCapture")"),
        request(31, ""),
        request(34, ""),
        request(44, ""),
        request(51, ""),
        request(66, ""),
        request(6, R"({"serviceHandle":"7"})"),
        request(9, R"({"serviceHandle":"7"})"),
        request(7, R"({"serviceHandle":"7"})"),
        request(9, R"({"serviceHandle":7,"uri":5})"),
        request(44, R"({"mountPoint":1.5})"),
        request(59, R"({"serviceHandle":1,"tmgi":-1})", R"(,"serviceType":3)"),
        request(58, R"({"tmgi":-5})", R"(,"serviceType":3)"),
        request(58, R"({"tmgi":1e30})", R"(,"serviceType":3)"),
        request(58, R"({"tmgi":"12"})", R"(,"serviceType":3)"),
        request(3, R"({"timeToLive":"60"})"),
        request(31, R"({"optIn":"1"})"),
        request(34, R"({"periodicity":5000000000})"),
        request(65, R"({"freeList":[{"fileDescriptor":"3"}]})"),
        R"({"message":{"appInstanceId":{"a":1},"header":{"typeId":9,"version":"1"},"body":{}}})",
        R"({"message":{"appInstanceId":7,"header":{"typeId":9,"version":"1"},"body":{}}})",
        R"({"message":{"appInstanceId":"a","header":{"typeId":15,"version":[1]}}})",
    };
    for (const std::string& text : texts) {
        const auto message = dispatch(text);
        ASSERT_TRUE(message) << text;
        EXPECT_FALSE(unpacked) << text;
        // The reply must be possible even where the app id itself could not be read. The code
        // appears twice, as the header's typeId and as the body's errorId.
        const Json::Value reply = answer(*message, 1000);
        EXPECT_EQ(reply["message"]["header"]["typeId"].asInt(), 1000) << text;
        EXPECT_EQ(reply["message"]["body"]["errorId"].asInt(), 1000) << text;
    }
    EXPECT_TRUE(gateway.calls.empty());
}

// A temporary file response hands over open descriptors. If it is refused, nobody else will take
// them, so the message must give up each one that can still be read from it, and must not do so
// twice.
TEST_F(request_test, a_temporary_file_response_refused_gives_up_every_descriptor_that_it_names_once)
{
    std::vector<std::int32_t> closed;
    // The closer is installed globally and refers to the local list, so it records the numbers
    // instead of closing real descriptors.
    ozu::setLentDescriptorCloser([&](std::int32_t descriptor) { closed.push_back(descriptor); });
    // Repeats the entry 1025 times, one more than a list may hold.
    const auto many = [](const char* entry) {
        std::string list = "[";
        for (int i = 0; i < 1025; ++i)
            list += (i ? "," : "") + std::string(entry);
        return list + "]";
    };
    const struct
    {
        std::string text;
        // The order is part of the check: descriptors of freeList come before those of usedList.
        // In the first case 42 is given up although its fileUri is unreadable, while "bad" and -1
        // yield nothing.
        std::vector<std::int32_t> given_up;
    } cases[] = {
        // One entry that cannot be read refuses the message; what can be read of every entry is given up.
        {request(65, R"({"serviceId":"s","freeList":[{"fileUri":"a","fileDescriptor":41},)"
                     R"({"fileUri":"b","fileDescriptor":"bad"},{"fileUri":5,"fileDescriptor":42}],)"
                     R"("usedList":[{"fileUri":"u","fileDescriptor":43},{"fileDescriptor":-1}]})"),
         {41, 42, 43}},
        {request(65, R"({"serviceId":7,"freeList":[{"fileUri":"a","fileDescriptor":44}]})"), {44}},
        // An envelope that cannot be read past its typeId: both lists are read all the same.
        {R"({"message":{"header":{"version":1,"typeId":65},"body":{"serviceId":"s",)"
         R"("freeList":[{"fileUri":"a","fileDescriptor":46}],"usedList":[{"fileUri":"b","fileDescriptor":47}]}}})",
         {46, 47}},
        {R"({"message":{"appInstanceId":7,"header":{"version":"1.0","typeId":65},)"
         R"("body":{"serviceId":"s","freeList":[{"fileUri":"a","fileDescriptor":48}]}}})",
         {48}},
        // A list past its bound: its numbers alone are taken.
        {request(65, R"({"serviceId":"s","freeList":)" + many(R"({"fileUri":5,"fileDescriptor":45})") + "}"),
         std::vector<std::int32_t>(1025, 45)},
    };
    for (const auto& refused : cases) {
        const auto message = dispatch(refused.text);
        ASSERT_TRUE(message);
        EXPECT_FALSE(unpacked);
        // Giving up is a separate step that the caller decides on, so the list must still be empty
        // after dispatch.
        EXPECT_TRUE(closed.empty()) << "unpacking closes nothing: the sender may be of another process";
        message->give_up_lent_descriptors();
        // The second call must add nothing. A descriptor number can be reused once closed, so
        // closing it again could hit a file opened since.
        message->give_up_lent_descriptors();
        EXPECT_EQ(closed, refused.given_up);
        // The next round expects an empty list after its dispatch.
        closed.clear();
    }
    // Removes the closer before the local list it refers to is destroyed.
    ozu::setLentDescriptorCloser({});
    EXPECT_TRUE(gateway.calls.empty());
}

// The service type must be 3 and must stand in the header. A 3 in the body does not help, neither
// with no type in the header nor with 1 there, and a header type of 2 is refused too.
TEST_F(request_test, group_calls_need_the_group_call_service_type_in_the_header)
{
    for (const std::string& text :
         {request(56, R"({"serviceType":3})"), request(58, R"({"tmgi":1,"serviceType":3})", R"(,"serviceType":1)"),
          request(60, R"({"serviceHandle":1})"), request(59, R"({"serviceHandle":1})", R"(,"serviceType":2)")}) {
        const auto message = dispatch(text);
        // The type is not judged while reading, so these requests unpack normally and are turned
        // down by process.
        ASSERT_TRUE(message && unpacked) << text;
        EXPECT_FALSE(message->process(gateway)) << text;
    }
    EXPECT_TRUE(gateway.calls.empty());
}

TEST_F(request_test, a_missing_gateway_fails_the_request)
{
    // Makes the fake gateway's operations report failure, which process has to pass on instead of
    // reporting success.
    gateway.result = false;
    const auto message = dispatch(request(9, R"({"serviceHandle":7})"));
    ASSERT_TRUE(message && unpacked);
    EXPECT_FALSE(message->process(gateway));
}

// App id, version and uri hold characters that JSON must escape, and they have to survive both
// success and error replies.
TEST_F(request_test, replies_carry_any_text_of_the_request_back_unchanged)
{
    // The first text is the JSON source with its escapes, the second what a parser makes of it: a
    // quote, a backslash and a newline.
    const std::string nasty = R"(q\"b\\l\nx)";
    const std::string as_read = "q\"b\\l\nx";
    for (const std::string& text :
         {request(9, R"({"serviceHandle":7})", "", nasty, nasty),
          request(10, R"({"serviceHandle":7,"uri":")" + nasty + R"("})", R"(,"type":"stopCapture")", nasty, nasty),
          request(65, R"({"serviceId":")" + nasty + R"("})", "", nasty, nasty), request(1, "", "", nasty, nasty)}) {
        // The stop capture reply may draw on the gateway's result, so the fake returns the same
        // difficult text before process is called.
        gateway.request_result = {7, as_read, "REQUEST_VALID"};
        const auto message = dispatch(text);
        ASSERT_TRUE(message && unpacked) << text;
        ASSERT_TRUE(message->process(gateway));
        for (const int code : {30, 27, 1000}) {
            const Json::Value reply = answer(*message, code);
            EXPECT_EQ(reply["message"]["appInstanceId"], as_read) << text << code;
            EXPECT_EQ(reply["message"]["header"]["version"], as_read) << text << code;
        }
    }
    const auto stop =
        dispatch(request(10, R"({"serviceHandle":7,"uri":")" + nasty + R"("})", R"(,"type":"stopCapture")"));
    ASSERT_TRUE(stop->process(gateway));
    // The gateway receives the text with its escapes resolved, not the JSON source. The reply then
    // escapes it anew, which the next check confirms by parsing it.
    EXPECT_EQ(gateway.calls.back(), "stop_fd_service(app1,7," + as_read + ")");
    EXPECT_EQ(answer(*stop, 30)["message"]["body"]["sourceUri"], as_read);
}

// The binary log gets a service error record when a reply with 1000 or 1001 is packed, and none
// for 30 or 27. Packing alone decides this, as the requests are not processed here.
TEST_F(request_test, start_and_stop_record_service_errors_for_1000_and_1001_alone)
{
    for (const std::string& text : {request(6, R"({"serviceHandle":7})"), request(10, R"({"serviceHandle":7})")}) {
        // Drops the records of the previous request, whose two errors would otherwise fail the
        // check for an empty list.
        binary.clear();
        const auto message = dispatch(text);
        ASSERT_TRUE(message);
        for (const int code : {30, 27})
            answer(*message, code);
        EXPECT_TRUE(service_error_codes().empty()) << text;
        for (const int code : {1000, 1001}) {
            const Json::Value reply = answer(*message, code);
            EXPECT_EQ(reply["message"]["header"]["typeId"].asInt(), code);
            // The error reply keeps the handle of the request, so the app can tell which service
            // it concerns.
            EXPECT_EQ(reply["message"]["body"]["serviceHandle"].asInt(), 7);
        }
        // One record per error reply, in the order in which the replies were packed.
        EXPECT_EQ(service_error_codes(), (std::vector<int>{1000, 1001})) << text;
        // A code that these messages have no reply for gives a null pointer, so callers must test
        // the result before using it.
        EXPECT_FALSE(message->pack_response(31));
    }
}

} // namespace
} // namespace adp::test
