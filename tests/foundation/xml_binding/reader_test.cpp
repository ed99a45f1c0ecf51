/*
 * Checks what the XML reader stores, what it refuses and with which message and position, and how
 * it behaves at its size limits. Nearly all the tests start from one valid text, sample, change a
 * piece of it with edited, and look at the verdict or at the exception that failure_of catches.
 * The layout of sample is therefore part of the tests: line and column numbers, the count of its
 * elements and the count of its equals signs are all relied on further down.
 */
#include "foundation/xml_binding/bounds.h"
#include "tests/foundation/xml_binding/library_schema.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/xml/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace library {
namespace {

using namespace xml::testing;

// The first book takes the shelf arm of the choice and leaves out its rating; the second takes the
// borrower arm and leaves out the optional attributes. Between them they reach both sides of most
// members. The text must end right after the closing tag, without a newline, because the test that
// cuts it expects each shorter piece to be incomplete.
const std::string sample = R"(<catalogue xmlns="urn:library" xmlns:x="urn:extra">
  <book id="1" binding="hard cover" Content-MD5="AQID" years=" 1999  2004 " x:rare="1">
    <title lang="en"> A &amp; <![CDATA[<B>]]>&#x21; </title>
    <author>Ann</author><author>Bo</author>
    <shelf value="70000">7</shelf>
    <x:skipped a="b">text<title><book/></title></x:skipped>
  </book>
  <!-- comment --><?instruction?>
  <book id="2" rating="1"><title/><borrower>Cy</borrower><borrower>Di</borrower></book>
  <closed>PT1H</closed><opened>2024-03-05T07:04:09Z</opened><closed>P1D</closed>
  <annex/>
  <extension><book/><any xmlns="">text</any></extension>
  <notes a="b">text<book/></notes>
</catalogue>)";

/// `sample` with `content` in its notes, which take anything.
std::string with_notes(const std::string& content)
{
    // The piece replaced is 11 characters long, which the size bound below counts on. Inserted
    // content stands inside the default namespace urn:library and can use the prefix x.
    return edited(sample, "text<book/>", content);
}

// Returns a copy of the exception, so that its position can be examined after the parse. An
// exception of another type passes through and fails the test, as does a text that is accepted.
template <class Error>
Error failure_of(std::string_view text)
{
    try {
        catalogue_document.parse(text);
    } catch (const Error& error) {
        return error;
    }
    throw std::logic_error("the document was accepted");
}

