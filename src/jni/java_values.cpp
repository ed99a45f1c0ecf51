#include "jni/java_values.h"

#include "foundation/common/utils/utf8.h"

#include <algorithm>

namespace ozu::jni {
namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t first_high_surrogate = 0xD800;
constexpr char32_t first_low_surrogate = 0xDC00;
constexpr char32_t first_paired_character = 0x10000;
constexpr unsigned surrogate_bits = 10;
constexpr char32_t surrogate_mask = (1U << surrogate_bits) - 1;

bool is_surrogate(char32_t unit, char32_t first_of_kind)
{
    return (unit & ~surrogate_mask) == first_of_kind;
}

void append_utf8(std::string& text, char32_t code)
{
    constexpr unsigned char lead_marks[] = {0x00, 0xC0, 0xE0, 0xF0};
    const int trailing = (code >= 0x80) + (code >= 0x800) + (code >= first_paired_character);
    text += static_cast<char>(lead_marks[trailing] | code >> 6 * trailing);
    for (int rest = trailing - 1; rest >= 0; --rest) {
        text += static_cast<char>(0x80 | (code >> 6 * rest & 0x3F));
    }
}

std::string to_utf8(const std::vector<jchar>& units)
{
    std::string text;
    text.reserve(units.size());
    for (auto next = units.begin(); next != units.end();) {
        char32_t code = *next++;
        const bool is_high = is_surrogate(code, first_high_surrogate);
        if (is_high && next != units.end() && is_surrogate(*next, first_low_surrogate)) {
            code = first_paired_character + ((code & surrogate_mask) << surrogate_bits | (*next++ & surrogate_mask));
        } else if (is_high || is_surrogate(code, first_low_surrogate)) {
            code = replacement_character;
        }
        append_utf8(text, code);
    }
    return text;
}

std::vector<jchar> to_utf16(std::string_view text)
{
    constexpr ozu_utils::utf8_character replaced_byte{replacement_character, 1};

    std::vector<jchar> units;
    units.reserve(text.size() + 1); // so that an empty text has an address too
    while (!text.empty()) {
        const auto [code, size] = ozu_utils::first_utf8_character(text).value_or(replaced_byte);
        text.remove_prefix(size);
        if (code < first_paired_character) {
            units.push_back(code);
        } else {
            units.push_back(first_high_surrogate | (code - first_paired_character) >> surrogate_bits);
            units.push_back(first_low_surrogate | (code & surrogate_mask));
        }
    }
    return units;
}

template <class Values, class Array, class Element>
Values read_array(JNIEnv* env, Array array, void (JNIEnv::*get_region)(Array, jsize, jsize, Element*))
{
    static_assert(sizeof(typename Values::value_type) == sizeof(Element));
    const jsize length = length_of(env, array);
    Values values(length, 0);
    if (length > 0) {
        (env->*get_region)(array, 0, length, reinterpret_cast<Element*>(values.data()));
    }
    return values;
}

template <class Values, class Array, class Element>
Array new_array(JNIEnv* env, const Values& values, Array (JNIEnv::*create)(jsize),
                void (JNIEnv::*set_region)(Array, jsize, jsize, const Element*))
{
    const auto length = static_cast<jsize>(values.size());
    const Array array = env->ExceptionCheck() ? nullptr : (env->*create)(length);
    if (array && length > 0) {
        (env->*set_region)(array, 0, length, reinterpret_cast<const Element*>(values.data()));
    }
    return array;
}

} // namespace

std::string text_of(JNIEnv* env, jstring text)
{
    std::vector<jchar> units(text ? env->GetStringLength(text) : 0);
    if (!units.empty()) {
        env->GetStringRegion(text, 0, static_cast<jsize>(units.size()), units.data());
    }
    return to_utf8(units);
}

std::string bytes_of(JNIEnv* env, jbyteArray array)
{
    return read_array<std::string>(env, array, &JNIEnv::GetByteArrayRegion);
}

std::vector<std::int32_t> ints_of(JNIEnv* env, jintArray array)
{
    return read_array<std::vector<std::int32_t>>(env, array, &JNIEnv::GetIntArrayRegion);
}

std::vector<std::uint32_t> unsigned_ints_of(JNIEnv* env, jintArray array)
{
    return read_array<std::vector<std::uint32_t>>(env, array, &JNIEnv::GetIntArrayRegion);
}

std::vector<std::uint64_t> unsigned_longs_of(JNIEnv* env, jlongArray array)
{
    return read_array<std::vector<std::uint64_t>>(env, array, &JNIEnv::GetLongArrayRegion);
}

std::vector<float> floats_of(JNIEnv* env, jfloatArray array)
{
    return read_array<std::vector<float>>(env, array, &JNIEnv::GetFloatArrayRegion);
}

jsize length_of(JNIEnv* env, jarray array)
{
    return array ? env->GetArrayLength(array) : 0;
}

std::optional<std::string> text_at(JNIEnv* env, jobjectArray array, jsize index)
{
    const auto element = static_cast<jstring>(env->GetObjectArrayElement(array, index));
    if (!element) {
        return std::nullopt;
    }
    std::string text = text_of(env, element);
    env->DeleteLocalRef(element);
    return text;
}

std::vector<std::string> texts_of(JNIEnv* env, jobjectArray array, jsize count)
{
    std::vector<std::string> texts;
    for (jsize index = 0, end = std::min(count, length_of(env, array)); index < end; ++index) {
        texts.push_back(text_at(env, array, index).value_or(""));
    }
    return texts;
}

jstring new_text(JNIEnv* env, std::string_view text)
{
    const std::vector<jchar> units = to_utf16(text);
    return env->ExceptionCheck() ? nullptr : env->NewString(units.data(), static_cast<jsize>(units.size()));
}

jobjectArray new_texts(JNIEnv* env, const std::vector<std::string_view>& texts)
{
    const jclass string_class = env->ExceptionCheck() ? nullptr : env->FindClass("java/lang/String");
    if (!string_class) {
        return nullptr;
    }
    const auto length = static_cast<jsize>(texts.size());
    const jobjectArray array = env->NewObjectArray(length, string_class, nullptr);
    env->DeleteLocalRef(string_class);

    for (jsize index = 0; array && index < length; ++index) {
        const jstring element = new_text(env, texts[index]);
        if (!element) {
            return nullptr;
        }
        env->SetObjectArrayElement(array, index, element);
        env->DeleteLocalRef(element);
    }
    return array;
}

jbyteArray new_bytes(JNIEnv* env, std::string_view bytes)
{
    return new_array(env, bytes, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
}

jintArray new_ints(JNIEnv* env, const std::vector<jint>& values)
{
    return new_array(env, values, &JNIEnv::NewIntArray, &JNIEnv::SetIntArrayRegion);
}

jlongArray new_longs(JNIEnv* env, const std::vector<jlong>& values)
{
    return new_array(env, values, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
}

} // namespace ozu::jni
