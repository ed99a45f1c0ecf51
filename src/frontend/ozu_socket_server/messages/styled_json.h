#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The form in which every text leaves the app socket: tab-indented JSON, each member on a line of its own as
// `"key" : value`, an object or a list that is a member's value opened on the line below its key, and one line end
// after the root. The apps have always been sent this form, byte for byte. `styled_writer` writes it directly from a
// reply's data, in one pass, so that a reply of thousands of entries is never read back into a tree to be styled.

namespace adp {

/// Writes one JSON document in the styled form. The caller gives each object's members in ascending byte order of
/// their keys, as the styled form has them, and each key once; the elements of a list are objects that hold at
/// least one member (the file lists' entries). Costs the length of what it writes.
class styled_writer
{
public:
    styled_writer& begin_object();
    styled_writer& end_object();
    styled_writer& begin_list();
    styled_writer& end_list();

    /// The key of the next member of the open object.
    styled_writer& key(std::string_view name);

    styled_writer& text(std::string_view value);
    styled_writer& number(std::int64_t value);

    /// "key" : "value" and "key" : value.
    styled_writer& member(std::string_view name, std::string_view value) { return key(name).text(value); }
    styled_writer& number_member(std::string_view name, std::int64_t value) { return key(name).number(value); }

    /// The document, once its root is closed.
    std::string finish();

private:
    /// An object or a list that is open, written up to its bracket only once its first member or element comes.
    struct open_value
    {
        char close;
        bool written = false;
        bool empty = true;
    };

    /// What each value does before it is written: the comma after the element before it, and the open value's
    /// bracket if it is the first.
    void before_value();
    void open_pending();
    void new_line();

    std::string _out;
    std::vector<open_value> _open;
    std::size_t _depth = 0;
    /// Whether the line is fresh: a list's element goes on the line its comma ended, a member's value beside its key.
    bool _fresh = true;
};

/// `value` as one quoted JSON string in the styled form: the quote, the backslash and the control characters
/// escaped (\b, \f, \n, \r, \t by their letters, the others as \u00xx), every character past ASCII as \u escapes of
/// its UTF-16 code units, and a byte that begins no well-formed character as \ufffd.
void append_styled_string(std::string& out, std::string_view value);

} // namespace adp