TEST(reader, fills_every_kind_of_member)
{
    const auto read = catalogue_document.parse(sample);
    ASSERT_EQ(read->book().size(), 2u);

    const book& first = read->book()[0];
    // The first book has no rating, so the member holds its default and says so.
    EXPECT_TRUE(first.rating_default());
    EXPECT_EQ(first.binding(), binding::hard_cover);
    // AQID is base64 for the bytes 1, 2 and 3.
    EXPECT_EQ(*first.Content_MD5(), (xml::buffer{1, 2, 3}));
    EXPECT_EQ(*first.years(), (xml::list<std::uint16_t>{1999, 2004}));
    EXPECT_TRUE(first.rare_present() && first.rare());
    // Character data, the entity, the CDATA section and the character reference arrive as one
    // string, with the outer spaces kept.
    EXPECT_EQ(first.title(), " A & <B>! ");
    EXPECT_EQ(first.title().lang(), "en");
    EXPECT_EQ(first.author(), (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(first.choice_arm(), book::shelf_tag);
    // A shelf carries two numbers: base_value is the element's text, and value is the attribute of
    // that name.
    EXPECT_EQ(first.shelf().base_value(), 7);
    EXPECT_EQ(first.shelf().value(), 70000u);

    const book& second = read->book()[1];
    EXPECT_EQ(second.rating(), 1.0);
    EXPECT_FALSE(second.binding_present() || second.Content_MD5_present() || second.title().lang_present());
    EXPECT_EQ(second.title(), "");
    EXPECT_EQ(second.choice_arm(), book::borrower_tag);
    EXPECT_EQ(second.borrower(), (std::vector<std::string>{"Cy", "Di"}));

    // Events keep the order of the document even where opened and closed alternate.
    ASSERT_EQ(read->event().size(), 3u);
    EXPECT_EQ(read->event()[0].closed().hours(), 1u);
    EXPECT_EQ(read->event()[1].choice_arm(), event::opened_tag);
    EXPECT_EQ(read->event()[2].closed().days(), 1u);
    // An annex without a room counts as the foreign arm, even when it is empty.
    EXPECT_EQ(read->annex().choice_arm(), annex::foreign_tag);
    EXPECT_TRUE(read->extension_present() && read->notes_present());
}

TEST(reader, judges_each_departure_from_the_schema)
{
    const std::string xsi = R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )";
    // Each row makes one change and names the verdict. A third author or second title is reported
    // as an expected element, since the reader is then waiting for the next member, while a second
    // shelf is an unexpected one. Limits include their ends, so a rating of 0 passes. NaN compares
    // false with every number, so the lower limit has to be tested in a way that refuses it.
    // Enumeration values are not trimmed: a leading space makes "hard cover" unknown.
    const edit edits[] = {
        {"urn:library", "urn:Library", unexpected_element},
        {"<catalogue", "<catalog", unexpected_element},
        {"<book id=\"1\"", "<annex/><book id=\"1\"", expected_element},
        {"<title/>", "", expected_element},
        {"<title/>", "<title/><title/>", expected_element},
        {"<title/>", "<title><x:b/></title>", unexpected_element},
        {"Ann", "<x:b/>", unexpected_element},
        {"<author>Bo", "<author/><author>Bo", expected_element},
        {"<borrower>Cy</borrower><borrower>Di</borrower>", "", expected_element},
        {"</shelf>", "</shelf><borrower/>", unexpected_element},
        {"</shelf>", "</shelf><shelf value='1'>1</shelf>", unexpected_element},
        {"</shelf>", "</shelf><plain xmlns=''/>", unexpected_element},
        {"<annex/>", "<annex/><closed>P1D</closed>", unexpected_element},
        {"<annex/>", "<annex a='1' x:b='2'><x:a/><x:b/></annex>", accepted},
        {"<annex/>", "<annex><x:a/><room/></annex>", unexpected_element},
        {"<annex/>", "<annex><book/></annex>", unexpected_element},
        {"<annex/>", "word", unexpected_characters},
        {"<extension>", "<extension>word", unexpected_characters},
        {"<extension>", "<extension a='1'>", unexpected_attribute},
        {"<author>", "<author a='1'>", unexpected_attribute},
        {"<author>", "<author" + xsi + "xsi:type='a' xsi:nil='true' xsi:schemaLocation='a b'>", accepted},
        {"<author>", "<author" + xsi + "xsi:other='a'>", unexpected_attribute},
        {"x:rare", "rare", unexpected_attribute},
        {"id=\"2\"", "", expected_attribute},
        {"id=\"2\"", "x:id='2'", unexpected_attribute},
        {"id=\"2\"", "id='0'", "value is less than minimum allowed"},
        {"id=\"2\"", "id='-1'", "invalid unsignedInt value"},
        {"rating=\"1\"", "rating='0'", accepted},
        {"rating=\"1\"", "rating='1.01'", "value is greater than maximum allowed"},
        {"rating=\"1\"", "rating='NaN'", "value is less than minimum allowed"},
        {"hard cover", " hard cover", "value is not in enumeration"},
        {"2004", "65536", "invalid unsignedShort value"},
        {">7<", ">256<", "invalid unsignedByte value"},
    };
    for (const auto& [from, to, outcome] : edits)
        EXPECT_EQ(verdict(catalogue_document, edited(sample, from, to)), outcome) << from << " -> " << to;
}

TEST(reader, checks_a_sequence_that_it_keeps_none_of_as_it_checks_one_that_it_keeps)
{
    // Both books pass through the one slot, so only the second, with its two borrowers, is left to
    // look at.
    const auto checked = checked_catalogue_document.parse(sample);
    EXPECT_EQ(checked->_book.slot.id(), 2u) << "the slot holds the last book read";
    EXPECT_EQ(checked->_book.slot.borrower().size(), 2u);
    EXPECT_EQ(checked->event().size(), 3u);
    // The last fault renames both tags of the first book, so that the text stays well formed and
    // only the schema is broken. The comment that follows tells the first closing tag from the
    // others.
    const std::string faults[] = {
        edited(sample, R"(id="2")", R"(id="x")"),
        edited(sample, R"(<book id="2")", R"(<annex/><book id="2")"),
        edited(edited(sample, R"(<book id="1")", R"(<x:book id="1")"), "</book>\n  <!--", "</x:book>\n  <!--"),
    };
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        EXPECT_THROW(catalogue_document.parse(fault), xml::parser::exception);
        EXPECT_THROW(checked_catalogue_document.parse(fault), xml::parser::exception);
    }
    // Without its books the catalogue lacks the one it requires.
    const std::string no_books = R"(<catalogue xmlns="urn:library"><closed>PT1H</closed></catalogue>)";
    EXPECT_THROW(catalogue_document.parse(no_books), xml::parser::exception);
    EXPECT_THROW(checked_catalogue_document.parse(no_books), xml::parser::exception);
}

