#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/vkosal/md5.h"
#include "services/bc_dash_gateway/mpd/xml_values.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace ozu {

struct dash_listed_segments;

/// The segment URL pattern of one Representation, split at "$Number$".
struct url_info
{
    std::int64_t period_start = 0; ///< seconds
    std::uint32_t start_number = 0;
    std::string pre_segmenturi;
    std::string post_segmenturi;
    std::string representation_id;
    std::string period_id;
    std::int64_t period_duration = 0; ///< seconds
    double segment_duration = 0.0;    ///< seconds
    std::uint32_t segment_number = 0; ///< set only in the results of a search
    double availability_time_offset = 0.0;
    /// A SegmentTimeline in force gives the segments their durations, whatever `segment_duration` says.
    bool timeline = false;
};

/// One BaseURL element as read, its text trimmed.
struct baseUrl
{
    std::string url;
    bool has_availability_time_offset = false;
    double availability_time_offset = 0.0;
};

/// What one level of the walk (Period, AdaptationSet, Representation) gives to the levels below it.
struct mpd_level_info
{
    std::string media;
    bool media_present = false;
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::string id;
    std::uint32_t bandwidth = 0;
    bool timescale_present = false;
    double timescale = 1.0;
    bool timeline = false;                      ///< this level's SegmentTemplate has a SegmentTimeline
    std::shared_ptr<_xmlNode> segment_template; ///< a copy of this level's SegmentTemplate with media
    /// The initialization attribute of this level's SegmentTemplate, else the sourceURL of the Initialization of its
    /// SegmentBase or SegmentList.
    std::string initialization;
    bool initialization_present = false;
    bool initialization_is_template = false; ///< whether its identifiers are to be filled in
    _xmlNode* element = nullptr;             ///< the level's element, while the walk is below it
};

/// The MPD of one DASH service, as a document tree, with what the gateway reads from it: the availability start
/// time, the time-shift buffer depth, the update period, the bitrates and the segment URL pattern of each
/// Representation. It rewrites the MPD's URLs to the local HTTP server and saves it where that server reads it.
///
/// An MPD as read from its file, not yet held by a handler. Move only.
class mpd_document
{
public:
    mpd_document() = default;
    mpd_document(mpd_document&& other) noexcept;
    mpd_document& operator=(mpd_document&&) = delete;
    ~mpd_document();

    /// False when the file could not be read as an MPD.
    explicit operator bool() const { return _document != nullptr; }
    /// Whether the file could not be read at all, for a cause that tells nothing of its bytes (no descriptor or memory
    /// free for now, no file there): another read of the same bytes may give an MPD.
    bool unread() const { return _unread; }

private:
    friend class mpd_handler;
    _xmlDoc* _document = nullptr;
    bool _unread = false;
    md5_digest _digest{};
    std::size_t _bytes = 0; ///< of the text it was read from
};

/// One thread uses a handler at a time. Reading a file and saving take one lock of the whole process, so no two MPDs
/// are read at once and none is saved during a read; the walk of a document that a handler adopts touches that
/// handler alone and takes no lock. The document is read without network access and without expanding entities.
///
/// A document's cost grows with its bytes: its BaseURL combinations are bounded (`most_extra_base_url_combinations`,
/// mpd_ranges.h) before it is adopted, and the segment-number search looks a URI up by its prefix rather than trying
/// every record.
class mpd_handler
{
public:
    static constexpr std::uint32_t schema_2011_upper = 0; ///< "urn:mpeg:DASH:schema:MPD:2011"
    static constexpr std::uint32_t schema_2011 = 1;       ///< "urn:mpeg:dash:schema:mpd:2011"
    static constexpr std::uint32_t schema_other = 2;

    mpd_handler();
    ~mpd_handler();
    mpd_handler(const mpd_handler&) = delete;
    mpd_handler& operator=(const mpd_handler&) = delete;

    // Parsing.

