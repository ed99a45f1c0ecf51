#include "jni/java_values.h"
#include "jni/jni_log.h"
#include "jni/natives.h"
#include "jni/ozu_manager_proxy.h"

#include <algorithm>

namespace ozu::jni {
namespace {

struct java_response
{
    jint statusCode;
    jstring text;
    jbyteArray body;
    jobjectArray headerNames;
    jobjectArray headerValues;
    jint messageId;
};

/// What the library takes of an answer, whatever the application's client lets through: a body of at most a segment's
/// bound, a text (a path, a length or the reply to a POST) and header lines of at most a head's, in number and in
/// characters.
constexpr jsize max_body_bytes = 64 << 20;
constexpr jsize max_text_characters = 64 << 10;
constexpr jsize max_headers = 1024;
/// Of the names and values of all header lines together.
constexpr jlong max_head_characters = 64 << 10;

/// The status of an answer that is refused, as of any other that did not arrive whole.
constexpr jint failed_status = 408;

/// The characters of the first `count` texts of `array`, read without copying any; a null one counts none.
jlong characters_of(JNIEnv* env, jobjectArray array, jsize count)
{
    jlong characters = 0;
    for (jsize index = 0; index < count; ++index) {
        const auto element = static_cast<jstring>(env->GetObjectArrayElement(array, index));
        if (element) {
            characters += env->GetStringLength(element);
            env->DeleteLocalRef(element);
        }
    }
    return characters;
}

/// A header that lacks its name or its value is left out. An answer past a bound is taken as a failed one, with
/// nothing of it copied but its text, if that is within its bound: of a GET into a file the text names the body's
/// file, which the requester deletes, as it deletes that of every answer but a 200.
http_response convert(JNIEnv* env, const java_response& given)
{
    const jsize headers = std::min(length_of(env, given.headerNames), length_of(env, given.headerValues));
    const bool text_within_bound = given.text == nullptr || env->GetStringLength(given.text) <= max_text_characters;

    http_response response;
    response.messageId = given.messageId;
    if (text_within_bound) {
        response.text = text_of(env, given.text);
    }
    if (!text_within_bound || length_of(env, given.body) > max_body_bytes || headers > max_headers ||
        characters_of(env, given.headerNames, headers) + characters_of(env, given.headerValues, headers) >
            max_head_characters) {
        JNI_ERROR("an HTTP answer to request %d past the bounds of its body, text or headers is taken as failed",
                  static_cast<int>(given.messageId));
        response.statusCode = failed_status;
        return response;
    }
    response.statusCode = given.statusCode;
    response.bytes = bytes_of(env, given.body);
    response.headerNames = texts_of(env, given.headerNames, headers);
    response.headerValues = texts_of(env, given.headerValues, headers);
    return response;
}

using answer_operation = void (http_client_manager_callback_interface::*)(const http_response&);

/// 0, as the natives have always returned, once the middleware has the answer, whatever becomes of it there; 1 when no
/// running middleware took it (before its start, during or after its shut-down), so that the application's client,
/// which alone knows whether its text names a body file, removes that file.
constexpr jint taken = 0;
constexpr jint not_taken = 1;

/// `called` is the line of the native's entry, with the build time for its "%s".
jint hand_in(JNIEnv* env, const char* native, const char* called, answer_operation operation,
             const java_response& given)
{
    trace(called);
    jint result = not_taken;
    guarded(native, [&] {
        const OZUManagerProxy::access proxy;
        auto* const answers = proxy ? proxy->getHttpAnswerInterface() : nullptr;
        if (!answers) {
            JNI_INFO("%s(): no middleware runs to take the answer to request %d", native,
                     static_cast<int>(given.messageId));
            return 0;
        }
        http_response response = convert(env, given);
        result = taken;
        (answers->*operation)(response);
        return 0;
    });
    return result;
}

} // namespace

OZU_NATIVE jint Java_com_norvane_tavrin_LTEHTTPClientService_jget_1response(JNIEnv* env, jobject, jint statusCode,
                                                                            jstring text, jbyteArray body,
                                                                            jobjectArray headerNames,
                                                                            jobjectArray headerValues, jint messageId)
{
    return hand_in(env, "jget_response", "JNI jget_response called %s",
                   &http_client_manager_callback_interface::get_response,
                   {statusCode, text, body, headerNames, headerValues, messageId});
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEHTTPClientService_jpost_1response(JNIEnv* env, jobject, jint statusCode,
                                                                             jstring text, jint messageId,
                                                                             jobjectArray headerNames,
                                                                             jobjectArray headerValues)
{
    return hand_in(env, "jpost_response", "JNI jpost_response called %s",
                   &http_client_manager_callback_interface::post_response,
                   {statusCode, text, nullptr, headerNames, headerValues, messageId});
}

} // namespace ozu::jni