TEST(reader, reports_where_the_fault_was_found)
{
    const struct
    {
        const char* from;
        const char* to;
        std::uint64_t line, column;
    } cases[] = {
        {"<annex/>", "<unknown/>", 11, 2},   // the start tag of an unexpected element
        {"id=\"1\"", "id='x'", 2, 2},        // the start tag that carries an attribute
        {"id=\"1\"", "", 7, 2},              // the end tag, for a missing attribute
        {">7</shelf>", ">x</shelf>", 5, 26}, // the end tag, for a value
    };
    for (const auto& each : cases) {
        const auto error = failure_of<xml::parser::schema>(edited(sample, each.from, each.to));
        EXPECT_STREQ(error.what(), "schema error");
        EXPECT_EQ(std::pair(error.line(), error.column()), std::pair(each.line, each.column)) << each.to;
    }
}

TEST(reader, takes_a_text_cut_anywhere_for_an_xml_error)
{
    // Runs from the empty text to one that lacks only the last character. A cut must never show up
    // as a schema error, such as a missing element.
    for (std::size_t size = 0; size < sample.size(); ++size)
        EXPECT_STREQ(failure_of<xml::parser::xml>(sample.substr(0, size)).what(), "xml error");

    const auto error = failure_of<xml::parser::xml>(edited(sample, "</notes>", "</note>"));
    EXPECT_STREQ(error.text(), "mismatched tag");
    EXPECT_EQ(error.line(), 13u);
    // Two spaces, 13 characters of start tag, 4 of text, 7 of the empty book and the two of "</"
    // come before it.
    EXPECT_EQ(error.column(), 28u); // the name in "</note>"
}

TEST(reader, stops_at_the_first_entity_declaration)
{
    std::string declarations = "<!DOCTYPE catalogue [\n<!ENTITY e0 'x'>\n";
    for (int i = 1; i <= 30000; ++i)
        declarations += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";

    EXPECT_EQ(failure_of<xml::parser::xml>(declarations + "]>" + edited(sample, "Ann", "&e30000;")).line(), 2u);
    EXPECT_EQ(failure_of<xml::parser::xml>("<!DOCTYPE c [<!ENTITY % p SYSTEM 'file'>]>" + sample).line(), 1u);
    EXPECT_EQ(verdict(catalogue_document, "<!DOCTYPE catalogue>" + sample), accepted);
}

TEST(reader, refuses_a_small_document_that_expands_to_a_huge_one)
{
    // Each document is tens of kilobytes long, yet repeating this text for each of 2,000 children
    // or attributes would make 100 million characters. The repetition comes from a default value,
    // a long attribute name, a namespace default, or an inherited or prefixed namespace.
    const std::string long_text(50000, '0');
    std::string children, attributes;
    for (int i = 0; i < 2000; ++i) {
        children += "<a/>";
        attributes += " y:a" + std::to_string(i) + "=''";
    }
    const std::string documents[] = {
        "<!DOCTYPE c [<!ATTLIST a b CDATA '" + long_text + "'>]>" + with_notes(children),
        "<!DOCTYPE c [<!ATTLIST a b" + long_text + " CDATA ''>]>" + with_notes(children),
        "<!DOCTYPE c [<!ATTLIST a xmlns:y CDATA '" + long_text + "'>]>" + with_notes(children),
        with_notes("<b xmlns='" + long_text + "'>" + children + "</b>"),
        with_notes("<b xmlns:y='" + long_text + "'" + attributes + "/>"), // expat itself runs out of memory
    };
    for (const std::string& document : documents)
        EXPECT_THROW(catalogue_document.parse(document), xml::parser::xml) << &document - documents;

    // The same shape with a namespace of 200 characters expands to about 400,000 and passes, so it
    // is the amount that is refused and not the construct.
    EXPECT_EQ(verdict(catalogue_document, with_notes("<b xmlns='" + std::string(200, 'u') + "'>" + children + "</b>")),
              accepted);
}

TEST(reader, skips_foreign_content_as_deep_as_the_bound)
{
    // The catalogue and its book are open around the foreign content.
    std::string opening, closing;
    // Starting at 2 leaves room for the two open elements, so the innermost one lies exactly at
    // the bound. The second check wraps one more pair around the same content.
    for (std::size_t depth = 2; depth < xml::bounds::depth; ++depth) {
        opening += "<x:a>";
        closing += "</x:a>";
    }
    EXPECT_EQ(catalogue_document.parse(edited(sample, "</shelf>", "</shelf>" + opening + closing))->book().size(), 2u);
    EXPECT_EQ(verdict(catalogue_document, edited(sample, "</shelf>", "</shelf><x:a>" + opening + closing + "</x:a>")),
              "elements nested too deeply");
}