    /// Reads the MPD at `path`; `mpd_url_path` is the MPD's own URL without its file name. The first pattern group
    /// holds broadcast base URL patterns, the others unicast ones; `local_uri_prefix` is where the service's
    /// broadcast files are served. On false the previous document stays.
    bool parse_mpd(const std::string& path, const std::string& mpd_url_path,
                   const std::list<std::list<std::string>>& base_url_patterns, const std::string& local_uri_prefix);
    /// The costly half of `parse_mpd`: reads and parses the file, held to the bounds of every outside document, with
    /// its document type dropped. It touches no handler, so the caller needs none of the handler owner's locks.
    static mpd_document read_mpd(const std::string& path);
    /// The other half: holds the document and walks it, in time that grows with the document and the patterns. False,
    /// and the previous document stays, for an empty one and for one of more BaseURL combinations than its bound.
    bool adopt_mpd(mpd_document read, const std::string& mpd_url_path,
                   const std::list<std::list<std::string>>& base_url_patterns, const std::string& local_uri_prefix);
    /// Takes what an adopted document keeps of the one before it (the depth before the change, the update period and
    /// the MPD-level BaseURL where the new one has none), so that a handler made aside to adopt a new document ends as
    /// `previous` would have.
    void inherit(const mpd_handler& previous);
    /// Exchanges everything the two handlers hold: a document adopted aside takes the place of the one served.
    void swap(mpd_handler& other) noexcept;
    /// Whether the document's BaseURLs keep its walk, for a text of `bytes`, within its bound (mpd_ranges.h); logs why
    /// not.
    bool base_url_combinations_fit(_xmlNode* root, std::size_t bytes) const;

    /// Whether the document held was parsed from a file of the same bytes as the one at `path`, with the same other
    /// arguments: `parse_mpd` would give it again. Reads the file, but parses nothing.
    bool is_parsed_from(const std::string& path, const std::string& mpd_url_path,
                        const std::list<std::list<std::string>>& base_url_patterns,
                        const std::string& local_uri_prefix) const;

    /// Appends the element's BaseURL children in document order; false without an element.
    bool get_base_urls(_xmlNode* element, std::vector<baseUrl>& urls) const;
    bool get_attribute(_xmlNode* element, const char* name, std::string& value) const;
    bool get_attribute(_xmlNode* element, const char* name, XmlInteger& value) const;
    bool get_attribute(_xmlNode* element, const char* name, XmlDouble& value) const;
    bool get_attribute(_xmlNode* element, const char* name, XmlDateTime& value) const;
    bool get_attribute(_xmlNode* element, const char* name, XmlDuration& value) const;
    /// The attribute's whole seconds when it is a duration from 0 to `longest`; false when absent or out of range,
    /// the latter logged with the attribute's name.
    bool get_seconds(_xmlNode* element, const char* name, std::int64_t longest, std::int64_t& seconds) const;
    /// The attribute when it is an unsigned decimal number from `least` to `largest`; false when absent or not such a
    /// number, the latter logged.
    bool get_count(_xmlNode* element, const char* name, std::uint64_t least, std::uint64_t largest,
                   std::uint64_t& value) const;
    /// The attribute when it is a finite number from 0 to `largest`; false when absent or not, the latter logged.
    bool get_offset(_xmlNode* element, const char* name, double largest, double& value) const;
    /// The MPD's availabilityStartTime when it is a time of the years that the gateway counts; false when absent or
    /// not, the latter logged.
    bool get_start_time(_xmlNode* element, XmlDateTime& value) const;
    /// False, and nothing changes, for an empty value.
    bool set_attribute(_xmlNode* element, const char* name, const std::string& value);
    bool set_attribute(_xmlNode* element, const char* name, const XmlDateTime& value);
    bool set_attribute(_xmlNode* element, const char* name, const XmlDuration& value);

    // Rewriting to the local HTTP server.

    /// Rewrites the MPD-level BaseURLs and the Periods' SegmentTemplates to "http://" `server_host` ":" `port`
    /// "/service_" `service` "/", unless `skip_rewrite`, and adds the local UTC timing source. `utc_timing_state` is
    /// 0 (none added), 1 (added) or 2 (added in front of the MPD's own).
    bool update_mpd_uris(const std::string& port, const std::string& service, std::uint32_t& utc_timing_state,
                         std::uint32_t skip_rewrite, const std::string& server_host);
    bool update_segment_template_uris(_xmlNode* segment_template, const std::string& port, const std::string& service);
    bool update_init_uri(_xmlNode* segment_template, const std::string& local_uri_prefix,
                         const std::string& local_base_url);
    void add_utc_timing(_xmlNode* mpd, _xmlNode* anchor, bool utc_timing_present, const std::string& port,
                        const std::string& service, std::uint32_t& result);

    // URLs.

