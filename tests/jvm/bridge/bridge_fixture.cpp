/*
 * Keeps one JVM for the whole process and gives each test its own frame of local references, a
 * fresh JNI_OnLoad and, at the end, a JNI_OnUnload. What the JVM prints is thrown away before a
 * test and searched after it, so that a warning counts against the test that caused it.
 */
#include "tests/jvm/bridge/bridge_fixture.h"

#include "foundation/common/utils/text_utils.h"

#include <utility>

/// The JVM raises these signals in normal running, and installs no handler where it finds one.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

/// The JVM keeps its allocations in ways that the leak check cannot follow.
extern "C" [[gnu::visibility("default")]] const char* __lsan_default_suppressions()
{
    return "leak:libjvm.so\nleak:libjava.so\nleak:libjimage.so\nleak:libzip.so\n";
}

namespace ozu::test {
namespace {

// Under -Xcheck:jni the JVM warns when more local references are held than were reserved, and a
// warning fails the test.
constexpr jint local_references_of_a_test = 500;

const embedded_jvm& shared_jvm()
{
    static const embedded_jvm jvm({"-Xcheck:jni", "-Xint", "-Djava.class.path=" OZU_STAND_INS_JAR});
    // Runs for each fixture, not just for the first, unlike the line above.
    embedded_jvm::take_output();
    return jvm;
}

} // namespace

bridge_fixture::bridge_fixture() : jvm(shared_jvm()), env(jvm.env)
{
    env->PushLocalFrame(local_references_of_a_test);
    _recorder = env->FindClass("com/norvane/tavrin/Recorder");
    EXPECT_EQ(JNI_OnLoad(jvm.vm, nullptr), 0x10004);
}

bridge_fixture::~bridge_fixture()
{
    EXPECT_FALSE(jni::clear_exception(env));
    // The recorder outlives the test, so its conduct and its lines are reset while _recorder, a
    // local reference of the frame popped below, is still valid.
    make_java("well");
    take_calls();
    remove_classes();
    env->PopLocalFrame(nullptr);
    EXPECT_THAT(embedded_jvm::take_output(), testing::Not(testing::HasSubstr("WARNING")));
}

void bridge_fixture::make_java(const char* conduct)
{
    const jmethodID behave = env->GetStaticMethodID(_recorder, "behave", "(Ljava/lang/String;)V");
    env->CallStaticVoidMethod(_recorder, behave, text(conduct));
    EXPECT_FALSE(jni::clear_exception(env));
}

std::vector<std::string> bridge_fixture::take_calls()
{
    const jmethodID take = env->GetStaticMethodID(_recorder, "take", "()Ljava/lang/String;");
    const jobject lines = env->CallStaticObjectMethod(_recorder, take);
    EXPECT_FALSE(jni::clear_exception(env));

    std::vector<std::string> calls;
    ozu_utils::tokenize(jni::text_of(env, static_cast<jstring>(lines)), "\n", calls);
    env->DeleteLocalRef(lines);
    return calls;
}

void bridge_fixture::remove_methods()
{
    using jni::java;
    for (jclass* const reference :
         {&java.modem_link, &java.json_handler, &java.error_handler, &java.notice_handler, &java.http_service}) {
        // Each slot gets a global reference of its own before its old one is deleted.
        env->DeleteGlobalRef(std::exchange(*reference, static_cast<jclass>(env->NewGlobalRef(_recorder))));
    }
}

} // namespace ozu::test
