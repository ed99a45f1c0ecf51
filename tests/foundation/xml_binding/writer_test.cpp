/*
 * Serializes small models of a library schema and compares the text with exact expectations, with
 * xmllint's canonical form and with what the parser reads back. One sample model holds awkward
 * values, and the tests for refusals spoil a new copy of it for each case. Output is taken both as
 * one string and in pieces through a callback, and the two must agree. A model or text that cannot
 * be written shows itself as an exception, whose text the tests compare.
 */
#include "foundation/xml_binding/markup_writer.h"
#include "tests/foundation/xml_binding/library_schema.h"
#include "tests/support/foundation/command_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace library {
namespace {

catalogue sample()
{
    catalogue made;
    book& first = made.book().emplace_back();
    first.id(1);
    first.binding(binding::hard_cover);
    first.Content_MD5(std::make_unique<xml::buffer>(xml::buffer{1, 2, 3, 4}));
    first.years(std::make_unique<xml::list<std::uint16_t>>(xml::list<std::uint16_t>{1999, 2004}));
    first.rare(true);
    first.title().assign("<A> & \"B\"\r\n\xE2\x82\xAC");
    // The expected text of the sample holds only the first two authors: a third is left out and
    // raises no error.
    first.author() = {"Ann", "Bo", "one too many"};
    first.choice_arm(book::borrower_tag);
    // One empty string gives an empty element. An empty list would be refused, because the chosen
    // arm needs its element.
    first.borrower() = {""};
    made.event().emplace_back().opened({2024, 3, 5, 7, 4, 9, {0, 0}});
    made.event().emplace_back().closed({false, 0, 0, 1, 0, 0, 1.5});
    made.extension({});
    return made;
}

card card_titled(const std::string& text)
{
    card made;
    made.title().assign(text);
    return made;
}

// Gives the error's text, or the whole document if nothing was refused, so that a failed
// comparison shows what was written.
std::string failure_of(const catalogue& written)
{
    try {
        return catalogue_document.serialize(written);
    } catch (const xml::serializer::exception& error) {
        return error.text();
    }
}

/// The canonical form that xmllint gives the document.
std::string canonical(const std::string& text)
{
    // The quotes around END stop the shell from expanding dollar signs or backquotes in the
    // document.
    return ozu::test::output_of("xmllint --c14n - <<'END'\n" + text + "\nEND");
}

TEST(writer, writes_canonical_indented_text_that_reads_back)
{
    xml::write_options options;
    options.default_namespace = "urn:library";
    options.prefixes = {{"x", "urn:extra"}};
    options.schema_location = "library.xsd";
    const std::string text = catalogue_document.serialize(sample(), options);

    // Attributes come in canonical order: those without a namespace by name, capitals first, then
    // x:rare. The carriage return is written as a reference because a parser would turn a literal
    // one before a newline into the newline alone.
    EXPECT_EQ(text, R"(<catalogue xmlns="urn:library" xmlns:x="urn:extra" )"
                    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                    R"(xsi:schemaLocation="urn:library library.xsd">
  <book Content-MD5="AQIDBA==&#xA;" binding="hard cover" id="1" rating="0.5" years="1999 2004" x:rare="true">
    <title>&lt;A&gt; &amp; "B"&#xD;
€</title>
    <author>Ann</author>
    <author>Bo</author>
    <borrower></borrower>
  </book>
  <opened>2024-03-05T07:04:09Z</opened>
  <closed>P1DT1.5S</closed>
  <extension></extension>
</catalogue>)");
    EXPECT_EQ(canonical(text), text);
    EXPECT_EQ(catalogue_document.serialize(*catalogue_document.parse(text), options), text);
}

TEST(writer, hands_a_large_document_on_in_pieces_that_make_up_the_same_text)
{
    catalogue written;
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        book& each = written.book().emplace_back();
        // The ids are distinct and do not overflow: the last is 1 + 19999 * 7919 = 158372082. The
        // second book takes the largest value the type holds.
        each.id(i == 1 ? UINT32_MAX : 1 + i * 7919);
        each.title().assign(i % 3 == 0 ? "<A> & \"B\"\r\n\xE2\x82\xAC" : "plain");
        each.author() = {"Ann" + std::to_string(i)};
        each.choice_arm(book::shelf_tag);
        each.shelf().base_value(static_cast<std::uint8_t>(i));
        each.shelf().value(i);
    }
    xml::write_options options;
    options.declaration = true;
    options.default_namespace = "urn:library";
    const std::string whole = catalogue_document.serialize(written, options);

