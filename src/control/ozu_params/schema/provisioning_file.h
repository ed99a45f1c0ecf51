#pragma once

// The object model of "provisioning_params.xml". Odd spellings are the file format's.

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

namespace ProvisioningFile_1 {

// System

struct PRYLSocketInterfacePort
{
    XML_DEFAULTED(std::uint32_t, startingPortNumber, 5008);
    XML_DEFAULTED(std::uint32_t, PortRange, 10);
};

struct System
{
    XML_OPTIONAL(std::uint32_t, FECProcessingMaxMemorySize);
    XML_OPTIONAL(std::uint32_t, FileSystemWriteSpeed);
    XML_OPTIONAL(std::string, ScratchSpacePath);
    XML_OPTIONAL(struct PRYLSocketInterfacePort, PRYLSocketInterfacePort);
    XML_OPTIONAL(xml::extension, SystemParamsExtension);
};

// Config

/// One URI, despite its name.
struct PRYLFileURIs : std::string
{
    XML_REQUIRED(std::string, Purpose);
};

struct PRYLServiceClass
{
    XML_REQUIRED(std::string, Name);
    XML_SEQUENCE(struct PRYLFileURIs, PRYLFileURIs);
    XML_OPTIONAL(xml::extension, PRYLServiceClassExtension);
};

struct DeviceType
{
    XML_REQUIRED(std::string, ClassID);
    XML_OPTIONAL(xml::extension, DeviceTypeExtension);
};

struct DeviceCapabilities
{
    XML_SEQUENCE(xml::any_type, Features);
};

struct Config
{
    XML_SEQUENCE(struct PRYLServiceClass, PRYLServiceClass);
    XML_OPTIONAL(struct DeviceType, DeviceType);
    XML_OWNED(struct DeviceCapabilities, DeviceCapabilities);
    XML_OPTIONAL(xml::extension, ConfigParamaExtension);
};

// ServiceAnnouncement

struct ServiceDiscoveryBootstrap
{
    XML_OPTIONAL(std::string, BootstrapURI);
    XML_OPTIONAL(std::string, BootstrapAccessPointName);
    XML_OPTIONAL(xml::duration, BootstrapRetriesRandomPeriod);
    XML_OPTIONAL(xml::extension, ServiceDiscoveryBootstrapExtension);
};

struct ServiceAnnouncement
{
    XML_OPTIONAL(struct ServiceDiscoveryBootstrap, ServiceDiscoveryBootstrap);
    XML_OPTIONAL(std::uint32_t, ServiceDiscoveryNumberOfRetries);
    XML_OPTIONAL(xml::extension, ServiceAnnouncementParamsExtension);
};

// FileDownload

struct FileDeliveryParams
{
    XML_OPTIONAL(std::uint32_t, MetEntriesSizeCleanUpThreshold);
    XML_OPTIONAL(xml::extension, FileDeliveryParamsExtensions);
};

struct HTTPFileDelivery
{
    XML_DEFAULTED(std::uint32_t, startingPortNumber, 4600);
    XML_DEFAULTED(std::uint32_t, portRange, 10);
    XML_OPTIONAL(std::uint32_t, MaxNumberHTTPConnections);
    XML_OPTIONAL(xml::extension, HTTPFileDeliveryExtension);
};

struct StorageFileDelivery
{
    XML_OPTIONAL(std::string, ExternalPath);
    XML_OPTIONAL(xml::duration, MaxFileDeliveryTTL);
    XML_OPTIONAL(xml::extension, StorageFileDeliveryExtension);
};

struct FileDownload
{
    XML_OPTIONAL(std::uint32_t, MaxUnnotifiedFileDownloadQuota);
    XML_OPTIONAL(xml::duration, TMGIActivationTimeout);
    XML_OPTIONAL(struct FileDeliveryParams, FileDeliveryParams);
    XML_OPTIONAL(struct HTTPFileDelivery, HTTPFileDelivery);
    XML_OPTIONAL(struct StorageFileDelivery, StorageFileDelivery);
    XML_OPTIONAL(xml::extension, FIleDownloadParamsExtension);
};

// Streaming

struct TimeShiftBuffer
{
    XML_REQUIRED(xml::duration, MaxTimeShiftBufferDepth);
    XML_OPTIONAL(xml::duration, TimeShiftBufferMarginSecond);
    XML_OPTIONAL(double, TimeShiftBufferMarginPercentage);
    XML_OPTIONAL(xml::extension, TimeShiftBufferExtension);
};

struct DASHStreamingPort
{
    XML_DEFAULTED(std::uint32_t, startingPortNumber, 4009);
    XML_DEFAULTED(std::uint32_t, PortRange, 10);
};

struct Streaming
{
    XML_OPTIONAL(std::uint32_t, NumberOfConcurrentStreaming);
    XML_OPTIONAL(xml::duration, StreamingTMGIActivationRetryTimeOut);
    XML_OPTIONAL(xml::duration, SuppressReceptionTime);
    XML_OPTIONAL(struct TimeShiftBuffer, TimeShiftBuffer);
    XML_OPTIONAL(struct DASHStreamingPort, DASHStreamingPort);
    XML_OPTIONAL(xml::extension, StreamingParamsExtension);
};

// CarrierNetworkParams

struct PLMN
{
    XML_REQUIRED(std::uint64_t, MCC);
    XML_REQUIRED(std::uint64_t, MNC);
};

struct APNCapability
{
    XML_REQUIRED(std::string, AccessPointName);
    XML_SEQUENCE(std::int64_t, NetworkCapability);
    XML_OPTIONAL(std::int64_t, ProfileIndex);
    XML_OPTIONAL(xml::extension, APNCapabilityExtension);
};

struct CarrierNetworkParams
{
    XML_OPTIONAL(std::string, NetworkConstraintForADP);
    XML_OPTIONAL(xml::duration, RSSIPollingInterval);
    XML_OPTIONAL(std::uint32_t, UnicastFetchForDASH);
    XML_SEQUENCE(struct PLMN, PLMN);
    XML_SEQUENCE(struct APNCapability, APNCapability);
    XML_OPTIONAL(bool, allowCarrierChange);
    XML_OPTIONAL(bool, BootstrapOnGroupCallRegistration);
};

// PRYLProvisioningParamsExtension

struct GroupCommunication
{
    XML_OPTIONAL(std::uint32_t, GroupCommunicationTuneAwayPriority);
    XML_OPTIONAL(xml::extension, GroupCommunicationParamsExtension);
};

struct PRYLProvisioningParamsExtension
{
    XML_OPTIONAL(struct GroupCommunication, GroupCommunication);
    XML_OPTIONAL(xml::extension, PRYLProvisioningParamsExtension1);
};

struct PRYLProvisioningParams
{
    XML_DEFAULTED(std::string, Version, "0");
    XML_OPTIONAL(struct System, System);
    XML_OWNED(struct Config, Config);
    XML_OPTIONAL(struct ServiceAnnouncement, ServiceAnnouncement);
    XML_OPTIONAL(struct FileDownload, FileDownload);
    XML_OPTIONAL(struct Streaming, Streaming);
    XML_OWNED(struct CarrierNetworkParams, CarrierNetworkParams);
    XML_OPTIONAL(struct PRYLProvisioningParamsExtension, PRYLProvisioningParamsExtension);
};

/// Checks structure and syntax only: whether a version, a port or a path makes sense is for the caller to judge.
extern const xml::document<PRYLProvisioningParams> PRYLProvisioningParams_paggr;

} // namespace ProvisioningFile_1
