#include "control/ozu_params/debug/debug_settings.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/setting_range.h"
#include "control/ozu_params/schema/take_setting.h"
#include "foundation/common/csw/logging/logger.h"

/// Stores the element in the field if the record has it, and yields the `setting`.
#define OZU_TAKE(record, element, field) take((record).element##_present(), (record).element(), field)

namespace ozu {
namespace {

constexpr uint32_t default_progress_period_seconds = 5;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

template <class Field>
struct setting
{
    bool taken;
    const Field& value;
};

/// A duration becomes whole seconds. A number that is wider than its field keeps its low bits.
template <class Value, class Field>
setting<Field> take(bool present, const Value& value, Field& field)
{
    return {take_setting(field, present, value), field};
}

/// Logs the value in force after one of two texts.
template <class Field>
void log_value(setting<Field> given, const char* if_taken, const char* if_absent)
{
    OZU_DEBUG(logger, given.taken ? if_taken : if_absent, given.value);
}

/// Logs the value only if it came from the file.
template <class Field>
void log_if_taken(setting<Field> given, const char* if_taken, const char* if_absent)
{
    if (given.taken)
        OZU_DEBUG(logger, if_taken, given.value);
    else
        OZU_DEBUG(logger, if_absent);
}

void take_unlogged_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    OZU_TAKE(file, MPDAvailCalc, params._mpdAvailCalc);
    OZU_TAKE(file, LogLevels, params._logLevels);
    OZU_TAKE(file, StreamingStorage, params._streamingStorage);
    OZU_TAKE(file, SDEnableInbandStorage, params._sdEnableInbandStorage);
    OZU_TAKE(file, DASHServerHostname, params._dashServerHostname);
    OZU_TAKE(file, isOldFdtSchemaEnabled, params._isOldFdtSchemaEnabled);
    OZU_TAKE(file, EnableTimeSync, params._enableTimeSync);
    OZU_TAKE(file, TimeFetchPeriodicity, params._timeFetchPeriodicity);
    OZU_TAKE(file, SegmentCleaningInterval, params._segmentCleaningInterval);
    OZU_TAKE(file, ScratchSpaceCleanupInterval, params._scratchSpaceCleanupInterval);
    OZU_TAKE(file, DASHSegmentTTL, params._dashSegmentTTL);
    OZU_TAKE(file, USDRootPath, params._usdRootPath);
    OZU_TAKE(file, OverloadDetectWindowThreshold, params._overloadDetectWindowThreshold);
    OZU_TAKE(file, OverloadDetectWindowSize, params._overloadDetectWindowSize);
    OZU_TAKE(file, iseMBMSEnabled, params._iseMBMSEnabled);
    OZU_TAKE(file, StoreMD5MismatchedFile, params._storeMD5MismatchedFile);
    OZU_TAKE(file, EnableFDAcrossRestarts, params._enableFDAcrossRestarts);
    OZU_TAKE(file, SendGroupInfoForRel9InJSONResponse, params._sendGroupInfoForRel9InJSONResponse);
    OZU_TAKE(file, OZUStateChangeTimer, params._ozuStateChangeTimer);
    OZU_TAKE(file, EMBMSStopTimerPeriodicityInMins, params._embmsStopTimerPeriodicity);
    OZU_TAKE(file, ConfigRefetchTime, params._configRefetchTime);
    OZU_TAKE(file, KORDIMessageLengthInBytes, params._kordiMessageLengthInBytes);
    OZU_TAKE(file, CarrierConfigUnicastFailureFallbackEnable, params._carrierConfigUnicastFailureFallbackEnable);
    OZU_TAKE(file, eMBMSServiceType, params._embmsServiceType);
    OZU_TAKE(file, AvailTimeAdjustmentEnable, params._availTimeAdjustmentEnable);
    OZU_TAKE(file, TuneAwayDefaultPriority, params._tuneAwayDefaultPriority);
    OZU_TAKE(file, TuneAwayVideoSizeThresholdInBytes, params._tuneAwayVideoSizeThresholdInBytes);
    OZU_TAKE(file, NumberOfSecondsInDay, params._numberOfSecondsInDay);
    OZU_TAKE(file, NumberOfSecondsInWeek, params._numberOfSecondsInWeek);
    OZU_TAKE(file, OzuBurst, params._ozuBurst);
    OZU_TAKE(file, TimeoutForDsyncStartup, params._timeoutForDsyncStartup);
    OZU_TAKE(file, CarouselFirstFDTArrivalWaitTime, params._carouselFirstFDTArrivalWaitTime);
    OZU_TAKE(file, noContentURITime, params._noContentURITime);
    OZU_TAKE(file, failedContentURIRequestAttempts, params._failedContentURIRequestAttempts);
    OZU_TAKE(file, noNewFileReceptionTimer, params._noNewFileReceptionTimer);
    OZU_TAKE(file, NumOfTempFilesToRequest, params._numOfTempFilesToRequest);
    OZU_TAKE(file, NumOfFreeTempFilesThreshold, params._numOfFreeTempFilesThreshold);
    OZU_TAKE(file, RelaunchLatency, params._relaunchLatency);
    OZU_TAKE(file, BackgroundToForegroundTimer, params._backgroundToForegroundTimer);
    OZU_TAKE(file, NumOfMaxSaiForTmgiActivation, params._numOfMaxSaiForTmgiActivation);

