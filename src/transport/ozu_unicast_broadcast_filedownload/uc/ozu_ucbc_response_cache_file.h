#pragma once

// The response cache as it survives a restart: "UnicastResponse_persist.xml" of the reliable data storage.

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"

#include <list>
#include <optional>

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

class ozu_ucbc_unicast_request_manager;

struct stored_size;

/// What one record takes of the cache file. Writes the record once to learn it.
stored_size storedSizeOf(const ozu_ucbc_uc_response_data& record);

/// Rewrites the cache file from every record of `manager`, replacing it in one step. Two writes never overlap, and
/// the records are taken inside that guard, so a later write never holds older records. Any thread may call. Costs
/// one writing of every record, and a sort of them by time when they pass the file's bounds.
bool writeUnicastResponseCacheFile(ozu_ucbc_unicast_request_manager& manager);

/// Nothing when the file is missing, fails its checksum or is refused; the file is then left as it is.
std::optional<std::list<ozu_ucbc_uc_response_data>> readUnicastResponseCacheFile();

} // namespace ozu
