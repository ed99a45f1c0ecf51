#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/logging/logger.h"
#include "services/reception_reporting/restored_report_text.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace receptionreport {
struct receptionReportType;
struct qoeMetricsType;
} // namespace receptionreport

namespace ozu {

/// One file entry of a report.
struct file_uri_params
{
    std::string file_uri;
    bool has_content_md5 = false;
    std::string content_md5;        ///< hexadecimal digit pairs
    bool reception_success = false; ///< STAR entries
    std::string client_id;          ///< RACK entries
    std::string text;               ///< the entry as the document writes it, made once when it is added
};

/// The start tags and the attribute values that a document's text holds, counted as the store counts them against
/// the bounds of a document it reads back.
struct text_tally
{
    std::size_t elements = 0;
    std::size_t attributes = 0;

    static text_tally of(std::string_view text);
    text_tally& operator+=(const text_tally& other)
    {
        elements += other.elements;
        attributes += other.attributes;
        return *this;
    }
    text_tally& operator-=(const text_tally& other)
    {
        elements -= other.elements;
        attributes -= other.attributes;
        return *this;
    }
};

/// One reception report: what the component collects for one session of one service. Mode 0 writes a RACK
/// document, any other mode a STAR document. A record restored by `unpack` keeps the document it read, and later
/// changes of its fields do not reach that document; only `removeFileUri` does. Used on the component's loop only; no
/// lock.
///
/// The document's text is kept until the record changes, and each entry is written once, when it is added: writing
/// the document again costs its qoeMetrics and a copy of the entries' text, not a serialization of every entry.
///
/// A restored record keeps its stored form alone, as it was read (`restored_report_text`), once its document has been
/// checked against the schema in one pass that keeps none of it: it is written back, reported and uploaded from that
/// text, and a file taken out of it is cut out of that text. A document laid out otherwise than the component writes
/// it is read into an object model and written anew once, as it is read, and that text is kept instead.
class rr_parser_receptionReportRequest
{
public:
    rr_parser_receptionReportRequest();
    virtual ~rr_parser_receptionReportRequest();

    virtual void setClientId(const std::string& clientId);
    virtual void setServiceId(const std::string& serviceId);
    virtual void addStarFileUri(const std::string& fileUri, bool receptionSuccess, bool hasMd5, const std::string& md5);
    virtual void addRackFileUri(const std::string& fileUri, bool hasMd5, const std::string& md5,
                                const std::string& clientId);
    /// Removes every entry of that URI; false when it had none. Costs a look-up and the entries it removes; the
    /// document's text is put together again when it is next written.
    virtual bool removeFileUri(const std::string& fileUri);
    /// As `removeFileUri`, and returns how many entries it took out.
    std::size_t takeOutFileUri(const std::string& fileUri);
    /// The entries that the record lists itself (not those of a restored document).
    std::size_t listedFileUris() const { return _file_uris.size(); }
    /// Calls `each` with the URI of each entry that the record lists itself.
    template <typename Each>
    void eachListedFileUri(Each each) const
    {
        for (const file_uri_params& entry : _file_uris)
            each(entry.file_uri);
    }
    /// Calls `each` with the hash of the URI of each entry that the record lists, its own and those of its stored text,
    /// as `std::hash<std::string_view>` gives it. False, calling it for none, for a restored record read into an object
    /// model. The stored text's entries are read from the index that its restore built, not from the text.
    template <typename Each>
    bool eachEntryUriHash(Each each)
    {
        if (_parsed_from_xml && !_restored)
            return false;
        for (const file_uri_params& entry : _file_uris)
            each(std::hash<std::string_view>{}(entry.file_uri));
        if (_restored)
            _restored->each_entry_hash(each);
        return true;
    }
    /// By the count of entries, which a restored record takes from its document.
    virtual bool hasFileUris() const;
    /// NTP seconds.
    virtual void setStartTime(std::uint64_t seconds);
    virtual void setStopTime(std::uint64_t seconds);
    /// Does nothing with null.
    virtual void fillQoeMetrics(receptionreport::qoeMetricsType* qoe_metrics) const;
    /// Stores "=" for a value equal to the last distinct one.
    virtual void addNetworkResourceCellId(const std::string& cellId);
    /// "none" when no distinct value is stored.
    virtual std::string getLastNetworkResourceCellId() const;
    virtual void addNumberOfReceivedObjects(std::uint64_t count);
    virtual void addNumberOfLostObjects(std::uint64_t count);
    /// The document's text, or false with the fault's text.
    virtual std::pair<bool, std::string> createXmlString();
    /// Drops one encoded line feed that ends each Content-MD5 value.
    virtual void removeContentMd5LineFeeds(std::string& text) const;

