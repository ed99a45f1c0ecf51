#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/xml_binding/bounds.h"
#include "foundation/xml_binding/lexical.h"
#include "foundation/xml_binding/table.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace UnicastResponseCacheData {

namespace {

/// Decimal digits alone, with white space around them: the cache file's numbers carry no sign, not even "+".
template <class Integer>
bool read_digits(std::string_view text, Integer& value)
{
    return xml::lexical::to_integer(xml::lexical::trimmed(text), value);
}

template <class Integer>
bool write_digits(const Integer& value, std::string& text)
{
    text += std::to_string(value);
    return true;
}

constexpr xml::simple_type_of<std::uint32_t> unsigned_int_digits =
    xml::lexical::make_simple_type<std::uint32_t, read_digits<std::uint32_t>, write_digits<std::uint32_t>,
                                   xml::schema_error::invalid_unsigned_int_value>();
constexpr xml::simple_type_of<std::uint64_t> unsigned_long_digits =
    xml::lexical::make_simple_type<std::uint64_t, read_digits<std::uint64_t>, write_digits<std::uint64_t>,
                                   xml::schema_error::invalid_unsigned_long_value>();

} // namespace

XML_TYPE(HeaderDataType, "", XML_ELEMENT(headerName), XML_ELEMENT(headerValue))
XML_TYPE(UnicastResponseDataType, "", XML_ELEMENT(URI), XML_ELEMENT(EntityData),
         XML_ELEMENT(statusCode).as(unsigned_int_digits), XML_ELEMENT(FileDownloadedTime).as(unsigned_long_digits),
         XML_ELEMENT(headerData))
XML_TYPE(UnicastResponseDataCollection, "", XML_ELEMENT(UnicastResponseData))

constexpr xml::document<UnicastResponseDataCollection> UnicastResponseDataCollection_paggr =
    xml::root<UnicastResponseDataCollection>("", "UnicastResponseDataCollection");

} // namespace UnicastResponseCacheData

namespace ozu {

namespace {

using namespace UnicastResponseCacheData;

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);
/// The elements of one stored response: its own, its URI, entity data, status and time; and those of each header.
constexpr std::size_t records_elements = 5;
constexpr std::size_t header_elements = 3;

std::optional<UnicastResponseDataType> toDocument(const ozu_ucbc_uc_response_data& record)
{
    UnicastResponseDataType out;
    out.URI(record.getURI());
    out.EntityData(record.getEntityData());
    if (!xml::is_legal_text(out.URI()) || !xml::is_legal_text(out.EntityData())) {
        OZU_ERROR(logger, "packTheUCResponseData() - a record that XML cannot carry is left out");
        return std::nullopt;
    }
    out.statusCode(record.getStatusCode());
    out.FileDownloadedTime(record.getFileDownloadedTime());
    const auto names = record.getHeaderNames();
    const auto values = record.getHeaderValues();
    if (names.size() != values.size()) {
        return out;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!xml::is_legal_text(names[i]) || !xml::is_legal_text(values[i])) {
            OZU_ERROR(logger, "packTheUCResponseData() - a header that XML cannot carry is left out of ", out.URI());
            continue;
        }
        HeaderDataType header;
        header.headerName(names[i]);
        header.headerValue(values[i]);
        out.headerData().push_back(std::move(header));
    }
    return out;
}

ozu_ucbc_uc_response_data fromDocument(const UnicastResponseDataType& stored)
{
    ozu_ucbc_uc_response_data record;
    record.setURI(stored.URI());
    record.setEntityData(stored.EntityData());
    record.setStatusCode(stored.statusCode());
    record.setFileDownloadedTime(stored.FileDownloadedTime());
    std::vector<std::string> names, values;
    for (const auto& header : stored.headerData()) {
        names.push_back(header.headerName());
        values.push_back(header.headerValue());
    }
    record.setHeaderNames(names);
    record.setHeaderValues(values);
    return record;
}

} // namespace

