#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu {

/// The stored form of a report read back at start, kept as it was read: the document's length, its text, the stop time
/// and the mode, one copy of each. It is written back as it was read until a file is taken out of it, which cuts that
/// entry's text out where it stands. It knows the text only as the component writes it: the report namespace as "g1"
/// on the root and nowhere else, no reference in the root's tag, no comment, no processing instruction, no CDATA
/// section.
///
/// Taking a file out costs a look-up in an index of the entries, which `take` builds in the pass over the text that
/// checks its layout, and the length of what it cuts; the record is compacted once, when it is next asked for, and the
/// index then drops the entries cut. Not thread-safe.
class restored_report_text
{
public:
    /// Takes `record`: a 64-bit length, a document of that length that has passed its schema check, and the fields
    /// after it. False, keeping nothing, when the document is not laid out as the component writes it.
    bool take(std::string_view record, std::size_t text_size);
    /// The same, taking the bytes of `record`, which is then left empty, rather than a copy; false, with `record` as it
    /// was, when the document is not laid out as the component writes it.
    bool take_over(std::string& record, std::size_t text_size);

    /// The entries of the acknowledgement, or of the first statistical report, as the report counts its files.
    std::size_t counted_entries() const { return _counted; }

    /// Cuts out every entry whose URI, as the schema reads it, is `uri`. Returns how many it cut.
    std::size_t remove(const std::string& uri);

    /// Calls `each` with the hash of the URI of each entry not cut, as `remove` looks it up. Reads the index alone.
    template <typename Each>
    void each_entry_hash(Each each)
    {
        if (!_indexed)
            build_index();
        for (const auto& [hash, index] : _by_uri) {
            if (_entries[index].live)
                each(hash);
        }
    }

    /// The document's text as it stands now. Valid until the next call of `remove`.
    std::string_view text();

    /// The statistical reports of the document.
    std::size_t statistical_reports() const { return _stars; }

    /// The whole record as `record(trailer)` last set it, or as it was taken.
    const std::string& record() const { return _record; }

    /// The whole record, its length and its last `trailer_size` bytes (the fields after the text) set anew. Valid until
    /// the next call of `remove` or `record`.
    const std::string& record(std::string_view trailer);

private:
    struct parent
    {
        std::uint32_t tail_begin = 0; ///< after its last child, or its start tag
        std::uint32_t tail_end = 0;   ///< at its end tag
        std::uint32_t children = 0;   ///< child elements not cut
        bool counted = false;
    };
    struct entry
    {
        std::uint32_t begin = 0; ///< the blanks before its start tag, which go with it
        std::uint32_t end = 0;   ///< after its end tag
        std::uint32_t content_begin = 0;
        std::uint32_t content_end = 0;
        std::uint32_t parent = 0;
        bool live = true;
    };

    /// One pass over the text: the parents of entries and, when `entries` is given, the entries. False when the
    /// text is not laid out as the component writes it.
    bool scan(std::vector<entry>* entries);
    void build_index();
    /// Takes `found`, the entries of the text as it stands, and indexes them by the hash of their URIs.
    void index(std::vector<entry> found);
    void compact();
    std::string_view document() const { return std::string_view(_record).substr(header_size, _text_size); }

    static constexpr std::size_t header_size = 8;

    std::string _record;
    std::size_t _text_size = 0;
    std::size_t _counted = 0;
    std::size_t _stars = 0;
    std::vector<parent> _parents;
    bool _indexed = false;
    std::vector<entry> _entries;
    /// The hash of each entry's URI and the entry's place, sorted.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> _by_uri;
    /// Spans of the text to cut, not yet compacted.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _cuts;
};

} // namespace ozu