    /// "http://" + the local URI prefix + ":" + port + "/service_" + service + "/" + path. Always true.
    bool build_local_url(const std::string& port, const std::string& service, const std::string& path,
                         std::string& url) const;
    /// The local server prefix and the URL less its "http://"; false for any other URL.
    bool change_base_url(const std::string& url, std::string& new_url) const;
    /// The local URL of an "http://" base URL, empty for any other; false without a base URL or a buffer, or when
    /// the URL does not fit `capacity` with its terminating zero.
    bool update_base_url(const char* base_url, const std::string& port, const std::string& service, char* buffer,
                         std::size_t capacity) const;
    /// An absolute URL replaces `base`; a relative one is appended.
    static void append_url(const std::string& url, std::string& base);

    // Queries.

    std::uint32_t get_schema_type() const;
    /// 4294967295 without a document.
    std::uint32_t get_max_audio_video_bitrate() const;
    void get_list_of_audio_video_bitrates(std::list<std::uint32_t>& bitrates) const;
    /// The largest and the smallest segment duration of the Representations walked, in seconds; 0 without any. Kept
    /// from the walk of the document adopted, so that a captured segment does not walk every record.
    double getMaxSegmentDuration() const { return _max_segment_duration; }
    double getMinSegmentduration() const { return _min_segment_duration; }
    /// The template with each $RepresentationID$ and $Bandwidth$ (with its width format) filled in and each "$$"
    /// made `dollar`; an identifier whose value is unknown, or any other, stays as it is.
    static std::string fill_identifiers(const std::string& text, std::uint32_t bandwidth,
                                        const std::string& representation_id, char dollar = '$');
    std::string construct_url_mediatemplate(std::string media_template, std::uint32_t bandwidth,
                                            const std::string& representation_id) const;
    bool split_media_url(const std::string& url, const std::string& pattern, std::string& prefix,
                         std::string& suffix) const;
    /// Splits `url` around its first "$Number$" or "$Time$", with or without a width format ("$Number%05d$"); false,
    /// and both halves untouched, when it has neither.
    static bool split_numbered(const std::string& url, std::string& prefix, std::string& suffix);
    /// Copies of the records whose pattern fits the URI (it begins with the record's prefix, and the text up to the
    /// record's suffix is a number), each with the number found, in the list's order; of the first
    /// `most_segment_matches` records whose prefix begins the URI.
    /// A record whose number part does not read as a number is passed over. Costs the URI's length and the records
    /// that fit, not the list's length.
    std::list<url_info> findSegmentNumber(std::string uri) const;
    /// Whether the MPD names the URI as a segment: a record's pattern fits it, or a SegmentList or a single-segment
    /// Representation names it whole, as the listing learnt it, and it is none of the init, index or bitstream
    /// switching segments. Costs the URI's length and the records that fit.
    bool names_segment(std::string uri) const;
    /// Whether the MPD names the URI as an init, index or bitstream switching segment, which a player reads beside
    /// each of the segments. Costs a logarithm of the files that the MPD names whole.
    bool names_companion(std::string uri) const;
    /// Whether a fitting record's number lies within its Period; `number` is that of the last fitting record.
    bool findValidSegmentNumber(const std::string& uri, std::uint32_t& number) const;
    static std::uint32_t getSegmentLastNumber(std::uint64_t period_duration, double segment_duration,
                                              std::uint32_t start_number);

    // Writing and time rewriting.

    /// Writes the document beside `path` and renames it into place; on false the old file stays.
    bool write_mpd_to_file(const std::string& path);
    bool is_tsb_present() const;
    /// Whole seconds; 4294967295 without a depth.
    std::uint32_t get_tsb_duration() const;
    void update_mpd_tsb_duration(std::uint32_t depth);
    void update_minimum_update_period(std::uint64_t period);
    /// Sets availabilityStartTime to the instant plus the milliseconds, and the largest segment duration unless
    /// AvailTimeAdjustmentEnable is on. Written in UTC.
    void update_availability_time(std::int64_t seconds, std::int64_t microseconds, std::uint32_t milliseconds);
    /// Sets availabilityStartTime to the parsed start time plus `milliseconds`, however often it is called, written in
    /// the zone that the attribute had.
    void update_availability_time_by_delay(std::uint32_t milliseconds);

    // What the parse found.

