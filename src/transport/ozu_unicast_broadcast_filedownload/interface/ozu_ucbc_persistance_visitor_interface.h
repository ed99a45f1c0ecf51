#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <string>

namespace ozu {

class ozu_ucbc_unicast_request_manager;

/// Keeps the response cache and its bodies in the reliable data storage. Paths are names in that storage.
class ozu_ucbc_persistance_visitor_interface
{
public:
    virtual ~ozu_ucbc_persistance_visitor_interface() = default;

    /// Reads "UnicastResponse_persist.xml" with its log of changes replayed over it, hands its records to `manager`,
    /// which it does not keep, and rewrites the file whole from them, so that a log of changes follows it anew. A
    /// stored 200 whose body's place holds something other than a file is dropped, and that moved aside. A missing or
    /// damaged file, or a folder in its place, hands nothing and returns false, after the empty cache is written in its
    /// place.
    virtual bool loadFromPersistanceFile(ozu_ucbc_unicast_request_manager* manager) = 0;

    /// Rewrites the cache file from every record of `manager`, and begins its log of changes anew. Two writes never
    /// overlap.
    virtual bool persistToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager) = 0;
    /// Stores the change of `uri`'s answer in `manager`: a record appended to the cache file's log of changes, or the
    /// whole file once the log has outgrown it.
    virtual bool persistChangeToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager,
                                     const std::string& uri) = 0;

    virtual bool checkIfFileExistsInRFS(const std::string& path) = 0;
    virtual bool deleteFilefromRFS(const std::string& path) = 0;

    /// Replaces the stored item `path` by the content of the plain file `source`; an empty or unreadable file, or one
    /// larger than a downloaded body may be, replaces nothing.
    virtual bool storeContentOfGivenFilePathInRFS(const std::string& path, const std::string& source) = 0;

    /// `data` receives the item, which must pass its checksum.
    virtual bool readTheDataFromRFS(std::string& data, const std::string& path) = 0;
    /// Replaces the stored item `path` by `content`.
    virtual bool persistTheFileContentIntoRFS(const std::string& content, const std::string& path) = 0;
};

} // namespace ozu