std::string packTheUCResponseData(const std::list<ozu_ucbc_uc_response_data>& records)
{
    OZU_DEBUG(logger, "packTheUCResponseData() Invoked ");
    UnicastResponseDataCollection collection;
    for (const auto& record : records) {
        if (auto stored = toDocument(record)) {
            collection.UnicastResponseData().push_back(std::move(*stored));
        }
    }
    xml::write_options options;
    options.schema_location = "UnicastResponseCacheData.xsd";
    options.declaration = true;
    return UnicastResponseDataCollection_paggr.serialize(collection, options);
}

namespace {

/// The records of the text, or none with `fault` telling why.
std::optional<std::list<ozu_ucbc_uc_response_data>> records_of(std::string_view text, std::string& fault)
{
    if (text.empty()) {
        fault = "it is empty";
        return std::nullopt;
    }
    try {
        const auto collection = UnicastResponseDataCollection_paggr.parse(text);
        std::list<ozu_ucbc_uc_response_data> records;
        for (const auto& stored : collection->UnicastResponseData()) {
            records.push_back(fromDocument(stored));
        }
        return records;
    } catch (const xml::exception& refusal) {
        fault = "it is cut short or malformed: " + std::string(std::string_view(refusal.text()).substr(0, 256));
    } catch (const std::bad_alloc&) {
        fault = "there is no memory to read it";
    }
    return std::nullopt;
}

} // namespace

std::optional<std::list<ozu_ucbc_uc_response_data>> unpackTheUCResponseData(std::string_view text)
{
    std::string fault;
    auto records = records_of(text, fault);
    if (!records) {
        OZU_DEBUG(logger, "convertStringIntoPackedData the text is refused: ", fault);
    }
    return records;
}

namespace {

std::size_t emptyDocumentSize()
{
    static const std::size_t size = packTheUCResponseData({}).size();
    return size;
}

/// The newest of `records` (by the time each was downloaded) whose texts keep within the bounds of a document that the
/// cache's reader takes, in their order, by the sizes kept with them; `unstored` is how many are left out.
std::list<ozu_ucbc_uc_response_data>
newest_that_fit(std::vector<ozu_ucbc_unicast_request_manager::stored_response>& records, std::size_t& unstored)
{
    std::vector<std::size_t> newest(records.size());
    for (std::size_t index = 0; index < newest.size(); ++index)
        newest[index] = index;
    std::stable_sort(newest.begin(), newest.end(), [&](std::size_t left, std::size_t right) {
        return records[left].first.getFileDownloadedTime() > records[right].first.getFileDownloadedTime();
    });
    std::vector<bool> kept(records.size(), false);
    std::size_t bytes = emptyDocumentSize();
    std::size_t elements = 1;
    for (const std::size_t index : newest) {
        const stored_size& size = records[index].second;
        if (bytes + size.bytes > xml::bounds::size || elements + size.elements > xml::bounds::elements)
            continue;
        bytes += size.bytes;
        elements += size.elements;
        kept[index] = true;
    }
    std::list<ozu_ucbc_uc_response_data> out;
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (kept[index])
            out.push_back(std::move(records[index].first));
    }
    unstored = records.size() - out.size();
    return out;
}

} // namespace

stored_size storedSizeOf(const ozu_ucbc_uc_response_data& record)
{
    const std::size_t bytes = packTheUCResponseData({record}).size() - emptyDocumentSize();
    if (bytes == 0)
        return {};
    return stored_size{bytes, records_elements + header_elements * record.getHeaderNames().size()};
}

