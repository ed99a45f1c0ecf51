#include "foundation/xml_binding/bounds.h"
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/xml/verdict.h"
#include "transport/flute_client/receiver/fdc_flute_fdt.h"

#include <gmock/gmock.h>

namespace fdc::flute {
namespace {

using namespace ozu::test;
using xml::testing::edited;

class document_parser : public testing::Test
{
protected:
    static std::string generation_of(const std::string& document, const std::string& padding = "")
    {
        fdt_document_parser parser;
        if (!parser.parse_fdt_document(document + padding, document.size()))
            return "refused";
        return parser._r12Document       ? "r12"
               : parser._mainDocument    ? "main"
               : parser._rfc3926Document ? "rfc3926"
                                         : "none";
    }

    fake_params_manager params;
};

TEST_F(document_parser, tells_the_generations_apart_whatever_their_padding)
{
    for (const std::string& padding : {std::string(), std::string(1, '\0'), std::string("\n\0\0junk", 7)}) {
        EXPECT_EQ(generation_of(r12_fdt, padding), "r12");
        EXPECT_EQ(generation_of(main_fdt, padding), "main");
        EXPECT_EQ(generation_of(rfc3926_fdt, padding), "rfc3926");
    }
    EXPECT_EQ(generation_of(main_fdt + std::string(2, '\0')), "refused") << "zeros within the transfer length";
}

TEST_F(document_parser, tries_rfc3926_only_while_it_is_enabled)
{
    params.setisOldFdtSchemaEnabled(false);
    EXPECT_EQ(generation_of(rfc3926_fdt), "none");
    EXPECT_EQ(generation_of(main_fdt), "main");
}

TEST_F(document_parser, is_not_misled_by_texts_that_look_like_markup)
{
    const std::string ns = "urn:IETF:metadata:2005:FLUTE:FDT";
    const std::pair<std::string, std::string> edits[] = {
        {"plain.txt", "delimiter.txt"},
        {"<FDT-Instance",
         "<?xml version='1.0'?><!-- <delimiter xmlns=\"" + ns + "\"/> --><?pi <delimiter?><FDT-Instance"},
        {"<FDT-Instance", "<!DOCTYPE FDT-Instance><FDT-Instance"},
        {"</FDT-Instance>", "<x:delimiters><![CDATA[<delimiter>]]></x:delimiters></FDT-Instance>"},
        {" xmlns=", " x:schemaLocation=\"" + ns + " a.xsd\" note='> xmlns=\"" + ns + "\"' xmlns="},
        {"xmlns=\"" + ns + "\"", "xmlns:f='" + ns + "'\n xmlns = '" + ns + "'"},
    };
    for (const auto& [from, to] : edits)
        EXPECT_EQ(generation_of(edited(rfc3926_fdt, from, to)), "rfc3926") << to;
}

TEST_F(document_parser, refuses_a_document_that_is_cut_anywhere)
{
    const std::string document = "<?xml version='1.0'?><!-- a -->" + std::string(rfc3926_fdt);
    for (std::size_t size = 0; size < document.size(); ++size)
        EXPECT_EQ(generation_of(document.substr(0, size)), "refused") << size;
}

// A fault of form or of the bounds ends the read where the Rel-12 attempt met it: the older generations would read the
// text again to the same fault, a second pass over an instance of up to the bound.
TEST_F(document_parser, reads_a_document_whose_form_or_bounds_fail_only_once)
{
    std::string attributes;
    for (int i = 0; i < 250; ++i)
        attributes += " x:a" + std::to_string(i) + "='v'";
    std::string wide_files;
    for (std::size_t toi = 3; toi < 3 + xml::bounds::attributes / 250 + 1; ++toi)
        wide_files += "<f:File Content-Location='w' TOI='" + std::to_string(toi) + "'" + attributes +
                      "><sv:delimiter>0</sv:delimiter><sv:delimiter>0</sv:delimiter></f:File>";
    std::string entity = r12_fdt;
    entity.insert(entity.find("<f:FDT-Instance"), "<!DOCTYPE x [<!ENTITY a 'b'>]>");
    const std::pair<std::string, std::string> refused[] = {
        {edited(r12_fdt, "</f:FDT-Instance>", "</f:FDT-Instanc>"), "mismatched tag"},
        {edited(r12_fdt, "<sv:schemaVersion>", wide_files + "<sv:schemaVersion>"), "too many attributes"},
        {entity, "entity declarations are not allowed"},
    };
    for (const bool rfc3926 : {true, false}) {
        params.setisOldFdtSchemaEnabled(rfc3926);
        for (const auto& [document, fault] : refused) {
            const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::debug);
            fdt_document_parser parser;
            EXPECT_FALSE(parser.parse_fdt_document(document, document.size())) << fault;
            EXPECT_THAT(parser.fault(), testing::HasSubstr(fault));
            EXPECT_THAT(log.messages(), testing::Not(testing::Contains(testing::HasSubstr("with new schema"))));
            EXPECT_THAT(log.messages(), testing::Not(testing::Contains(testing::HasSubstr("with old schema"))));
        }
    }
}

TEST_F(document_parser, says_where_the_second_attempt_failed_and_leaves_the_line_to_its_caller)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::error);
    fdt_document_parser parser;
    const std::string document = edited(main_fdt, "TOI=\"1\"", "TOI='0'");
    EXPECT_FALSE(parser.parse_fdt_document(document, document.size()));
    EXPECT_EQ(parser.fault(), "4:2 : invalid positiveInteger value");
    EXPECT_THAT(log.messages(), testing::IsEmpty()) << "a sender may send many such";
}

} // namespace
} // namespace fdc::flute
