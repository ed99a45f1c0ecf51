#pragma once

#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/parsers/sd_parser_interface.h"
#include "foundation/common/utils/string_constants.h"

// One parser for each kind of fragment; `sd_parser_factory` hands them out. Those of the USD, the schedule and the
// ADPD try the Rel-12 schema first, and the older one only when that cannot read the text.

// The numbers of an announcement that set a timer, a count or a share are checked as they are read. A value outside
// its range is taken as the nearer end, after an error line that names the fragment's element or line, the value
// and the range, unless the list says otherwise:
//
// | value                                                   | range                                              |
// |---------------------------------------------------------|----------------------------------------------------|
// | ADPD `offsetTime`, `randomTimePeriod` of each procedure | 0 to 31,536,000 s (`longest_procedure_seconds`)    |
// | ADPD `samplePercentage` of reception and consumption    | 0 to 100; NaN is taken as 100, the default         |
// | ADPD `reportInterval` of consumption reports            | 1 to 31,536,000 s; 0 is taken as the default 300 s |
// | schedule `recurrenceAndMonitoring` `interval`           | 0 (no carousel) to 31,536,000 s                    |
// | schedule `numberOfTimes`                                | 0 to 4,294,967,295: the file scheduler expands a   |
// |                                                         | service's occurrences only up to its event budget  |
// | schedule and file schedule times                        | 1970 to 2037, as seconds since 1970                |
// | SDP m= port                                             | 1 to 65,535; else the SDP is refused               |
// | SDP a=flute-tsi                                         | 0 to 4,294,967,295; else the SDP is refused        |
// | SDP a=3GPP-QoE-Metrics `resolution`, the sampling period| 0 (sampled at the stop only) to 31,536,000 s       |
// | SDP a=3GPP-QoE-Metrics `rate`                           | 0 to 2,147,483,647                                 |
// | SDP c= TTL and address count, b=AS, FEC encoding id     | their fields' ranges; they size nothing            |
// | SDP TMGIs, of mbms-mode and alternative-tmgi together   | at most 4,096 distinct (`most_tmgis`); else the    |
// |                                                         | SDP is refused                                     |
// | SDP a=3GPP-QoE-Metrics `metrics` names                  | the first 256 (`most_qoe_metrics`); the rest are   |
// |                                                         | left out                                           |
//
// A duration counts at most 2,147,483,647 s before its range is applied, and an SDP number that is no number is 0.

namespace ozu {

/// The longest interval of an announcement: 365 days.
inline constexpr std::uint32_t longest_announced_interval = 365U * 24 * 60 * 60;

/// Gives an `sd_parsedEnvelope`.
class sd_parser_metadataEnvelopeXml : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_ENVELOPE; }
    std::string getContentType() const override { return envelope_content_type; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Gives the `sd_sdp` of a FLUTE session. It needs the lines c=, m= and t= and the attributes source-filter,
/// flute-tsi and mbms-mode, and ignores what it does not know. Lines end at the line feed: a carriage return before
/// it stays in the last value, unless that is a number.
class sd_parser_sdp : public sd_parser_interface
{
public:
    /// The distinct TMGIs that one session may name; one more refuses the SDP.
    static constexpr std::size_t most_tmgis = 4096;
    /// The QoE metrics names that are kept of one SDP.
    static constexpr std::size_t most_qoe_metrics = 256;

    CONTENT_TYPE_ENUM getType() const override { return MBMS_SDP; }
    std::string getContentType() const override { return sd_content_type::sdp; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Gives the `sd_usdBundle` of the document's last service, and copies the text to the diagnostic channel once for
/// each service read, up to 8; past 8 services one line says so, as it does for the dropped services past 8. A Rel-12
/// document is refused if a service has no MPD but an application service that is not DASH, or is not broadcast.
class sd_parser_usdXml : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_USD; }
    std::string getContentType() const override { return sd_content_type::usd; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Gives an `sd_schedule`.
class sd_parser_scheduleXml : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_SCHEDULE; }
    std::string getContentType() const override { return sd_content_type::schedule; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Stores any text but the empty one as "mpd_N.mpd", unread, and gives its `sd_mpd`. The file is then the caller's
/// to delete.
class sd_parser_mpdXml : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_MPD; }
    std::string getContentType() const override { return sd_content_type::mpd; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Stores the decoded bytes, if there are any, as "initSeg_N.is" and gives their `sd_initSegment`. The file is then
/// the caller's to delete. The text may hold line feeds, but no other white space.
class sd_parser_base64 : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_BASE64; }
    std::string getContentType() const override { return base64_encoding; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Gives an `sd_adp`.
class sd_parser_adpXml : public sd_parser_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_ADPD; }
    std::string getContentType() const override { return sd_content_type::adp; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

} // namespace ozu
