/*
 * Declares the records that the service description database is turned into before it is written
 * as XML, and back into after it is read. They form a tree: `ServiceDescriptionData` holds
 * services, init segments, envelope items and counters, and a service holds its delivery methods,
 * schedule and MPDs. The members' kinds carry the rules of presence: a required one has no absent
 * state, an optional one keeps absent apart from zero or empty, and a sequence may be empty unless
 * its table says otherwise. As an example of the bit patterns, a signed 32-bit -1 is stored as
 * 4294967295.
 */
#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The stored form of the service description database. Stored files rely on every spelling and on the order of the
/// members. A signed field of a record travels in an unsigned member as its bit pattern.
namespace SDServiceDescriptionData {

// One moment in two forms. Since `UnixTime` alone is read back, editing the text of a stored file
// does not move the time.
struct TimeType
{
    XML_REQUIRED(std::string, CalenderTime); ///< In UTC, for people. It is never read back.
    XML_REQUIRED(std::uint64_t, UnixTime);
};

// Sessions

struct ChannelType
{
    XML_REQUIRED(std::uint32_t, Protocol); ///< The address family. It is never read back.
    XML_REQUIRED(std::string, IPAddress);
    XML_REQUIRED(std::uint32_t, Port);
};

struct SessionIdType
{
    XML_REQUIRED(ChannelType, SourceIPPort);
    XML_REQUIRED(std::uint32_t, TSI);
};

// Nested in `SDPType`, with a `TMGI` list and a `Protocol` of its own beside those of the SDP.
struct DownloadServiceDescriptionType
{
    XML_REQUIRED(std::uint32_t, TimeSeconds);
    XML_REQUIRED(std::uint32_t, TimeMicroSeconds);
    // The struct itself can hold an empty list. The minimum comes from `.required()` in the table,
    // so an empty list comes to light when the document is written, and fails all of it.
    XML_SEQUENCE(std::uint64_t, TMGI); ///< At least one.
    XML_REQUIRED(std::uint32_t, Protocol);
    XML_REQUIRED(std::string, SAServiceID);
    XML_REQUIRED(std::uint32_t, ServiceID);
    XML_REQUIRED(std::uint32_t, ServiceType);
    XML_REQUIRED(SessionIdType, Session);
    // Signed in the document as well, unlike the fields that travel as bit patterns; the same
    // holds for `RedundancyLevel` of `SDPFECDataType`.
    XML_REQUIRED(std::int32_t, FECRedundancyLevel);
    XML_SEQUENCE(ChannelType, Channel);
};

struct SDPConnectionDataType
{
    XML_REQUIRED(std::uint32_t, NumberOfAddress);
    XML_REQUIRED(std::string, BaseMulticastIP);
    XML_REQUIRED(std::uint32_t, TTL);
    XML_REQUIRED(std::uint32_t, Protocol);
};

struct SDPNetworkDataType
{
    XML_REQUIRED(std::string, IPAddress);
    XML_REQUIRED(std::uint32_t, Protocol);
};

// Either rate may be absent, or both. With `intRate` 10 and `stringRate` "5", the 10 is the one
// that counts.
struct SDPQoeMetricsType
{
    XML_SEQUENCE(std::string, metric);
    XML_OPTIONAL(std::string, stringRate);
    XML_OPTIONAL(std::uint32_t, intRate); ///< Counts before `stringRate`.
    XML_REQUIRED(std::uint32_t, resolution);
};

struct SDPFECDataType
{
    XML_REQUIRED(std::uint32_t, EncodingID);
    XML_REQUIRED(std::int32_t, RedundancyLevel);
};

struct SDPType
{
    XML_REQUIRED(std::string, SDPURI);
    XML_REQUIRED(std::string, SessionStartTime);
    XML_REQUIRED(std::string, SessionStopTime);
    XML_REQUIRED(std::uint32_t, Bandwidth);
    XML_REQUIRED(std::uint32_t, FluteTsi);
    // Separate from the list in the nested `DownloadServiceDescriptionType`: each has its own
    // minimum, so filling one does not make up for the other being empty.
    XML_SEQUENCE(std::uint64_t, TMGI); ///< At least one.
    XML_REQUIRED(std::uint32_t, Port);
    XML_REQUIRED(std::string, Version);
    XML_REQUIRED(std::string, Owner);
    XML_REQUIRED(std::string, SessionName);
    XML_REQUIRED(SDPConnectionDataType, SDPConnectionData);
    XML_REQUIRED(SDPNetworkDataType, SDPNetworkData);
    XML_OPTIONAL(SDPQoeMetricsType, SDPQoeMetrics);
    XML_REQUIRED(SDPFECDataType, SDPFECData);
    // The member has the name of its type. `struct` makes the lookup pass over the member and find
    // the type; the name is also the element's name in stored files, so it cannot simply be
    // changed.
    XML_REQUIRED(struct DownloadServiceDescriptionType, DownloadServiceDescriptionType);
};

// Associated delivery procedures

struct PostFileRepairType
{
    XML_REQUIRED(std::uint64_t, RandomTimePeriod);
    // Spelled with a capital S, unlike `OffsetTime` in the two report types. XML names are
    // case-sensitive, so evening out the spelling would lose the value in files already stored.
    XML_REQUIRED(std::uint64_t, OffSetTime);
    XML_SEQUENCE(std::string, ServiceURI);
};

// Its single values are all required, so a record cannot show that one was not given;
// `ConsumptionReportType` can.
struct PostReceptionReportingType
{
    XML_REQUIRED(std::string, ReportType);
    XML_REQUIRED(bool, ForceTimeIndependence);
    XML_REQUIRED(float, SamplePercentage);
    XML_REQUIRED(std::uint64_t, RandomTimePeriod);
    XML_REQUIRED(std::uint64_t, OffsetTime);
    XML_SEQUENCE(std::string, ServiceURI);
};

// The single values are optional attributes, so an absent `ReportClientId` stays distinct from
// `false`. `ServiceURI` is an element because an attribute cannot occur twice on one element.
struct ConsumptionReportType
{
    XML_OPTIONAL(std::string, LocationValue);
    XML_OPTIONAL(double, SamplePercentage);
    XML_OPTIONAL(std::uint32_t, ReportIntervalInSeconds);
    XML_OPTIONAL(std::uint64_t, OffsetTime);
    XML_OPTIONAL(std::uint64_t, RandomTimePeriod);
    XML_OPTIONAL(bool, ReportClientId);
    XML_SEQUENCE(std::string, ServiceURI);
};

/// That of a delivery method has the first two procedures, and that of a service the third.
struct ADPType
{
    XML_REQUIRED(std::string, ADPURI);
    XML_OPTIONAL(PostFileRepairType, PostFileRepair);
    XML_OPTIONAL(PostReceptionReportingType, PostReceptionReporting);
    XML_OPTIONAL(ConsumptionReportType, ConsumptionReport);
};

// Schedules

struct ParsedDeliveryInfoType
{
    XML_REQUIRED(TimeType, StartTime);
    XML_REQUIRED(TimeType, StopTime);
};

// `Cancelled` stands once for the whole record, not for each delivery window, and the list of
// windows may be empty.
struct ParsedFileScheduleType
{
    XML_SEQUENCE(ParsedDeliveryInfoType, ParsedDeliveryInfo);
    XML_REQUIRED(bool, Cancelled);
    XML_REQUIRED(std::string, FileUri);
};

struct ParsedSessionScheduleOverrideType
{
    XML_REQUIRED(bool, Cancelled);
    XML_REQUIRED(TimeType, StartTime);
    XML_REQUIRED(TimeType, StopTime);
    // Stored as a value, so it does not depend on the record's place in the sequence.
    XML_REQUIRED(std::uint32_t, Index);
};

struct ParsedSessionScheduleType
{
    XML_REQUIRED(std::uint32_t, Index);
    XML_REQUIRED(std::string, ReoccurencePatternStr);
    XML_REQUIRED(std::uint32_t, ReoccurencePattern); ///< Never read back: the text decides.
    XML_REQUIRED(std::uint32_t, NumberOfTimes);
    XML_REQUIRED(TimeType, StartTime);
    XML_REQUIRED(TimeType, StopTime);
    XML_REQUIRED(TimeType, ReoccurenceStopTime);
    XML_REQUIRED(bool, RecurrenceAndMonitoringMode);
    XML_REQUIRED(std::uint32_t, RecurrenceAndMonitoringIntervalInSeconds);
};

// The three kinds are kept in separate lists. Order is kept within a kind, but how records of
// different kinds were interleaved is not.
struct ParsedServiceScheduleType
{
    XML_SEQUENCE(ParsedFileScheduleType, ParsedFileSchedule);
    XML_SEQUENCE(ParsedSessionScheduleOverrideType, ParsedSessionScheduleOverride);
    XML_SEQUENCE(ParsedSessionScheduleType, ParsedSessionSchedule);
};

struct ScheduleType
{
    XML_REQUIRED(std::string, ScheduleURI);
    XML_SEQUENCE(ParsedServiceScheduleType, ParsedServiceSchedule);
};

// Services

struct DeliveryMethodType
{
    XML_OPTIONAL(SDPType, SDP);
    XML_OPTIONAL(ADPType, ADP);
    // Required, so a delivery method without an APN can be stored only with empty text, whereas
    // `SDP` and `ADP` can be left out.
    XML_REQUIRED(std::string, APN);
    XML_SEQUENCE(std::string, broadcastAppServices);
    XML_SEQUENCE(std::string, unicastAppServices);
};

struct InfoBindingType
{
    XML_SEQUENCE(std::uint32_t, RadioFrequency);
    XML_SEQUENCE(std::uint32_t, ServiceAreaID);
};

struct NameLangType
{
    XML_REQUIRED(std::string, Name);
    XML_REQUIRED(std::string, Lang);
};

struct MPDType
{
    XML_REQUIRED(std::string, MPDURI);
    XML_REQUIRED(std::string, PhysicalLocation);
};

// Flat lists for the service as a whole, where `InfoBindingType` keeps frequencies and areas
// grouped by binding. The element itself is required even when all three lists are empty.
struct UserServiceDescriptionInternalDataType
{
    XML_SEQUENCE(std::uint32_t, ServiceAreaID);
    XML_SEQUENCE(std::uint64_t, TMGI);
    XML_SEQUENCE(std::uint32_t, RadioFrequency);
};

struct UserServiceDescriptionType
{
    XML_OPTIONAL(std::uint32_t, usdVersion);
    // The handle is a `std::int32_t` in the database and travels as its bit pattern. It is the key
    // by which a replayed change finds the service to replace.
    XML_REQUIRED(std::uint32_t, ServiceHandleID);
    XML_REQUIRED(std::string, ServiceID);
    XML_REQUIRED(std::string, USDURI);
    XML_REQUIRED(TimeType, ValidFrom);
    XML_REQUIRED(TimeType, ValidUntil);
    XML_REQUIRED(std::string, ServiceClass);
    XML_OPTIONAL(std::uint32_t, streamingType);
    // `struct` is needed for the same reason as in `SDPType`: member and type share a name, and
    // that name is the stored element's.
    XML_SEQUENCE(struct DeliveryMethodType, DeliveryMethodType); ///< At least one.
    XML_SEQUENCE(InfoBindingType, InfoBinding);
    XML_SEQUENCE(NameLangType, NameLang);
    // Independent of `MPDR12`: a service may have both, one or neither, and a caller that wants
    // the file of one must be ready for its absence.
    XML_OPTIONAL(MPDType, MPD);
    XML_OPTIONAL(MPDType, MPDR12);
    // Required even for a service without schedules, which then has an empty
    // `ParsedServiceSchedule` list.
    XML_REQUIRED(ScheduleType, Schedule);
    // This is an `ADPType`, so the report lies one level further down, as `ConsumptionReport`
    // within `ConsumptionReport`, next to a required `ADPURI`.
    XML_OPTIONAL(ADPType, ConsumptionReport);
    XML_REQUIRED(UserServiceDescriptionInternalDataType, UserServiceDescriptionInternalData);
    XML_SEQUENCE(std::string, ServiceLanguage);
};

// The database

struct InitSegmentType
{
    // The key when a change is replayed: a known URI has its entry replaced, and a new one joins
    // the end of the list.
    XML_REQUIRED(std::string, InitSegmentURI);
    XML_REQUIRED(std::string, InitSegmentPhysicalLocation);
};

struct EnvelopeItemType
{
    XML_REQUIRED(std::string, URI); ///< The item's key in the database.
    XML_REQUIRED(std::string, MetadataFragment);
    XML_REQUIRED(std::uint64_t, Version);
    XML_REQUIRED(std::string, ContentType);
    XML_REQUIRED(std::string, MetadataURI);
    XML_REQUIRED(TimeType, ValidFrom);
    XML_REQUIRED(TimeType, ValidUntil);
};

// Serves both the table and the record of a change. Replaying a change sets the counters to the
// values given here, but adds the files to those already unused.
struct ServiceDiscoveryInternalDataType
{
    XML_REQUIRED(std::uint32_t, MPDCounter);
    XML_REQUIRED(std::uint32_t, ISCounter);
    XML_REQUIRED(std::uint32_t, ServiceHandle);
    XML_SEQUENCE(std::string, UnusedFile);
};

// One form for three uses: the whole table, the record of a change, and a service written alone
// for comparison. The sequences can therefore be empty, while `ServiceDiscoveryInternalData` has
// to be present in each.
struct ServiceDescriptionData
{
    // Neither attribute is read back.
    XML_OPTIONAL(std::string, Version);
    XML_OPTIONAL(std::string, LastUpdatedTime);

    XML_SEQUENCE(UserServiceDescriptionType, UserServiceDescription);
    XML_SEQUENCE(InitSegmentType, InitSegment);
    // Also empty when a table would pass its bounds, since the envelope is then left out along
    // with some services.
    XML_SEQUENCE(EnvelopeItemType, EnvelopeItem);
    XML_REQUIRED(ServiceDiscoveryInternalDataType, ServiceDiscoveryInternalData);
};

// Defined `constexpr`, so both are initialized before any dynamic initialization runs and can be
// used from static objects of other source files.
extern const xml::document<ServiceDescriptionData> ServiceDescriptionData_paggr;
extern const xml::document<ServiceDescriptionData> ServiceDescriptionData_saggr;

} // namespace SDServiceDescriptionData
