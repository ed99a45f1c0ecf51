#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Values cross the boundary as copies. Native texts are standard UTF-8, not the JVM's modified form; in either
// direction whatever is not a character becomes U+FFFD. An unsigned number keeps its bits.

namespace ozu::jni {

// From Java. A null text or array counts as empty.

std::string text_of(JNIEnv* env, jstring text);
std::string bytes_of(JNIEnv* env, jbyteArray array);
std::vector<std::int32_t> ints_of(JNIEnv* env, jintArray array);
std::vector<std::uint32_t> unsigned_ints_of(JNIEnv* env, jintArray array);
std::vector<std::uint64_t> unsigned_longs_of(JNIEnv* env, jlongArray array);
std::vector<float> floats_of(JNIEnv* env, jfloatArray array);

jsize length_of(JNIEnv* env, jarray array);

/// Nothing for a null element. `index` must lie within the array.
std::optional<std::string> text_at(JNIEnv* env, jobjectArray array, jsize index);

/// The first `count` elements, or as many as there are. A null one is an empty text.
std::vector<std::string> texts_of(JNIEnv* env, jobjectArray array, jsize count);

// To Java. Each returns a local reference, or null with an exception pending. While one is pending they do nothing,
// so one check after several is enough.

jstring new_text(JNIEnv* env, std::string_view text);
jobjectArray new_texts(JNIEnv* env, const std::vector<std::string_view>& texts);
jbyteArray new_bytes(JNIEnv* env, std::string_view bytes);
jintArray new_ints(JNIEnv* env, const std::vector<jint>& values);
jlongArray new_longs(JNIEnv* env, const std::vector<jlong>& values);

} // namespace ozu::jni
