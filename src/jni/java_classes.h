#pragma once

#include <jni.h>

namespace ozu::jni {

inline constexpr jint jni_version = JNI_VERSION_1_4;

/// What the library knows of the Java side. Each class is a global reference of its own, or null if it is missing.
struct java_side
{
    JavaVM* vm = nullptr;

    jclass broadcast_service = nullptr;
    jclass modem_link = nullptr;
    jclass json_handler = nullptr;
    jclass error_handler = nullptr;
    jclass notice_handler = nullptr;
    jclass http_service = nullptr;
    jclass carrier_handler = nullptr;

    jclass hash_map = nullptr;
    jclass integer = nullptr;
    jmethodID hash_map_constructor = nullptr;
    jmethodID hash_map_put = nullptr;
    jmethodID integer_constructor = nullptr;
};

/// Written only by `JNI_OnLoad` and `JNI_OnUnload`, before and after everything else.
extern java_side java;

/// Clears a pending exception, and says whether there was one; `line` is then traced.
bool clear_exception(JNIEnv* env, const char* line = nullptr);

} // namespace ozu::jni
