#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The carrier configuration file, as it is written. `ozu::PRYLConfigParams` holds its values in their units.
namespace ConfigFile {

struct System
{
    XML_OPTIONAL(xml::duration, ShutDownTimeThreshold);
    XML_OPTIONAL(xml::extension, SystemParamsExtension);
};

struct Unicast
{
    XML_OPTIONAL(std::uint32_t, HTTPRetryAttempts);
    XML_OPTIONAL(xml::duration, HTTPRetryPeriod);
    XML_OPTIONAL(xml::duration, HTTPClientTimeout);
    XML_OPTIONAL(xml::extension, UnicastExtension);
};

struct Streaming
{
    XML_OPTIONAL(xml::duration, SegmentProcDelayedBase);
    XML_OPTIONAL(xml::duration, TimeShiftedBufferDepth);
    XML_OPTIONAL(std::uint32_t, SegmentPeriodicityForDriftMonitoring);
    XML_OPTIONAL(double, DelayFactorForDriftMonitoring);
    XML_OPTIONAL(bool, EnableDASHUTCTiming);
    XML_OPTIONAL(xml::extension, StreamingExtension);
};

struct ServiceDiscoveryPerDevice
{
    XML_OPTIONAL(std::string, DeviceType);
    XML_DEFAULTED(xml::duration, WakeupDuration, false, 0, 0, 0, 0, 15, 0); ///< PT15M
};

struct ServiceAnnouncementExtension
{
    XML_OPTIONAL(xml::duration, refreshCleanupTimerForStreaming);
    XML_OPTIONAL(xml::duration, refreshCleanupTimerForFD);
    XML_OPTIONAL(xml::extension, ServiceAnnouncementExtension1);
};

struct ServiceAnnouncement
{
    XML_OPTIONAL(xml::duration, ServiceDiscoveryWakeupDuration);
    XML_OPTIONAL(xml::duration, ServiceDiscoveryFileReceiveWaitTime);
    XML_SEQUENCE(struct ServiceDiscoveryPerDevice, ServiceDiscoveryPerDevice);
    XML_OPTIONAL(xml::duration, regionChangeServiceDiscoveryInterval);
    XML_OPTIONAL(xml::duration, UnicastServiceDiscoveryWakeupDuration);
    XML_OPTIONAL(std::string, unicastSD_URI);
    XML_OPTIONAL(std::uint32_t, ServiceDiscoveryNumberOfRetries);
    XML_OPTIONAL(struct ServiceAnnouncementExtension, ServiceAnnouncementExtension);
};

struct FileDownload
{
    XML_OPTIONAL(double, FileRepairThreshold);
    XML_OPTIONAL(bool, FullFileRepairEnable);
    XML_OPTIONAL(xml::duration, AdvanceWakeupForFiles);
    XML_OPTIONAL(std::uint32_t, FileRepairUriMaxLength);
    XML_OPTIONAL(xml::duration, RegistrationValidity);
    XML_OPTIONAL(xml::duration, FileDeliveryTMGIActivationRetryTimeOut);
    XML_OPTIONAL(xml::duration, FileDeliveryOutOfServiceTMGIActivationRetryTimeOut);
    XML_OPTIONAL(xml::extension, FileDownloadExtension);
};

struct SignalToNoiseRatioMapping
{
    XML_DEFAULTED(float, Level0, 0);
    XML_DEFAULTED(float, Level1, 1);
    XML_DEFAULTED(float, Level2, 2);
    XML_DEFAULTED(float, Level3, 3);
    XML_DEFAULTED(float, Level4, 4);
};

struct PLMN
{
    XML_REQUIRED(std::uint64_t, MCC);
    XML_REQUIRED(std::uint64_t, MNC);
};

struct StorageFileDelivery
{
    XML_OPTIONAL(xml::duration, MaxFileDeliveryTTL);
    XML_OPTIONAL(xml::extension, StorageFileDeliveryExtension);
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
    XML_OPTIONAL(struct StorageFileDelivery, StorageFileDelivery);
    XML_SEQUENCE(struct APNCapability, APNCapability);
    XML_OPTIONAL(xml::extension, CarrierNetworkParamsExtension);
};

struct PRYLConfigParams
{
    XML_REQUIRED(std::string, Version);
    XML_OPTIONAL(struct System, System);
    XML_OPTIONAL(struct Unicast, Unicast);
    XML_OPTIONAL(struct Streaming, Streaming);
    XML_OWNED(struct ServiceAnnouncement, ServiceAnnouncement);
    XML_OPTIONAL(struct FileDownload, FileDownload);
    XML_OPTIONAL(struct SignalToNoiseRatioMapping, SignalToNoiseRatioMapping);
    XML_OWNED(struct CarrierNetworkParams, CarrierNetworkParams);
    XML_OPTIONAL(xml::extension, PRYLConfigParamsExtension);
};

extern const xml::document<PRYLConfigParams> PRYLConfigParams_paggr;

} // namespace ConfigFile
