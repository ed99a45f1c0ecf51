#pragma once

#include "foundation/xml_binding/complex_type.h"

namespace xml {

struct qualified_name
{
    std::string_view namespace_uri;
    std::string_view name;
};

/// Checks the events of a well-formed document against the tables, and fills the records as it goes.
/// An operation that finds a fault throws `violation`, after which the validator is of no more use.
class validator
{
public:
    struct violation
    {
        schema_error error;
    };

    /// `root` describes the root element and `value` receives it. Both must outlive the validator.
    validator(const member& root, void* value);

    void start_element(const qualified_name& element);
    /// An attribute of the element that has just started.
    void attribute(const qualified_name& name, std::string_view text);
    void characters(std::string_view text);
    void end_element();

private:
    /// An open element, or an open group within one.
    struct frame
    {
        const complex_type* type;
        void* record;
        /// The row that the next child is tried against first, and how often it has matched.
        const member* position;
        std::size_t matches = 0;
        /// Where to go on once the arm of a choice has ended; null outside a choice.
        const member* after_choice = nullptr;
        std::size_t required_attributes_seen = 0;
        bool is_group = false;
    };

    const member* find_row(const qualified_name& element);
    static const member* advance(frame& open, const qualified_name& element);
    static void select_arm(frame& open, const qualified_name& element);
    void open_element(const member& row, void* value);
    frame& push(const complex_type& type, void* record);

    const member& _root;
    void* _root_value;
    std::vector<frame> _frames;
    /// How deep the document is inside an element that a wildcard took.
    std::size_t _skipped_depth = 0;

    // The value whose text is being collected. Values do not nest.
    const member* _text_row = nullptr;
    void* _text_value = nullptr;
    std::string _text;
};

} // namespace xml
