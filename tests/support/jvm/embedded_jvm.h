#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace ozu::test {

/// A JVM inside this process. There can be only one, ever, and it is never destroyed.
struct embedded_jvm
{
    /// Throws if the JVM does not start. The calling thread is attached to it.
    explicit embedded_jvm(std::vector<std::string> options);

    /// What the JVM itself has printed since the last call, such as the complaints of -Xcheck:jni.
    static std::string take_output();

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr; ///< of the thread that built this
};

} // namespace ozu::test
