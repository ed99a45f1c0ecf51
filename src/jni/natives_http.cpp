#include "jni/java_values.h"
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

/// A header that lacks its name or its value is left out.
http_response convert(JNIEnv* env, const java_response& given)
{
    const jsize headers = std::min(length_of(env, given.headerNames), length_of(env, given.headerValues));

    http_response response;
    response.statusCode = given.statusCode;
    response.text = text_of(env, given.text);
    response.bytes = bytes_of(env, given.body);
    response.headerNames = texts_of(env, given.headerNames, headers);
    response.headerValues = texts_of(env, given.headerValues, headers);
    response.messageId = given.messageId;
    return response;
}

using answer_operation = void (http_client_manager_callback_interface::*)(const http_response&);

/// `called` is the line of the native's entry, with the build time for its "%s".
jint hand_in(JNIEnv* env, const char* native, const char* called, answer_operation operation,
             const java_response& given)
{
    trace(called);
    return guarded(native, [&] {
        const OZUManagerProxy::access proxy;
        if (auto* const answers = proxy ? proxy->getHttpAnswerInterface() : nullptr) {
            (answers->*operation)(convert(env, given));
        }
        return 0;
    });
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