namespace {

/// Two writes of the cache file, whole or of a change, never overlap.
std::mutex writing;

/// The log of changes may grow to the document's size, and to this much while the document is smaller, before the
/// document is written whole again: a change so costs a few times its own bytes over the cache's life.
constexpr std::uint64_t least_log_bytes = 256 * 1024;

enum class change_kind : std::uint8_t
{
    stored = 1,
    cleared = 2,
};

/// The record of the log for `uri`: its answer as the document would carry it, or its removal.
std::string change_record(const std::string& uri, const std::optional<UnicastResponseDataType>& stored)
{
    std::string record;
    csw::base::record_writer writer(record);
    if (!stored) {
        writer.u8(static_cast<std::uint8_t>(change_kind::cleared)).text(uri);
        return record;
    }
    writer.u8(static_cast<std::uint8_t>(change_kind::stored))
        .text(stored->URI())
        .text(stored->EntityData())
        .u32(stored->statusCode())
        .u64(stored->FileDownloadedTime())
        .u32(stored->headerData().size());
    for (const auto& header : stored->headerData())
        writer.text(header.headerName()).text(header.headerValue());
    return record;
}

/// Applies one record of the log to `records`; false, and nothing applied, when it does not read, or holds a text
/// that the document could not carry.
bool apply_change(const std::string& bytes, std::map<std::string, ozu_ucbc_uc_response_data>& records)
{
    csw::base::byte_stream_reader stream(bytes);
    csw::base::record_reader reader(stream);
    std::uint8_t kind = 0;
    std::string uri;
    if (!reader.u8(kind).text(uri) || !xml::is_legal_text(uri))
        return false;
    if (kind == static_cast<std::uint8_t>(change_kind::cleared)) {
        if (stream.remaining() != 0)
            return false;
        records.erase(uri);
        return true;
    }
    UnicastResponseDataType stored;
    stored.URI(uri);
    std::string entity;
    std::uint32_t status = 0;
    std::uint64_t time = 0;
    std::uint32_t headers = 0;
    reader.require(kind == static_cast<std::uint8_t>(change_kind::stored))
        .text(entity)
        .u32(status)
        .u64(time)
        .u32(headers);
    reader.repeat(headers, [&] {
        HeaderDataType header;
        std::string name;
        std::string value;
        if (reader.text(name).text(value).require(xml::is_legal_text(name) && xml::is_legal_text(value))) {
            header.headerName(std::move(name));
            header.headerValue(std::move(value));
            stored.headerData().push_back(std::move(header));
        }
    });
    if (!reader || stream.remaining() != 0 || !xml::is_legal_text(entity))
        return false;
    stored.EntityData(std::move(entity));
    stored.statusCode(status);
    stored.FileDownloadedTime(time);
    records[uri] = fromDocument(stored);
    return true;
}

/// The log stays with the document that it follows, and the next change writes the document whole. The records that
/// a start (or its read again of a file kept unread) replayed from the log reach the device first, those kept before a
/// damaged one too, so that a power loss while the writes fail takes back none of the answers that the cache serves.
bool whole_write_failed(ozu_ucbc_unicast_request_manager& manager)
{
    manager.cacheChanges.close();
    manager.cacheChanges.sync_after_failed_write();
    manager.storedDocumentBytes = 0;
    manager.cacheFileUnstored = true;
    return false;
}

/// A whole write that did not store the file: the first of a run of them is told at ERROR with `why`, and those after
/// it at DEBUG, until one succeeds.
bool whole_write_not_stored(ozu_ucbc_unicast_request_manager& manager, const std::string& why)
{
    if (!std::exchange(manager.cacheWriteFailing, true))
        OZU_ERROR(logger, "storeThePackedDataStringIntoRFS() Problem in writing  PackedString",
                  " to reliable file storage file ", unicast_response_cache_file,
                  ": the stored unicast response cache could not be written ", why,
                  ": its answers are held in memory until a whole write succeeds,",
                  " each failure after this one told at DEBUG");
    else
        OZU_DEBUG(logger, "The stored unicast response cache ", unicast_response_cache_file, " could not be written ",
                  why);
    return whole_write_failed(manager);
}

bool write_whole(ozu_ucbc_unicast_request_manager& manager)
{
    // While the storage holds the file for a log of changes that this life could not read, no whole write can store
    // it: the cache is not packed for one, and its changes wait in memory for the hold's end.
    if (csw::base::reliable_data_storage::get_instance().is_held(unicast_response_cache_file))
        return whole_write_not_stored(manager, "in this life, as its log of changes is kept unread for a later start");
    std::vector<ozu_ucbc_unicast_request_manager::stored_response> records;
    const stored_size sum = manager.getResponsesToStore(records);
    std::string text;
    try {
        // A cache file past the bounds of its reader is refused whole at the next start: the oldest responses are
        // left out of it instead, and stay cached in this run. The sizes are kept with the records, so that a file
        // within the bounds is written at one stroke.
        std::size_t unstored = 0;
        std::list<ozu_ucbc_uc_response_data> stored;
        if (emptyDocumentSize() + sum.bytes > xml::bounds::size || 1 + sum.elements > xml::bounds::elements) {
            stored = newest_that_fit(records, unstored);
        } else {
            for (auto& [record, size] : records)
                stored.push_back(std::move(record));
        }
        records.clear();
        text = packTheUCResponseData(stored);
        if (unstored != 0 && manager.unstoredResponses == 0)
            OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file, " leaves out the ",
                      unstored, " oldest responses, past the ", xml::bounds::size, " bytes and ", xml::bounds::elements,
                      " elements that it may take");
        manager.unstoredResponses = unstored;
    } catch (const std::exception& fault) {
        OZU_ERROR(logger, "convertPackedDataIntoString Error in converting to a string - ", fault.what());
        return whole_write_failed(manager);
    }
    if (!csw::base::reliable_data_storage::get_instance().store(unicast_response_cache_file, text)) {
        manager.cachePacing.failed(text.size());
        manager.retryCacheFileLater();
        return whole_write_not_stored(manager, csw::base::concat("(error ", csw::base::file::get_last_error(), ")"));
    }
    if (manager.cachePacing.owed())
        manager.cacheRetryTimer.stop();
    manager.cachePacing.succeeded();
    if (std::exchange(manager.cacheWriteFailing, false))
        OZU_INFO(logger, "The stored unicast response cache ", unicast_response_cache_file,
                 " is written again: the answers held in memory alone are stored");
    // Past the document's bounds the log goes on all the same: a change costs its record, and a start's whole write
    // leaves out again what does not fit.
    manager.storedDocumentBytes =
        manager.cacheChanges.restart(csw::base::reliable_data_storage::compute_md5(text)) ? text.size() : 0;
    manager.cacheFileUnstored = false;
    return true;
}

