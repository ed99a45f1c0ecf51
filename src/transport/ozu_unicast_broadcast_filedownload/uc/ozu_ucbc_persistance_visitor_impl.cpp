#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_persistance_visitor_impl.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

namespace ozu {

namespace {

csw::base::reliable_data_storage& storage()
{
    return csw::base::reliable_data_storage::get_instance();
}

} // namespace

bool ozu_ucbc_persistance_visitor_impl::loadFromPersistanceFile(ozu_ucbc_unicast_request_manager* manager)
{
    // A missing or damaged file has been logged once already; the cache starts empty.
    auto records = readUnicastResponseCacheFile();
    if (!records) {
        return false;
    }
    if (manager != nullptr) {
        manager->storeUCReponseData(*records);
    }
    return true;
}

bool ozu_ucbc_persistance_visitor_impl::persistToFile(
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager)
{
    return manager && writeUnicastResponseCacheFile(*manager);
}

bool ozu_ucbc_persistance_visitor_impl::checkIfFileExistsInRFS(const std::string& path)
{
    return !path.empty() && storage().exists(path);
}

bool ozu_ucbc_persistance_visitor_impl::deleteFilefromRFS(const std::string& path)
{
    return !path.empty() && storage().remove(path);
}

bool ozu_ucbc_persistance_visitor_impl::storeContentOfGivenFilePathInRFS(const std::string& path,
                                                                         const std::string& source)
{
    std::string content;
    if (path.empty() || csw::base::file::read_whole_file(source, content) != 0) {
        return false;
    }
    return storage().store(path, content);
}

bool ozu_ucbc_persistance_visitor_impl::readTheDataFromRFS(std::string& data, const std::string& path)
{
    return !path.empty() && storage().retrieve(path, data) == csw::base::retrieve_result::ok;
}

} // namespace ozu
