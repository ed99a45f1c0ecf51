#include "jni/java_device.h"

#include "jni/java_call.h"
#include "jni/jni_log.h"

#include <cstdlib>

namespace ozu::jni {
namespace {

constexpr char returns_text[] = "()Ljava/lang/String;";

/// Nothing if the HTTP service cannot be asked, or answers null.
std::optional<std::string> ask_http_service(const char* name)
{
    java_visit visit(java.http_service);
    if (!visit) {
        return std::nullopt;
    }
    const jobject answer =
        visit.call_for_object({name, returns_text, "JNI EXCEPTION CLEARED %s", "JNI GOT METHOD %s"}).value_or(nullptr);
    return answer ? std::optional(text_of(visit.env(), static_cast<jstring>(answer))) : std::nullopt;
}

std::string ask_for_id(const char* name, const char* default_id)
{
    const auto id = ask_http_service(name);
    if (id) {
        trace("JNI RESULT STRING %s");
    }
    return id.value_or(default_id);
}

std::list<std::string> read_plmns(JNIEnv* env, jobjectArray array)
{
    std::list<std::string> plmns;
    const jsize count = length_of(env, array);
    JNI_INFO("getInformationAboutSIMInDevice() - jgetListOfValidSIMPLMN -JNI CALLED myArrayCount %d", count);
    for (jsize index = 0; index < count; ++index) {
        const auto plmn = text_at(env, array, index);
        if (plmn) {
            JNI_INFO("getInformationAboutSIMInDevice() jgetListOfValidSIMPLMN SIMPLMNString is %s", plmn->c_str());
        } else {
            JNI_INFO("getInformationAboutSIMInDevice() jgetListOfValidSIMPLMN myString is NULL");
        }
        plmns.push_back(plmn.value_or(""));
    }
    return plmns;
}

std::list<std::string> ask_for_valid_plmns(java_visit& visit)
{
    const auto answer = visit.call_for_object(
        {"jgetListOfValidSIMPLMN", "()[Ljava/lang/String;", "jgetListOfValidSIMPLMN() JNI EXCEPTION CLEARED %s",
         "getInformationAboutSIMInDevice()  - jgetListOfValidSIMPLMN - JNI GOT METHOD %s",
         "getInformationAboutSIMInDevice() JNI CALLED jgetInformationAboutSIMInDevice completed IN ANDROID %s",
         "getInformationAboutSIMInDevice() JNI COULD NOT FIND jgetListOfValidSIMPLMN %s"});
    if (!answer) {
        return {};
    }
    if (!*answer) {
        trace("getInformationAboutSIMInDevice()  - jgetListOfValidSIMPLMN - myJObjectArray is nill %s");
        return {};
    }
    return read_plmns(visit.env(), static_cast<jobjectArray>(*answer));
}

/// A default carrier's method, and the lines of asking it.
struct default_carrier_method
{
    java_method method;
    const char* is_null;
    const char* answer; ///< with the PLMN for its "%s"
};

constexpr default_carrier_method default_voice_carrier{
    {"jgetDefaultVoiceCarrierSIMPLMN", returns_text, "jgetDefaultVoiceCarrierSIMPLMN() JNI EXCEPTION CLEARED %s",
     "getInformationAboutSIMInDevice()  - jgetDefaultVoiceCarrierSIMPLMN - JNI GOT METHOD %s",
     "getInformationAboutSIMInDevice() JNI CALLED jgetDefaultVoiceCarrierSIMPLMN completed IN ANDROID %s",
     "getInformationAboutSIMInDevice() JNI COULD NOT FIND jgetDefaultVoiceCarrierSIMPLMN %s"},
    "getInformationAboutSIMInDevice()  - jgetDefaultVoiceCarrierSIMPLMN - getDefaultVoiceCarrierSIMPLMN is NULL",
    "getInformationAboutSIMInDevice()  - jgetDefaultVoiceCarrierSIMPLMN -   string %s"};

constexpr default_carrier_method default_data_carrier{
    {"jgetDefaultDataCarrierSIMPLMN", returns_text, "jgetDefaultDataCarrierSIMPLMN() JNI EXCEPTION CLEARED %s",
     "getInformationAboutSIMInDevice()  - jgetDefaultDataCarrierSIMPLMN - JNI GOT METHOD %s",
     "getInformationAboutSIMInDevice() JNI CALLED jgetDefaultDataCarrierSIMPLMN completed IN ANDROID %s",
     "getInformationAboutSIMInDevice() JNI COULD NOT FIND jgetDefaultDataCarrierSIMPLMN %s"},
    "getInformationAboutSIMInDevice()  - jgetDefaultDataCarrierSIMPLMN - getDefaultDataCarrierSIMPLMN is NULL",
    "getInformationAboutSIMInDevice()  - jgetDefaultDataCarrierSIMPLMN -   string %s"};

std::string ask_for_default_plmn(java_visit& visit, const default_carrier_method& carrier)
{
    const auto answer = visit.call_for_object(carrier.method);
    if (!answer) {
        return {};
    }
    if (!*answer) {
        JNI_INFO("%s", carrier.is_null);
        return {};
    }
    std::string plmn = text_of(visit.env(), static_cast<jstring>(*answer));
    JNI_INFO(carrier.answer, plmn.c_str());
    return plmn;
}

} // namespace

std::string telephony_impl::getPhoneDeviceId()
{
    return ask_for_id("jgetPhoneDeviceId", "NO_ID");
}

std::string device_information_impl::getGUIDInfo()
{
    return ask_for_id("jgetGUIDInfo", no_guid);
}

std::uint64_t device_information_impl::getFreeMemoryInfo()
{
    const auto text = ask_http_service("jgetFreeMemoryInfo");
    if (!text) {
        JNI_INFO("free memory is NULL");
        return 0;
    }
    JNI_INFO("JNI RESULT string %s", text->c_str());
    const unsigned long long bytes = std::strtoull(text->c_str(), nullptr, 0);
    JNI_INFO("JNI RESULT long %llu", bytes);
    return bytes;
}

DeviceSIMInformation ozu_devicesim_information_extractor_impl::getInformationAboutSIMInDevice()
{
    JNI_INFO("getInformationAboutSIMInDevice():Invoked ");
    DeviceSIMInformation sims;
    java_visit visit(java.notice_handler,
                     {"getInformationAboutSIMInDevice() JNI ENV is NOT NULL IN RunTimeError CALL %s", nullptr, nullptr,
                      "getInformationAboutSIMInDevice() JNI class is NOT NULL %s"});
    if (!visit) {
        return sims;
    }
    sims.theListOfReadableSIMPLMN = ask_for_valid_plmns(visit);
    sims.theNumberOfSIMsInDevice = sims.theListOfReadableSIMPLMN.size();
    sims.theDefaultVoiceCarrierSIMPLMN = ask_for_default_plmn(visit, default_voice_carrier);
    sims.theDefaultDataCarrierSIMPLMN = ask_for_default_plmn(visit, default_data_carrier);
    return sims;
}

} // namespace ozu::jni
