/*
 * Checks a stream of element, attribute and text events against table rows and stores the values
 * in records whose layout those rows describe. The state is a stack of frames, one for each open
 * element or group, each with a cursor into its content rows. start_element moves the top cursor
 * forward through find_row, advance and select_arm, while end_element runs it to its end to prove
 * that nothing required is missing. Inside an element taken by a wildcard only the depth is
 * counted. The root's start_element must come first, since the other events read the top frame.
 */
#include "foundation/xml_binding/validator.h"

#include "foundation/xml_binding/lexical.h"

namespace xml {
namespace {

/// What an element of a simple type has besides its text: nothing.
constexpr complex_type text_only{};

/// Stands for the end tag when a content model is run to its end. No row matches it.
constexpr qualified_name no_element{};

[[noreturn]] void fail(schema_error error)
{
    throw validator::violation{error};
}

void check(schema_error error)
{
    if (error != schema_error::none)
        fail(error);
}

bool has_name(const member& row, const qualified_name& given)
{
    return row.name == given.name && row.namespace_uri == given.namespace_uri;
}

/// The attributes that any element may carry.
bool is_always_ignored(const qualified_name& attribute)
{
    return attribute.namespace_uri == schema_instance_namespace &&
           (attribute.name == "schemaLocation" || attribute.name == "noNamespaceSchemaLocation" ||
            attribute.name == "type" || attribute.name == "nil");
}

bool can_begin(const complex_type& group, const qualified_name& element);

bool matches(const member& row, const qualified_name& element)
{
    switch (row.kind) {
    case member_kind::element:
        return has_name(row, element);
    case member_kind::group:
        return can_begin(*row.complex, element);
    case member_kind::other_elements:
        return !element.namespace_uri.empty() && element.namespace_uri != row.namespace_uri;
    case member_kind::any_elements:
        // The empty name of no_element has to fail here: if it matched, the run at an end tag
        // would halt at this row and leave the later rows unchecked.
        return !element.name.empty();
    default:
        return false;
    }
}

/// The arm that takes the element, or else one that may be empty, or else null.
const member* find_arm(const member& choice, const qualified_name& element)
{
    const member* may_be_empty = nullptr;
    // The arms are the rows that directly follow the choice in its table, so the choice has to be
    // a reference into that table and not a copy.
    for (const member& arm : member_range{&choice + 1, choice.arms}) {
        if (matches(arm, element))
            return &arm;
        if (arm.min_occurs == 0 && !may_be_empty)
            may_be_empty = &arm;
    }
    return may_be_empty;
}

bool can_begin(const complex_type& group, const qualified_name& element)
{
    // Walks on only while rows may be left out: with an optional a, a required b and then c, the
    // group can begin with a or b but not with c. A choice with 3 arms is stepped over as 4 rows.
    for (const member* row = group.content.begin(); row != group.content.end(); row += 1 + row->arms) {
        const member* candidate = row->kind == member_kind::choice ? find_arm(*row, element) : row;
        if (candidate && matches(*candidate, element))
            return true;
        if (!candidate || candidate->min_occurs != 0)
            return false;
    }
    return false;
}

} // namespace

validator::validator(const member& root, void* value) : _root(root), _root_value(value) {}

void validator::start_element(const qualified_name& element)
{
    if (_skipped_depth != 0) {
        // The wildcard's own element is depth 1, so its end tag brings the count back to 0 and
        // checking resumes after it.
        ++_skipped_depth;
        return;
    }
    if (_frames.empty()) {
        if (!has_name(_root, element))
            fail(schema_error::unexpected_element);
        open_element(_root, _root_value);
        return;
    }

    const member* row = find_row(element);
    if (!row)
        fail(schema_error::unexpected_element);
    // find_row leaves the frame that owns the row on top, so an element inside a group is added to
    // the group's record rather than to that of the element around it.
    if (row->kind == member_kind::element)
        open_element(*row, row->add_to(_frames.back().record));
    else
        _skipped_depth = 1;
}

void validator::attribute(const qualified_name& name, std::string_view text)
{
    if (_skipped_depth != 0 || is_always_ignored(name))
        return;
    frame& open = _frames.back();
    for (const member& row : open.type->attributes) {
        if (has_name(row, name)) {
            check(row.read(text, row.add_to(open.record)));
            // An optional attribute has min_occurs 0 and adds nothing, so the sum that end_element
            // compares moves with required attributes alone.
            open.required_attributes_seen += row.min_occurs;
            return;
        }
    }
    if (!open.type->takes_any_attribute)
        fail(schema_error::unexpected_attribute);
}

void validator::characters(std::string_view text)
{
    // Text may come in several pieces, so it is joined here and converted once, at the end tag.
    if (_text_row) {
        _text += text;
        return;
    }
    if (_skipped_depth == 0 && !_frames.back().type->takes_any_text && !lexical::trimmed(text).empty())
        fail(schema_error::unexpected_characters);
}

void validator::end_element()
{
    if (_skipped_depth != 0) {
        --_skipped_depth;
        return;
    }

    // Run for its effects: it throws if a row still lacks occurrences and pops any open groups.
    // The top frame may be taken only afterwards, when it is the element's own.
    find_row(no_element);
    const frame& open = _frames.back();
    if (open.required_attributes_seen != open.type->required_attributes)
        fail(schema_error::expected_attribute);
    // An element without text is read too, as an empty string. Clearing _text_row makes characters
    // go back to checking the text of the parent.
    if (_text_row)
        check(std::exchange(_text_row, nullptr)->read(_text, _text_value));
    _frames.pop_back();
}

/// Finds the element or wildcard row that takes the child, opening and closing groups on the way. When there is none,
/// the content has ended and the open element's frame is on top.
const member* validator::find_row(const qualified_name& element)
{
    // The same element is tried again after each push or pop. A popped group leaves its parent's
    // cursor on the group row, so the group can open again until max_occurs is reached.
    while (true) {
        frame& open = _frames.back();
        const member* row = advance(open, element);
        if (row && row->kind == member_kind::group)
            push(*row->complex, row->add_to(open.record)).is_group = true;
        else if (!row && open.is_group)
            _frames.pop_back();
        else
            return row;
    }
}

/// Moves on to the first row that takes the element, and counts the match. Null when the rows have run out.
const member* validator::advance(frame& open, const qualified_name& element)
{
    while (open.position != open.type->content.end()) {
        if (open.position->kind == member_kind::choice)
            select_arm(open, element);

        const member& row = *open.position;
        if (open.matches < row.max_occurs && matches(row, element)) {
            ++open.matches;
            return &row;
        }
        if (open.matches < row.min_occurs)
            fail(schema_error::expected_element);
        // After an arm the cursor jumps past the whole choice: with a choice at row 2 and arms at
        // rows 3 to 5, it goes on at row 6 whichever arm was taken.
        open.position = open.after_choice ? std::exchange(open.after_choice, nullptr) : &row + 1;
        open.matches = 0;
    }
    return nullptr;
}

void validator::select_arm(frame& open, const qualified_name& element)
{
    // The choice's field in the record receives the index of the arm, counted from 0. An end tag
    // decides a choice too, in favour of the first arm that may be empty.
    const member& choice = *open.position;
    const member* const first_arm = &choice + 1;
    const member* const arm = find_arm(choice, element);
    if (!arm)
        fail(schema_error::expected_element);
    *static_cast<std::uint32_t*>(choice.locate(open.record)) = static_cast<std::uint32_t>(arm - first_arm);
    open.position = arm;
    open.after_choice = first_arm + choice.arms;
}

void validator::open_element(const member& row, void* value)
{
    const complex_type& type = row.complex ? *row.complex : text_only;
    push(type, value);
    _text.clear();
    // A simple row converts the text itself into value. With simple content, the first content row
    // does so and names the place within the record, next to the attributes.
    if (row.simple) {
        _text_row = &row;
        _text_value = value;
    } else if (type.has_simple_content) {
        _text_row = type.content.begin();
        _text_value = _text_row->locate(value);
    }
}

validator::frame& validator::push(const complex_type& type, void* record)
{
    return _frames.emplace_back(frame{&type, record, type.content.begin()});
}

} // namespace xml