    void setReportMode(std::uint32_t mode)
    {
        // An entry is written for the mode's document type.
        if ((mode == 0) != (_report_mode == 0)) {
            _entries_valid = false;
            _base = stored_base::none;
        }
        _report_mode = mode;
        changed();
    }
    std::uint32_t getReportMode() const { return _report_mode; }
    bool isStarAll() const { return _report_mode == 2; }
    bool isStarOnly() const { return _report_mode == 1; }
    bool isRack() const { return _report_mode == 0; }
    std::uint64_t getStartTime() const { return _start_time; }
    std::uint64_t getSessionStopTime() const { return _stop_time; }
    bool isRestored() const { return _parsed_from_xml; }

    /// Appends the persisted form: a 64-bit length and the document, the stop time, the mode. While the stop time is
    /// pending it is first set to now. Appends nothing when the document cannot be written.
    void pack(std::string& out);
    /// The persisted form that `pack` appends, kept until the record changes; empty when the document cannot be
    /// written. Valid until the record's next change.
    const std::string& packed();
    /// The tally of the document in `packed()`, kept with it.
    const text_tally& packed_tally() const { return _tally; }
    /// Reads what `pack` wrote; false, with the reader inside the record, when it is short or does not parse.
    bool unpack(csw::base::byte_stream_reader& reader);
    /// The same of `record`, one record that `pack` wrote and nothing after it, whose bytes the report keeps rather
    /// than a copy of them.
    bool unpack(std::string record);

    /// The form of `packed()` is now stored whole: what changes after it is told against it (`amendment`).
    void stored_whole();
    /// Appends to `out` what changed since the report was last stored, as `amend_stored_report` reads it: the text
    /// around the entries, the entries added and the URIs taken out, the stop time and the mode. Gives the size and the
    /// tally of the form that `packed()` would give now. False, appending nothing, when the change cannot be told so
    /// (no form stored, or one of another layout): the report is then stored whole. Costs what changed and the text
    /// around the entries, not the entries.
    bool amendment(std::string& out, std::size_t& packed_bytes, text_tally& tally);
    bool parseXml(std::string_view text);

