#include "jni/java_values.h"
#include "jni/natives.h"
#include "jni/ozu_manager_proxy.h"

#include <cinttypes>

namespace ozu::jni {
namespace {

using modem_listener = EmbmsServiceCallbackInterface;

/// Has `pass_on` tell the modem link, if there is one to tell. Returns what every native here does.
template <class PassOn>
jint report(const char* native, PassOn pass_on)
{
    JNI_INFO("%s() called %s", native, build_time);
    return guarded(native, [&] {
        const OZUManagerProxy::access proxy;
        const EmbmsServiceInterfaceImpl* const service = proxy ? proxy->getModemLink() : nullptr;
        if (!service) {
            JNI_INFO("%s(): eMBMS Manager does not exist", native);
        } else if (const auto listener = service->callback()) {
            pass_on(*listener);
        }
        return 0;
    });
}

/// Writes a line for each of the values.
template <class Values>
Values logged(const char* format, Values values)
{
    for (const auto value : values) {
        JNI_INFO(format, value);
    }
    return values;
}

TmgiList tmgis_of(JNIEnv* env, jlongArray array)
{
    return logged("TMGI value %" PRIu64, unsigned_longs_of(env, array));
}

std::vector<std::string> codes_of(JNIEnv* env, const char* list_name, jobjectArray array)
{
    std::vector<std::string> codes = texts_of(env, array, length_of(env, array));
    for (const std::string& code : codes) {
        JNI_INFO("%s value %s", list_name, code.c_str());
    }
    return codes;
}

bool is_plmn_list(jsize mcc_count, jsize mnc_count)
{
    if (mcc_count == 0) {
        JNI_INFO("mcc array has 0 elements. Not populating mcc array");
    } else if (mnc_count == 0) {
        JNI_INFO("mnc array has 0 elements. Not populating mnc array");
    } else if (mcc_count != mnc_count) {
        JNI_INFO("mcc array has %d elements. mnc array has %d elements. Invalid plmn list. Not proceeding further.",
                 mcc_count, mnc_count);
    }
    return mcc_count > 0 && mcc_count == mnc_count;
}

/// Wraps around instead of overflowing.
std::int64_t to_milliseconds(jlong seconds, jlong nanoseconds)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) * 1000 +
                                     static_cast<std::uint64_t>(nanoseconds / 1'000'000));
}

} // namespace

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jenableResponse(JNIEnv* env, jobject, jint responseCode,
                                                                     jstring interfaceName, jint interfaceIndex)
{
    return report("jenableResponse", [&](modem_listener& link) {
        if (!interfaceName) {
            JNI_ERROR("jenableResponse(): error processing interfaceName");
            return;
        }
        link.enableResponse(responseCode, text_of(env, interfaceName), interfaceIndex);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jdisableResponse(JNIEnv*, jobject, jint responseCode)
{
    return report("jdisableResponse", [&](modem_listener& link) {
        link.disableResponse(static_cast<embms_response_code_enum>(responseCode));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactivateTMGIResponse(JNIEnv*, jobject, jint responseCode,
                                                                           jlong tmgi)
{
    return report("jactivateTMGIResponse",
                  [&](modem_listener& link) { link.activateTMGIResponse(responseCode, tmgi); });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jdeactivateTMGIResponse(JNIEnv*, jobject, jint responseCode,
                                                                             jlong tmgi)
{
    return report("jdeactivateTMGIResponse",
                  [&](modem_listener& link) { link.deactivateTMGIResponse(responseCode, tmgi); });
}

// A null list of TMGIs is no report at all, whereas an empty one says that there are none.

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactiveTMGIListNotification(JNIEnv* env, jobject, jlongArray tmgis)
{
    return report("jactiveTMGIListNotification", [&](modem_listener& link) {
        if (tmgis) {
            link.activeTMGIListNotification(tmgis_of(env, tmgis));
        }
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_javailableTMGIListNotification(JNIEnv* env, jobject,
                                                                                    jlongArray tmgis)
{
    return report("javailableTMGIListNotification", [&](modem_listener& link) {
        if (tmgis) {
            link.availableTMGIListNotification(tmgis_of(env, tmgis));
        }
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_joosNotification(JNIEnv* env, jobject, jint reason,
                                                                      jlongArray tmgis)
{
    return report("joosNotification", [&](modem_listener& link) {
        if (tmgis) {
            link.oosNotification(reason, tmgis_of(env, tmgis));
        }
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jbroadcastCoverageNotification(JNIEnv*, jobject, jint state)
{
    return report("jbroadcastCoverageNotification", [&](modem_listener& link) {
        link.broadcastCoverageNotification(static_cast<bc_coverage_state_enum>(state));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jcellGlobalIdNotification(JNIEnv* env, jobject, jstring mcc,
                                                                               jstring mnc, jstring cellId)
{
    return report("jcellGlobalIdNotification", [&](modem_listener& link) {
        link.cellGlobalIdNotification(text_of(env, mcc), text_of(env, mnc), text_of(env, cellId));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jradioStateNotification(JNIEnv*, jobject, jint state)
{
    return report("jradioStateNotification",
                  [&](modem_listener& link) { link.radioStateNotification(static_cast<radio_state_enum>(state)); });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jreconnectedToEmbmsService(JNIEnv*, jobject)
{
    return report("jreconnectedToEmbmsService", [](modem_listener& link) {
        link.radioStateNotification(RADIO_UNAVAILABLE);
        link.radioStateNotification(RADIO_AVAILABLE);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jactiveLogPacketIDsResponse(JNIEnv* env, jobject,
                                                                                 jintArray packetIds)
{
    return report("jactiveLogPacketIDsResponse", [&](modem_listener& link) {
        JNI_INFO("jactiveLogPacketIDsResponse(): activeLogPacketIDs len = %d", length_of(env, packetIds));
        if (!packetIds) {
            JNI_INFO("jactiveLogPacketIDsResponse(): activeLogPacketIDs is NULL.");
        }
        link.activeLogPacketIDsResponse(logged("activeLogPacketID value %d", ints_of(env, packetIds)));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jsignalStrengthResponse(JNIEnv* env, jobject, jint /*unread*/,
                                                                             jintArray areaIds, jfloatArray snrs,
                                                                             jfloatArray excessSnrs,
                                                                             jintArray tmgisPerArea, jlongArray tmgis)
{
    return report("jsignalStrengthResponse", [&](modem_listener& link) {
        link.signalStrengthResponse(
            {EMBMS_SUCCESS, logged("MBSFN_Area_IDs value %d", ints_of(env, areaIds)),
             logged("SNRs value %f", floats_of(env, snrs)), logged("excessSNRs value %f", floats_of(env, excessSnrs)),
             logged("numberOfTMGIperMBSFN value %d", ints_of(env, tmgisPerArea)), tmgis_of(env, tmgis)});
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jsaiNotification(JNIEnv* env, jobject, jintArray camped,
                                                                      jintArray numberPerGroup, jintArray available)
{
    return report("jsaiNotification", [&](modem_listener& link) {
        const auto camped_sais = logged("camped_SAI_list value %d", unsigned_ints_of(env, camped));
        const auto sizes = logged("number_of_SAI_per_group value %d", unsigned_ints_of(env, numberPerGroup));
        const auto available_sais = logged("available_SAI_list value %d", unsigned_ints_of(env, available));
        link.saiNotification(camped_sais, sizes, available_sais);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jtimeResponse(JNIEnv*, jobject, jint responseCode, jlong seconds,
                                                                   jlong nanoseconds, jboolean additionalInfo,
                                                                   jboolean dayLightSaving, jint leapSeconds,
                                                                   jlong localTimeOffset)
{
    return report("jtimeResponse", [&](modem_listener& link) {
        link.timeResponse({static_cast<std::uint32_t>(responseCode), to_milliseconds(seconds, nanoseconds),
                           additionalInfo != 0, dayLightSaving != 0, leapSeconds, localTimeOffset});
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jcontentDescriptionPerObjectControl(JNIEnv*, jobject, jlong tmgi,
                                                                                         jint contentControl,
                                                                                         jint statusControl)
{
    return report("jcontentDescriptionPerObjectControl", [&](modem_listener& link) {
        JNI_INFO("tmgi=%" PRIu64 " perObjectContentControl=%d perObjectStatusControl=%d",
                 static_cast<std::uint64_t>(tmgi), contentControl, statusControl);
        link.contentDescriptionPerObjectControl(tmgi, contentControl, statusControl);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jgetInterestedTMGIListRequest(JNIEnv*, jobject)
{
    return report("jgetInterestedTMGIListRequest", [](modem_listener& link) { link.getInterestedTMGIListRequest(); });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEEmbmsLink_jgetPLMNListResponse(JNIEnv* env, jobject, jobjectArray mccs,
                                                                          jobjectArray mncs)
{
    return report("jgetPLMNListResponse", [&](modem_listener& link) {
        if (is_plmn_list(length_of(env, mccs), length_of(env, mncs))) {
            const auto country_codes = codes_of(env, "mcc_list", mccs);
            link.getPLMNListResponse(country_codes, codes_of(env, "mnc_list", mncs));
        }
    });
}

} // namespace ozu::jni
