#pragma once

#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/parsers/sd_parser_interface.h"
#include "foundation/common/utils/string_constants.h"

// One parser for each kind of fragment; `sd_parser_factory` hands them out. Those of the USD, the schedule and the
// ADPD try the Rel-12 schema first, and the older one only when that cannot read the text.

namespace ozu {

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
    CONTENT_TYPE_ENUM getType() const override { return MBMS_SDP; }
    std::string getContentType() const override { return sd_content_type::sdp; }
    sd_parsed_ptr parse(const sd_mimeEntity& entity) const override;
};

/// Gives the `sd_usdBundle` of the document's last service, and copies the text to the diagnostic channel once for
/// each service read. A Rel-12 document is refused if a service has no MPD but an application service that is not
/// DASH, or is not broadcast.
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
