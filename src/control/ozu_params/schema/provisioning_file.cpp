#include "control/ozu_params/schema/provisioning_file.h"

#include "foundation/xml_binding/table.h"

namespace ProvisioningFile_1 {

constexpr std::string_view ns = "urn:3gpp:norvane:PRYL:ProvisioningFile-1";

// clang-format off
XML_TYPE(PRYLSocketInterfacePort, ns,
         XML_ATTRIBUTE(startingPortNumber),
         XML_ATTRIBUTE(PortRange),
         xml::any_attributes)

XML_TYPE(System, ns,
         XML_ELEMENT(FECProcessingMaxMemorySize),
         XML_ELEMENT(FileSystemWriteSpeed),
         XML_ELEMENT(ScratchSpacePath),
         XML_ELEMENT(PRYLSocketInterfacePort),
         XML_ELEMENT(SystemParamsExtension))

XML_TYPE(PRYLFileURIs, ns,
         XML_TEXT().as(xml::xs_anyURI),
         XML_ATTRIBUTE(Purpose),
         xml::any_attributes)

XML_TYPE(PRYLServiceClass, ns,
         XML_ATTRIBUTE(Name),
         XML_ELEMENT(PRYLFileURIs).required(),
         XML_ELEMENT(PRYLServiceClassExtension),
         xml::any_attributes)

XML_TYPE(DeviceType, ns,
         XML_ATTRIBUTE(ClassID),
         XML_ELEMENT(DeviceTypeExtension),
         xml::any_attributes)

XML_TYPE(DeviceCapabilities, ns,
         XML_ELEMENT(Features).required())

XML_TYPE(Config, ns,
         XML_ELEMENT(PRYLServiceClass),
         XML_ELEMENT(DeviceType),
         XML_ELEMENT(DeviceCapabilities),
         XML_ELEMENT(ConfigParamaExtension))

XML_TYPE(ServiceDiscoveryBootstrap, ns,
         XML_ELEMENT(BootstrapURI).as(xml::xs_anyURI),
         XML_ELEMENT(BootstrapAccessPointName).as(xml::xs_anyURI),
         XML_ELEMENT(BootstrapRetriesRandomPeriod),
         XML_ELEMENT(ServiceDiscoveryBootstrapExtension))

XML_TYPE(ServiceAnnouncement, ns,
         XML_ELEMENT(ServiceDiscoveryBootstrap),
         XML_ELEMENT(ServiceDiscoveryNumberOfRetries),
         XML_ELEMENT(ServiceAnnouncementParamsExtension))

XML_TYPE(FileDeliveryParams, ns,
         XML_ELEMENT(MetEntriesSizeCleanUpThreshold).not_below(100),
         XML_ELEMENT(FileDeliveryParamsExtensions))

XML_TYPE(HTTPFileDelivery, ns,
         XML_ATTRIBUTE(startingPortNumber),
         XML_ATTRIBUTE(portRange),
         XML_ELEMENT(MaxNumberHTTPConnections),
         XML_ELEMENT(HTTPFileDeliveryExtension),
         xml::any_attributes)

XML_TYPE(StorageFileDelivery, ns,
         XML_ELEMENT(ExternalPath),
         XML_ELEMENT(MaxFileDeliveryTTL),
         XML_ELEMENT(StorageFileDeliveryExtension))

XML_TYPE(FileDownload, ns,
         XML_ELEMENT(MaxUnnotifiedFileDownloadQuota),
         XML_ELEMENT(TMGIActivationTimeout),
         XML_ELEMENT(FileDeliveryParams),
         XML_ELEMENT(HTTPFileDelivery),
         XML_ELEMENT(StorageFileDelivery),
         XML_ELEMENT(FIleDownloadParamsExtension))

XML_TYPE(TimeShiftBuffer, ns,
         XML_ELEMENT(MaxTimeShiftBufferDepth),
         XML_ELEMENT(TimeShiftBufferMarginSecond),
         XML_ELEMENT(TimeShiftBufferMarginPercentage),
         XML_ELEMENT(TimeShiftBufferExtension))

XML_TYPE(DASHStreamingPort, ns,
         XML_ATTRIBUTE(startingPortNumber),
         XML_ATTRIBUTE(PortRange),
         xml::any_attributes)

XML_TYPE(Streaming, ns,
         XML_ELEMENT(NumberOfConcurrentStreaming),
         XML_ELEMENT(StreamingTMGIActivationRetryTimeOut),
         XML_ELEMENT(SuppressReceptionTime),
         XML_ELEMENT(TimeShiftBuffer),
         XML_ELEMENT(DASHStreamingPort),
         XML_ELEMENT(StreamingParamsExtension))

XML_TYPE(PLMN, ns,
         XML_ELEMENT(MCC),
         XML_ELEMENT(MNC))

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
         XML_ELEMENT(APNCapability),
         XML_ELEMENT(allowCarrierChange),
         XML_ELEMENT(BootstrapOnGroupCallRegistration))

XML_TYPE(GroupCommunication, ns,
         XML_ELEMENT(GroupCommunicationTuneAwayPriority),
         XML_ELEMENT(GroupCommunicationParamsExtension))

XML_TYPE(PRYLProvisioningParamsExtension, ns,
         XML_ELEMENT(GroupCommunication),
         XML_ELEMENT(PRYLProvisioningParamsExtension1))

XML_TYPE(PRYLProvisioningParams, ns,
         XML_ATTRIBUTE(Version),
         XML_ELEMENT(System),
         XML_ELEMENT(Config),
         XML_ELEMENT(ServiceAnnouncement),
         XML_ELEMENT(FileDownload),
         XML_ELEMENT(Streaming),
         XML_ELEMENT(CarrierNetworkParams),
         XML_ELEMENT(PRYLProvisioningParamsExtension),
         xml::any_attributes)
// clang-format on

constexpr xml::document<PRYLProvisioningParams> PRYLProvisioningParams_paggr =
    xml::root<PRYLProvisioningParams>(ns, "PRYLProvisioningParams");

} // namespace ProvisioningFile_1