    csw::base::time_spec parsed_availability_start_time() const { return _mpd_availability_start_time; }
    csw::base::time_spec availability_start_time() const { return _availability_start_time; }
    std::int64_t tsb_depth() const { return _tsb_depth; }
    std::int64_t previous_tsb_depth() const { return _previous_tsb_depth; }
    std::int64_t minimum_update_period() const { return _minimum_update_period; }
    bool has_mpd_base_url() const { return _has_mpd_base_url; }
    const std::string& mpd_base_url() const { return _mpd_base_url; }
    const std::list<url_info>& url_info_list() const { return _url_info_list; }
    const std::list<std::list<std::string>>& base_url_availability_groups() const
    {
        return _base_url_availability_groups;
    }
    /// The origins ("host:port") of the MPD URL and of every segment and initialization URL that the MPD resolves to,
    /// from which a missing segment may be fetched.
    const std::set<std::string>& origins() const { return _origins; }
    /// The initialization URLs that the MPD resolves to, one for each Representation and BaseURL combination walked,
    /// with its identifier and bandwidth filled in: the init segments that its player asks for.
    const std::set<std::string>& initialization_urls() const { return _initialization_urls; }
    /// The segment URL patterns and the other URLs that the document lists, for the unicast fallback. Copies every
    /// record.
    dash_listed_segments listed_segments() const;
    _xmlDoc* document() const { return _mpd_doc; }

private:
    struct walk_state
    {
        /// The BaseURLs' texts appended, as the records name their segments.
        std::string base_url;
        /// The BaseURLs resolved level by level, as a player resolves them: what the listing learns under.
        std::string listing_base;
        std::uint32_t start_number = 1;
        double segment_duration = 0.0;
        double availability_time_offset = 0.0;
    };

    bool createRepresentationUrlList(const std::string& mpd_url_path);
    /// Records the origin of an "http://" URL; any other URL names none.
    void add_origin(const std::string& url);
    bool parse_period(_xmlNode* period, std::vector<walk_state> states, std::uint64_t& bitrate);
    bool parse_adaptation_set(_xmlNode* set, const std::vector<walk_state>& states, std::uint64_t& bitrate);
    bool parse_representation(_xmlNode* representation, const std::vector<walk_state>& states, std::int64_t& bandwidth);
    bool parse_segment_template(_xmlNode* segment_template, mpd_level_info& level, int depth, walk_state& state);
    void match_patterns(_xmlNode* representation, const url_info& info, const std::string& base_url,
                        const std::shared_ptr<_xmlNode>& segment_template);
    /// One pass per BaseURL of the element, or one with no BaseURL; each pass starts from `state`.
    std::vector<walk_state> passes(_xmlNode* element, const std::vector<walk_state>& parents) const;
    /// Learns what the Representation in hand lists for the unicast fallback under the pass's base URL: the BaseURL,
    /// the media, index and bitstream-switching templates of the nearest level that has each, and at each level the
    /// sources of the Initialization, RepresentationIndex and BitstreamSwitching of its SegmentBase, SegmentList and
    /// SegmentTemplate and the media and index of its SegmentList's SegmentURLs. Costs what the levels hold, within
    /// `mpd::listed_url_bytes_allowed` for the whole walk.
    void list_representation_urls(const std::string& base_url);
    /// `reference` resolved against `base_url` as a player resolves it: a pattern when it is a template that names a
    /// number, else a URL listed whole, and then, unless `is_segment`, one of the files beside the segments. A
    /// template's identifiers are filled in already, its literal "$" marked.
    void list_url(const std::string& base_url, const std::string& reference, bool is_template, bool is_segment);
    /// Counts `bytes` (one at least) against what the walk may learn; false, with a log line the first time, past it.
    bool charge_listing(std::uint64_t bytes);
    /// Reads the element's first SegmentTemplate into its level, once for every pass.
    void read_level_template(_xmlNode* element, mpd_level_info& level, int depth, std::vector<walk_state>& passed);
    /// The records whose prefix begins `uri` and whose number may follow it, in the list's order; the first
    /// `most_segment_matches` of them, with a log line when there are more.
    std::vector<const url_info*> candidates(const std::string& uri) const;
    /// Indexes `_url_info_list` by prefix and keeps its extreme segment durations: called whenever the list is made.
    void index_url_info();
    /// Whether a copy of the template fits what the walk may still copy; counts it in when it does.
    bool may_copy(_xmlNode* segment_template);
    /// A copy of the template in force for a broadcast Representation, without its SegmentTimeline; none past the
    /// bound on copies.
    std::shared_ptr<_xmlNode> copy_for_representation(_xmlNode* segment_template);
    void insert_matched_base_urls();
    void insert_segment_templates();
    std::string utc_time_file_path() const;
    /// The MPD element when it has an availabilityStartTime, which `present` receives; else null, with `missing`
    /// logged.
    _xmlNode* start_time_holder(std::uint32_t milliseconds, const char* missing, XmlDateTime& present);
    /// Logs the availabilityStartTime that the document now holds.
    void log_start_time_written(_xmlNode* root) const;
    /// Sets the MPD attribute to a duration of `seconds` when it holds a duration that is not zero.
    bool replace_duration(const char* name, std::uint32_t seconds);

