#include "jni/embms_service_interface_impl.h"

#include "jni/java_call.h"
#include "jni/jni_log.h"

namespace ozu {
namespace {

constexpr std::int32_t not_sent = 1;
constexpr char method_found[] = "GOT METHOD %s";

// How the arguments of a request go to Java.

jint to_java(JNIEnv*, jint number)
{
    return number;
}

jlong to_java(JNIEnv*, std::uint64_t tmgi)
{
    return static_cast<jlong>(tmgi);
}

jbyteArray to_java(JNIEnv* env, const std::string& packet)
{
    return jni::new_bytes(env, packet);
}

jlongArray to_java(JNIEnv* env, const TmgiList& tmgis)
{
    return tmgis.empty() ? nullptr : jni::new_longs(env, {tmgis.begin(), tmgis.end()});
}

template <class Number>
jintArray to_java(JNIEnv* env, const std::vector<Number>& numbers)
{
    return numbers.empty() ? nullptr : jni::new_ints(env, {numbers.begin(), numbers.end()});
}

void trace_entry(const char* name)
{
    JNI_INFO("JNI CALLING %s %s", name, jni::build_time);
}

/// The class that a request goes to, and what is traced on the way.
struct destination
{
    jclass link_class;
    jni::visit_lines lines = {};
};

template <class... Arguments>
std::int32_t request(const destination& to, const char* name, const char* signature, const Arguments&... arguments)
{
    trace_entry(name);
    jni::java_visit visit(to.link_class, to.lines);
    if (!visit) {
        return not_sent;
    }
    const auto result =
        visit.call_static_for_int({name, signature, nullptr, method_found}, to_java(visit.env(), arguments)...);
    if (result) {
        JNI_INFO("JNI CALLED %s, which returned %d", name, *result);
    }
    return result.value_or(not_sent);
}

} // namespace

std::int32_t EmbmsServiceInterfaceImpl::registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback)
{
    trace_entry("bind");
    std::atomic_store(&_callback, std::move(callback));
    if (jni::java_visit visit(_link_class); visit) {
        visit.call({"bind", "()V", nullptr, method_found, "JNI CALLED BIND EMBMS %s", "COULD NOT FIND BIND EMBMS %s"});
    }
    return 0;
}

std::int32_t EmbmsServiceInterfaceImpl::enable()
{
    return request({_link_class}, "enable", "()I");
}

std::int32_t EmbmsServiceInterfaceImpl::disable()
{
    return request({_link_class}, "disable", "()I");
}

std::int32_t EmbmsServiceInterfaceImpl::activateTmgi(std::uint64_t tmgi, std::int32_t /*priority*/, const SaiList& sais,
                                                     const FrequencyList& frequencies,
                                                     const std::vector<SessionAddress>& /*addresses*/)
{
    return request({_link_class}, "activateTmgi", "(J[I[I)I", tmgi, sais, frequencies);
}

std::int32_t EmbmsServiceInterfaceImpl::deactivateTmgi(std::uint64_t tmgi)
{
    return request({_link_class}, "deactivateTmgi", "(J)I", tmgi);
}

std::int32_t EmbmsServiceInterfaceImpl::getAvailableTMGIList()
{
    return request({_link_class}, "getAvailableTMGIList", "()I");
}

std::int32_t EmbmsServiceInterfaceImpl::getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds)
{
    return request({_link_class}, "getActiveLogPacketIDs", "([I)I", packetIds);
}

std::int32_t EmbmsServiceInterfaceImpl::deliverLogPacket(std::uint32_t packetId, const std::string& packet)
{
    if (packet.empty()) {
        jni::trace("deliverLogPacket logPacket parameter is NULL. %s");
        return not_sent;
    }
    return request({_link_class}, "deliverLogPacket", "(I[B)I", static_cast<jint>(packetId), packet);
}

std::int32_t EmbmsServiceInterfaceImpl::getSignalStrength()
{
    return request({_link_class}, "getSignalStrength", "()I");
}

std::int32_t EmbmsServiceInterfaceImpl::getTime()
{
    return request({_link_class}, "getTime", "()I");
}

std::string EmbmsServiceInterfaceImpl::getVersion()
{
    trace_entry("getVersion");
    jni::java_visit visit(_link_class);
    if (!visit) {
        return unknown_version;
    }
    const jobject version = visit
                                .call_static_for_object({"getVersion", "()Ljava/lang/String;", nullptr, method_found,
                                                         "JNI CALLED getVersion %s"})
                                .value_or(nullptr);
    return version ? jni::text_of(visit.env(), static_cast<jstring>(version)) : unknown_version;
}

std::int32_t EmbmsServiceInterfaceImpl::contentDescription(std::uint64_t tmgi, const std::vector<std::int32_t>& keys,
                                                           const std::vector<std::int32_t>& values)
{
    return request({_link_class}, "contentDescription", "(JI[I[I)I", tmgi, static_cast<jint>(keys.size()), keys,
                   values);
}

std::int32_t EmbmsServiceInterfaceImpl::getPLMNListRequest()
{
    destination to{_link_class};
    to.lines.no_class = "getPLMNListRequest() class not found %s";
    return request(to, "getPLMNListRequest", "()I");
}

std::int32_t EmbmsServiceInterfaceImpl::getInterestedTMGIListResponse(const TmgiList& tmgis)
{
    return request({_link_class}, "getInterestedTMGIListResponse", "([J)I", tmgis);
}

} // namespace ozu
