// From the text of a configuration file to its record. An absent section reads as one without elements.

#include "control/ozu_params/config/carrier_network.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/config_file.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "control/ozu_params/schema/setting_range.h"
#include "control/ozu_params/schema/take_setting.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/xml_binding/lexical.h"

#include <algorithm>
#include <limits>

namespace ozu {
namespace {

constexpr int32_t shortest_wakeup_seconds = 60;
constexpr int32_t longest_wakeup_seconds = 7 * 86400;
constexpr uint32_t longest_wait_milliseconds = 3600 * 1000;

const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// Of the whole seconds, and no more than a Java `int` holds.
uint32_t to_milliseconds(const xml::duration& duration)
{
    const int64_t milliseconds = int64_t{whole_seconds_of(duration)} * 1000;
    return static_cast<uint32_t>(std::min<int64_t>(milliseconds, std::numeric_limits<int32_t>::max()));
}

void read_system(const ConfigFile::System& section, PRYLConfigParams& config)
{
    if (TAKE_SETTING(config._shutdownTimeThreshold, section, ShutDownTimeThreshold))
        OZU_DEBUG(_logger, "aPRYLConfigParams._shutdownTimeThreshold= ", config._shutdownTimeThreshold);
}

void read_unicast(const ConfigFile::Unicast& section, PRYLConfigParams& config)
{
    TAKE_SETTING(config._httpRetryAttempts, section, HTTPRetryAttempts);
    OZU_DEBUG(_logger, "aPRYLConfigParams._httpRetryAttempts = ", config._httpRetryAttempts);
    TAKE_SETTING(config._httpRetryPeriod, section, HTTPRetryPeriod);
    if (section.HTTPClientTimeout_present())
        config._httpClientTimeout = to_milliseconds(section.HTTPClientTimeout());
}

void read_streaming(const ConfigFile::Streaming& section, PRYLConfigParams& config)
{
    if (section.SegmentProcDelayedBase_present())
        config._segmentProcDelayedBase = to_milliseconds(section.SegmentProcDelayedBase());
    TAKE_SETTING(config._timeShiftedBufferDepth, section, TimeShiftedBufferDepth);
    TAKE_SETTING(config._segmentPeriodicityForDriftMonitoring, section, SegmentPeriodicityForDriftMonitoring);
    TAKE_SETTING(config._delayFactorForDriftMonitoring, section, DelayFactorForDriftMonitoring);
    TAKE_SETTING(config._enableDASHUTCTiming, section, EnableDASHUTCTiming);
}

void read_device_wakeup(const ConfigFile::ServiceDiscoveryPerDevice& device, PRYLConfigParams& config)
{
    auto seconds = static_cast<uint32_t>(config._serviceDiscoveryWakeupDuration_inSeconds);
    if (device.WakeupDuration_default()) {
        OZU_DEBUG(_logger,
                  "devicetype wakeup duration is not mentioned, but device id is mentioned. So taking the  "
                  "aPRYLConfigParams._serviceDiscoveryWakeupDuration_inSeconds value ",
                  seconds);
    } else {
        seconds = whole_seconds_of(device.WakeupDuration());
        OZU_DEBUG(_logger, "devicetype wakeup duration is  mentioned value is ", seconds);
    }
    config._deviceTypeWakeupDurationMap.write().emplace(device.DeviceType(), seconds);
}

void read_region_change_interval(const ConfigFile::ServiceAnnouncement& section, PRYLConfigParams& config)
{
    uint32_t& seconds = config._regionChangeAnnouncementFileCaptureIntervalInSeconds;
    if (!TAKE_SETTING(seconds, section, regionChangeServiceDiscoveryInterval)) {
        OZU_DEBUG(
            _logger,
            "regionChangeServiceDiscoveryInterval_present is not found in config file. Hence using the default value ",
            seconds);
        return;
    }
    OZU_DEBUG(_logger, "_regionChangeAnnouncementFileCaptureIntervalInSeconds is : ", seconds);
    config._regionChangeAnnouncementFileCaptureInterval_present = true;
}

void read_unicast_wakeup(const ConfigFile::ServiceAnnouncement& section, PRYLConfigParams& config)
{
    OZU_DEBUG(_logger, "parsedConfig->ServiceAnnouncement().UnicastServiceDiscoveryWakeupDuration_present(): ",
              section.UnicastServiceDiscoveryWakeupDuration_present());
    int32_t& seconds = config._unicastServiceDiscoveryWakeupDuration_inSeconds;
    if (!TAKE_SETTING(seconds, section, UnicastServiceDiscoveryWakeupDuration))
        return;

    const xml::duration& given = section.UnicastServiceDiscoveryWakeupDuration();
    OZU_DEBUG(_logger, "UnicastServiceDiscoveryWakeupDuration.hours(): ", given.hours());
    OZU_DEBUG(_logger, "UnicastServiceDiscoveryWakeupDuration.minutes(): ", given.minutes());
    OZU_DEBUG(_logger, "UnicastServiceDiscoveryWakeupDuration.seconds(): ", given.seconds());
    if (seconds != 0 && seconds < shortest_wakeup_seconds) {
        OZU_INFO(
            _logger,
            "_unicastServiceDiscoveryWakeupDuration_inSeconds cannot be less than 1 minute. It is set to 60 seconds.");
        seconds = shortest_wakeup_seconds;
    }
    OZU_DEBUG(_logger, "aPRYLConfigParams._unicastServiceDiscoveryWakeupDuration_inSeconds: ", seconds);
}

void read_cleanup_timers(const ConfigFile::ServiceAnnouncementExtension& section, PRYLConfigParams& config)
{
    if (TAKE_SETTING(config._refreshCleanupTimerForStreaming, section, refreshCleanupTimerForStreaming)) {
        config._refreshCleanupTimerForStreaming_present = true;
        OZU_DEBUG(_logger,
                  "aPRYLConfigParams._refreshCleanupTimerForStreaming =  ", config._refreshCleanupTimerForStreaming);
    }
    if (TAKE_SETTING(config._refreshCleanupTimerForFD, section, refreshCleanupTimerForFD)) {
        config._refreshCleanupTimerForFD_present = true;
        OZU_DEBUG(_logger, "aPRYLConfigParams._refreshCleanupTimerForFD =  ", config._refreshCleanupTimerForFD);
    }
}

void read_announcement(const ConfigFile::ServiceAnnouncement& section, PRYLConfigParams& config)
{
    TAKE_SETTING(config._serviceDiscoveryWakeupDuration_inSeconds, section, ServiceDiscoveryWakeupDuration);
    TAKE_SETTING(config._serviceDiscoveryFileReceiveWaitTime, section, ServiceDiscoveryFileReceiveWaitTime);
    for (const auto& device : section.ServiceDiscoveryPerDevice())
        read_device_wakeup(device, config);
    read_region_change_interval(section, config);
    read_unicast_wakeup(section, config);
    if (TAKE_SETTING(config._unicastSdUri, section, unicastSD_URI))
        OZU_DEBUG(_logger, "aPRYLConfigParams._unicastSdUri is: ", config._unicastSdUri);
    if (TAKE_SETTING(config._serviceDiscoveryNumberOfRetries, section, ServiceDiscoveryNumberOfRetries))
        config._serviceDiscoveryNumberOfRetries_present = true;
    read_cleanup_timers(section.ServiceAnnouncementExtension(), config);
}

void read_file_download(const ConfigFile::FileDownload& section, PRYLConfigParams& config)
{
    TAKE_SETTING(config._fileRepairThreshold, section, FileRepairThreshold);
    TAKE_SETTING(config._fullFileRepairEnable, section, FullFileRepairEnable);
    TAKE_SETTING(config._advanceWakeupForFiles, section, AdvanceWakeupForFiles);
    TAKE_SETTING(config._fileRepairUriMaxLength, section, FileRepairUriMaxLength);
    TAKE_SETTING(config._fileDeliveryTMGIActivationRetryTimeOut, section, FileDeliveryTMGIActivationRetryTimeOut);
    TAKE_SETTING(config._fileDeliveryOutOfServiceTMGIActivationRetryTimeOut, section,
                 FileDeliveryOutOfServiceTMGIActivationRetryTimeOut);
    TAKE_SETTING(config._registrationValidity, section, RegistrationValidity);
}

void read_signal_levels(const ConfigFile::SignalToNoiseRatioMapping& levels, PRYLConfigParams& config)
{
    config._snrMappingLevels = {levels.Level0(), levels.Level1(), levels.Level2(), levels.Level3(), levels.Level4()};
}

void add_plmn(const OzuConfigManager& manager, const PLMNData& plmn, PRYLConfigParams& config)
{
    config._plmnList_present = true;
    OZU_INFO(_logger, "PLMN  MCC: ", plmn.mcc, " MNC : ", plmn.mnc);
    if (!manager.checkIfPLMNValid(plmn)) {
        OZU_ERROR(_logger, " Not Valid PLMN  MCC: ", plmn.mcc, " MNC : ", plmn.mnc);
        return;
    }
    OZU_DEBUG(_logger, " Valid PLMN  MCC: ", plmn.mcc, " MNC : ", plmn.mnc);
    config._plmnList.write().push_back(plmn);
}

void read_carrier_network(const OzuConfigManager& manager, const ConfigFile::CarrierNetworkParams& section,
                          PRYLConfigParams& config)
{
    config._networkConstraintForADP_present =
        TAKE_SETTING(config._networkConstraintForADP, section, NetworkConstraintForADP);
    config._rssiPollingInterval_present = TAKE_SETTING(config._rssiPollingInterval, section, RSSIPollingInterval);
    config._unicastFetchForDASH_present = TAKE_SETTING(config._unicastFetchForDASH, section, UnicastFetchForDASH);
    for (const auto& plmn : section.PLMN())
        add_plmn(manager, {plmn.MCC(), plmn.MNC()}, config);
    config._maxFileDeliveryTTL_present =
        TAKE_SETTING(config._maxFileDeliveryTTL, section.StorageFileDelivery(), MaxFileDeliveryTTL);
    for (const auto& apn : section.APNCapability()) {
        config._apnCapabilityMap_present = true;
        const auto profile = apn.ProfileIndex_present() ? std::optional(apn.ProfileIndex()) : std::nullopt;
        carrier_network::add_access_point(config._apnCapabilityMap.write(), apn.AccessPointName(),
                                          apn.NetworkCapability(), profile);
    }
}

/// After `validateParams`, which raises the wake-ups. The values that count only with their flag are checked only
/// with it.
void keep_in_ranges(PRYLConfigParams& config)
{
    const PRYLConfigParams defaults = OzuParamsManager::getConfigParams();
    OZU_KEEP_IN_RANGE(config, defaults, _shutdownTimeThreshold, "ShutDownTimeThreshold", 0, 86400, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _httpRetryPeriod, "HTTPRetryPeriod", 1, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _httpClientTimeout, "HTTPClientTimeout", 1000, longest_wait_milliseconds,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _segmentProcDelayedBase, "SegmentProcDelayedBase", 0, longest_wait_milliseconds,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _timeShiftedBufferDepth, "TimeShiftedBufferDepth", 0, 86400, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _segmentPeriodicityForDriftMonitoring, "SegmentPeriodicityForDriftMonitoring",
                      0, 1000, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _serviceDiscoveryWakeupDuration_inSeconds, "ServiceDiscoveryWakeupDuration",
                      shortest_wakeup_seconds, longest_wakeup_seconds, use_nearest_bound);
    for (auto& [device_type, seconds] : config._deviceTypeWakeupDurationMap.write())
        keep_in_range(seconds, uint32_t{shortest_wakeup_seconds}, "ServiceDiscoveryPerDevice@WakeupDuration",
                      shortest_wakeup_seconds, longest_wakeup_seconds, out_of_range::use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _serviceDiscoveryFileReceiveWaitTime, "ServiceDiscoveryFileReceiveWaitTime", 1,
                      3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _regionChangeAnnouncementFileCaptureIntervalInSeconds,
                      "regionChangeServiceDiscoveryInterval", 0, 86400, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _unicastServiceDiscoveryWakeupDuration_inSeconds,
                      "UnicastServiceDiscoveryWakeupDuration", 0, longest_wakeup_seconds, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _serviceDiscoveryNumberOfRetries, "ServiceDiscoveryNumberOfRetries", 0, 1000,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _refreshCleanupTimerForStreaming, "refreshCleanupTimerForStreaming", 0,
                      longest_timer_seconds, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _refreshCleanupTimerForFD, "refreshCleanupTimerForFD", 0, longest_timer_seconds,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _advanceWakeupForFiles, "AdvanceWakeupForFiles", 0, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _registrationValidity, "RegistrationValidity", 0, 365 * 86400,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _fileDeliveryTMGIActivationRetryTimeOut,
                      "FileDeliveryTMGIActivationRetryTimeOut", 1, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(config, defaults, _fileDeliveryOutOfServiceTMGIActivationRetryTimeOut,
                      "FileDeliveryOutOfServiceTMGIActivationRetryTimeOut", 1, 3600, use_nearest_bound);
    if (config._rssiPollingInterval_present)
        carrier_network::keep_polling_interval_in_range(config._rssiPollingInterval);
    if (config._unicastFetchForDASH_present)
        carrier_network::keep_unicast_fetch_in_range(config._unicastFetchForDASH);
    if (config._maxFileDeliveryTTL_present)
        carrier_network::keep_time_to_live_in_range(config._maxFileDeliveryTTL);
}

} // namespace

ParameterFileParseResult OzuConfigManager::apply_config_file(const std::string& path, PRYLConfigParams& config)
{
    _parsingMessageStream.clear();
    std::string text;
    if (const ParameterFileParseResult read = read_parameter_file(path, text, _logger, &_parsingMessageStream);
        read != PARAMETER_FILE_PARSE_SUCCESS)
        return read;

    std::unique_ptr<ConfigFile::PRYLConfigParams> root;
    try {
        root = ConfigFile::PRYLConfigParams_paggr.parse(text);
    } catch (const xml::parser::exception& failure) {
        _parsingMessageStream = describe_parse_failure(failure);
        OZU_ERROR(_logger, _parsingMessageStream);
        return PARAMETER_FILE_PARSE_FAIL;
    }

    _configVersion = static_cast<float>(xml::lexical::to_double(root->Version()));
    read_system(root->System(), config);
    read_unicast(root->Unicast(), config);
    read_streaming(root->Streaming(), config);
    if (root->ServiceAnnouncement_present())
        read_announcement(*root->ServiceAnnouncement(), config);
    read_file_download(root->FileDownload(), config);
    read_signal_levels(root->SignalToNoiseRatioMapping(), config);
    resetCarrierNetworkParams(config);
    if (root->CarrierNetworkParams_present())
        read_carrier_network(*this, *root->CarrierNetworkParams(), config);

    logConfigFileContent(text);
    validateParams(config);
    keep_in_ranges(config);
    return PARAMETER_FILE_PARSE_SUCCESS;
}

void OzuConfigManager::validateParams(PRYLConfigParams& config) const
{
    if (config._serviceDiscoveryWakeupDuration_inSeconds < shortest_wakeup_seconds) {
        OZU_INFO(_logger,
                 "_serviceDiscoveryWakeupDuration_inSeconds cannot be less than 1 minute. It is set to 60 seconds.");
        config._serviceDiscoveryWakeupDuration_inSeconds = shortest_wakeup_seconds;
    }
    for (auto& [device_type, seconds] : config._deviceTypeWakeupDurationMap.write()) {
        if (seconds >= uint32_t{shortest_wakeup_seconds})
            continue;
        OZU_INFO(_logger, "OzuConfigManager::validateParams() serviceDiscovery WakeupDuration for the device ",
                 device_type, " cannot be less than 1 minute. Hence setting to 60 seconds.");
        seconds = shortest_wakeup_seconds;
    }
    config._snrMappingLevels.sort();
}

void OzuConfigManager::resetCarrierNetworkParams(PRYLConfigParams& config) const
{
    config._networkConstraintForADP_present = false;
    config._networkConstraintForADP.clear();
    config._rssiPollingInterval_present = false;
    config._rssiPollingInterval = 0;
    config._unicastFetchForDASH_present = false;
    config._unicastFetchForDASH = 0;
    config._plmnList_present = false;
    config._plmnList = {};
    config._maxFileDeliveryTTL_present = false;
    config._maxFileDeliveryTTL = 0;
    config._apnCapabilityMap_present = false;
    config._apnCapabilityMap = {};
}

} // namespace ozu
