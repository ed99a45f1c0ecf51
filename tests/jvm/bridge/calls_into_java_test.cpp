/*
 * Checks the calls that go from C++ into Java: modem and HTTP requests, questions about the
 * device, and notices. A test calls the C++ side and then compares the lines that the recorder
 * took down, which take_calls also removes, with the expected methods and arguments. The failure
 * tests take away more and more of the Java side, from null answers to a bridge without a JVM, and
 * look for the fallback results.
 */
#include "jni/embms_service_interface_impl.h"
#include "jni/http_client_interface_impl.h"
#include "jni/java_device.h"
#include "jni/java_notices.h"
#include "jni/ozu_manager_notification_impl.h"
#include "tests/jvm/bridge/bridge_fixture.h"

#include <thread>

namespace ozu::jni {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

class CallsIntoJava : public test::bridge_fixture
{
protected:
    /// The results of one request of each kind.
    static std::vector<std::int32_t> ask_modem()
    {
        EmbmsServiceInterfaceImpl modem(java.modem_link);
        EXPECT_EQ(modem.registerCallback(nullptr), 0);
        // A braced list is evaluated from left to right, so the requests are recorded in the order
        // written here, on which the ElementsAre of the first test relies.
        return {modem.enable(),
                modem.disable(),
                modem.activateTmgi(0xFFFFFFFFFFFFFFFE, 5, {1, 2}, {}, {}),
                modem.deactivateTmgi(9),
                modem.getAvailableTMGIList(),
                modem.getActiveLogPacketIDs({}),
                modem.deliverLogPacket(3, std::string("\0\xFF", 2)),
                modem.getSignalStrength(),
                modem.getTime(),
                modem.contentDescription(9, {2, 3}, {4, 5}),
                modem.contentDescription(9, {}, {}),
                modem.getPLMNListRequest(),
                modem.getInterestedTMGIListResponse({8, 9}),
                modem.getInterestedTMGIListResponse({})};
    }

    void expect_default_answers()
    {
        EXPECT_EQ(telephony_impl().getPhoneDeviceId(), "NO_ID");
        EXPECT_EQ(device_information_impl().getGUIDInfo(), "ERROR_NO_ID");
        EXPECT_EQ(device_information_impl().getFreeMemoryInfo(), 0U);
        EXPECT_EQ(EmbmsServiceInterfaceImpl(java.modem_link).getVersion(), "0.0.0");
        // The default data carrier is left out on purpose: where Java answers null it still reads
        // 26201, as NullAnswersGiveTheDefaults checks.
        EXPECT_EQ(sim_reader.getInformationAboutSIMInDevice().theNumberOfSIMsInDevice, 0U);
        EXPECT_EQ(sim_reader.getInformationAboutSIMInDevice().theDefaultVoiceCarrierSIMPLMN, "");
    }

    void expect_every_call_to_fail()
    {
        expect_default_answers();
        // A failed request gives 1, while the recorder's own answer is 7, so the two cannot be
        // confused.
        EXPECT_THAT(ask_modem(), Each(1));
        EXPECT_FALSE(http.get({}));
        EXPECT_FALSE(http.post({}));
        // These last three return nothing. What is checked is that they come back and leave no
        // exception pending, which the fixture's destructor looks for.
        jni_call_jmessageFromOZU("{}");
        sendErrorNotification(10000);
        sink.activeNotification();
    }

