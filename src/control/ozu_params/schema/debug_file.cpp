#include "control/ozu_params/schema/debug_file.h"

#include "foundation/xml_binding/table.h"

namespace DebugFile {

constexpr std::string_view ns = "urn:3gpp:norvane:PRYL:DebugFile";

// clang-format off
XML_TYPE(transportInfo, ns,
         XML_ELEMENT(ifIndex),
         XML_ELEMENT(interfaceName))

XML_TYPE(TuneAwayStreamingPriority, ns,
         XML_ELEMENT(ServiceID).not_below(1),
         XML_ELEMENT(Priority).between(0, 5))

XML_TYPE(BootStrapServerDiscovery, ns,
         XML_ELEMENT(PrefixStringInBootStrapURI),
         XML_ELEMENT(FilePathSuffixInBootStrapURI))

XML_TYPE(ConfigFile, ns,
         XML_ELEMENT(PrefixStringInConfigFileURI),
         XML_ELEMENT(FilePathSuffixInConfigFileURI))

XML_TYPE(ServiceDiscovery, ns,
         XML_ELEMENT(PrefixStringInServiceDiscoveryURI),
         XML_ELEMENT(FilePathSuffixInServiceDiscoveryURI))

XML_TYPE(ZAVParams, ns,
         XML_ELEMENT(PRYLConfigurationFileMonitoringInSeconds),
         XML_ELEMENT(SIMPLMNOverride),
         XML_ELEMENT(ShutdownTimerInSeconds),
         XML_ELEMENT(E911StateRetrieveRetryAttempts),
         XML_ELEMENT(EnableUnicastInRoaming),
         XML_ELEMENT(TOLKFullyQualifiedDomainName),
         XML_ELEMENT(TOLKControlPort),
         XML_ELEMENT(TOLKTunnelPort),
         XML_ELEMENT(TOLKIPDataChannelSystemReceiveBufferLength).as(xml::xs_positiveInteger),
         XML_ELEMENT(TOLKIPDataChannelEnableDatagramSourceValidation),
         XML_ELEMENT(TOLKIPEnableWifiPowerSaveWorkaround),
         XML_ELEMENT(TOLKIPTransportReconnectionRetryPeriod))

XML_TYPE(PRYLDebugParams, ns,
         XML_ELEMENT(MPDAvailCalc),
         XML_ELEMENT(LogLevels),
         XML_ELEMENT(StreamingStorage),
         XML_ELEMENT(SDEnableInbandStorage),
         XML_ELEMENT(DASHServerHostname),
         XML_ELEMENT(FDServerHostname),
         XML_ELEMENT(SDEnableAnnouncementStorage),
         XML_ELEMENT(isOldFdtSchemaEnabled),
         XML_ELEMENT(KORDIRequestFrequencyInSeconds).as(xml::xs_positiveInteger),
         XML_ELEMENT(MaxNumberOfHTTPClients).as(xml::xs_positiveInteger),
         XML_ELEMENT(EnableTimeSync),
         XML_ELEMENT(TimeFetchPeriodicity),
         XML_ELEMENT(SegmentCleaningInterval),
         XML_ELEMENT(ScratchSpaceCleanupInterval),
         XML_ELEMENT(DASHSegmentTTL),
         XML_ELEMENT(USDRootPath),
         XML_ELEMENT(OverloadDetectWindowThreshold),
         XML_ELEMENT(OverloadDetectWindowSize),
         XML_ELEMENT(maxConcurrentDASHService),
         xml::other_elements,
         XML_ELEMENT(iseMBMSEnabled),
         XML_ELEMENT(transportInfo),
         XML_ELEMENT(StoreMD5MismatchedFile),
         XML_ELEMENT(EnableFDAcrossRestarts),
         XML_ELEMENT(SendGroupInfoForRel9InJSONResponse),
         XML_ELEMENT(OZUStateChangeTimer),
         XML_ELEMENT(EMBMSStopTimerPeriodicityInMins),
         XML_ELEMENT(ConfigRefetchTime),
         XML_ELEMENT(KORDIMessageLengthInBytes).as(xml::xs_positiveInteger),
         XML_ELEMENT(CarrierConfigUnicastFailureFallbackEnable),
         XML_ELEMENT(eMBMSServiceType),
         XML_ELEMENT(AvailTimeAdjustmentEnable),
         XML_ELEMENT(TuneAwayDefaultPriority).between(0, 5),
         XML_ELEMENT(TuneAwayStreamingParams),
         XML_ELEMENT(TuneAwayVideoSizeThresholdInBytes),
         XML_ELEMENT(BootStrapServerDiscovery),
         XML_ELEMENT(RegionChangeAnnouncementFileCaptureInterval),
         XML_ELEMENT(NumberOfSecondsInDay),
         XML_ELEMENT(NumberOfSecondsInWeek),
         XML_ELEMENT(OzuBurst).as(xml::xs_positiveInteger),
         XML_ELEMENT(TimeoutForDsyncStartup),
         XML_ELEMENT(ConfigFile),
         XML_ELEMENT(ServiceDiscovery),
         XML_ELEMENT(CarouselFirstFDTArrivalWaitTime),
         XML_ELEMENT(ZAVParams),
         XML_ELEMENT(FileDownloadProgressReportingPeriodictyInSeconds),
         XML_ELEMENT(StoreHttpHeadersForByteRangeFileReapir),
         XML_ELEMENT(DisableMD5CheckInByteRange),
         XML_ELEMENT(noContentURITime),
         XML_ELEMENT(failedContentURIRequestAttempts),
         XML_ELEMENT(noNewFileReceptionTimer),
         XML_ELEMENT(NumOfTempFilesToRequest),
         XML_ELEMENT(NumOfFreeTempFilesThreshold),
         XML_ELEMENT(RelaunchLatency),
         XML_ELEMENT(BackgroundToForegroundTimer),
         XML_ELEMENT(NumOfMaxSaiForTmgiActivation))
// clang-format on

constexpr xml::document<PRYLDebugParams> PRYLDebugParams_paggr = xml::root<PRYLDebugParams>(ns, "PRYLDebugParams");

} // namespace DebugFile
