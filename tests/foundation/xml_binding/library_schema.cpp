/*
 * Gives each struct of the library schema its table of attributes, elements, order and limits, and
 * builds from the root tables the documents that the tests parse. The catalogue and
 * checked_catalogue tables say the same and share a root name, so both read the same texts and
 * differ only in how their structs hold books.
 */
#include "tests/foundation/xml_binding/library_schema.h"

#include "foundation/xml_binding/table.h"

namespace library {

// Compared exactly, case included: a text that declares urn:Library is refused.
constexpr std::string_view ns = "urn:library";
constexpr std::string_view extra_ns = "urn:extra";

// clang-format off
XML_ENUMERATION(binding, "paper", "hard cover")

XML_TYPE(title, ns, XML_TEXT(), XML_ATTRIBUTE(lang).as(xml::xs_language))
XML_TYPE(shelf, ns, XML_TEXT(), XML_ATTRIBUTE(value))

XML_TYPE(book, ns,
         XML_ATTRIBUTE(id).not_below(1),
         XML_ATTRIBUTE(rating).between(0, 1),
         XML_ATTRIBUTE(binding),
         XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),
         XML_ATTRIBUTE(years),
         XML_ATTRIBUTE(rare).in(extra_ns),
         XML_ELEMENT(title),
         XML_ELEMENT(author).at_most(2),
         XML_ONE_OF(XML_ELEMENT(shelf), XML_ELEMENT(borrower).required()),
         xml::other_elements)

XML_TYPE(event, ns, XML_ONE_OF(XML_ELEMENT(opened), XML_ELEMENT(closed)))
XML_TYPE(annex, ns, XML_ONE_OF(XML_ELEMENT(room), xml::other_elements), xml::any_attributes)

XML_TYPE(catalogue, ns,
         XML_ELEMENT(book).required(),
         XML_GROUP(event),
         XML_ELEMENT(annex),
         XML_ELEMENT(extension),
         XML_ELEMENT(notes))

XML_TYPE(checked_catalogue, ns,
         XML_ELEMENT(book).required(),
         XML_GROUP(event),
         XML_ELEMENT(annex),
         XML_ELEMENT(extension),
         XML_ELEMENT(notes))

XML_TYPE(card, "", XML_ELEMENT(title))
// clang-format on

constexpr xml::document<catalogue> catalogue_document = xml::root<catalogue>(ns, "catalogue");
constexpr xml::document<checked_catalogue> checked_catalogue_document = xml::root<checked_catalogue>(ns, "catalogue");
// The table of card puts its title in no namespace, while the root's namespace is given here. One
// table therefore serves both card documents.
constexpr xml::document<card> card_document = xml::root<card>(ns, "card");
constexpr xml::document<card> plain_card_document = xml::root<card>("", "card");

} // namespace library
