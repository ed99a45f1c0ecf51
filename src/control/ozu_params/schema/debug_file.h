#pragma once

// The object model of "debug_params.xml" and "loglevels.xml". It has no defaults: those are the debug manager's. Odd
// spellings are the file format's.

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

namespace DebugFile {

struct transportInfo
{
    XML_REQUIRED(std::uint32_t, ifIndex);
    XML_REQUIRED(std::string, interfaceName);
};

struct TuneAwayStreamingPriority
{
    XML_REQUIRED(std::uint32_t, ServiceID);
    XML_REQUIRED(std::uint32_t, Priority);
};

struct BootStrapServerDiscovery
{
    XML_OPTIONAL(std::string, PrefixStringInBootStrapURI);
    XML_OPTIONAL(std::string, FilePathSuffixInBootStrapURI);
};

struct ConfigFile
{
    XML_OPTIONAL(std::string, PrefixStringInConfigFileURI);
    XML_OPTIONAL(std::string, FilePathSuffixInConfigFileURI);
};

struct ServiceDiscovery
{
    XML_OPTIONAL(std::string, PrefixStringInServiceDiscoveryURI);
    XML_OPTIONAL(std::string, FilePathSuffixInServiceDiscoveryURI);
};

struct ZAVParams
{
    XML_OPTIONAL(std::uint64_t, PRYLConfigurationFileMonitoringInSeconds);
    XML_OPTIONAL(std::string, SIMPLMNOverride);
    XML_OPTIONAL(std::uint64_t, ShutdownTimerInSeconds);
    XML_OPTIONAL(std::uint32_t, E911StateRetrieveRetryAttempts);
    XML_OPTIONAL(bool, EnableUnicastInRoaming);
    XML_OPTIONAL(std::string, TOLKFullyQualifiedDomainName);
    XML_OPTIONAL(std::uint32_t, TOLKControlPort);
    XML_OPTIONAL(std::uint32_t, TOLKTunnelPort);
    XML_OPTIONAL(std::uint64_t, TOLKIPDataChannelSystemReceiveBufferLength);
    XML_OPTIONAL(bool, TOLKIPDataChannelEnableDatagramSourceValidation);
    XML_OPTIONAL(bool, TOLKIPEnableWifiPowerSaveWorkaround);
    XML_OPTIONAL(xml::duration, TOLKIPTransportReconnectionRetryPeriod);
};

struct PRYLDebugParams
{
    XML_OPTIONAL(bool, MPDAvailCalc);
    XML_OPTIONAL(std::string, LogLevels);
    XML_OPTIONAL(std::string, StreamingStorage);
    XML_OPTIONAL(bool, SDEnableInbandStorage);
    XML_OPTIONAL(std::string, DASHServerHostname);
    XML_OPTIONAL(std::string, FDServerHostname);
    XML_OPTIONAL(bool, SDEnableAnnouncementStorage);
    XML_OPTIONAL(bool, isOldFdtSchemaEnabled);
    XML_OPTIONAL(std::uint64_t, KORDIRequestFrequencyInSeconds);
    XML_OPTIONAL(std::uint64_t, MaxNumberOfHTTPClients);
    XML_OPTIONAL(bool, EnableTimeSync);
    XML_OPTIONAL(xml::duration, TimeFetchPeriodicity);
    XML_OPTIONAL(xml::duration, SegmentCleaningInterval);
    XML_OPTIONAL(xml::duration, ScratchSpaceCleanupInterval);
    XML_OPTIONAL(xml::duration, DASHSegmentTTL);
    XML_OPTIONAL(std::string, USDRootPath);
    XML_OPTIONAL(std::uint32_t, OverloadDetectWindowThreshold);
    XML_OPTIONAL(std::uint32_t, OverloadDetectWindowSize);
    XML_OPTIONAL(std::uint32_t, maxConcurrentDASHService);
    XML_OPTIONAL(bool, iseMBMSEnabled);
    XML_OPTIONAL(struct transportInfo, transportInfo);
    XML_OPTIONAL(bool, StoreMD5MismatchedFile);
    XML_OPTIONAL(bool, EnableFDAcrossRestarts);
    XML_OPTIONAL(bool, SendGroupInfoForRel9InJSONResponse);
    XML_OPTIONAL(std::uint32_t, OZUStateChangeTimer);
    XML_OPTIONAL(xml::duration, EMBMSStopTimerPeriodicityInMins);
    XML_OPTIONAL(xml::duration, ConfigRefetchTime);
    XML_OPTIONAL(std::uint64_t, KORDIMessageLengthInBytes);
    XML_OPTIONAL(bool, CarrierConfigUnicastFailureFallbackEnable);
    XML_OPTIONAL(std::uint32_t, eMBMSServiceType);
    XML_OPTIONAL(bool, AvailTimeAdjustmentEnable);
    XML_OPTIONAL(std::uint32_t, TuneAwayDefaultPriority);
    XML_SEQUENCE(TuneAwayStreamingPriority, TuneAwayStreamingParams);
    XML_OPTIONAL(std::uint32_t, TuneAwayVideoSizeThresholdInBytes);
    XML_OPTIONAL(struct BootStrapServerDiscovery, BootStrapServerDiscovery);
    XML_OPTIONAL(xml::duration, RegionChangeAnnouncementFileCaptureInterval);
    XML_OPTIONAL(std::uint32_t, NumberOfSecondsInDay);
    XML_OPTIONAL(std::uint32_t, NumberOfSecondsInWeek);
    XML_OPTIONAL(std::uint64_t, OzuBurst);
    XML_OPTIONAL(float, TimeoutForDsyncStartup);
    XML_OPTIONAL(struct ConfigFile, ConfigFile);
    XML_OPTIONAL(struct ServiceDiscovery, ServiceDiscovery);
    XML_OPTIONAL(xml::duration, CarouselFirstFDTArrivalWaitTime);
    XML_OPTIONAL(struct ZAVParams, ZAVParams);
    XML_OPTIONAL(std::uint32_t, FileDownloadProgressReportingPeriodictyInSeconds);
    XML_OPTIONAL(bool, StoreHttpHeadersForByteRangeFileReapir);
    XML_OPTIONAL(bool, DisableMD5CheckInByteRange);
    XML_OPTIONAL(xml::duration, noContentURITime);
    XML_OPTIONAL(std::uint32_t, failedContentURIRequestAttempts);
    XML_OPTIONAL(xml::duration, noNewFileReceptionTimer);
    XML_OPTIONAL(std::uint32_t, NumOfTempFilesToRequest);
    XML_OPTIONAL(std::uint32_t, NumOfFreeTempFilesThreshold);
    XML_OPTIONAL(xml::duration, RelaunchLatency);
    XML_OPTIONAL(xml::duration, BackgroundToForegroundTimer);
    XML_OPTIONAL(std::uint32_t, NumOfMaxSaiForTmgiActivation);
};

extern const xml::document<PRYLDebugParams> PRYLDebugParams_paggr;

} // namespace DebugFile