    http_client_interface_impl http;
    ozu_devicesim_information_extractor_impl sim_reader;
    // The second function supplies the code that a FAILED state is reported with, here 10012.
    ozu_manager_Notification_impl sink{[] {}, [] { return 10012; }};
};

TEST_F(CallsIntoJava, EveryModemRequestReachesItsMethodAndReturnsItsResult)
{
    EXPECT_THAT(ask_modem(), Each(7));
    // Java's numbers are signed, so 0xFFFFFFFFFFFFFFFE is recorded as -2 and the byte 0xFF as -1.
    // The packet keeps its leading zero byte because it is passed with its length. Empty lists
    // arrive as null, and contentDescription gets the length of its lists as an extra argument, 2
    // or 0.
    EXPECT_THAT(take_calls(),
                ElementsAre("bind[]", "enable[]", "disable[]", "activateTmgi[-2, [1, 2], null]", "deactivateTmgi[9]",
                            "getAvailableTMGIList[]", "getActiveLogPacketIDs[null]", "deliverLogPacket[3, [0, -1]]",
                            "getSignalStrength[]", "getTime[]", "contentDescription[9, 2, [2, 3], [4, 5]]",
                            "contentDescription[9, 0, null, null]", "getPLMNListRequest[]",
                            "getInterestedTMGIListResponse[[8, 9]]", "getInterestedTMGIListResponse[null]"));

    EmbmsServiceInterfaceImpl modem(java.modem_link);
    EXPECT_EQ(modem.getVersion(), "00.09.01");
    // An empty packet is refused with 1 before Java is called, so nothing is recorded for it.
    EXPECT_EQ(modem.deliverLogPacket(3, ""), 1);
    EXPECT_THAT(take_calls(), IsEmpty());
}

TEST_F(CallsIntoJava, HttpRequestsCarryAllButTheApnNameAndTheProfile)
{
    const http_request full{
        "http://a/", {{"b", "2"}, {"a", "1"}}, {{"q", "x"}}, true, "report", 101, 5, 6, 0, "apn", {12, 8}, 3, "feature",
        "ANY"};
    http_request bare;
    bare.storeInFile = false;
    http_request bounded = bare;
    // The bound travels as a header line of its own. The bare request, which leaves it at its
    // default, sends no such line.
    bounded.maxContentLength = 5000;

    EXPECT_TRUE(http.get(full));
    EXPECT_TRUE(http.post(full));
    EXPECT_TRUE(http.get(bare));
    EXPECT_TRUE(http.get(bounded));
    // The headers were given as b, a and come out as a, b, each value still at the index of its
    // name. Only the POST carries "report".
    EXPECT_THAT(take_calls(),
                ElementsAre("jhttpGet[http://a/, [a, b], [1, 2], [q], [x], true, 101, 5, 6, [12, 8], feature, ANY]",
                            "jhttpPost[http://a/, [a, b], [1, 2], [q], [x], true, report, 101, 5, 6, [12, 8], "
                            "feature, ANY]",
                            "jhttpGet[, [], [], [], [], false, 0, 0, 0, [], , ]",
                            "jhttpGet[, [X-Ozu-Max-Content-Length], [5000], [], [], false, 0, 0, 0, [], , ]"));
}

TEST_F(CallsIntoJava, TheDeviceAndItsSimsAreDescribed)
{
    EXPECT_EQ(telephony_impl().getPhoneDeviceId(), "device");
    EXPECT_EQ(device_information_impl().getGUIDInfo(), "guid");
    EXPECT_EQ(device_information_impl().getFreeMemoryInfo(), 256U);

    const DeviceSIMInformation sims = sim_reader.getInformationAboutSIMInDevice();
    EXPECT_EQ(sims.theNumberOfSIMsInDevice, 3U);
    // The empty entry keeps its place, so the list is as long as the count of 3.
    EXPECT_THAT(sims.theListOfReadableSIMPLMN, ElementsAre("00101", "", "310410"));
    EXPECT_EQ(sims.theDefaultVoiceCarrierSIMPLMN, "00101");
    EXPECT_EQ(sims.theDefaultDataCarrierSIMPLMN, "310410");
}

TEST_F(CallsIntoJava, TextsAreStandardUtf8AndDamageIsReplaced)
{
    // One character of each UTF-8 length and a zero byte: 1 + 1 + 2 + 3 + 4 = 11 bytes. The length
    // is passed because the text would otherwise end at the zero. In Java the last character
    // becomes the pair d83d de00.
    const std::string sound("a\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 11);
    jni_call_jmessageFromOZU(sound);
    // Each damaged byte gives one replacement character: 1 for FF, 2 for the overlong C0 80, 3 for
    // the encoded surrogate ED A0 80 and 2 for the sequence cut short at the end.
    jni_call_jmessageFromOZU("\xFF|\xC0\x80|\xED\xA0\x80|\xE2\x82");
    EXPECT_THAT(take_calls(), ElementsAre("jmessageFromOZU[a<0000><00e9><20ac><d83d><de00>]",
                                          "jmessageFromOZU[<fffd>|<fffd><fffd>|<fffd><fffd><fffd>|<fffd><fffd>]"));

    EXPECT_EQ(text_of(env, text(sound)), sound);
    // DE00 before D83D is the wrong order for a pair, and the last D83D has nothing after it, so
    // each of the three becomes EF BF BD and only the x survives.
    const jchar lone_surrogates[] = {0xDE00, 0xD83D, 'x', 0xD83D};
    EXPECT_EQ(text_of(env, env->NewString(lone_surrogates, 4)), "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST_F(CallsIntoJava, ANativeThreadIsAttachedOnlyDuringItsCall)
{
    const auto call_and_look = [this] {
        sink.activeNotification();
        void* attached = nullptr;
        return jvm.vm->GetEnv(&attached, jni_version);
    };
    // This thread was attached before the call and has to stay so; the threads below were not, and
    // must be detached again, even when the method is missing.
    EXPECT_EQ(call_and_look(), JNI_OK);
    std::thread([&] { EXPECT_EQ(call_and_look(), JNI_EDETACHED); }).join();
    remove_methods();
    std::thread([&] { EXPECT_EQ(call_and_look(), JNI_EDETACHED); }).join();
    // One line from this thread and one from the first new thread; the call made after
    // remove_methods reaches nothing.
    EXPECT_EQ(take_calls().size(), 2U);
}

TEST_F(CallsIntoJava, BeforeStartedTheLastWarningIsTheResult)
{
    sink.warningNotification(70002);
    sink.warningNotification(70001);
    sink.stateChangeNotification(OzuStateEnum::STARTED);
    // The later 70001 replaces 70002. Warnings before the start go into this result and not to
    // Java, hence the empty list below.
    EXPECT_THAT(sink.wait_for_start(), FieldsAre(70001, false));
    EXPECT_THAT(take_calls(), IsEmpty());
}

TEST_F(CallsIntoJava, BeforeStartedAFailureIsTheResult)
{
    sink.warningNotification(70001);
    std::thread manager([&] { sink.stateChangeNotification(OzuStateEnum::FAILED); });
    // The failure's 10012 wins over the earlier warning, and the flag beside it turns true.
    EXPECT_THAT(sink.wait_for_start(), FieldsAre(10012, true));
    manager.join();
    EXPECT_THAT(take_calls(), IsEmpty());
}

TEST_F(CallsIntoJava, AfterStartedEveryNoticeReachesJava)
{
    sink.stateChangeNotification(OzuStateEnum::STARTED);
    sink.warningNotification(70001);
    sink.activeNotification();
    sink.idleNotification(1'700'000'000'000, true);
    sink.switchToForeground(false);
    sink.messageToApplication("{}");
    // Once started, a failure no longer becomes a start result but goes to Java as a runtime
    // error.
    sink.stateChangeNotification(OzuStateEnum::FAILED);
    EXPECT_THAT(take_calls(), ElementsAre("jPRYLWarningScenario[70001]", "jactiveNotification[]",
                                          "jidleNotification[1700000000000, true]", "jSwitchToForeground[false]",
                                          "jmessageFromOZU[{}]", "jPRYLRuntimeError[10012]"));
}

TEST_F(CallsIntoJava, NullAnswersGiveTheDefaults)
{
    make_java("null");
    expect_default_answers();
    EXPECT_EQ(sim_reader.getInformationAboutSIMInDevice().theDefaultDataCarrierSIMPLMN, "26201");
}

TEST_F(CallsIntoJava, AMethodThatThrowsHasFailed)
{
    make_java("throw");
    expect_every_call_to_fail();
}

TEST_F(CallsIntoJava, AMissingMethodHasFailed)
{
    remove_methods();
    expect_every_call_to_fail();
    EXPECT_TRUE(log.contains("JNI METHOD MESSAGE FROM OZU NOT FOUND"));
}

TEST_F(CallsIntoJava, AMissingClassOrJvmHasFailed)
{
    remove_classes();
    expect_every_call_to_fail();
    EXPECT_TRUE(log.contains("class not found"));

    // Only the bridge's pointer is cleared. The fixture works with its own env and jvm.vm, so its
    // destructor can still reach the recorder.
    java.vm = nullptr;
    expect_every_call_to_fail();
    EXPECT_TRUE(log.contains("JNI ENV is NULL"));
}

} // namespace
} // namespace ozu::jni
