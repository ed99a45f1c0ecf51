/*
 * Reads a schedule description into an sd_schedule, first against the R12 schema and then, if that
 * fails, against the older one. One map_document template serves both: it makes a record for each
 * service and fills its three lists through map_entries. The type of each source element picks the
 * map_entry overload, and the R12 overloads call the older ones for the shared fields before they
 * add their own.
 */
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "control/service_discovery/schema/schedule_description.h"
#include "foundation/common/utils/time_utils.h"

namespace ozu {
namespace {

namespace r9 = scheduleDescription;
namespace r12 = scheduleDescription_r12;

// An optional element or attribute that is absent reads as zero or empty, which is its record's default too.

ParsedSessionSchedule map_entry(const r9::reoccurenceStartStopType& source)
{
    ParsedSessionSchedule session;
    session.startTime = seconds_of(source.start());
    session.stopTime = seconds_of(source.stop());
    session.setReoccurencePattern(source.reoccurencePattern());
    session.numberOfTimes = source.numberOfTimes();
    if (source.reoccurenceStopTime_present())
        session.reoccurenceStopTime = seconds_of(source.reoccurenceStopTime());
    session.index = source.index();
    return session;
}

ParsedSessionSchedule map_entry(const r12::reoccurenceStartStopType& source)
{
    // The cast selects the overload for the older type; without it this function would call itself
    // without end.
    ParsedSessionSchedule session = map_entry(static_cast<const r9::reoccurenceStartStopType&>(source));
    // The filter is only logged, not kept in the record. The test for an empty list has to come
    // before front().
    if (const auto* filtering = source.receptionFiltering(); filtering && !filtering->data().empty())
        OZU_DEBUG(sd_logger(), "@@@@ FilterID", csw::logging::excerpt(filtering->data().front().filterID()));
    if (source.recurrenceAndMonitoring_present()) {
        const auto& recurrence = source.recurrenceAndMonitoring();
        if (recurrence.mode_present())
            session.mode = recurrence.mode();
        // Unlike the interval of a consumption report, 0 is within the range here.
        session.intervalInSeconds =
            within_range("sessionSchedule recurrenceAndMonitoring interval",
                         ozu_utils::durationToSeconds(recurrence.interval()), 0U, longest_announced_interval);
    }
    return session;
}

ParsedSessionScheduleOverride map_entry(const r9::sessionScheduleOverride& source)
{
    ParsedSessionScheduleOverride change;
    change.index = source.index();
    change.cancelled = source.cancelled();
    // Start and stop come together in one optional element, so an override has both times or keeps
    // the defaults for both.
    if (source.sequence_present()) {
        change.startTime = seconds_of(source.sequence().start());
        change.stopTime = seconds_of(source.sequence().stop());
    }
    return change;
}

ParsedFileSchedule map_entry(const r9::fileSchedule& source)
{
    ParsedFileSchedule file;
    file.fileUri = source.fileURI();
    // The element is a string that also carries the cancelled attribute, hence the two reads of
    // fileURI.
    file.cancelled = source.fileURI().cancelled();
    for (const r9::deliveryInfo& window : source.deliveryInfo()) {
        // A missing bound becomes 0 on either side. A missing end is thus 0 and not a far-off time
        // as in an envelope item, and whoever compares these times has to allow for that.
        file.deliveryInfoList.push_back({window.start_present() ? seconds_of(window.start()) : 0,
                                         window.end_present() ? seconds_of(window.end()) : 0});
    }
    return file;
}

ParsedFileSchedule map_entry(const r12::fileSchedule& source)
{
    OZU_SCOPE_TRACE(sd_logger(), "ParseFileSchedule");
    ParsedFileSchedule file = map_entry(static_cast<const r9::fileSchedule&>(source));
    if (const xml::buffer* digest = source.fileMD5()) {
        // Two digits a byte keep the leading zeros. Without them the bytes 01 23 and 12 03 would
        // both read "123". With no digest the string stays empty.
        for (const std::uint8_t byte : *digest)
            csw::base::append(file.contentMD5, {csw::base::hex(byte, 2)});
    } else {
        OZU_DEBUG(sd_logger(), "parsing fileScheduleXsd We see File MD5 is not present in SA_ota  ");
    }
    OZU_DEBUG(sd_logger(), "parsing fileScheduleXsd fileuri ::  fileuri", file.fileUri, "  content_md5  ",
              file.contentMD5);
    return file;
}

// The map_entry overloads have to be declared above this template. The source types live in other
// namespaces, so an overload added below would not be found, and an R12 element could silently go
// to the overload of its base type, losing its extra fields.
template <typename Source, typename Record>
void map_entries(const std::vector<Source>& sources, std::list<csw::base::shared_ptr<Record>>& records)
{
    for (const Source& source : sources)
        records.push_back(csw::base::make_shared<Record>(map_entry(source)));
}

template <typename Document>
sd_parsed_ptr map_document(const Document& document, const sd_mimeEntity& entity)
{
    const auto schedule = csw::base::make_shared<sd_schedule>();
    schedule->setUri(entity._contentLocation);
    // Order is kept at both levels, services and their entries. A description without services
    // still gives a schedule, with an empty list.
    for (const auto& source : document.serviceSchedule()) {
        auto service = csw::base::make_shared<ParsedServiceSchedule>();
        map_entries(source.sessionSchedule(), service->sessionScheduleList);
        map_entries(source.sessionScheduleOverride(), service->sessionScheduleOverrideList);
        map_entries(source.fileSchedule(), service->fileScheduleList);
        schedule->_serviceScheduleList.push_back(std::move(service));
    }
    OZU_DEBUG(sd_logger(), describe_entity(entity));
    schedule->logContents();
    return schedule;
}

} // namespace

sd_parsed_ptr sd_parser_scheduleXml::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    if (const auto document = read_document(r12::scheduleDescription_paggr, entity)) {
        OZU_DEBUG(sd_logger(), "ScheduleXml parsing is successful against new schema");
        return map_document(*document, entity);
    }

    OZU_DEBUG(sd_logger(), "ScheduleXml parsing failed against new schema, Parsing it against old schema");
    // Whatever made the first reading fail, the fragment gets this second one. Success here means
    // that a filter, a recurrence or a file digest is not looked at, since the older overloads do
    // not read them.
    const auto document = read_document(r9::scheduleDescription_paggr, entity);
    return document ? map_document(*document, entity) : nullptr;
}

} // namespace ozu
