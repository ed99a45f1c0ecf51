#pragma once

#include "foundation/platform/android_log.h"

/// The bridge writes straight to the platform's log, as it runs before and after the loggers are configured.
#define JNI_INFO(...) __android_log_print(ANDROID_LOG_INFO, ::ozu::jni::log_tag, __VA_ARGS__)
#define JNI_ERROR(...) __android_log_print(ANDROID_LOG_ERROR, ::ozu::jni::log_tag, __VA_ARGS__)

namespace ozu::jni {

inline constexpr char log_tag[] = "OZU-JNI";

/// The time of day at which the bridge was built, as hh:mm:ss.
extern const char* const build_time;

/// Writes a line whose one "%s" stands for `build_time`. Null writes nothing.
void trace(const char* line);

} // namespace ozu::jni
