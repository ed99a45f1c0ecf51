/*
 * Calls the JNI natives as plain functions on a running middleware and checks both directions:
 * what the application or the modem hands in reaches the manager, and what the middleware sends
 * out reaches the recorder. The fixture starts the middleware in its constructor and shuts it down
 * in its destructor. A start blocks until the modem's time arrives, so it runs on a second thread
 * while the test's thread sends that time. Modem reports are checked on a mock that replaces the
 * link, and HTTP answers on a recording requester.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "jni/java_call.h"
#include "jni/natives.h"
#include "jni/ozu_manager_proxy.h"
#include "manager/ozu_manager.h"
#include "tests/jvm/bridge/bridge_fixture.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/platform_services/recording_http_callback.h"

#include <sys/mman.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <future>

/// Calls a native as the JVM would.
#define CALL(native, ...) Java_com_norvane_tavrin_##native(env, nullptr, __VA_ARGS__)
// Separate from CALL because an empty argument list would leave a comma before the closing
// bracket. Both macros use whatever variable named env is in scope, which must be that of the
// calling thread.
#define CALL_BARE(native) Java_com_norvane_tavrin_##native(env, nullptr)

namespace ozu::jni {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using ints = std::vector<std::int32_t>;
using strings = std::vector<std::string>;

// Stands for the receiver of modem reports. Tests use it as a StrictMock, so that a report nobody
// expected fails them.
struct mock_modem_listener : EmbmsServiceCallbackInterface
{
    MOCK_METHOD(void, activeTMGIListNotification, (const TmgiList&));
    MOCK_METHOD(void, availableTMGIListNotification, (const TmgiList&));
    MOCK_METHOD(void, oosNotification, (std::int32_t, const TmgiList&));
    MOCK_METHOD(void, broadcastCoverageNotification, (bc_coverage_state_enum));
    MOCK_METHOD(void, transportStatusNotification, (std::int32_t));
    MOCK_METHOD(void, cellGlobalIdNotification, (const std::string&, const std::string&, const std::string&));
    MOCK_METHOD(void, radioStateNotification, (radio_state_enum));
    MOCK_METHOD(void, saiNotification, (const SaiList&, const std::vector<std::uint32_t>&, const SaiList&));
    MOCK_METHOD(void, enableResponse, (std::int32_t, const std::string&, std::int32_t));
    MOCK_METHOD(void, disableResponse, (embms_response_code_enum));
    MOCK_METHOD(void, activateTMGIResponse, (std::int32_t, std::uint64_t));
    MOCK_METHOD(void, deactivateTMGIResponse, (std::int32_t, std::uint64_t));
    MOCK_METHOD(void, activeLogPacketIDsResponse, (const ints&));
    MOCK_METHOD(void, signalStrengthResponse, (const SignalStrengthResponseParams&));
    MOCK_METHOD(void, timeResponse, (const TimeResponseParams&));
    MOCK_METHOD(void, contentDescriptionPerObjectControl, (std::uint64_t, std::int32_t, std::int32_t));
    MOCK_METHOD(void, getPLMNListResponse, (const strings&, const strings&));
    MOCK_METHOD(void, getInterestedTMGIListRequest, ());
};

/// Runs `work` on a Java thread of its own.
template <class Work>
auto on_java_thread(Work work)
{
    // The policy async forces a new thread; without it the work might run only when its result is
    // asked for. A JNIEnv belongs to one thread, so the work has to use the one it is given and
    // not the fixture's. The future's destructor waits for the work, so what the work captures by
    // reference must live at least as long as the future.
    return std::async(std::launch::async, [work] {
        SmartAttachDetach attachment(java.vm);
        JNIEnv* env = nullptr;
        attachment.SmartAttachCurrentThread(&env);
        return work(env);
    });
}

/// How many descriptors of this process are open on memory files named `name`: the JVM beside opens and closes its
/// own meanwhile, so the whole count would not hold still.
std::size_t open_memory_files(const std::string& name)
{
    std::size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed between the listing and this look at it. With an error code
        // the link then reads as empty and is not counted, where the other overload would throw.
        std::error_code gone;
        // The link reads like "/memfd:lent (deleted)". The space after the name keeps a longer
        // name with the same beginning from being counted.
        if (std::filesystem::read_symlink(entry.path(), gone).string().rfind("/memfd:" + name + " ", 0) == 0)
            ++open;
    }
    return open;
}

/// The real middleware, started through its natives.
class Natives : public test::bridge_fixture
{
protected:
    Natives()
    {
        // A refused time request is asked again at once, a few times, and then fails the start: the stand-in for
        // the modem takes every request, so that the start waits for the time sent below.
        make_java("sent");
        start(false);
    }
    // Runs before the members and the base class are destroyed, so the middleware is gone before
    // its folder is removed and before the fixture unloads the Java classes.
    ~Natives() override { CALL_BARE(LTEApplication_jshutdown); }

    /// The stand-in for the modem says nothing, so the time that a start waits for is sent from here.
    void start(bool clear_persistence)
    {
        auto result = on_java_thread([&](JNIEnv* env) {
            // The helper text() would use the env of the test's thread, so the texts are made here
            // with the env of this one.
            const jstring plmn = new_text(env, "00101");
            const jobject options = env->AllocObject(env->FindClass("com/norvane/tavrin/Options"));
            // AllocObject runs no constructor, so this is the one field given a value. 300 does
            // not fit into eight bits: it is logged as 300 - 256 = 44, which
            // TheApplicationsCallsReachTheManager looks for.
            env->SetIntField(options, env->GetFieldID(env->GetObjectClass(options), "wakeupMode", "I"), 300);
            return CALL(LTEApplication_jinitialize, new_text(env, data.path("external")), new_text(env, data.root()),
                        clear_persistence, plmn, plmn, 0, 0, 1, options);
        });
        // The time is sent only after the middleware has asked for it.
        EXPECT_TRUE(wait_for_call("getTime[]"));
        // Still no result: the start has to wait for the modem's time and not return early.
        EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
        CALL(LTEEmbmsLink_jtimeResponse, 0, std::time(nullptr), 0, false, false, 0, 0);
        EXPECT_EQ(result.get(), 1);
    }

    bool wait_for_call(const std::string& beginning)
    {
        // Each look takes the recorded lines away, those that do not match included. A test that
        // also needs other lines cannot find them after this.
        return test::wait_until([&] { return Value(take_calls(), Contains(StartsWith(beginning))); });
    }

    // The access object ends with this statement and holds off no shutdown, so the reference may
    // be used only while the middleware keeps running.
    static ozu_manager& manager() { return OZUManagerProxy::access()->getManager(); }

    /// Takes the modem link's place.
    static auto listen_to_modem()
    {
        // Strictness is what shows that a report was dropped: if it came through, the call would
        // have no expectation and would fail the test.
        auto listener = std::make_shared<StrictMock<mock_modem_listener>>();
        OZUManagerProxy::access()->getModemLink()->registerCallback(listener);
        return listener;
    }

    jfloatArray floats(float value)
    {
        const jfloatArray array = env->NewFloatArray(1);
        env->SetFloatArrayRegion(array, 0, 1, &value);
        return array;
    }

    test::temp_directory data;
};

TEST_F(Natives, EveryModemAnswerReachesTheLink)
{
    const auto link = listen_to_modem();
    // Ties the expectations below to their order, so the natives further down must be called in
    // the same order.
    const InSequence in_order;
    EXPECT_CALL(*link, enableResponse(2, "rmnet0", 9));
    EXPECT_CALL(*link, disableResponse(static_cast<embms_response_code_enum>(3)));
    // The native gets -2 as a signed Java long; the link sees the same 64 bits as unsigned. The -1
    // in the list below works likewise.
    EXPECT_CALL(*link, activateTMGIResponse(4, 0xFFFFFFFFFFFFFFFE));
    EXPECT_CALL(*link, deactivateTMGIResponse(5, 6));
    EXPECT_CALL(*link, activeTMGIListNotification(TmgiList{0xFFFFFFFFFFFFFFFF, 7}));
    EXPECT_CALL(*link, availableTMGIListNotification(TmgiList{}));
    EXPECT_CALL(*link, oosNotification(1, TmgiList{8}));
    EXPECT_CALL(*link, broadcastCoverageNotification(OUT_OF_COVERAGE));
    // The third text is handed in as null and arrives as empty.
    EXPECT_CALL(*link, cellGlobalIdNotification("001", "01", ""));
    EXPECT_CALL(*link, radioStateNotification(RADIO_UNAVAILABLE_ALIAS));
    // This report and the next both come from the one call of jreconnectedToEmbmsService: the
    // radio goes away and comes back.
    EXPECT_CALL(*link, radioStateNotification(RADIO_UNAVAILABLE));
    EXPECT_CALL(*link, radioStateNotification(RADIO_AVAILABLE));
    EXPECT_CALL(*link, activeLogPacketIDsResponse(ints{5, 6}));
    // The native is called with 9 as its first argument, but the link gets 0 there. The lists pass
    // unchanged, and 2.5 and -3.5 are exact in binary, so they can be compared directly.
    EXPECT_CALL(*link, signalStrengthResponse(
                           FieldsAre(0, ints{1}, ElementsAre(2.5F), ElementsAre(-3.5F), ints{4}, TmgiList{5})));
    EXPECT_CALL(*link, saiNotification(SaiList{1}, SaiList{2}, SaiList{1, 3}));
    // Seconds and nanoseconds become milliseconds: 5 * 1000 + 999'999'999 / 1'000'000 = 5999, cut
    // off and not rounded up to 6000.
    EXPECT_CALL(*link, timeResponse(FieldsAre(1U, 5999, true, false, 18, -60)));
    EXPECT_CALL(*link, contentDescriptionPerObjectControl(9, 1, 2));
    EXPECT_CALL(*link, getInterestedTMGIListRequest());
    EXPECT_CALL(*link, getPLMNListResponse(strings{"001", "310"}, strings{"01", "410"}));

    CALL(LTEEmbmsLink_jenableResponse, 2, text("rmnet0"), 9);
    CALL(LTEEmbmsLink_jdisableResponse, 3);
    CALL(LTEEmbmsLink_jactivateTMGIResponse, 4, -2);
    CALL(LTEEmbmsLink_jdeactivateTMGIResponse, 5, 6);
    CALL(LTEEmbmsLink_jactiveTMGIListNotification, new_longs(env, {-1, 7}));
    CALL(LTEEmbmsLink_javailableTMGIListNotification, new_longs(env, {}));
    CALL(LTEEmbmsLink_joosNotification, 1, new_longs(env, {8}));
    CALL(LTEEmbmsLink_jbroadcastCoverageNotification, 1);
    CALL(LTEEmbmsLink_jcellGlobalIdNotification, text("001"), text("01"), nullptr);
    CALL(LTEEmbmsLink_jradioStateNotification, 3);
    CALL_BARE(LTEEmbmsLink_jreconnectedToEmbmsService);
    CALL(LTEEmbmsLink_jactiveLogPacketIDsResponse, new_ints(env, {5, 6}));
    CALL(LTEEmbmsLink_jsignalStrengthResponse, 9, new_ints(env, {1}), floats(2.5F), floats(-3.5F), new_ints(env, {4}),
         new_longs(env, {5}));
    CALL(LTEEmbmsLink_jsaiNotification, new_ints(env, {1}), new_ints(env, {2}), new_ints(env, {1, 3}));
    CALL(LTEEmbmsLink_jtimeResponse, 1, 5, 999'999'999, true, false, 18, -60);
    CALL(LTEEmbmsLink_jcontentDescriptionPerObjectControl, 9, 1, 2);
    CALL_BARE(LTEEmbmsLink_jgetInterestedTMGIListRequest);
    CALL(LTEEmbmsLink_jgetPLMNListResponse, texts({"001", "310"}), texts({"01", "410"}));
}

TEST_F(Natives, AnIncompleteModemReportIsDroppedOrCountsAsEmpty)
{
    const auto link = listen_to_modem();
    // No expectation is set yet, so this and the next five calls must not reach the link at all.
    CALL(LTEEmbmsLink_jenableResponse, 0, nullptr, 1);
    CALL(LTEEmbmsLink_jactiveTMGIListNotification, nullptr);
    CALL(LTEEmbmsLink_javailableTMGIListNotification, nullptr);
    CALL(LTEEmbmsLink_joosNotification, 1, nullptr);
    // Two codes against three cannot be paired, so the whole answer is dropped. The answer with
    // two empty lists below is dropped as well.
    CALL(LTEEmbmsLink_jgetPLMNListResponse, texts({"001", "310"}), texts({"01", "02", "03"}));
    CALL(LTEEmbmsLink_jgetPLMNListResponse, texts({}), texts({}));

    // These two reports are not dropped: a null array counts as an empty list, and the link is
    // still told.
    EXPECT_CALL(*link, activeLogPacketIDsResponse(IsEmpty()));
    EXPECT_CALL(*link, saiNotification(IsEmpty(), IsEmpty(), IsEmpty()));
    CALL(LTEEmbmsLink_jactiveLogPacketIDsResponse, nullptr);
    CALL(LTEEmbmsLink_jsaiNotification, nullptr, nullptr, nullptr);
}

TEST_F(Natives, HttpAnswersReachTheirRequesterOnce)
{
    const auto requester = std::make_shared<test::recording_http_callback>();
    const auto client = manager().getHttpClient();
    http_request request;
    request.messageId = 7;

    ASSERT_TRUE(client->get(request, requester));
    EXPECT_TRUE(wait_for_call("jhttpGet"));
    // The length is given so that the zero byte and the b after it belong to the body.
    const std::string body("a\0b", 3);
    // Each is the middleware's once it is handed in, whether a requester waits for it or not.
    for (const jint id : {8, 7, 7}) {
        // The result 0 says that the answer was taken. That holds for 8, which nobody asked for,
        // and for the second 7, whose request is already answered.
        EXPECT_EQ(CALL(LTEHTTPClientService_jget_1response, 206, text("3"), new_bytes(env, body), texts({"A"}),
                       texts({"1", "2"}), id),
                  0);
    }
    // One name came with two values. Pairs are made up to the shorter list, so the "2" is left
    // out.
    EXPECT_THAT(requester->last_response(), FieldsAre(206U, "3", body, strings{"A"}, strings{"1"}, 7U));

    ASSERT_TRUE(client->post(request, requester));
    CALL(LTEHTTPClientService_jpost_1response, 200, nullptr, 7, texts({"A", "B", "C"}), texts({"1", "2"}));
    // Here the names are the longer list, and C is left out. The null text arrives as empty.
    EXPECT_THAT(requester->last_response(), FieldsAre(200U, "", "", strings{"A", "B"}, strings{"1", "2"}, 7U));
    // The GET appears once although two answers came for it. The POST could use the id 7 again
    // because the GET was finished.
    EXPECT_THAT(requester->outcomes(), ElementsAre("get 7 1", "post 7"));

    // Past a bound, whatever the application's client let through, the answer is taken as failed, with nothing of it
    // but its text, unless that is past its own bound.
    const std::string large_text(65537, 'x');
    // The body below has (64 << 20) + 1 = 67108865 bytes, one more than 64 MiB. The requester gets
    // 408 and no body, but still the text "0".
    ASSERT_TRUE(client->get(request, requester));
    CALL(LTEHTTPClientService_jget_1response, 200, text("0"), new_bytes(env, std::string((64 << 20) + 1, 'x')),
         texts({}), texts({}), 7);
    EXPECT_THAT(requester->last_response(), FieldsAre(408U, "0", "", strings{}, strings{}, 7U));
    // Now the text itself is too long, with 65537 characters, one more than 65536, so it is left
    // out too.
    ASSERT_TRUE(client->post(request, requester));
    CALL(LTEHTTPClientService_jpost_1response, 200, text(large_text), 7, texts({}), texts({}));
    EXPECT_THAT(requester->last_response(), FieldsAre(408U, "", "", strings{}, strings{}, 7U));
    // Body and text are small this time; the one long header value is enough to fail the answer.
    ASSERT_TRUE(client->get(request, requester));
    CALL(LTEHTTPClientService_jget_1response, 200, text("0"), new_bytes(env, ""), texts({"A"}), texts({large_text}), 7);
    EXPECT_THAT(requester->last_response(), FieldsAre(408U, "0", "", strings{}, strings{}, 7U));
    EXPECT_TRUE(log.contains("an HTTP answer to request 7 past the bounds of its body, text or headers"));
}

TEST_F(Natives, AnAnswerIntoAFileRefusedAtItsHeadersStillNamesItsBodyFile)
{
    // The application's client wrote the body of a GET into a file, which only the requester deletes: refused past
    // its count of header lines, the answer still names it, as a failed one.
    const auto requester = std::make_shared<test::recording_http_callback>();
    http_request request;
    request.messageId = 9;
    ASSERT_TRUE(manager().getHttpClient()->get(request, requester));
    EXPECT_TRUE(wait_for_call("jhttpGet"));
    // 1025 lines is one more than 1024. They share one name and take only four characters each, so
    // it is their number that is refused and not their size.
    const std::vector<std::string_view> names(1025, "X-A");
    const std::vector<std::string_view> values(1025, "1");
    const std::string body_file = data.path("body_of_9");
    CALL(LTEHTTPClientService_jget_1response, 200, text(body_file), new_bytes(env, ""), texts(names), texts(values), 9);
    // The text still holds the path, by which the requester can find the file to delete.
    EXPECT_THAT(requester->last_response(), FieldsAre(408U, body_file, "", strings{}, strings{}, 9U));
}

TEST_F(Natives, AnAnswerThatNoMiddlewareTakesIsLeftToTheClientWithOneLine)
{
    // Only the application's client knows whether the text names a body file: told that nothing took the answer, it
    // removes that file itself.
    CALL_BARE(LTEApplication_jshutdown);
    const std::string body_file = data.path("body_of_11");
    // The result 1 says that the answer was not taken, in contrast to the 0 of
    // HttpAnswersReachTheirRequesterOnce.
    EXPECT_EQ(
        CALL(LTEHTTPClientService_jget_1response, 200, text(body_file), new_bytes(env, ""), texts({}), texts({}), 11),
        1);
    EXPECT_EQ(CALL(LTEHTTPClientService_jpost_1response, 200, text("reply"), 12, texts({}), texts({})), 1);
    // Exactly one line for each answer, found by its request id.
    EXPECT_EQ(log.count("no middleware runs to take the answer to request 11"), 1U);
    EXPECT_EQ(log.count("no middleware runs to take the answer to request 12"), 1U);
}

TEST_F(Natives, TheApplicationsCallsReachTheManager)
{
    EXPECT_TRUE(log.contains("jinitalize wakeupMode Val: 44"));

    OzuParamsManager::getInstance()->setHTTPRetryAttempts(9);
    EXPECT_EQ(CALL_BARE(LTEApplication_jgetHttpRetryAttempts), 9);
    EXPECT_EQ(text_of(env, CALL_BARE(LTEApplication_jgetNetworkConstraintForADP)), "LTE");
    // 1 is the answer for the PLMN that the start was given, 0 for a different one.
    EXPECT_EQ(CALL(LTEApplication_jupdateSIMPLMNIfConfigured, text("00101")), 1);
    EXPECT_EQ(CALL(LTEApplication_jupdateSIMPLMNIfConfigured, text("26201")), 0);

    // Two names with one path are refused as a whole: not even the first pair is carried out. The
    // reverse, one name with two paths, is accepted below, and the path without a name is passed
    // over.
    CALL(LTEApplication_jUpdateMountPoints, texts({"a", "b"}), texts({data.path("refused")}));
    CALL(LTEApplication_jUpdateMountPoints, texts({"a"}), texts({data.path("card"), "not read"}));
    EXPECT_FALSE(test::path_exists(data.path("refused")));
    EXPECT_TRUE(test::path_exists(data.path("card/device")));

    // The line looked for below is written at debug level, so the level is set before the call.
    log.set_level(log_tag::ozu_mgr, csw::logging::level::debug);
    CALL(LTEApplication_jNetworkStateUpdate, text("26201"), 2, 0, 1);
    // The 2 handed in shows as 1 in this line. The text has to match the logged one letter for
    // letter, its spelling and missing spaces included.
    EXPECT_TRUE(log.contains("26201 and Roaming State 1and Wifi Connected State 0 lte Connecetd state1"));
}

TEST_F(Natives, ATemporaryFileResponseWithNoMiddlewareGivesUpWhatItLendsAndNoOtherMessageOrUnreadLineCloses)
{
    CALL_BARE(LTEApplication_jshutdown);
    log.set_level(log_tag::ozi_pm, csw::logging::level::error);
    // Builds a message that lends one descriptor. The type and the descriptor are the only parts
    // that vary, so the cases below differ in nothing else.
    const auto message = [](std::int32_t type_id, int fd) {
        return R"({"message":{"appInstanceId":"app","header":{"version":"1.0","typeId":)" + std::to_string(type_id) +
               R"(},"body":{"serviceId":"svc","freeList":[],"usedList":[{"fileUri":"lent","fileDescriptor":)" +
               std::to_string(fd) + "}]}}}";
    };
    // All three have the same name, so that open_memory_files counts them together, and each is
    // lent in a message of its own.
    const int lent[] = {::memfd_create("lent", MFD_CLOEXEC), ::memfd_create("lent", MFD_CLOEXEC),
                        ::memfd_create("lent", MFD_CLOEXEC)};
    ASSERT_EQ(open_memory_files("lent"), 3U);
    for (const int fd : lent)
        EXPECT_EQ(CALL(LTEApplication_jmessageToOZU, text(message(65, fd))), 0);
    // Nothing here closes them, so a count of 0 shows that the native did. Its result 0 tells the
    // caller that the line was taken.
    EXPECT_EQ(open_memory_files("lent"), 0U);
    EXPECT_EQ(log.count("temporary-file response not carried out: its 1 files are given up"), 3U);

    // A line that the reader refuses is not taken: what it lends stays the caller's, running or not.
    const int kept_by_caller = ::memfd_create("refused", MFD_CLOEXEC);
    // The leading bracket spoils the JSON. The result is 1 and the descriptor stays open, so the
    // test closes it itself.
    EXPECT_EQ(CALL(LTEApplication_jmessageToOZU, text("[" + message(65, kept_by_caller))), 1);
    EXPECT_EQ(open_memory_files("refused"), 1U);
    ::close(kept_by_caller);

    const int kept = ::memfd_create("kept", MFD_CLOEXEC);
    // The same body under type 64 closes nothing: only the temporary-file response, type 65, gives
    // up what it lends.
    CALL(LTEApplication_jmessageToOZU, text(message(64, kept)));
    EXPECT_EQ(open_memory_files("kept"), 1U);
    ::close(kept);
}

TEST_F(Natives, WhatHappensInTheRunningMiddlewareReachesJava)
{
    manager().jsonMessageFromOZU("{}");
    // The notice may arrive after the call above has returned, so the test waits for it and does
    // not look just once.
    EXPECT_TRUE(wait_for_call("jmessageFromOZU[{}]"));
    manager().getTelephony()->notifyWarning(70002);
    EXPECT_TRUE(wait_for_call("jPRYLWarningScenario[70002]"));
    manager().getTelephony()->setStateFailed(10012);
    EXPECT_TRUE(wait_for_call("jPRYLRuntimeError[10012]"));
}

TEST_F(Natives, OnlyAStartThatAsksForItClearsTheStorage)
{
    const std::string item = data.path("drv/reliable_data_storage/item");
    test::write_file(item, "kept");
    // The start that keeps the storage comes first: the item has to survive it to be there for the
    // one that clears.
    for (const bool clear : {false, true}) {
        // Without this shutdown the start would be ignored as a duplicate.
        CALL_BARE(LTEApplication_jshutdown);
        // Removes lines of the earlier run, so that start() cannot take an old getTime[] for the
        // new one.
        take_calls();
        start(clear);
        EXPECT_EQ(test::path_exists(item), !clear);
    }
}

TEST_F(Natives, AStartWhileOneRunsIsIgnored)
{
    const ozu_manager* const running = &manager();
    const std::string item = data.path("drv/reliable_data_storage/item");
    test::write_file(item, "kept");
    take_calls();

    const jstring plmn = text("00101");
    // The 1 after the folders asks for the storage to be cleared, so the item would vanish if this
    // start were carried out. It returns 1 at once, with no time sent from the modem.
    EXPECT_EQ(CALL(LTEApplication_jinitialize, text(data.path("external")), text(data.root()), 1, plmn, plmn, 0, 0, 1,
                   nullptr),
              1);
    EXPECT_TRUE(log.contains("initialize(): Ignoring duplicate initialization request"));
    // The same object as before: the running manager was not replaced.
    EXPECT_EQ(&manager(), running);
    EXPECT_TRUE(test::path_exists(item));
    // The running middleware goes on sending its log packets meanwhile; the ignored start calls nothing else.
    EXPECT_THAT(take_calls(), Each(StartsWith("deliverLogPacket[")));
}

TEST_F(Natives, AStartAfterAFailedOneWaitsForItsOwnOutcome)
{
    CALL_BARE(LTEApplication_jshutdown);
    // This PLMN is refused with 10018 before the modem is asked for the time, so the call can be
    // made on the test's own thread.
    const jstring malformed = text("31");
    EXPECT_EQ(CALL(LTEApplication_jinitialize, text(data.path("external")), text(data.root()), 0, malformed, malformed,
                   0, 0, 1, nullptr),
              10018);
    take_calls();
    // start() itself checks that no result is there before the time is sent, so a leftover 10018
    // would fail it.
    start(false); // which finds it waiting for the modem's time
    EXPECT_EQ(manager().getCurrentState(), OzuStateEnum::STARTED);
}

TEST_F(Natives, AShutdownTurnsNewCallsAwayAndWaitsForRunningOnes)
{
    // A weak pointer watches the link without keeping it alive.
    const std::weak_ptr<EmbmsManagerInterface> modem_link = manager().get_embms();
    std::future<jint> shutdown;
    {
        // Stands for a call in progress. The shutdown needs a thread of its own, as it cannot
        // finish before this object is gone; waiting for it inside this block would never end.
        const OZUManagerProxy::access running_call;
        shutdown = on_java_thread([](JNIEnv* env) { return CALL_BARE(LTEApplication_jshutdown); });
        // A native that is turned away returns 0, so the 0 shows that the shutdown has begun.
        EXPECT_TRUE(test::wait_until([&] { return CALL_BARE(LTEApplication_jgetHttpConnectionTimeout) == 0; }));
        // The call that was already running still finds the manager whole and started.
        EXPECT_EQ(running_call->getManager().getCurrentState(), OzuStateEnum::STARTED);
    }
    EXPECT_EQ(shutdown.get(), 1);
    // By the time the shutdown returns, the last owner of the link has let go of it.
    EXPECT_TRUE(modem_link.expired());
}

} // namespace
} // namespace ozu::jni
