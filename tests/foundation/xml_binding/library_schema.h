#pragma once

// A small schema with one of everything that a table can say.

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

namespace library {

enum class binding : std::uint32_t
{
    paper,
    hard_cover,
};

struct title : std::string
{
    XML_OPTIONAL(std::string, lang);
};

struct shelf : xml::simple_content<std::uint8_t>
{
    XML_REQUIRED(std::uint32_t, value);
};

struct book
{
    XML_REQUIRED(std::uint32_t, id);
    XML_DEFAULTED(double, rating, 0.5);
    XML_OPTIONAL(enum binding, binding);
    XML_OWNED(xml::buffer, Content_MD5);
    XML_OWNED(xml::list<std::uint16_t>, years);
    XML_OPTIONAL(bool, rare);
    XML_REQUIRED(struct title, title);
    XML_SEQUENCE(std::string, author);
    XML_CHOICE(shelf_tag, borrower_tag);
    XML_ARM(struct shelf, shelf);
    XML_SEQUENCE(std::string, borrower);
};

struct event
{
    XML_CHOICE(opened_tag, closed_tag);
    XML_ARM(xml::date_time, opened);
    XML_ARM(xml::duration, closed);
};

struct annex
{
    XML_CHOICE(room_tag, foreign_tag);
    XML_ARM(std::string, room);
};

struct catalogue
{
    XML_SEQUENCE(struct book, book);
    XML_SEQUENCE(struct event, event);
    XML_OPTIONAL(struct annex, annex);
    XML_OPTIONAL(xml::extension, extension);
    XML_OPTIONAL(xml::any_type, notes);
};

extern const xml::document<catalogue> catalogue_document;

/// The same catalogue, read only to be checked: it holds one book at a time.
struct checked_catalogue
{
    XML_CHECKED_SEQUENCE(struct book, book);
    XML_SEQUENCE(struct event, event);
    XML_OPTIONAL(struct annex, annex);
    XML_OPTIONAL(xml::extension, extension);
    XML_OPTIONAL(xml::any_type, notes);
};

extern const xml::document<checked_catalogue> checked_catalogue_document;

/// A document whose root is in a namespace and whose children are in none.
struct card
{
    XML_REQUIRED(struct title, title);
};

extern const xml::document<card> card_document;
extern const xml::document<card> plain_card_document;

} // namespace library
