#pragma once

#include "jni/java_classes.h"
#include "jni/java_values.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/jvm/embedded_jvm.h"

#include <gmock/gmock.h>

namespace ozu::test {

/// Loads the bridge into a JVM that checks every JNI call, and fails the test if that complains.
class bridge_fixture : public testing::Test
{
protected:
    bridge_fixture();
    ~bridge_fixture() override;

    /// See Recorder.java for both.
    void make_java(const char* conduct);
    std::vector<std::string> take_calls();

    /// Puts a class that has none of the expected methods in the place of each.
    void remove_methods();
    void remove_classes() { JNI_OnUnload(jvm.vm, nullptr); }

    jstring text(std::string_view value) { return jni::new_text(env, value); }
    jobjectArray texts(const std::vector<std::string_view>& values) { return jni::new_texts(env, values); }

    const embedded_jvm& jvm;
    JNIEnv* const env;
    capturing_log log;

private:
    jclass _recorder;
};

} // namespace ozu::test
