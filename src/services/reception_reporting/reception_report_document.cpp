#include "services/reception_reporting/reception_report_document.h"

#include "foundation/common/utils/string_constants.h"
#include "foundation/xml_binding/table.h"

namespace receptionreport {

namespace {
/// Declared on the root although no element uses it: the reporting servers expect it there.
constexpr char unused_default_namespace[] = "urn:3gpp:ns:metadata";
} // namespace

// The schema's tables, written once and expanded twice: over the object model, to write and read reports, and in
// `checked` over records that keep no entry, to check a report quickly. The two differ only in the rows given here: how
// the URI text is read, and how the qoeMetrics lists are checked.
// clang-format off
#define RECEPTION_REPORT_TABLES(uri_text, cell_ids, lost_objects, received_objects)                                   \
    XML_TYPE(fileUriType, report_namespace,                                                                            \
             uri_text,                                                                                                 \
             XML_ATTRIBUTE(receptionSuccess),                                                                          \
             XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),                                                          \
             xml::any_attributes)                                                                                      \
                                                                                                                       \
    XML_TYPE(fileURI, report_namespace,                                                                                \
             uri_text,                                                                                                 \
             XML_ATTRIBUTE(receptionSuccess),                                                                          \
             XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),                                                          \
             XML_ATTRIBUTE(clientId),                                                                                  \
             xml::any_attributes)                                                                                      \
                                                                                                                       \
    XML_TYPE(rackType, report_namespace,                                                                               \
             XML_ELEMENT(fileURI))                                                                                     \
                                                                                                                       \
    XML_TYPE(qoeMetricsType, report_namespace,                                                                         \
             XML_ATTRIBUTE(sessionStartTime),                                                                          \
             XML_ATTRIBUTE(sessionStopTime),                                                                           \
             cell_ids,                                                                                                 \
             lost_objects,                                                                                             \
             received_objects,                                                                                         \
             xml::other_elements, xml::any_attributes)                                                                 \
                                                                                                                       \
    XML_TYPE(starType, report_namespace,                                                                               \
             XML_ATTRIBUTE(serviceId),                                                                                 \
             XML_ATTRIBUTE(clientId),                                                                                  \
             XML_ELEMENT(fileURI),                                                                                     \
             XML_ELEMENT(qoeMetrics),                                                                                  \
             xml::other_elements, xml::any_attributes)                                                                 \
                                                                                                                       \
    XML_TYPE(receptionReportType, report_namespace,                                                                    \
             XML_ONE_OF(XML_ELEMENT(receptionAcknowledgement),                                                         \
                        XML_ELEMENT(statisticalReport).required(),                                                     \
                        xml::other_elements))

RECEPTION_REPORT_TABLES(XML_TEXT().as(xml::xs_anyURI),
                        XML_ATTRIBUTE(networkResourceCellId),
                        XML_ATTRIBUTE(numberOfLostObjects),
                        XML_ATTRIBUTE(numberOfReceivedObjects))
// clang-format on

namespace checked {

// The records of the quick check keep no entry: every sequence is checked and dropped, and the lists are checked a word
// at a time.

template <class Item, const xml::simple_type_of<Item>& Type>
xml::schema_error check_words(std::string_view text, void*)
{
    for (auto word = xml::take_word(text); !word.empty(); word = xml::take_word(text)) {
        Item item{};
        if (const auto error = Type.read(word, &item); error != xml::schema_error::none)
            return error;
    }
    return xml::schema_error::none;
}

xml::schema_error unwritten(const void*, std::string&)
{
    return xml::schema_error::none;
}

/// Any text is a list of xs:string words: the cells are taken without a copy.
xml::schema_error any_text(std::string_view, void*)
{
    return xml::schema_error::none;
}

constexpr xml::simple_type_of<std::string> unchecked_text{{any_text, unwritten, nullptr}};
constexpr xml::simple_type_of<std::string> number_words{
    {check_words<std::uint64_t, xml::xs_unsignedLong>, unwritten, nullptr}};

/// The URI is text that is read past: any text is an xs:anyURI once its blanks are collapsed.
struct fileUriType
{
    XML_DEFAULTED(bool, receptionSuccess, true);
    XML_OWNED(xml::buffer, Content_MD5);
};

struct fileURI : fileUriType
{
    XML_OPTIONAL(std::string, clientId);
};

struct rackType
{
    XML_CHECKED_SEQUENCE(struct fileURI, fileURI);
};

struct qoeMetricsType
{
    XML_OPTIONAL(std::uint64_t, sessionStartTime);
    XML_OPTIONAL(std::uint64_t, sessionStopTime);
    XML_OPTIONAL(std::string, networkResourceCellId);
    XML_OPTIONAL(std::string, numberOfLostObjects);
    XML_OPTIONAL(std::string, numberOfReceivedObjects);
};

struct starType
{
    XML_OPTIONAL(std::string, serviceId);
    XML_OPTIONAL(std::string, clientId);
    XML_CHECKED_SEQUENCE(fileUriType, fileURI);
    XML_OWNED(struct qoeMetricsType, qoeMetrics);
};

struct receptionReportType
{
    XML_CHOICE(receptionAcknowledgement_tag, statisticalReport_tag, foreign_tag);
    XML_ARM(rackType, receptionAcknowledgement);
    XML_CHECKED_SEQUENCE(starType, statisticalReport);
};

RECEPTION_REPORT_TABLES(xml::member{xml::member_kind::any_text},
                        XML_ATTRIBUTE(networkResourceCellId).as(unchecked_text),
                        XML_ATTRIBUTE(numberOfLostObjects).as(number_words),
                        XML_ATTRIBUTE(numberOfReceivedObjects).as(number_words))

constexpr xml::document<receptionReportType> document =
    xml::root<receptionReportType>(report_namespace, "receptionReport");

} // namespace checked

#undef RECEPTION_REPORT_TABLES

constexpr xml::document<receptionReportType> receptionReport_paggr =
    xml::root<receptionReportType>(report_namespace, "receptionReport");
constexpr xml::document<receptionReportType> receptionReport_saggr = receptionReport_paggr;

std::string write_reception_report(const receptionReportType& report)
{
    xml::write_options options;
    options.default_namespace = unused_default_namespace;
    options.schema_location = std::string("receptionReport_") + ozu::version_text::middleware + ".xsd";
    return receptionReport_saggr.serialize(report, options);
}

void check_reception_report(std::string_view text)
{
    checked::document.parse(text);
}

} // namespace receptionreport
