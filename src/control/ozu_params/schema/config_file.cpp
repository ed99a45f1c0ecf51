#include "control/ozu_params/schema/config_file.h"

#include "foundation/xml_binding/table.h"

namespace ConfigFile {

constexpr std::string_view ns = "urn:3gpp:norvane:PRYL:ConfigFile";
constexpr double lowest_level = -1;
constexpr double highest_level = 27;

// clang-format off
XML_TYPE(System, ns,
         XML_ELEMENT(ShutDownTimeThreshold),
         XML_ELEMENT(SystemParamsExtension))

XML_TYPE(Unicast, ns,
         XML_ELEMENT(HTTPRetryAttempts).between(1, 5),
         XML_ELEMENT(HTTPRetryPeriod),
         XML_ELEMENT(HTTPClientTimeout),
         XML_ELEMENT(UnicastExtension))

XML_TYPE(Streaming, ns,
         XML_ELEMENT(SegmentProcDelayedBase),
         XML_ELEMENT(TimeShiftedBufferDepth),
         XML_ELEMENT(SegmentPeriodicityForDriftMonitoring),
         XML_ELEMENT(DelayFactorForDriftMonitoring).between(0, 1),
         XML_ELEMENT(EnableDASHUTCTiming),
         XML_ELEMENT(StreamingExtension))

XML_TYPE(ServiceDiscoveryPerDevice, ns,
         XML_ATTRIBUTE(DeviceType),
         XML_ATTRIBUTE(WakeupDuration),
         xml::any_attributes,
         xml::other_elements)

XML_TYPE(ServiceAnnouncementExtension, ns,
         XML_ELEMENT(refreshCleanupTimerForStreaming),
         XML_ELEMENT(refreshCleanupTimerForFD),
         XML_ELEMENT(ServiceAnnouncementExtension1))

XML_TYPE(ServiceAnnouncement, ns,
         XML_ELEMENT(ServiceDiscoveryWakeupDuration),
         XML_ELEMENT(ServiceDiscoveryFileReceiveWaitTime),
         XML_ELEMENT(ServiceDiscoveryPerDevice),
         XML_ELEMENT(regionChangeServiceDiscoveryInterval),
         XML_ELEMENT(UnicastServiceDiscoveryWakeupDuration),
         XML_ELEMENT(unicastSD_URI).as(xml::xs_anyURI),
         XML_ELEMENT(ServiceDiscoveryNumberOfRetries),
         XML_ELEMENT(ServiceAnnouncementExtension))

XML_TYPE(FileDownload, ns,
         XML_ELEMENT(FileRepairThreshold).between(0.75, 1),
         XML_ELEMENT(FullFileRepairEnable),
         XML_ELEMENT(AdvanceWakeupForFiles),
         XML_ELEMENT(FileRepairUriMaxLength).between(1000, 8190),
         XML_ELEMENT(RegistrationValidity),
         XML_ELEMENT(FileDeliveryTMGIActivationRetryTimeOut),
         XML_ELEMENT(FileDeliveryOutOfServiceTMGIActivationRetryTimeOut),
         XML_ELEMENT(FileDownloadExtension))

XML_TYPE(SignalToNoiseRatioMapping, ns,
         XML_ATTRIBUTE(Level0).between(lowest_level, highest_level),
         XML_ATTRIBUTE(Level1).between(lowest_level, highest_level),
         XML_ATTRIBUTE(Level2).between(lowest_level, highest_level),
         XML_ATTRIBUTE(Level3).between(lowest_level, highest_level),
         XML_ATTRIBUTE(Level4).between(lowest_level, highest_level),
         xml::any_attributes)

XML_TYPE(PLMN, ns,
         XML_ELEMENT(MCC),
         XML_ELEMENT(MNC))

XML_TYPE(StorageFileDelivery, ns,
         XML_ELEMENT(MaxFileDeliveryTTL),
         XML_ELEMENT(StorageFileDeliveryExtension))

XML_TYPE(APNCapability, ns,
         XML_ELEMENT(AccessPointName).as(xml::xs_anyURI),
         XML_ELEMENT(NetworkCapability),
         XML_ELEMENT(ProfileIndex),
         XML_ELEMENT(APNCapabilityExtension))

XML_TYPE(CarrierNetworkParams, ns,
         XML_ELEMENT(NetworkConstraintForADP),
         XML_ELEMENT(RSSIPollingInterval),
         XML_ELEMENT(UnicastFetchForDASH),
         XML_ELEMENT(PLMN),
         XML_ELEMENT(StorageFileDelivery),
         XML_ELEMENT(APNCapability),
         XML_ELEMENT(CarrierNetworkParamsExtension))

XML_TYPE(PRYLConfigParams, ns,
         XML_ATTRIBUTE(Version),
         XML_ELEMENT(System),
         XML_ELEMENT(Unicast),
         XML_ELEMENT(Streaming),
         XML_ELEMENT(ServiceAnnouncement),
         XML_ELEMENT(FileDownload),
         XML_ELEMENT(SignalToNoiseRatioMapping),
         XML_ELEMENT(CarrierNetworkParams),
         XML_ELEMENT(PRYLConfigParamsExtension),
         xml::any_attributes)
// clang-format on

constexpr xml::document<PRYLConfigParams> PRYLConfigParams_paggr = xml::root<PRYLConfigParams>(ns, "PRYLConfigParams");

} // namespace ConfigFile
