#pragma once

#include "jni/jni_log.h"

#include <jni.h>

#include <exception>

/// Marks a native method of a class of the application. Java may declare it static or not.
#define OZU_NATIVE extern "C" JNIEXPORT

namespace ozu::jni {

// Any Java thread may call these, at any time. A null text or array counts as empty. While there is no middleware they
// do nothing, and return 0 or an empty text. None throws.

/// Blocks until the middleware has started. Returns 1; or the code of a warning, although it runs; or the reason why
/// it failed. `options` may have the fields `boolean whitelistStatus` and `int wakeupMode`.
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jinitialize(JNIEnv*, jobject, jstring externalStoragePath,
                                                                   jstring internalDataPath, jint clearPersistence,
                                                                   jstring cellPLMN, jstring simPLMN, jint roamingState,
                                                                   jint wifiConnState, jint lteConnState,
                                                                   jobject options);

/// Blocks until the middleware has gone. Returns 1.
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jshutdown(JNIEnv*, jobject);

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jNetworkStateUpdate(JNIEnv*, jobject, jstring cellPLMN,
                                                                           jint roamingState, jint wifiConnState,
                                                                           jint lteConnState);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jmessageToOZU(JNIEnv*, jobject, jstring json);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jupdateSIMPLMNIfConfigured(JNIEnv*, jobject, jstring simPLMN);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jUpdateMountPoints(JNIEnv*, jobject, jobjectArray names,
                                                                          jobjectArray paths);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetOziPort(JNIEnv*, jobject);
OZU_NATIVE jstring Java_com_norvane_tavrin_LTEApplication_jgetNetworkConstraintForADP(JNIEnv*, jobject);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryAttempts(JNIEnv*, jobject);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpConnectionTimeout(JNIEnv*, jobject);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryIntervalFactor(JNIEnv*, jobject);

// The answers to HTTP requests.

OZU_NATIVE jint Java_com_norvane_tavrin_LTEHTTPClientService_jget_1response(JNIEnv*, jobject, jint statusCode,
                                                                            jstring text, jbyteArray body,
                                                                            jobjectArray headerNames,
                                                                            jobjectArray headerValues, jint messageId);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEHTTPClientService_jpost_1response(JNIEnv*, jobject, jint statusCode,
                                                                             jstring text, jint messageId,
                                                                             jobjectArray headerNames,
                                                                             jobjectArray headerValues);

// The modem's answers and notifications.

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jenableResponse(JNIEnv*, jobject, jint responseCode,
                                                                     jstring interfaceName, jint interfaceIndex);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jdisableResponse(JNIEnv*, jobject, jint responseCode);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactivateTMGIResponse(JNIEnv*, jobject, jint responseCode,
                                                                           jlong tmgi);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jdeactivateTMGIResponse(JNIEnv*, jobject, jint responseCode,
                                                                             jlong tmgi);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactiveTMGIListNotification(JNIEnv*, jobject, jlongArray tmgis);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_javailableTMGIListNotification(JNIEnv*, jobject, jlongArray tmgis);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_joosNotification(JNIEnv*, jobject, jint reason, jlongArray tmgis);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jbroadcastCoverageNotification(JNIEnv*, jobject, jint state);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jcellGlobalIdNotification(JNIEnv*, jobject, jstring mcc,
                                                                               jstring mnc, jstring cellId);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jradioStateNotification(JNIEnv*, jobject, jint state);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jreconnectedToEmbmsService(JNIEnv*, jobject);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactiveLogPacketIDsResponse(JNIEnv*, jobject, jintArray packetIds);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jsignalStrengthResponse(JNIEnv*, jobject, jint unread,
                                                                             jintArray areaIds, jfloatArray snrs,
                                                                             jfloatArray excessSnrs,
                                                                             jintArray tmgisPerArea, jlongArray tmgis);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jsaiNotification(JNIEnv*, jobject, jintArray camped,
                                                                      jintArray numberPerGroup, jintArray available);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jtimeResponse(JNIEnv*, jobject, jint responseCode, jlong seconds,
                                                                   jlong nanoseconds, jboolean additionalInfo,
                                                                   jboolean dayLightSaving, jint leapSeconds,
                                                                   jlong localTimeOffset);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jcontentDescriptionPerObjectControl(JNIEnv*, jobject, jlong tmgi,
                                                                                         jint contentControl,
                                                                                         jint statusControl);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jgetInterestedTMGIListRequest(JNIEnv*, jobject);
OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jgetPLMNListResponse(JNIEnv*, jobject, jobjectArray mccs,
                                                                          jobjectArray mncs);

/// Runs the body of a native. An exception, which must not enter the JVM, costs a log line and gives 0 or null.
template <class Body>
auto guarded(const char* name, Body body) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception& error) {
        JNI_ERROR("%s() failed: %s", name, error.what());
    } catch (...) {
        JNI_ERROR("%s() failed", name);
    }
    return {};
}

} // namespace ozu::jni