    std::string joined;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    catalogue_document.serialize(written, options, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
        largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(joined, whole);
    // The two bounds together rule out one huge piece and a flood of tiny ones being taken for
    // streaming: on average a piece is under twice the piece size, and none passes it by 1024
    // bytes or more.
    EXPECT_GT(pieces, whole.size() / xml::markup_writer::piece_size / 2);
    EXPECT_LT(largest, xml::markup_writer::piece_size + 1024);

    // A refusal comes through as it does for the whole text.
    written.book().back().title().assign("\x01");
    EXPECT_THROW(catalogue_document.serialize(written, options, [](std::string_view) {}), xml::serializer::exception);
}

TEST(writer, makes_up_prefixes_where_they_are_needed)
{
    catalogue written = sample();
    written.book().push_back(std::move(sample().book().front()));
    const std::string text = catalogue_document.serialize(written);

    // The extra namespace is declared on the book that uses it, not on the root, so the second
    // book needs a declaration of its own; reading its rare attribute back proves that it has one.
    EXPECT_EQ(text.rfind("<g1:catalogue xmlns:g1=\"urn:library\">\n  <g1:book xmlns:g2=\"urn:extra\" ", 0), 0u);
    EXPECT_EQ(canonical(text), text);
    EXPECT_TRUE(catalogue_document.parse(text)->book().at(1).rare());
}

TEST(writer, undeclares_the_default_namespace_for_unqualified_children)
{
    xml::write_options options;
    options.default_namespace = "urn:unused";
    options.pretty_print = false;
    // The title belongs to no namespace. Without xmlns="" it would inherit urn:unused and read
    // back as a different element.
    EXPECT_EQ(card_document.serialize(card_titled("T"), options),
              R"(<g1:card xmlns="urn:unused" xmlns:g1="urn:library"><title xmlns="">T</title></g1:card>)");
}

TEST(writer, locates_a_schema_without_a_namespace)
{
    xml::write_options options;
    options.schema_location = "a&\"<>\t.xsd";
    options.declaration = true;
    // The tab becomes a reference because a parser turns a literal tab in an attribute into a
    // space. The > may stand as it is.
    EXPECT_EQ(plain_card_document.serialize(card_titled(""), options),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<card xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xsi:noNamespaceSchemaLocation=\"a&amp;&quot;&lt;>&#x9;.xsd\">\n  <title></title>\n</card>");
}

TEST(writer, refuses_a_model_that_breaks_its_schema)
{
    const std::pair<std::function<void(catalogue&)>, const char*> cases[] = {
        {[](catalogue& c) { c.book().clear(); }, "expected element not encountered"},
        {[](catalogue& c) { c.book()[0].borrower().clear(); }, "expected element not encountered"},
        {[](catalogue& c) { c.event().emplace_back(); }, "unexpected element encountered"},
        {[](catalogue& c) { c.book()[0].rating(2); }, "value is greater than maximum allowed"},
        {[](catalogue& c) { c.book()[0].binding(binding{2}); }, "value is not in enumeration"},
        {[](catalogue& c) { c.event()[0].opened({}); }, "invalid dateTime value"},
    };
    for (const auto& [spoil, outcome] : cases) {
        catalogue written = sample();
        spoil(written);
        EXPECT_EQ(failure_of(written), outcome);
    }
}

TEST(writer, refuses_or_replaces_text_that_xml_cannot_carry)
{
    const char* const not_utf8 = "illegal UTF-8 character";
    const char* const not_xml = "illegal XML character";
    // In order: a lone continuation byte, two cut sequences, an overlong slash, the surrogate
    // U+D800 and U+110000, past the last code point. U+FFFF is well-formed UTF-8 but no XML
    // character. The NUL needs its length given, since a plain literal would end before it.
    const std::pair<std::string, const char*> cases[] = {
        {"\x80", not_utf8},     {"\xC3", not_utf8},         {"\xC3(", not_utf8},
        {"\xC0\xAF", not_utf8}, {"\xED\xA0\x80", not_utf8}, {"\xF4\x90\x80\x80", not_utf8},
        {"\x01", not_xml},      {{"\0", 1}, not_xml},       {"\xEF\xBF\xBF", not_xml},
    };
    for (const auto& [text, outcome] : cases) {
        catalogue written = sample();
        written.book()[0].title().assign(text);
        EXPECT_EQ(failure_of(written), outcome);
        EXPECT_FALSE(xml::is_legal_text(text));
    }
    EXPECT_TRUE(xml::is_legal_text("\t\x7F\xC3\xA9\xF0\x9F\x93\xBA"));

    xml::write_options options;
    options.replace_illegal_text = true;
    const std::string text = card_document.serialize(card_titled("a\xC3(\x01\xEF\xBF\xBF"), options);
    // Only the broken byte is replaced, so the parenthesis after \xC3 survives, and the three
    // bytes of U+FFFF become one replacement character.
    EXPECT_EQ(card_document.parse(text)->title(), "a\uFFFD(\uFFFD\uFFFD");
}

} // namespace
} // namespace library
