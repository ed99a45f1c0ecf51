#include "jni/java_notices.h"

#include "jni/java_call.h"

namespace ozu::jni {
namespace {

constexpr char class_known[] = "JNI class is NOT NULL %s";

template <class... Arguments>
void notify(jclass handler, const visit_lines& lines, const java_method& method, Arguments... arguments)
{
    if (java_visit visit(handler, lines); visit) {
        visit.call(method, arguments...);
    }
}

constexpr visit_lines activity_lines{"JNI ENV is NOT NULL IN RunTimeError CALL %s", nullptr, nullptr};

} // namespace

void jni_call_jmessageFromOZU(const std::string& json)
{
    constexpr java_method method{"jmessageFromOZU",
                                 "(Ljava/lang/String;)V",
                                 "jmessageFromOZU () JNI EXCEPTION CLEARED %s",
                                 "JNI GOT MESSAGE FROM OZU METHOD %s",
                                 "JNI CALLED MESSAGE FROM OZU IN ANDROID %s",
                                 "JNI METHOD MESSAGE FROM OZU NOT FOUND %s"};
    if (java_visit visit(java.json_handler, {"JNI ENV is NOT NULL IN MESSAGE FROM OZU CALL. %s"}); visit) {
        visit.call(method, new_text(visit.env(), json));
    }
}

void sendErrorNotification(std::uint32_t code)
{
    notify(java.error_handler,
           {"JNI ENV is NOT NULL IN RunTimeError CALL %s",
            "sendErrorNotification() SmartAttachCurrentThread()  method failed. Invoking cleanup method %s", nullptr,
            class_known, "sendErrorNotification() SmartDetachCurrentThread method invoked %s"},
           {"jPRYLRuntimeError", "(I)V", "jPRYLRuntimeError() JNI EXCEPTION CLEARED %s", "JNI GOT METHOD %s",
            "JNI CALLED RunTimeError IN ANDROID %s"},
           static_cast<jint>(code));
}

void sendWarningNotification(std::uint32_t code)
{
    notify(java.error_handler,
           {"JNI ENV is NOT NULL IN WarningScenario CALL %s",
            "sendWarningNotification() SmartAttachCurrentThread()  method failed. Invoking cleanup method  at time %s",
            nullptr, class_known, "sendWarningNotification() Invoking cleanup method at time %s"},
           {"jPRYLWarningScenario", "(I)V", "jPRYLWarningScenario() JNI EXCEPTION CLEARED %s", "JNI GOT METHOD %s",
            "JNI CALLED WarningScenario IN ANDROID %s"},
           static_cast<jint>(code));
}

void sendActiveNotification()
{
    notify(java.notice_handler, activity_lines,
           {"jactiveNotification", "()V", "jactiveNotification() JNI EXCEPTION CLEARED %s", nullptr,
            "JNI CALLED jActiveNotification IN ANDROID %s", "JNI COULD NOT FIND jActiveNotification %s"});
}

void sendIdleNotification(std::uint64_t nextWakeupTime, bool wakeupInForeground)
{
    notify(java.notice_handler, activity_lines,
           {"jidleNotification", "(JZ)V", "jidleNotification() JNI EXCEPTION CLEARED %s", nullptr,
            "JNI CALLED jIdleNotification IN ANDROID %s", "JNI COULD NOT FIND jidleNotification %s"},
           static_cast<jlong>(nextWakeupTime), static_cast<jboolean>(wakeupInForeground));
}

void sendSwitchToForeground(bool forFileEvent)
{
    notify(java.notice_handler, activity_lines,
           {"jSwitchToForeground", "(Z)V", "jSwitchToForeground() JNI EXCEPTION CLEARED %s", nullptr,
            "JNI CALLED jSwitchToForeground IN ANDROID %s", "JNI COULD NOT FIND jSwitchToForeground%s"},
           static_cast<jboolean>(forFileEvent));
}

} // namespace ozu::jni
