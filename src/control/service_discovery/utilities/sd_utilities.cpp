#include "control/service_discovery/utilities/sd_utilities.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_log.h"

#include <functional>

namespace ozu {
namespace {

constexpr std::uint32_t default_wakeup_duration = 900;

/// What `read` takes from the parameters manager. `function` names the caller in the log.
template <typename Read>
auto setting(const char* function, Read read)
{
    std::invoke_result_t<Read, const OzuParamsManager&> value{};
    if (const OzuParamsManager* params = OzuParamsManager::getInstance())
        value = std::invoke(read, *params);
    else
        OZU_ERROR(sd_logger(), "[NIL_POINTER] ", function, " myParamsMgr is  nil");
    OZU_DEBUG(sd_logger(), function, "  is  ", value);
    return value;
}

std::string path_in_folder(const char* function, const std::string& file_name)
{
    std::string path = getServiceDiscoveryFolderPath() + file_name;
    OZU_DEBUG(sd_logger(), function, "() for file ", file_name, " and the path is", path);
    return path;
}

} // namespace

std::string getServiceDiscoveryBootStrapURI()
{
    return setting(__func__, &OzuParamsManager::serviceDiscoveryBootstrapURI);
}

std::string getServiceDiscoveryURI()
{
    return setting(__func__, [](const OzuParamsManager& params) {
        std::string configured = params.getUnicastSDUri();
        if (!configured.empty())
            return configured;
        OZU_DEBUG(sd_logger(), "UnicastSdUri is empty");
        return params.serviceDiscoveryURI();
    });
}

std::string getBootStrapURIFilePathSuffixString()
{
    return setting(__func__, &OzuParamsManager::getBootStrapURIFilePathSuffixString);
}

std::string getBootStrapServerDiscoveryUriPrefixString()
{
    return setting(__func__, &OzuParamsManager::getBootStrapServerDiscoveryUriPrefixString);
}

std::string getBootStrapFileOverBroadCastServiceClass()
{
    return setting(__func__, &OzuParamsManager::getBootStrapFileOverBroadCastServiceClass);
}

std::string getBootStrapFileOverBroadCastFileURI()
{
    return setting(__func__, &OzuParamsManager::getBootStrapFileOverBroadCastFileURI);
}

bool getIsBootStrapFileOverBroadCastEnabled()
{
    return setting(__func__, &OzuParamsManager::isBootStrapFileOverBroadCastEnabled);
}

std::uint32_t getAnnouncementCaptureWakeupDuration()
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    if (!params) {
        OZU_ERROR(sd_logger(), "getAnnouncementCaptureWakeupDuration() _theParamsMgr is NILL");
        return default_wakeup_duration;
    }

    std::map<std::string, std::uint32_t> durations;
    params->getDeviceTypeWakeUpDurationMap(durations);
    if (const auto entry = durations.find(params->getDeviceType()); entry != durations.end()) {
        OZU_DEBUG(sd_logger(), "getAnnouncementCaptureWakeupDuration() device type is ", entry->first,
                  " and wakeup duration is ", entry->second);
        return entry->second;
    }

    const auto duration = static_cast<std::uint32_t>(params->getServiceDiscoveryWakeupDuration());
    OZU_DEBUG(
        sd_logger(),
        "getAnnouncementCaptureWakeupDuration() no device type mapping found so picking the generic wakeup duration ",
        duration);
    return duration;
}

std::uint32_t getAnnouncementUnicastCaptureWakeupDuration()
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    if (!params) {
        OZU_ERROR(sd_logger(), "getAnnouncementUnicastCaptureWakeupDuration() _theParamsMgr is NILL");
        return default_wakeup_duration;
    }

    const auto duration = static_cast<std::uint32_t>(params->getUnicastServiceDiscoveryWakeupDuration());
    OZU_DEBUG(sd_logger(), "getAnnouncementUnicastCaptureWakeupDuration() the generic wakeup duration ", duration);
    return duration;
}

std::string getHttpSchemeString()
{
    return "http://";
}

std::string getCaptureOnceEventName()
{
    return "CaptureOnceEvent";
}

std::string get_completeFilePath_toStoreGivenFileName_InServiceDiscoveryFolder(const std::string& file_name)
{
    return path_in_folder(__func__, file_name);
}

std::string get_completeMPDFilePath_forGivenMPDFile(const std::string& file_name)
{
    return path_in_folder(__func__, file_name);
}

std::uint64_t getCurrentTimeInUnixFormatSeconds()
{
    const auto seconds = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
    OZU_DEBUG(sd_logger(), "getCurrentTimeInUnixFormatSeconds ", seconds);
    return seconds;
}

void getCurrentTime(timeval& now)
{
    const csw::base::time_spec time = CoordinatedTimeService::now();
    now = {time.seconds, time.microseconds()};
    OZU_DEBUG(sd_logger(), "getCurrentTime  sec  ", now.tv_sec);
    OZU_DEBUG(sd_logger(), "getCurrentTime  usec ", now.tv_usec);
}

} // namespace ozu
