#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"

namespace ozu {

/// The response cache and its bodies over the reliable data storage. Holds no state (the cache file's log of changes is
/// the request manager's); any thread may call.
class ozu_ucbc_persistance_visitor_impl : public ozu_ucbc_persistance_visitor_interface
{
public:
    bool loadFromPersistanceFile(ozu_ucbc_unicast_request_manager* manager) override;
    bool persistToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager) override;
    bool persistChangeToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager,
                             const std::string& uri) override;
    bool checkIfFileExistsInRFS(const std::string& path) override;
    bool deleteFilefromRFS(const std::string& path) override;
    bool storeContentOfGivenFilePathInRFS(const std::string& path, const std::string& source) override;
    bool readTheDataFromRFS(std::string& data, const std::string& path) override;
    bool persistTheFileContentIntoRFS(const std::string& content, const std::string& path) override;

private:
    static bool storeTheDataStringIntoRFS(const std::string& data, const std::string& path);
};

} // namespace ozu