    if (file.transportInfo_present()) {
        params._ifIndex = file.transportInfo().ifIndex();
        params._interfaceName = file.transportInfo().interfaceName();
    }
    for (const DebugFile::TuneAwayStreamingPriority& service : file.TuneAwayStreamingParams())
        params._tuneAwayStreamingPriority.write().try_emplace(service.ServiceID(), service.Priority());
}

void take_server_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    log_if_taken(OZU_TAKE(file, FDServerHostname, params._fdServerHostname), "FDServerHostname is  present Value is ",
                 "FDServerHostname is not present ");
    log_value(OZU_TAKE(file, SDEnableAnnouncementStorage, params._sdEnableAnnouncementStorage),
              "Read the _sdEnableAnnouncementStorage: ",
              "_sdEnableAnnouncementStorage not found in the file. Using default value: ");
    log_value(OZU_TAKE(file, KORDIRequestFrequencyInSeconds, params._kordiRequestFrequencyInSeconds),
              "Read the request frequency to be: ", "Request frequency not found in the file. Using default value: ");
    log_value(OZU_TAKE(file, MaxNumberOfHTTPClients, params._maxNumberOfHttpClients),
              "Read the Maximum supported HTTP clients: ",
              "Maximum supported HTTP clients not found in the file. Using default value: ");
}

/// The lines that tell where the pieces of one server's address came from.
struct address_lines
{
    const char* group_absent;
    const char* prefix_taken;
    const char* prefix_absent;
    const char* suffix_taken;
    const char* suffix_absent;
};

/// A piece's line is written only when the file has its group. Without the group, neither piece can have been taken.
void log_address(bool group_present, setting<std::string> prefix, setting<std::string> suffix,
                 const address_lines& lines)
{
    if (!group_present)
        return OZU_DEBUG(logger, lines.group_absent);
    log_value(prefix, lines.prefix_taken, lines.prefix_absent);
    log_value(suffix, lines.suffix_taken, lines.suffix_absent);
}

