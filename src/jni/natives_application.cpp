#include "jni/java_classes.h"
#include "jni/java_values.h"
#include "jni/natives.h"
#include "jni/ozu_manager_proxy.h"
#include "manager/ozu_manager.h"

namespace ozu::jni {
namespace {

/// Null if the object has no such field.
jfieldID find_field(JNIEnv* env, jobject object, const char* name, const char* type)
{
    if (!object) {
        return nullptr;
    }
    const jclass object_class = env->GetObjectClass(object);
    const jfieldID field = env->GetFieldID(object_class, name, type);
    clear_exception(env);
    env->DeleteLocalRef(object_class);
    return field;
}

void read_options(JNIEnv* env, jobject options, init_params& params)
{
    if (const jfieldID field = find_field(env, options, "whitelistStatus", "Z")) {
        params.whitelistStatus = env->GetBooleanField(options, field);
        JNI_INFO("jinitalize whitelistStatus Val: %d", params.whitelistStatus);
    }
    if (const jfieldID field = find_field(env, options, "wakeupMode", "I")) {
        const auto mode = static_cast<std::uint8_t>(env->GetIntField(options, field));
        params.wakeupMode = mode;
        JNI_INFO("jinitalize wakeupMode Val: %d", mode);
    }
}

/// Returns what `call` makes of the manager. `operation` is named in the complaint when there is none.
template <class Call>
jint tell_manager(const char* operation, Call call)
{
    return guarded(operation, [&]() -> jint {
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            JNI_INFO("[NIL_POINTER] %s() _ozu_manager_proxy is nil", operation);
            return 0;
        }
        return call(proxy->getManager());
    });
}

template <class Value>
Value ask_for_setting(const char* name, Value (ozu_manager::*getter)())
{
    return guarded(name, [&] {
        JNI_INFO("JNI %s called %s", name, build_time);
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            return Value();
        }
        JNI_INFO("%s():%s", name, name);
        return (proxy->getManager().*getter)();
    });
}

} // namespace

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jinitialize(JNIEnv* env, jobject, jstring externalStoragePath,
                                                                   jstring internalDataPath, jint clearPersistence,
                                                                   jstring cellPLMN, jstring simPLMN, jint roamingState,
                                                                   jint wifiConnState, jint lteConnState,
                                                                   jobject options)
{
    return guarded("jinitialize", [&] {
        JNI_INFO("Java_com_norvane_tavrin_LTEApplication_jinitialize called");
        init_params params;
        params.externalStoragePath = text_of(env, externalStoragePath);
        params.internalDataPath = text_of(env, internalDataPath);
        params.cellPLMN = text_of(env, cellPLMN);
        params.simPLMN = text_of(env, simPLMN);
        params.roamingState = roamingState != 0;
        params.wifiConnState = wifiConnState != 0;
        params.lteConnState = lteConnState != 0;
        read_options(env, options, params);
        JNI_INFO("jinitialize wifiConnState = %d", wifiConnState);
        return OZUManagerProxy::startInitialization(params, clearPersistence != 0);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jshutdown(JNIEnv*, jobject)
{
    return guarded("jshutdown", [] {
        OZUManagerProxy::shutdownProxy();
        return success;
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jNetworkStateUpdate(JNIEnv* env, jobject, jstring cellPLMN,
                                                                           jint roamingState, jint wifiConnState,
                                                                           jint lteConnState)
{
    return tell_manager("networkStateUpdate", [&](ozu_manager& manager) {
        const std::string cell = text_of(env, cellPLMN);
        const bool roaming = roamingState != 0;
        const bool lte = lteConnState != 0;
        JNI_INFO("networkStateUpdate CELLPLMN - %s , RoamingState - %d, lteConnState -%d ", cell.c_str(), roaming, lte);
        manager.networkStateUpdate(cell, roaming, wifiConnState != 0, lte);
        return 0;
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jmessageToOZU(JNIEnv* env, jobject, jstring json)
{
    return tell_manager("jsonMessageToOZU", [&](ozu_manager& manager) {
        const std::string message = text_of(env, json);
        JNI_INFO("jsonMessageToOZU: %s ", message.c_str());
        JNI_INFO("jsonMessageToOZU() invoked with data jsonString - %s ", message.c_str());
        manager.jsonMessageToOZU(message);
        return 0;
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jupdateSIMPLMNIfConfigured(JNIEnv* env, jobject, jstring simPLMN)
{
    return tell_manager("updateSIMPLMNIfConfigured", [&](ozu_manager& manager) {
        const std::string plmn = text_of(env, simPLMN);
        JNI_INFO("updateSIMPLMNIfConfigured aSIMPLMNString - %s", plmn.c_str());
        JNI_INFO("updateSIMPLMNIfConfigured() invoked with data aSIMPLMNString - %s ", plmn.c_str());
        return manager.isSIMPLMNConfigured(plmn);
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jUpdateMountPoints(JNIEnv* env, jobject, jobjectArray names,
                                                                          jobjectArray paths)
{
    trace("JNI jUpdate Mount points called %s");
    return tell_manager("updateMountPoints", [&](ozu_manager& manager) {
        const jsize count = length_of(env, names);
        manager.updateMountPoints(texts_of(env, names, count), texts_of(env, paths, count));
        return 0;
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetOziPort(JNIEnv*, jobject)
{
    return guarded("jgetOziPort", []() -> jint {
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            return 0;
        }
        JNI_INFO("get_ozi_port():get OZI port");
        return proxy->getManager().get_ozi_port();
    });
}

OZU_NATIVE jstring Java_com_norvane_tavrin_LTEApplication_jgetNetworkConstraintForADP(JNIEnv* env, jobject)
{
    return guarded("jgetNetworkConstraintForADP", [&] {
        return new_text(env, ask_for_setting("getNetworkConstraintForADP", &ozu_manager::getNetworkConstraintForADP));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryAttempts(JNIEnv*, jobject)
{
    return ask_for_setting("getHttpRetryAttempts", &ozu_manager::getHttpRetryAttempts);
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpConnectionTimeout(JNIEnv*, jobject)
{
    return ask_for_setting("getHttpConnectionTimeout", &ozu_manager::getHttpConnectionTimeout);
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryIntervalFactor(JNIEnv*, jobject)
{
    return ask_for_setting("getHttpRetryIntervalFactor", &ozu_manager::getHttpRetryIntervalFactor);
}

} // namespace ozu::jni