    /// What the document held was parsed from.
    struct source
    {
        md5_digest digest{};
        std::string mpd_url_path;
        std::list<std::list<std::string>> base_url_patterns;
        std::string local_uri_prefix;
    };

    /// Whether a value out of its range is to be logged: the first few of each document are, and one line says that
    /// the rest are not, so that an MPD of many faulty values gives a bounded number of lines.
    bool tell_range_fault() const;
    /// Logs a value that is no text of its type, within the same bound, and returns false.
    bool unreadable(const _xmlNode* element, const char* name, const std::string& text) const;
    /// An attribute's value of type `Value`, which has `parseString`; false if absent or unreadable.
    template <typename Value>
    bool read_value(_xmlNode* element, const char* name, Value& value) const;

    csw::logging::logger_iface* const _logger;
    mutable std::size_t _range_faults = 0; ///< of the document in hand
    _xmlDoc* _mpd_doc = nullptr;
    std::optional<source> _source;
    csw::base::time_spec _mpd_availability_start_time{};
    csw::base::time_spec _availability_start_time{};
    std::int64_t _previous_tsb_depth = 0;
    std::int64_t _tsb_depth = 0;
    std::int64_t _minimum_update_period = 0;
    bool _has_mpd_base_url = false;
    std::string _mpd_base_url;
    std::list<std::uint32_t> _bandwidth_list;
    std::uint64_t _max_audio_video_bitrate = 0;
    std::string _local_uri_prefix;
    std::list<std::list<std::string>> _base_url_patterns;
    mpd_level_info _period_level;
    mpd_level_info _adaptation_level;
    mpd_level_info _representation_level;
    std::list<url_info> _url_info_list;
    double _max_segment_duration = 0.0; ///< of `_url_info_list`, by `index_url_info`
    double _min_segment_duration = 0.0; ///< of `_url_info_list`, by `index_url_info`
    std::list<std::string> _matched_base_urls;
    std::list<_xmlNode*> _matched_representations;
    std::set<std::string> _uc_base_url_availability_list;
    std::set<std::string> _bc_base_url_availability_list;
    std::list<std::list<std::string>> _base_url_availability_groups;
    std::list<_xmlNode*> _bc_representations;
    std::list<std::shared_ptr<_xmlNode>> _bc_segment_templates;
    std::list<std::string> _bc_local_base_urls;
    std::set<std::string> _origins;
    std::set<std::string> _initialization_urls;
    /// Each media URL as a player resolves it, split around its "$Number…$" or "$Time…$"; no pair repeats.
    std::set<std::pair<std::string, std::string>> _listed_patterns;
    /// Every other URL that the document names for its Representations, as a player resolves it.
    std::set<std::string> _listed_urls;
    /// Those of `_listed_urls` that are no media segment: an init segment, an index or a bitstream switching segment,
    /// which a player reads beside the segments.
    std::set<std::string> _listed_companions;
    std::uint64_t _listed_bytes = 0; ///< of the walk in hand, by `charge_listing`
    std::uint64_t _listed_room = 0;  ///< what the walk in hand may learn
    bool _listing_complete = true;   ///< whether the walk in hand learnt every URL it met
    /// The segment holders of a level's element, found in one walk of its children when the element changes: an
    /// AdaptationSet's are looked at for each of its Representations, which are its children too.
    struct listing_holders
    {
        const _xmlNode* element = nullptr;
        std::array<_xmlNode*, 3> first{}; ///< its first SegmentBase, SegmentList and SegmentTemplate
    };
    std::array<listing_holders, 3> _listing_holders; ///< of the Representation, AdaptationSet and Period levels
    std::uint64_t _copied_bytes = 0;                 ///< of the walk in hand, by `may_copy`
    std::uint64_t _copy_room = 0;                    ///< what the walk in hand may copy
    bool _copies_refused = false;
    /// `_url_info_list` by a hash of each record's prefix: its records with their places in the list.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, const url_info*>>> _by_prefix;
};

} // namespace ozu
