#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/persistence/service_description_data.h"

/// The persistence visitor's steps: one pair for each kind of record. `pack` fills a new object of the stored document
/// from a record, and `unpack` a new record from the object. Neither can fail.
///
/// What does not come back:
/// - of a service, its init segments and what the file session scheduler adds; its redundancy level is that of its last
///   delivery method, and one without a schedule gets an empty one
/// - of an MPD, its base URL and init segments; of a file schedule, its digest
/// - of a delivery method's ADP, the consumption report; of the service's ADP, the other two procedures
/// - the upper half of a download's TSI and timestamp, and of a session's monitoring interval
/// - more than six digits of the sample percentage of reception reporting.
namespace ozu::sd_persistence {

namespace stored = SDServiceDescriptionData;

/// As in "2024-3-5 9:5:2", in UTC. Empty for a time that no calendar has.
std::string calendar_text(std::int64_t seconds);

// mapping_database.cpp
void pack(stored::TimeType& out, std::uint64_t seconds);
void unpack(const stored::TimeType& in, std::uint64_t& seconds);
void pack(stored::InitSegmentType& out, const sd_initSegment& segment);
void unpack(const stored::InitSegmentType& in, sd_initSegment& segment);
void pack(stored::EnvelopeItemType& out, const sd_envelopeItem& item, const std::string& key);
void unpack(const stored::EnvelopeItemType& in, sd_envelopeItem& item, std::string& key);
void pack(stored::ServiceDiscoveryInternalDataType& out, const sd_database_content& database);
void unpack(const stored::ServiceDiscoveryInternalDataType& in, sd_database_content& database);
void pack(stored::ServiceDescriptionData& out, const sd_database_content& database);
/// The database need not be new: see `sd_persistanceVisitor::unpack`. Of two entries with one key, the first counts.
void unpack(const stored::ServiceDescriptionData& in, sd_database_content& database);

// mapping_service.cpp
void pack(stored::MPDType& out, const sd_mpd& mpd);
void unpack(const stored::MPDType& in, sd_mpd& mpd);
void pack(stored::InfoBindingType& out, const InfoBinding& binding);
void unpack(const stored::InfoBindingType& in, InfoBinding& binding);
void pack(stored::DeliveryMethodType& out, const deliveryMethodType& method);
void unpack(const stored::DeliveryMethodType& in, deliveryMethodType& method);
void pack(stored::UserServiceDescriptionType& out, const sd_serviceDescription& service, std::int32_t handle);
void unpack(const stored::UserServiceDescriptionType& in, sd_serviceDescription& service, std::int32_t& handle);

// mapping_sdp.cpp
void pack(stored::SDPConnectionDataType& out, const sdpConnectionData& connection);
void unpack(const stored::SDPConnectionDataType& in, sdpConnectionData& connection);
void pack(stored::SDPNetworkDataType& out, const sdpNetworkData& source);
void unpack(const stored::SDPNetworkDataType& in, sdpNetworkData& source);
void pack(stored::SDPFECDataType& out, const sdpFECData& fec);
void unpack(const stored::SDPFECDataType& in, sdpFECData& fec);
void pack(stored::DownloadServiceDescriptionType& out, const download_service_description_type& download);
void unpack(const stored::DownloadServiceDescriptionType& in, download_service_description_type& download);
void pack(stored::ChannelType& out, const ipaddressport& channel);
void unpack(const stored::ChannelType& in, ipaddressport& channel);
void pack(stored::SDPQoeMetricsType& out, const sdpQoeMetrics& metrics);
void unpack(const stored::SDPQoeMetricsType& in, sdpQoeMetrics& metrics);
void pack(stored::SDPType& out, const sd_sdp& sdp);
void unpack(const stored::SDPType& in, sd_sdp& sdp);

// mapping_adp.cpp
void pack(stored::PostFileRepairType& out, const postFileRepair& repair);
void unpack(const stored::PostFileRepairType& in, postFileRepair& repair);
void pack(stored::PostReceptionReportingType& out, const PostReceptionReporting& reporting);
void unpack(const stored::PostReceptionReportingType& in, PostReceptionReporting& reporting);
void pack(stored::ConsumptionReportType& out, const ConsumptionReport& report);
void unpack(const stored::ConsumptionReportType& in, ConsumptionReport& report);
void pack(stored::ADPType& out, const sd_adp& adp);
void unpack(const stored::ADPType& in, sd_adp& adp);

// mapping_schedule.cpp
void pack(stored::ParsedDeliveryInfoType& out, const ParsedDeliveryInfo& window);
void unpack(const stored::ParsedDeliveryInfoType& in, ParsedDeliveryInfo& window);
void pack(stored::ParsedFileScheduleType& out, const ParsedFileSchedule& file);
void unpack(const stored::ParsedFileScheduleType& in, ParsedFileSchedule& file);
void pack(stored::ParsedSessionScheduleOverrideType& out, const ParsedSessionScheduleOverride& change);
void unpack(const stored::ParsedSessionScheduleOverrideType& in, ParsedSessionScheduleOverride& change);
void pack(stored::ParsedSessionScheduleType& out, const ParsedSessionSchedule& session);
void unpack(const stored::ParsedSessionScheduleType& in, ParsedSessionSchedule& session);
void pack(stored::ParsedServiceScheduleType& out, const ParsedServiceSchedule& schedule);
void unpack(const stored::ParsedServiceScheduleType& in, ParsedServiceSchedule& schedule);
void pack(stored::ScheduleType& out, const sd_schedule& schedule);
void unpack(const stored::ScheduleType& in, sd_schedule& schedule);

// The same for a record that is held by pointer, and for lists of records.

/// For the setter of an optional member.
template <typename Stored, typename Record>
Stored packed(const Record& record)
{
    Stored out;
    pack(out, record);
    return out;
}

template <typename Stored, typename Record>
void unpack(const Stored& in, csw::base::shared_ptr<Record>& record)
{
    record = csw::base::make_shared<Record>();
    unpack(in, *record);
}

template <typename Stored, typename Record>
void pack_each(std::vector<Stored>& out, const std::list<Record>& records)
{
    for (const Record& record : records)
        pack(out.emplace_back(), record);
}

/// Passes over empty pointers.
template <typename Stored, typename Record>
void pack_each(std::vector<Stored>& out, const std::list<csw::base::shared_ptr<Record>>& records)
{
    for (const auto& record : records) {
        if (record)
            pack(out.emplace_back(), *record);
    }
}

template <typename Stored, typename Entry>
void unpack_each(const std::vector<Stored>& in, std::list<Entry>& records)
{
    for (const Stored& item : in)
        unpack(item, records.emplace_back());
}

/// Adds plain values at the end of a sequence, or to a set.
template <typename From, typename To>
void copy_values(const From& from, To& to)
{
    for (const auto& value : from)
        to.insert(to.end(), value);
}

/// At once, so that a stored list in any order costs one sort.
inline void copy_values(const std::vector<std::uint64_t>& from, tmgi_set& to)
{
    to.insert(from.begin(), from.end());
}

} // namespace ozu::sd_persistence