/// Under the guard, before the cache's first write over the file that its start kept unread: the file is read again,
/// and its answers that still hold (those that pass a start's checks, of a URI that this run has neither answered nor
/// changed) come back into the cache, so that the write keeps them. One that still cannot be read is written over.
void take_back_kept_file(ozu_ucbc_unicast_request_manager& manager, const std::string& changed)
{
    if (!manager.cacheFileKeptUnread.exchange(false))
        return;
    auto records = readUnicastResponseCacheFile(nullptr, true, &manager.cacheChanges);
    if (!records)
        return;
    // A stored record may name a body that this run wrote for an answer of its own, which stays.
    std::list<ozu_ucbc_uc_response_data> answers;
    manager.getAllAvailableUCResponseData(answers);
    std::set<std::string> held;
    for (const auto& answer : answers) {
        if (answer.getStatusCode() == http_response::ok)
            held.insert(answer.getEntityData());
    }
    dropUnusableBodies(*records, held);
    std::size_t taken = 0;
    for (const auto& record : *records) {
        if (record.getURI() != changed && manager.addUCResponseDataIfAbsent(record.getURI(), record))
            ++taken;
    }
    OZU_INFO(logger, "The stored unicast response cache ", unicast_response_cache_file, " reads now: ", taken,
             " of its ", records->size(), " answers are taken back");
}

} // namespace

