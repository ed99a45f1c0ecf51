#include "frontend/ozu_socket_server/interface/untaken_loan.h"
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

/// Returns what `call` makes of the manager, or 0 after the line `no_proxy` when there is none.
template <class Call>
jint tell_manager(const char* operation, const char* no_proxy, Call call)
{
    return guarded(operation, [&]() -> jint {
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            JNI_INFO("%s", no_proxy);
            return 0;
        }
        return call(proxy->getManager());
    });
}

/// A setting that Java's HTTP client asks for, and the lines of asking for it.
template <class Value>
struct setting
{
    const char* name;
    Value (ozu_manager::*getter)();
    const char* called; ///< with the build time for its "%s"
    const char* asked;
};

template <class Value>
Value ask_for_setting(const setting<Value>& wanted)
{
    return guarded(wanted.name, [&] {
        trace(wanted.called);
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            return Value();
        }
        JNI_INFO("%s", wanted.asked);
        return (proxy->getManager().*wanted.getter)();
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
    return tell_manager("networkStateUpdate", "[NIL_POINTER] networkStateUpdate() _ozu_manager_proxy is nil",
                        [&](ozu_manager& manager) {
                            const std::string cell = text_of(env, cellPLMN);
                            const bool roaming = roamingState != 0;
                            const bool lte = lteConnState != 0;
                            JNI_INFO("networkStateUpdate CELLPLMN - %s , RoamingState - %d, lteConnState -%d ",
                                     cell.c_str(), roaming, lte);
                            manager.networkStateUpdate(cell, roaming, wifiConnState != 0, lte);
                            return 0;
                        });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jmessageToOZU(JNIEnv* env, jobject, jstring json)
{
    // 0, as the call has always returned, means that the descriptors the line lends are the middleware's to close;
    // 1 leaves them with the caller. The same reader that every later step uses decides, so that the two can never
    // differ, and a line that fails before it is read stays the caller's.
    constexpr jint taken = 0;
    constexpr jint not_read = 1;
    if (json == nullptr)
        return taken; // no line, and nothing lent with it
    jint result = not_read;
    guarded("jsonMessageToOZU", [&] {
        const std::string message = text_of(env, json);
        if (!adp::readable_message(message)) {
            JNI_INFO("[NOT_READ] jsonMessageToOZU() takes nothing of a line that it cannot read: %s ", message.c_str());
            return 0;
        }
        result = taken;
        const OZUManagerProxy::access proxy;
        if (!proxy) {
            JNI_INFO("[NIL_POINTER] jsonMessageToOZU() _ozu_manager_proxy is nil");
            adp::give_up_untaken_loan(message);
            return 0;
        }
        JNI_INFO("jsonMessageToOZU: %s ", message.c_str());
        JNI_INFO("jsonMessageToOZU() invoked with data jsonString - %s ", message.c_str());
        // Once handed on, the line is the middleware's, whatever becomes of it.
        proxy->getManager().jsonMessageToOZU(message);
        return 0;
    });
    return result;
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jupdateSIMPLMNIfConfigured(JNIEnv* env, jobject, jstring simPLMN)
{
    return tell_manager(
        "updateSIMPLMNIfConfigured", "[NIL_POINTER] updateSIMPLMNIfConfigured() _ozu_manager_proxy is nil",
        [&](ozu_manager& manager) {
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
    return tell_manager("updateMountPoints", "[NIL_POINTER] updateMountPoints() _ozu_manager_proxy is nil",
                        [&](ozu_manager& manager) {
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
        return new_text(env, ask_for_setting(setting<std::string>{
                                 "getNetworkConstraintForADP", &ozu_manager::getNetworkConstraintForADP,
                                 "JNI getNetworkConstraintForADP called %s",
                                 "getNetworkConstraintForADP():getNetworkConstraintForADP"}));
    });
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryAttempts(JNIEnv*, jobject)
{
    return ask_for_setting(setting<std::uint32_t>{"getHttpRetryAttempts", &ozu_manager::getHttpRetryAttempts,
                                                  "JNI getHttpRetryAttempts called %s",
                                                  "getHttpRetryAttempts():getHttpRetryAttempts"});
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpConnectionTimeout(JNIEnv*, jobject)
{
    return ask_for_setting(setting<std::uint32_t>{"getHttpConnectionTimeout", &ozu_manager::getHttpConnectionTimeout,
                                                  "JNI getHttpConnectionTimeout called %s",
                                                  "getHttpConnectionTimeout():getHttpConnectionTimeout"});
}

OZU_NATIVE jint Java_com_norvane_tavrin_LTEApplication_jgetHttpRetryIntervalFactor(JNIEnv*, jobject)
{
    return ask_for_setting(setting<std::uint32_t>{
        "getHttpRetryIntervalFactor", &ozu_manager::getHttpRetryIntervalFactor,
        "JNI getHttpRetryIntervalFactor called %s", "getHttpRetryIntervalFactor():getHttpRetryIntervalFactor"});
}

} // namespace ozu::jni
