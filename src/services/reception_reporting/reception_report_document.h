#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The reception report document (reception_report_document.cpp holds its tables).
namespace receptionreport {

inline constexpr std::string_view report_namespace = "urn:3gpp:metadata:2008:MBMS:receptionreport";

// The schema's list types; no member uses the list of doubles.
using stringVectorType = xml::list<std::string>;
using unsignedLongVectorType = xml::list<std::uint64_t>;
using doubleVectorType = xml::list<double>;

struct fileUriType : std::string
{
    XML_DEFAULTED(bool, receptionSuccess, true);
    XML_OWNED(xml::buffer, Content_MD5);
};

/// A RACK entry.
struct fileURI : fileUriType
{
    XML_OPTIONAL(std::string, clientId);
};

struct rackType
{
    XML_SEQUENCE(struct fileURI, fileURI);
};

struct qoeMetricsType
{
    XML_OPTIONAL(std::uint64_t, sessionStartTime);
    XML_OPTIONAL(std::uint64_t, sessionStopTime);
    XML_OWNED(stringVectorType, networkResourceCellId);
    XML_OWNED(unsignedLongVectorType, numberOfLostObjects);
    XML_OWNED(unsignedLongVectorType, numberOfReceivedObjects);
};

struct starType
{
    XML_OPTIONAL(std::string, serviceId);
    XML_OPTIONAL(std::string, clientId);
    XML_SEQUENCE(fileUriType, fileURI);
    XML_OWNED(struct qoeMetricsType, qoeMetrics);
};

struct receptionReportType
{
    XML_CHOICE(receptionAcknowledgement_tag, statisticalReport_tag, foreign_tag);
    XML_ARM(rackType, receptionAcknowledgement);
    XML_SEQUENCE(starType, statisticalReport);
};

extern const xml::document<receptionReportType> receptionReport_paggr;
extern const xml::document<receptionReportType> receptionReport_saggr;

/// Reads `text` as `receptionReport_paggr.parse` does, within the bounds of a document, and takes and refuses what it
/// takes and refuses, but keeps nothing of it: one pass over the text, which holds one file entry and one statistical
/// report at a time, and no list of numbers or cells. Throws `xml::parser::exception` at the first fault, and
/// std::bad_alloc.
void check_reception_report(std::string_view text);

/// Writes the document as the reporting servers read it: no XML declaration, the report namespace as "g1", the
/// unused default namespace and the schema location on the root, pretty printed. Throws
/// `xml::serializer::exception` when it cannot be written.
std::string write_reception_report(const receptionReportType& report);

} // namespace receptionreport