bool writeUnicastResponseCacheFile(ozu_ucbc_unicast_request_manager& manager)
{
    const std::lock_guard lock(writing);
    take_back_kept_file(manager, {});
    return write_whole(manager);
}

bool retryUnicastResponseCacheFile(ozu_ucbc_unicast_request_manager& manager)
{
    const std::lock_guard lock(writing);
    if (!manager.cachePacing.owed_at_end())
        return true;
    take_back_kept_file(manager, {});
    return write_whole(manager);
}

void endUnicastResponseCacheRetries(ozu_ucbc_unicast_request_manager& manager)
{
    const std::lock_guard lock(writing);
    manager.cacheRetriesEnded = true;
    manager.cacheRetryTimer.stop();
    manager.cachePacing.timer_stopped();
}

bool writeUnicastResponseCacheChange(ozu_ucbc_unicast_request_manager& manager, const std::string& uri)
{
    const std::lock_guard lock(writing);
    take_back_kept_file(manager, uri);
    // The answer is taken inside the guard, as the whole write takes every answer: of two changes of one URI that
    // cross, the record appended last holds what the cache holds after both.
    std::string record;
    try {
        std::optional<UnicastResponseDataType> stored;
        if (const auto kept = manager.getResponseToStore(uri); kept && kept->second.bytes != 0)
            stored = toDocument(kept->first);
        record = change_record(uri, stored);
    } catch (const std::exception& fault) {
        OZU_ERROR(logger, "The change of ", uri, " to the unicast response cache cannot be recorded: ", fault.what(),
                  "; the cache is written whole");
        return write_whole(manager);
    }
    if (manager.storedDocumentBytes != 0 &&
        manager.cacheChanges.has_room(record.size(), manager.storedDocumentBytes, least_log_bytes) &&
        manager.cacheChanges.append(record))
        return true;
    // While the whole writes fail, a change tries one only now and then, so that its cost spread over the changes is
    // that of a change's record; the changes between wait in memory, for the next whole write.
    if (!manager.cachePacing.try_now()) {
        manager.cacheFileUnstored = true;
        return false;
    }
    return write_whole(manager);
}

void dropUnusableBodies(std::list<ozu_ucbc_uc_response_data>& records, const std::set<std::string>& held)
{
    std::map<std::string, std::size_t> named;
    for (const auto& record : records) {
        if (record.getStatusCode() == http_response::ok)
            ++named[record.getEntityData()];
    }
    std::set<std::string> unowned;
    std::set<std::string> no_file;
    records.remove_if([&](const ozu_ucbc_uc_response_data& record) {
        if (record.getStatusCode() != http_response::ok)
            return false;
        std::string path;
        const bool own = ozu_ucbc_unicast_request_manager::cachePathOfURI(record.getURI(), path) &&
                         path == record.getEntityData() && named[path] == 1;
        if (!own) {
            unowned.insert(record.getEntityData());
            return true;
        }
        if (holdsOtherThanAFile(path)) {
            no_file.insert(path);
            return true;
        }
        return false;
    });
    if (!unowned.empty()) {
        OZU_ERROR(logger, "The stored unicast response cache names ", unowned.size(),
                  " body files that are not, or not only, their URI's own; those URIs are fetched again");
    }
    if (!no_file.empty()) {
        OZU_ERROR(logger, "The stored unicast response cache names ", no_file.size(),
                  " body files whose places hold no file; what stands there is moved aside, and those URIs are "
                  "fetched again");
    }
    for (const std::string& path : unowned) {
        if (!path.empty() && !csw::base::file::escapes_root(path) && held.count(path) == 0)
            csw::base::reliable_data_storage::get_instance().remove(path);
    }
    for (const std::string& path : no_file) {
        if (held.count(path) == 0)
            csw::base::reliable_data_storage::get_instance().remove(path);
    }
}