void take_server_addresses(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    const DebugFile::BootStrapServerDiscovery& bootstrap = file.BootStrapServerDiscovery();
    log_address(
        file.BootStrapServerDiscovery_present(),
        OZU_TAKE(bootstrap, PrefixStringInBootStrapURI, params._boostrapserverdiscovery_uriPrefix_bootstrapURI),
        OZU_TAKE(bootstrap, FilePathSuffixInBootStrapURI, params._boostrapserverdiscovery_filepathSuffix_bootstrapURI),
        {"The entire BootStrapServerDiscovery element is not found in debug file. Hence using the default values",
         "_boostrapserverdiscovery_uriPrefix_bootstrapURI value from file ",
         "_boostrapserverdiscovery_uriPrefix_bootstrapURI not found Using default value: ",
         "_boostrapserverdiscovery_filepathSuffix_bootstrapURI value from file ",
         "_boostrapserverdiscovery_filepathSuffix_bootstrapURI not found Using default value: "});

    const DebugFile::ConfigFile& config = file.ConfigFile();
    log_address(file.ConfigFile_present(), OZU_TAKE(config, PrefixStringInConfigFileURI, params._configFileURIPrefix),
                OZU_TAKE(config, FilePathSuffixInConfigFileURI, params._configFileURISuffix),
                {"The entire ConfigFile element is not found in debug file. Hence using the default values",
                 "_configFileURIPrefix value from file ", "_configFileURIPrefix not found Using default value: ",
                 "_configFileURISuffix value from file ", "_configFileURISuffix not found Using default value: "});

    const DebugFile::ServiceDiscovery& discovery = file.ServiceDiscovery();
    log_address(
        file.ServiceDiscovery_present(),
        OZU_TAKE(discovery, PrefixStringInServiceDiscoveryURI, params._serviceDiscoveryURIPrefix),
        OZU_TAKE(discovery, FilePathSuffixInServiceDiscoveryURI, params._serviceDiscoveryURISuffix),
        {"The entire ServiceDiscovery element is not found in debug file. Hence using the default values",
         "_serviceDiscoveryURIPrefix value from file ", "_serviceDiscoveryURIPrefix not found Using default value: ",
         "_serviceDiscoveryURISuffix value from file ", "_serviceDiscoveryURISuffix not found Using default value: "});
}

void take_tolk_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    if (!file.ZAVParams_present())
        return OZU_DEBUG(logger, "ZAVParams are not present. No ZAV configuration params to extract.");

    const DebugFile::ZAVParams& zav = file.ZAVParams();
    log_if_taken(OZU_TAKE(zav, TOLKFullyQualifiedDomainName, params._tolkFullyQualifiedDomainName),
                 "_tolkFullyQualifiedDomainName is ", "_PRYLDebugParams._tolkFullyQualifiedDomainName is not present ");
    log_if_taken(OZU_TAKE(zav, TOLKControlPort, params._tolkControlPort), "_tolkControlPort is ",
                 "_tolkControlPort is not present ");
    log_if_taken(OZU_TAKE(zav, TOLKTunnelPort, params._tolkTunnelPort), "_tolkTunnelPort is ",
                 "_tolkTunnelPort is not present ");
    log_if_taken(
        OZU_TAKE(zav, TOLKIPDataChannelSystemReceiveBufferLength, params._tolkipDataChannelSystemReceiveBufferLength),
        "_tolkipDataChannelSystemReceiveBufferLength is ",
        "_tolkipDataChannelSystemReceiveBufferLength is not present ");
    log_if_taken(OZU_TAKE(zav, TOLKIPDataChannelEnableDatagramSourceValidation,
                          params._tolkipDataChannelEnableDatagramSourceValidation),
                 "_tolkipDataChannelEnableDatagramSourceValidation is ",
                 "_tolkipDataChannelEnableDatagramSourceValidation is not present ");
    log_if_taken(OZU_TAKE(zav, TOLKIPEnableWifiPowerSaveWorkaround, params._tolkipEnableWifiPowerSaveWorkaround),
                 "_tolkipEnableWifiPowerSaveWorkaround is ", "_tolkipEnableWifiPowerSaveWorkaround is not present ");
    log_if_taken(OZU_TAKE(zav, TOLKIPTransportReconnectionRetryPeriod, params._tolkiptransportReconnectionRetryPeriod),
                 "_tolkiptransportReconnectionRetryPeriod is ",
                 "_tolkiptransportReconnectionRetryPeriod is not present ");
}