    /// The component's own use: the session index of the report, and whether its session still runs.
    std::uint32_t _session_start_arg = 0;
    /// A restored report whose stored file kept the session it was made for (`_session_start_arg`), which the
    /// component stores beside the persisted form, not in it: it is of that session again. One of a file that kept
    /// none, as earlier builds wrote them, is of no session.
    bool _session_restored = false;
    /// Whether `_session_start_arg` names the report's session: always for a report of this life.
    bool hasSession() const { return !_parsed_from_xml || _session_restored; }
    bool _stop_time_pending = false;
    /// Read at a start from the running reports that were stored: its session's stop, which comes after the restart,
    /// still covers it. Not stored.
    bool _running_at_restart = false;
    /// The report's number in its service's stored reports, which the log of changes names it by; 0 while it has none.
    std::uint64_t _stored_id = 0;
    /// The time, in NTP seconds, of the first start that found the stop after its own time, as a clock set back
    /// since the stop makes it: while the stop is still ahead, the report's wait counts from there. 0 while no start
    /// has. Stored by the component beside the persisted form, not in it.
    std::uint64_t _waits_from = 0;
    /// Set by `unpack` when the document was laid out otherwise than the component writes it, and so written anew:
    /// `packed()` then differs from the stored form that was read.
    bool _written_anew_at_read = false;

private:
    /// Forgets the kept text after any change of what the document holds.
    void changed()
    {
        _text_valid = false;
        _packed_valid = false;
    }
    /// The document's text of a record that was not restored: its fields written around the entries' kept text.
    std::pair<bool, std::string> own_text();
    /// Keeps the document's text in `_text` and its tally in `_tally`, or the fault's text there and false.
    bool write_text();
    /// Writes `entry.text`; false when the entry cannot be written.
    bool write_entry(file_uri_params& entry) const;
    /// Lists a new entry and indexes it by its URI.
    void add_entry(file_uri_params entry);
    /// Writes a new entry's text and adds it to the entries' text.
    void add_entry_text(file_uri_params& entry);
    /// Checks a stored document against the schema, keeping nothing of it; false, with its log line, when it fails.
    bool check_stored_text(std::string_view text) const;
    /// `unpack`, which takes the reader's bytes where the record is the whole of them and `owned`.
    bool unpack_from(csw::base::byte_stream_reader& reader, bool owned);
    /// Counts the entries of a restored object model, as `hasFileUris` reads them.
    void count_parsed_entries();
    /// The document of the record's fields around one entry of the marker, and where the marker's text begins in it.
    std::pair<bool, std::string> text_around_entries(std::size_t& at);

    /// What the last stored form is, against which a change is told: none, a restored text that only loses entries, or
    /// the component's own text whose entries lie between `_base_prefix` and `_base_suffix` bytes.
    enum class stored_base : std::uint8_t
    {
        none,
        restored,
        framed
    };

    const csw::logging::logger_iface* const _logger;
    std::unique_ptr<receptionreport::receptionReportType> _receptionReportType;
    std::uint32_t _report_mode = 0;
    std::string _service_id;
    std::string _client_id;
    std::vector<std::string> _network_resource_cell_ids;
    std::vector<std::uint64_t> _number_of_received_objects;
    std::vector<std::uint64_t> _number_of_lost_objects;
    std::uint64_t _start_time = 0;
    std::uint64_t _stop_time = 0;
    /// In the order added; a list, so that an entry taken out leaves the others where they are.
    std::list<file_uri_params> _file_uris;
    /// The entries of `_file_uris` by their URI, which the key views.
    std::unordered_multimap<std::string_view, std::list<file_uri_params>::iterator> _by_uri;
    std::int32_t _file_uri_count = 0;
    bool _parsed_from_xml = false;
    /// The entries' kept texts, one after the other, as the document lists them; put together again from the
    /// entries' own texts while `_entries_joined` is false, after an entry was taken out.
    std::string _entries_text;
    text_tally _entries_tally;
    bool _entries_valid = true;
    bool _entries_joined = true;
    text_tally _tally;
    std::string _text;
    bool _text_valid = false;
    std::string _packed;
    bool _packed_valid = false;
    /// The stored form of a restored record whose text is kept as it was read; null otherwise.
    std::unique_ptr<restored_report_text> _restored;
    bool _restored_tally_valid = false;
    /// The bytes of the kept text before and after its entries, while `_text_framed`.
    std::size_t _text_prefix = 0;
    std::size_t _text_suffix = 0;
    bool _text_framed = false;
    std::size_t _entries_bytes = 0; ///< the entries' kept texts, while `_entries_valid`
    stored_base _base = stored_base::none;
    std::size_t _base_prefix = 0;
    std::size_t _base_suffix = 0;
    /// The entries added and the URIs taken out since the form last stored.
    std::vector<std::list<file_uri_params>::iterator> _added_since;
    std::vector<std::string> _removed_since;
};

} // namespace ozu