/// `count` empty elements, each with `attributes` attributes, the first of them a namespace declaration.
std::string elements(std::size_t count, std::size_t attributes = 0)
{
    std::string element = "<a";
    // The declaration has to be there for the prefix n, and it counts as an attribute itself: two
    // attributes give xmlns:n and n:a1.
    for (std::size_t i = 0; i < attributes; ++i)
        element += i == 0 ? " xmlns:n='urn:n'" : " n:a" + std::to_string(i) + "=''";
    element += "/>";
    std::string text;
    text.reserve(count * element.size());
    for (std::size_t i = 0; i < count; ++i)
        text += element;
    return text;
}

/// Each bound is taken at its value, in linear time, and refused one past it, before the document is kept.
TEST(reader, reads_a_document_at_each_bound_quickly_and_refuses_one_past_it)
{
    using xml::bounds;
    // The elements and attributes of the sample around the notes' content.
    const std::size_t own_elements = 21;
    // Each attribute of the sample, namespace declarations included, has one equals sign, and its
    // text has none. Adding one to the text would upset this count.
    const auto own_attributes = static_cast<std::size_t>(std::count(sample.begin(), sample.end(), '='));
    // The text at a bound reaches it exactly and the text past it has one more. For the size, 11
    // is added back because with_notes takes that many characters out. The attributes are spread
    // over elements of 256 and one with the remainder, so that the bound on a single element is
    // not the one that is met.
    const struct
    {
        const char* bound;
        std::string at;
        std::string past;
    } cases[] = {
        {"document too large", with_notes(std::string(bounds::size - sample.size() + 11, 'x')),
         with_notes(std::string(bounds::size - sample.size() + 12, 'x'))},
        {"too many attributes in one element", with_notes(elements(1, bounds::attributes_of_one_element)),
         with_notes(elements(1, bounds::attributes_of_one_element + 1))},
        {"too many attributes",
         with_notes(elements((bounds::attributes - own_attributes) / 256, 256) +
                    elements(1, (bounds::attributes - own_attributes) % 256)),
         with_notes(elements((bounds::attributes - own_attributes) / 256, 256) +
                    elements(1, (bounds::attributes - own_attributes) % 256 + 1))},
        {"too many elements", with_notes(elements(bounds::elements - own_elements)),
         with_notes(elements(bounds::elements - own_elements + 1))},
    };
    for (const auto& each : cases) {
        // Processor time of this thread, so that a busy machine does not count. The limit is wide
        // and meant to catch work that grows faster than the text.
        const double started = ozu::test::thread_processor_seconds();
        EXPECT_EQ(verdict(catalogue_document, each.at), accepted) << each.bound;
        EXPECT_LT(ozu::test::thread_processor_seconds() - started, 5.0) << each.bound;
        EXPECT_EQ(verdict(catalogue_document, each.past), each.bound);
        // The bounds belong to the form and not to the schema, so check_form has to apply them as
        // well.
        EXPECT_THROW(xml::check_form(each.past), xml::parser::xml) << each.bound;
        EXPECT_NO_THROW(xml::check_form(each.at)) << each.bound;
    }
}

TEST(reader, checks_the_form_of_a_document_for_another_parser)
{
    EXPECT_NO_THROW(xml::check_form(sample));
    EXPECT_NO_THROW(xml::check_form("<!DOCTYPE MPD><MPD/>"));
    // In turn: an element left open, an entity declared inside the document, a reference beside an
    // external subset, and a reference with no declaration at all.
    const std::string refused[] = {
        "<MPD>",
        "<!DOCTYPE MPD [<!ENTITY xxe SYSTEM 'file:///etc/passwd'>]><MPD>&xxe;</MPD>",
        "<!DOCTYPE MPD SYSTEM 'http://example.com/mpd.dtd'><MPD>&xxe;</MPD>",
        "<MPD>&xxe;</MPD>",
    };
    for (const std::string& text : refused)
        EXPECT_THROW(xml::check_form(text), xml::parser::xml) << text;
    // When a document names an external subset, XML lets a parser that does not read it pass over
    // an undeclared entity. The reader has to refuse the reference itself, or the author's name
    // would silently lose it.
    EXPECT_EQ(verdict(catalogue_document, "<!DOCTYPE catalogue SYSTEM 'c.dtd'>" + edited(sample, "Ann", "&a;")),
              "undeclared entities are not allowed");
}

TEST(reader, delivers_other_encodings_as_utf8)
{
    // The single byte E9 is U+00E9 in ISO-8859-1, which takes the two bytes C3 A9 in UTF-8.
    const auto read =
        plain_card_document.parse("<?xml version='1.0' encoding='ISO-8859-1'?><card><title>\xE9</title></card>");
    EXPECT_EQ(read->title(), "\xC3\xA9");
}

} // namespace
} // namespace library
