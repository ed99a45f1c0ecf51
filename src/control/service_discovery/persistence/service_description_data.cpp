/*
 * Binds the records of the stored database to XML, one table for each struct, with rows that name
 * members and say whether they travel as elements or attributes. A row takes the XML name from the
 * member, and adds what the member's type cannot say: `.required()` gives a sequence a minimum of
 * one, and `.as(xml::xs_decimal)` picks the written form of a percentage. Tables go from the
 * leaves up to `ServiceDescriptionData`, so a nested type is bound before the types that hold it,
 * and rows keep the order of the struct's members. A new member needs both a declaration in the
 * struct and a row here.
 */
#include "control/service_discovery/persistence/service_description_data.h"

#include "foundation/xml_binding/table.h"

namespace SDServiceDescriptionData {

// Only the root is in a namespace.
constexpr std::string_view unqualified = "";

// clang-format off
XML_TYPE(TimeType, unqualified,
         XML_ELEMENT(CalenderTime),
         XML_ELEMENT(UnixTime))

XML_TYPE(ChannelType, unqualified,
         XML_ELEMENT(Protocol),
         XML_ELEMENT(IPAddress),
         XML_ELEMENT(Port))

XML_TYPE(SessionIdType, unqualified,
         XML_ELEMENT(SourceIPPort),
         XML_ELEMENT(TSI))

XML_TYPE(DownloadServiceDescriptionType, unqualified,
         XML_ELEMENT(TimeSeconds),
         XML_ELEMENT(TimeMicroSeconds),
         XML_ELEMENT(TMGI).required(),
         XML_ELEMENT(Protocol),
         XML_ELEMENT(SAServiceID),
         XML_ELEMENT(ServiceID),
         XML_ELEMENT(ServiceType),
         XML_ELEMENT(Session),
         XML_ELEMENT(FECRedundancyLevel),
         XML_ELEMENT(Channel))

XML_TYPE(SDPConnectionDataType, unqualified,
         XML_ELEMENT(NumberOfAddress),
         XML_ELEMENT(BaseMulticastIP),
         XML_ELEMENT(TTL),
         XML_ELEMENT(Protocol))

XML_TYPE(SDPNetworkDataType, unqualified,
         XML_ELEMENT(IPAddress),
         XML_ELEMENT(Protocol))

XML_TYPE(SDPQoeMetricsType, unqualified,
         XML_ELEMENT(metric),
         XML_ELEMENT(stringRate),
         XML_ELEMENT(intRate),
         XML_ELEMENT(resolution))

XML_TYPE(SDPFECDataType, unqualified,
         XML_ELEMENT(EncodingID),
         XML_ELEMENT(RedundancyLevel))

XML_TYPE(SDPType, unqualified,
         XML_ELEMENT(SDPURI),
         XML_ELEMENT(SessionStartTime),
         XML_ELEMENT(SessionStopTime),
         XML_ELEMENT(Bandwidth),
         XML_ELEMENT(FluteTsi),
         XML_ELEMENT(TMGI).required(),
         XML_ELEMENT(Port),
         XML_ELEMENT(Version),
         XML_ELEMENT(Owner),
         XML_ELEMENT(SessionName),
         XML_ELEMENT(SDPConnectionData),
         XML_ELEMENT(SDPNetworkData),
         XML_ELEMENT(SDPQoeMetrics),
         XML_ELEMENT(SDPFECData),
         XML_ELEMENT(DownloadServiceDescriptionType))

XML_TYPE(PostFileRepairType, unqualified,
         XML_ELEMENT(RandomTimePeriod),
         XML_ELEMENT(OffSetTime),
         XML_ELEMENT(ServiceURI))

XML_TYPE(PostReceptionReportingType, unqualified,
         XML_ELEMENT(ReportType),
         XML_ELEMENT(ForceTimeIndependence),
         XML_ELEMENT(SamplePercentage),
         XML_ELEMENT(RandomTimePeriod),
         XML_ELEMENT(OffsetTime),
         XML_ELEMENT(ServiceURI))

XML_TYPE(ConsumptionReportType, unqualified,
         XML_ATTRIBUTE(LocationValue),
         XML_ATTRIBUTE(SamplePercentage).as(xml::xs_decimal),
         XML_ATTRIBUTE(ReportIntervalInSeconds),
         XML_ATTRIBUTE(OffsetTime),
         XML_ATTRIBUTE(RandomTimePeriod),
         XML_ATTRIBUTE(ReportClientId),
         XML_ELEMENT(ServiceURI))

XML_TYPE(ADPType, unqualified,
         XML_ELEMENT(ADPURI),
         XML_ELEMENT(PostFileRepair),
         XML_ELEMENT(PostReceptionReporting),
         XML_ELEMENT(ConsumptionReport))

XML_TYPE(ParsedDeliveryInfoType, unqualified,
         XML_ELEMENT(StartTime),
         XML_ELEMENT(StopTime))

XML_TYPE(ParsedFileScheduleType, unqualified,
         XML_ELEMENT(ParsedDeliveryInfo),
         XML_ELEMENT(Cancelled),
         XML_ELEMENT(FileUri))

XML_TYPE(ParsedSessionScheduleOverrideType, unqualified,
         XML_ELEMENT(Cancelled),
         XML_ELEMENT(StartTime),
         XML_ELEMENT(StopTime),
         XML_ELEMENT(Index))

XML_TYPE(ParsedSessionScheduleType, unqualified,
         XML_ELEMENT(Index),
         XML_ELEMENT(ReoccurencePatternStr),
         XML_ELEMENT(ReoccurencePattern),
         XML_ELEMENT(NumberOfTimes),
         XML_ELEMENT(StartTime),
         XML_ELEMENT(StopTime),
         XML_ELEMENT(ReoccurenceStopTime),
         XML_ELEMENT(RecurrenceAndMonitoringMode),
         XML_ELEMENT(RecurrenceAndMonitoringIntervalInSeconds))

XML_TYPE(ParsedServiceScheduleType, unqualified,
         XML_ELEMENT(ParsedFileSchedule),
         XML_ELEMENT(ParsedSessionScheduleOverride),
         XML_ELEMENT(ParsedSessionSchedule))

XML_TYPE(ScheduleType, unqualified,
         XML_ELEMENT(ScheduleURI),
         XML_ELEMENT(ParsedServiceSchedule))

XML_TYPE(DeliveryMethodType, unqualified,
         XML_ELEMENT(SDP),
         XML_ELEMENT(ADP),
         XML_ELEMENT(APN),
         XML_ELEMENT(broadcastAppServices),
         XML_ELEMENT(unicastAppServices))

XML_TYPE(InfoBindingType, unqualified,
         XML_ELEMENT(RadioFrequency),
         XML_ELEMENT(ServiceAreaID))

XML_TYPE(NameLangType, unqualified,
         XML_ELEMENT(Name),
         XML_ELEMENT(Lang))

XML_TYPE(MPDType, unqualified,
         XML_ELEMENT(MPDURI),
         XML_ELEMENT(PhysicalLocation))

XML_TYPE(UserServiceDescriptionInternalDataType, unqualified,
         XML_ELEMENT(ServiceAreaID),
         XML_ELEMENT(TMGI),
         XML_ELEMENT(RadioFrequency))

XML_TYPE(UserServiceDescriptionType, unqualified,
         XML_ELEMENT(usdVersion),
         XML_ELEMENT(ServiceHandleID),
         XML_ELEMENT(ServiceID),
         XML_ELEMENT(USDURI),
         XML_ELEMENT(ValidFrom),
         XML_ELEMENT(ValidUntil),
         XML_ELEMENT(ServiceClass),
         XML_ELEMENT(streamingType),
         XML_ELEMENT(DeliveryMethodType).required(),
         XML_ELEMENT(InfoBinding),
         XML_ELEMENT(NameLang),
         XML_ELEMENT(MPD),
         XML_ELEMENT(MPDR12),
         XML_ELEMENT(Schedule),
         XML_ELEMENT(ConsumptionReport),
         XML_ELEMENT(UserServiceDescriptionInternalData),
         XML_ELEMENT(ServiceLanguage))

XML_TYPE(InitSegmentType, unqualified,
         XML_ELEMENT(InitSegmentURI),
         XML_ELEMENT(InitSegmentPhysicalLocation))

XML_TYPE(EnvelopeItemType, unqualified,
         XML_ELEMENT(URI),
         XML_ELEMENT(MetadataFragment),
         XML_ELEMENT(Version),
         XML_ELEMENT(ContentType),
         XML_ELEMENT(MetadataURI),
         XML_ELEMENT(ValidFrom),
         XML_ELEMENT(ValidUntil))

XML_TYPE(ServiceDiscoveryInternalDataType, unqualified,
         XML_ELEMENT(MPDCounter),
         XML_ELEMENT(ISCounter),
         XML_ELEMENT(ServiceHandle),
         XML_ELEMENT(UnusedFile))

XML_TYPE(ServiceDescriptionData, unqualified,
         XML_ATTRIBUTE(Version),
         XML_ATTRIBUTE(LastUpdatedTime),
         XML_ELEMENT(UserServiceDescription),
         XML_ELEMENT(InitSegment),
         XML_ELEMENT(EnvelopeItem),
         XML_ELEMENT(ServiceDiscoveryInternalData))
// clang-format on

constexpr xml::document<ServiceDescriptionData> ServiceDescriptionData_paggr =
    xml::root<ServiceDescriptionData>("urn:3gpp:metadata:2008:MBMS:SDServiceDescriptionData", "ServiceDescriptionData");
// A copy of the document above under a second name, so both describe the same root element and the
// same tables, and a change to the root reaches both. It must stay below
// `ServiceDescriptionData_paggr`, whose value its constant initializer reads. A `constexpr`
// variable at namespace scope is local to its source file by default; the `extern` declarations in
// the header are what give these two external linkage, so the header has to be included here or
// users elsewhere would not link. The root alone is qualified: `ServiceDescriptionData` is in the
// URN's namespace, while a `UserServiceDescription` inside it is in none.
constexpr xml::document<ServiceDescriptionData> ServiceDescriptionData_saggr = ServiceDescriptionData_paggr;

} // namespace SDServiceDescriptionData
