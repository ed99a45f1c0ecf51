#pragma once

// The response cache as it survives a restart: "UnicastResponse_persist.xml" of the reliable data storage, and the log
// of the changes made since it was last written whole (`change_log`, "UnicastResponse_persist.xml.log"). A record of
// the log is an answer stored (kind 1, then the URI, the entity data, status, time and the headers that the document
// would carry, each text a 32-bit length and its bytes) or cleared (kind 2, then the URI).

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"

#include <list>
#include <optional>
#include <set>

namespace UnicastResponseCacheData {

struct HeaderDataType
{
    XML_REQUIRED(std::string, headerName);
    XML_REQUIRED(std::string, headerValue);
};

struct UnicastResponseDataType
{
    XML_REQUIRED(std::string, URI);
    XML_REQUIRED(std::string, EntityData);
    XML_REQUIRED(std::uint32_t, statusCode);
    XML_REQUIRED(std::uint64_t, FileDownloadedTime);
    XML_SEQUENCE(HeaderDataType, headerData);
};

struct UnicastResponseDataCollection
{
    XML_SEQUENCE(UnicastResponseDataType, UnicastResponseData);
};

/// Root "UnicastResponseDataCollection" in no namespace. A document with any schema fault is refused whole.
extern const xml::document<UnicastResponseDataCollection> UnicastResponseDataCollection_paggr;

} // namespace UnicastResponseCacheData

namespace ozu {

/// The cache file's name in the reliable data storage.
inline constexpr char unicast_response_cache_file[] = "UnicastResponse_persist.xml";

/// The document for `records`, in their order: the XML declaration, a line feed and the collection. Raw data, message
/// ids and the initiated flag stay out. A header pair that XML cannot carry is left out, and so is the whole record
/// when its URI or entity data cannot be carried; each costs one log line. Headers whose two lists differ in length
/// are all left out.
std::string packTheUCResponseData(const std::list<ozu_ucbc_uc_response_data>& records);

/// The records of a document, in document order; nothing when it has any fault, which costs one log line.
std::optional<std::list<ozu_ucbc_uc_response_data>> unpackTheUCResponseData(std::string_view text);

class change_log;
class ozu_ucbc_unicast_request_manager;

struct stored_size;

/// What one record takes of the cache file. Writes the record once to learn it.
stored_size storedSizeOf(const ozu_ucbc_uc_response_data& record);

/// Rewrites the cache file from every record of `manager`, replacing it in one step, and begins the manager's log of
/// changes anew after it. The first write over a file that the start kept unread reads it again first, and takes back
/// into the cache its answers that still hold and that this run has not given (nor, for a change, the changed one). Two
/// writes (of the whole or of a change) never overlap, and the records are taken inside that guard, so a later write
/// never holds older records. Any thread may call. Costs one writing of every record, and a sort of them by time when
/// they pass the file's bounds.
bool writeUnicastResponseCacheFile(ozu_ucbc_unicast_request_manager& manager);

/// Stores the change of `uri`'s answer: the answer as `manager` holds it now, or its removal when it holds none (or
/// one that the file cannot carry). That is one record appended to the cache file's log of changes, which costs what
/// the answer is; once the log has outgrown the file (or 256 KiB while the file is smaller), or when no log follows
/// the file, the file is rewritten whole instead. Within the same guard as the whole write.
bool writeUnicastResponseCacheChange(ozu_ucbc_unicast_request_manager& manager, const std::string& uri);

/// The download loop's try of the whole write after one that failed (`retryCacheFileLater`): the cache file is written
/// whole when the pacing still owes it, within the same guard. False when that write failed too; the next is then
/// armed.
bool retryUnicastResponseCacheFile(ozu_ucbc_unicast_request_manager& manager);

/// At the release of the jobs: the try armed is stopped, and none is armed after; a change then tries the whole write
/// as the pacing lets it. Within the same guard.
void endUnicastResponseCacheRetries(ozu_ucbc_unicast_request_manager& manager);

/// Whether something other than a file, such as a folder, stands in the place of the item `name` of the reliable data
/// storage. False for a file, for nothing, and for a place that cannot be looked at, which is left to its read. Costs a
/// look at the place.
bool holdsOtherThanAFile(const std::string& name);

/// Drops each stored 200 whose body is not where its URI keeps one now, and each whose body another record names too:
/// a cache written when two URIs could share a body file may hold one URI's body under the other's headers. Drops too
/// each whose body's place holds something other than a file, such as a folder: it would be refused only when its URI
/// is asked for, and would stay while nobody asks. Those URIs are fetched again; a shared body file goes with them,
/// and what is no file is moved aside by the storage. A body that is missing is found so, and fetched, when asked for.
/// Costs a look at each body's place, and one line for each kind dropped. A body of `held` (those that the cache holds
/// now as its answers' data, for a read made once it has begun) stays, whatever the records say of it.
void dropUnusableBodies(std::list<ozu_ucbc_uc_response_data>& records, const std::set<std::string>& held = {});

/// The records of the cache file with its log of changes replayed over them, in document order when the log holds
/// none and in ascending URI order when it does. Nothing when the file is missing, is no file (a folder in its place),
/// fails its checksum or is refused, which costs one line; the file is then left as it is, for the caller to write
/// anew. When it is there and could not be read for a passing cause (an I/O error, no memory; a refused right is
/// damage), nothing is returned too and `unreadable`, when given, is set: the file may be sound and is to be kept. A
/// record of the log cut short or damaged is dropped with all after it, in one line. `again` is for the read of a file
/// that the start kept unread, made once the cache has begun: its lines say what the cache keeps then. The log is read
/// with `reader` where given (the cache's own, which then syncs what it read should the whole write after it fail),
/// else with one of its own.
std::optional<std::list<ozu_ucbc_uc_response_data>>
readUnicastResponseCacheFile(bool* unreadable = nullptr, bool again = false, change_log* reader = nullptr);

} // namespace ozu