bool holdsOtherThanAFile(const std::string& name)
{
    const std::string path = csw::base::reliable_data_storage::path_of(name);
    if (path.empty())
        return false;
    using std::filesystem::file_type;
    std::error_code failed;
    const file_type type = std::filesystem::status(path, failed).type();
    return type != file_type::regular && type != file_type::not_found && type != file_type::none;
}

std::optional<std::list<ozu_ucbc_uc_response_data>> readUnicastResponseCacheFile(bool* unreadable, bool again,
                                                                                 change_log* reader)
{
    if (unreadable)
        *unreadable = false;
    // What a read that finds no answers leaves: at a start an empty cache, and once the cache has begun, its own.
    const char* const then = again ? "the cache keeps this run's answers alone" : "the cache starts empty";
    std::string text;
    csw::base::read_fault why = csw::base::read_fault::none;
    switch (csw::base::reliable_data_storage::get_instance().retrieve(unicast_response_cache_file, text,
                                                                      xml::bounds::size, &why)) {
    case csw::base::retrieve_result::missing: {
        // A log is begun only after its document was stored: one without it tells of a cache that was lost.
        change_log log(logger);
        log.set_table_name(unicast_response_cache_file);
        if (!log.path().empty() && ozu_utils::fileExists(log.path()))
            OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file,
                      " is damaged: it is missing while its log of changes is there; ", then);
        else
            OZU_INFO(logger, "There is no stored unicast response cache ", unicast_response_cache_file, "; ", then);
        return std::nullopt;
    }
    case csw::base::retrieve_result::corrupt:
        // The storage layer's own line shows only at its debug levels: the cache says so itself, once.
        if (holdsOtherThanAFile(unicast_response_cache_file)) {
            OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file,
                      " cannot be read: what stands in its place is no file; ", then);
            return std::nullopt;
        }
        if (why == csw::base::read_fault::unreadable) {
            if (unreadable)
                *unreadable = true;
            if (again)
                OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file,
                          " still cannot be read (error ", csw::base::file::get_last_error(),
                          "): it is written anew, and the cache keeps this run's answers alone");
            else
                OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file,
                          " cannot be read now (error ", csw::base::file::get_last_error(),
                          "): it is kept as it is, and the cache starts empty");
            return std::nullopt;
        }
        OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file,
                  " is damaged: its MD5 does not match, or it is larger than a document may be; ", then);
        return std::nullopt;
    case csw::base::retrieve_result::ok:
        break;
    }
    std::string fault;
    auto records = records_of(text, fault);
    if (!records) {
        OZU_ERROR(logger, "The stored unicast response cache ", unicast_response_cache_file, " is damaged: ", fault,
                  "; ", then);
        return records;
    }
    change_log own(logger);
    change_log& log = reader ? *reader : own;
    log.set_table_name(unicast_response_cache_file);
    bool cut = false;
    const std::vector<std::string> changes = log.read(csw::base::reliable_data_storage::compute_md5(text), cut);
    if (changes.empty())
        return records;
    // The changes since the document was written whole follow it in its log; of two records of one URI in the
    // document, the later stays, as it does in the cache. A record that frames well and does not read is a damaged
    // one: it and those after it are dropped, as a cut record is.
    std::map<std::string, ozu_ucbc_uc_response_data> byURI;
    for (const auto& record : *records)
        byURI[record.getURI()] = record;
    records->clear();
    std::size_t applied = 0;
    while (applied < changes.size() && apply_change(changes[applied], byURI))
        ++applied;
    if (applied < changes.size())
        OZU_ERROR(logger, "The log of changes ", log.path(),
                  " of the stored unicast response cache is damaged: its record ", applied,
                  " does not read; it and the ", changes.size() - applied - 1, " after it are dropped");
    for (auto& [uri, record] : byURI)
        records->push_back(std::move(record));
    return records;
}

} // namespace ozu
