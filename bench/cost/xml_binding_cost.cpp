// What the validating XML reader costs by the shape of a document, through one real schema: the carrier
// configuration, whose lists, extensions and texts take every shape the reader meets in any schema.
#include "bench/cost/cost.h"
#include "control/ozu_params/schema/config_file.h"
#include "foundation/xml_binding/bounds.h"

#include <exception>
#include <string>

namespace {

using ozu::bench::cost::reader;

const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         "\n"
                         R"(<PRYLConfigParams xmlns="urn:3gpp:norvane:PRYL:ConfigFile" Version="1.0">)"
                         "\n<ServiceAnnouncement/>\n<CarrierNetworkParams>\n";
const std::string tail = "</CarrierNetworkParams>\n</PRYLConfigParams>\n";

/// A configuration of about `bytes` bytes: `piece` over and over inside the carrier's parameters.
std::string document(const std::string& piece, std::size_t bytes, const std::string& start = head)
{
    std::string text = start;
    while (text.size() + piece.size() + tail.size() <= bytes)
        text += piece;
    return text + tail;
}

/// The same, with the pieces inside the carrier's extension, which takes anything.
std::string extension(const std::string& piece, std::size_t bytes)
{
    const std::string close = "</CarrierNetworkParamsExtension>\n";
    std::string text = head + "<CarrierNetworkParamsExtension>";
    while (text.size() + piece.size() + close.size() + tail.size() <= bytes)
        text += piece;
    return text + close + tail;
}

/// The same, with one long text of `filler` in the place of the pieces.
std::string one_long(const std::string& open, const std::string& filler, const std::string& close, std::size_t bytes)
{
    std::string text = head + open;
    while (text.size() + filler.size() + close.size() + tail.size() <= bytes)
        text += filler;
    return text + close + tail;
}

/// An element `depth` deep.
std::string nested(std::size_t depth)
{
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += "<e>";
    for (std::size_t level = 0; level < depth; ++level)
        text += "</e>";
    return text + "\n";
}

std::string many_attributes()
{
    std::string text = "<e";
    for (std::size_t attribute = 0; attribute + 1 < xml::bounds::attributes_of_one_element; ++attribute)
        text += " a" + std::to_string(attribute) + "=\"1\"";
    return text + "/>\n";
}

reader xml_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    r.plain = [](std::size_t bytes) {
        return document("<APNCapability><AccessPointName>internet.example.net</AccessPointName>"
                        "<NetworkCapability>1</NetworkCapability><NetworkCapability>12</NetworkCapability>"
                        "<ProfileIndex>3</ProfileIndex></APNCapability>\n",
                        bytes);
    };
    r.hostile = {
        {"many_of_one_name",
         [](std::size_t bytes) { return document("<PLMN><MCC>1</MCC><MNC>2</MNC></PLMN>", bytes); }},
        {"many_in_a_list",
         [](std::size_t bytes) {
             return one_long("<APNCapability><AccessPointName>a</AccessPointName>",
                             "<NetworkCapability>1</NetworkCapability>", "</APNCapability>\n", bytes);
         }},
        // The deepest the bound allows, over and over: the root and the carrier's parameters hold two levels.
        {"deep_nesting", [](std::size_t bytes) { return extension(nested(xml::bounds::depth - 3), bytes); }},
        {"many_attributes", [](std::size_t bytes) { return extension(many_attributes(), bytes); }},
        {"long_names",
         [](std::size_t bytes) {
             return one_long("<CarrierNetworkParamsExtension><e", std::string(64, 'n'),
                             "/></CarrierNetworkParamsExtension>\n", bytes);
         }},
        {"long_attribute_value",
         [](std::size_t bytes) {
             return one_long("<CarrierNetworkParamsExtension><e a=\"", std::string(64, 'v'),
                             "\"/></CarrierNetworkParamsExtension>\n", bytes);
         }},
        {"long_text",
         [](std::size_t bytes) {
             return one_long("<APNCapability><AccessPointName>", std::string(64, 't'),
                             "</AccessPointName></APNCapability>\n", bytes);
         }},
        {"text_of_references",
         [](std::size_t bytes) {
             return one_long("<APNCapability><AccessPointName>", "&amp;&#233;&lt;&#x41;",
                             "</AccessPointName></APNCapability>\n", bytes);
         }},
        {"text_of_many_pieces",
         [](std::size_t bytes) {
             return one_long("<APNCapability><AccessPointName>", "a<!--c-->b<?p?>",
                             "</AccessPointName></APNCapability>\n", bytes);
         }},
        {"namespace_declarations",
         [](std::size_t bytes) {
             return extension("<e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:e xmlns:r=\"urn:r\"/></e>\n", bytes);
         }},
        // Each use costs the namespace's length: as long as the reader lets it be for names this short.
        {"one_long_namespace_used_often",
         [](std::size_t bytes) {
             std::string text = head + "<CarrierNetworkParamsExtension xmlns:p=\"urn:" + std::string(300, 'u') + "\">";
             const std::string close = "</CarrierNetworkParamsExtension>\n";
             while (text.size() + 8 + close.size() + tail.size() <= bytes)
                 text += "<p:e/>\n";
             return text + close + tail;
         }},
        {"long_comments", [](std::size_t bytes) { return one_long("<!--", "-a-a-a-a-a-a-a-a", "-->", bytes); }},
    };
    r.read = [](const std::string& input) {
        try {
            (void)ConfigFile::PRYLConfigParams_paggr.parse(input);
        } catch (const std::exception&) {
            // A refusal costs what the reader spent before it.
        }
    };
    return r;
}

} // namespace

OZU_COST_READER(xml_binding, xml_reader);