void take_progress_period(const DebugFile::PRYLDebugParams& file, uint32_t& period)
{
    OZU_TAKE(file, FileDownloadProgressReportingPeriodictyInSeconds, period);
    OZU_DEBUG(logger, "_fileDownloadProgressReportingPeriodicty_InSeconds is ", period);
    if (period == 0) {
        OZU_DEBUG(logger, "_fileDownloadProgressReportingPeriodicty_InSeconds is set as Zero ignoring the value and "
                          "setting the default value ");
        period = default_progress_period_seconds;
    }
}

void take_repair_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    log_value(OZU_TAKE(file, StoreHttpHeadersForByteRangeFileReapir, params._storeHttpHeadersForByteRangeFileReapir),
              "_storeHttpHeadersForByteRangeFileReapir is ", "_storeHttpHeadersForByteRangeFileReapir is default: ");
    log_value(OZU_TAKE(file, DisableMD5CheckInByteRange, params._disable_md5_check_in_byte_range),
              "._disable_md5_check_in_byte_range is ", "_disable_md5_check_in_byte_range is ");
}

void keep_in_ranges(PRYLDebugParams& params)
{
    const PRYLDebugParams defaults = OzuParamsManager::getDebugParams();
    OZU_KEEP_IN_RANGE(params, defaults, _kordiRequestFrequencyInSeconds, "KORDIRequestFrequencyInSeconds", 1, 86400,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _maxNumberOfHttpClients, "MaxNumberOfHTTPClients", 1, 256, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _timeFetchPeriodicity, "TimeFetchPeriodicity", 1, 604800, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _segmentCleaningInterval, "SegmentCleaningInterval", 1, 3600,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _scratchSpaceCleanupInterval, "ScratchSpaceCleanupInterval", 1, 86400,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _dashSegmentTTL, "DASHSegmentTTL", 0, 86400, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _ozuStateChangeTimer, "OZUStateChangeTimer", 1, 600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _embmsStopTimerPeriodicity, "EMBMSStopTimerPeriodicityInMins", 0,
                      longest_timer_seconds, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _kordiMessageLengthInBytes, "KORDIMessageLengthInBytes", 1, 65535,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _numberOfSecondsInDay, "NumberOfSecondsInDay", 1, 86400, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _numberOfSecondsInWeek, "NumberOfSecondsInWeek", 1, 604800, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _ozuBurst, "OzuBurst", 1, 10000, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _timeoutForDsyncStartup, "TimeoutForDsyncStartup", 0, 100, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _carouselFirstFDTArrivalWaitTime, "CarouselFirstFDTArrivalWaitTime", 1, 3600,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _fileDownloadProgressReportingPeriodicty_InSeconds,
                      "FileDownloadProgressReportingPeriodictyInSeconds", 1, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _noContentURITime, "noContentURITime", 1, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _failedContentURIRequestAttempts, "failedContentURIRequestAttempts", 1, 100,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _numOfTempFilesToRequest, "NumOfTempFilesToRequest", 1, 100, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _numOfFreeTempFilesThreshold, "NumOfFreeTempFilesThreshold", 0, 100,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _relaunchLatency, "RelaunchLatency", 0, 600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _backgroundToForegroundTimer, "BackgroundToForegroundTimer", 1, 3600,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _numOfMaxSaiForTmgiActivation, "NumOfMaxSaiForTmgiActivation", 1, 1024,
                      use_nearest_bound);
}

} // namespace

void take_debug_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params)
{
    take_unlogged_settings(file, params);
    take_server_settings(file, params);
    take_server_addresses(file, params);
    take_tolk_settings(file, params);
    take_progress_period(file, params._fileDownloadProgressReportingPeriodicty_InSeconds);
    take_repair_settings(file, params);
    keep_in_ranges(params);
}

} // namespace ozu
