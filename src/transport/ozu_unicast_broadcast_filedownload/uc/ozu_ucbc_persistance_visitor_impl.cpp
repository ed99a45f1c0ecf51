#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_persistance_visitor_impl.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_httpclientcallback_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

csw::base::reliable_data_storage& storage()
{
    return csw::base::reliable_data_storage::get_instance();
}

} // namespace

bool ozu_ucbc_persistance_visitor_impl::loadFromPersistanceFile(ozu_ucbc_unicast_request_manager* manager)
{
    OZU_DEBUG(logger, "loadFromPersistanceFile() Invoked");
    if (manager == nullptr) {
        OZU_ERROR(logger, "loadFromPersistanceFile() - aUnicastRequestManager is nil");
        return false;
    }
    // A missing or damaged file has been logged once already; the cache starts empty, and is written so at once: what
    // stands in the file's place and is no file is moved aside, and a log of changes begins anew after it. A file that
    // could not be read for a passing cause may be sound: it stays, and the cache's first write reads it again and
    // takes back its answers.
    bool unreadable = false;
    auto records = readUnicastResponseCacheFile(&unreadable, false, &manager->cacheChanges);
    if (!records) {
        if (unreadable)
            manager->cacheFileKeptUnread = true;
        else
            writeUnicastResponseCacheFile(*manager);
        return false;
    }
    dropUnusableBodies(*records);
    manager->storeUCReponseData(*records);
    // Written whole at once, with the log folded in: a later change appends to a log that follows it.
    writeUnicastResponseCacheFile(*manager);
    return true;
}

bool ozu_ucbc_persistance_visitor_impl::persistToFile(
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager)
{
    OZU_DEBUG(logger, "persistToFile() Invoked");
    if (!manager) {
        OZU_ERROR(logger, "persistToFile() - aUnicastRequestManager is nil");
        return false;
    }
    return writeUnicastResponseCacheFile(*manager);
}

bool ozu_ucbc_persistance_visitor_impl::persistChangeToFile(
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager, const std::string& uri)
{
    OZU_DEBUG(logger, "persistChangeToFile() Invoked");
    if (!manager) {
        OZU_ERROR(logger, "persistChangeToFile() - aUnicastRequestManager is nil");
        return false;
    }
    return writeUnicastResponseCacheChange(*manager, uri);
}

bool ozu_ucbc_persistance_visitor_impl::checkIfFileExistsInRFS(const std::string& path)
{
    OZU_DEBUG(logger, "checkIfFileExistsInRFS() Invoked with RFSPath ", path);
    return !path.empty() && storage().exists(path);
}

bool ozu_ucbc_persistance_visitor_impl::deleteFilefromRFS(const std::string& path)
{
    OZU_DEBUG(logger, "deleteFilefromRFS() Invoked with RFSPath ", path);
    return !path.empty() && storage().remove(path);
}

bool ozu_ucbc_persistance_visitor_impl::storeContentOfGivenFilePathInRFS(const std::string& path,
                                                                         const std::string& source)
{
    OZU_DEBUG(logger, "storeContentOfGivenFilePathInRFS() Invoked with RFSPath ", path, " aSourceFilePath ", source);
    // An empty file reads as a failure too: it replaces nothing. Nor does one past the bound of a downloaded body,
    // which is not read.
    std::uint64_t size = 0;
    if (csw::base::file::size(source, &size) == 0 && size > ozu_ucbc_uc_httpclientcallback_impl::max_body_size) {
        OZU_ERROR(logger, "storeContentOfGivenFilePathInRFS() - the file of ", size, " bytes is past the bound of ",
                  ozu_ucbc_uc_httpclientcallback_impl::max_body_size, " bytes: ", source);
        return false;
    }
    std::string content;
    if (!ozu_utils::loadContentFromGivenFilePathInGivenString(source, content,
                                                              ozu_ucbc_uc_httpclientcallback_impl::max_body_size)) {
        OZU_ERROR(logger, "read_text_file_to_string failed");
        return false;
    }
    return storeTheDataStringIntoRFS(content, path);
}

bool ozu_ucbc_persistance_visitor_impl::persistTheFileContentIntoRFS(const std::string& content,
                                                                     const std::string& path)
{
    OZU_DEBUG(logger, "persistTheFileContentIntoRFS() Invoked with RFSPath ", path);
    return storeTheDataStringIntoRFS(content, path);
}

bool ozu_ucbc_persistance_visitor_impl::storeTheDataStringIntoRFS(const std::string& data, const std::string& path)
{
    OZU_DEBUG(logger, "storeTheDataStringIntoRFS() Invoked with RFSPath ", path);
    if (path.empty() || !storage().store(path, data)) {
        OZU_ERROR(logger, "storeThePackedDataStringIntoRFS() Problem in writing  PackedString to reliable file storage "
                          "file ");
        return false;
    }
    return true;
}

bool ozu_ucbc_persistance_visitor_impl::readTheDataFromRFS(std::string& data, const std::string& path)
{
    OZU_DEBUG(logger, "readTheDataFromRFS() Invoked with RFSPath ", path);
    if (path.empty() || storage().retrieve(path, data, ozu_ucbc_uc_httpclientcallback_impl::max_body_size) !=
                            csw::base::retrieve_result::ok) {
        OZU_ERROR(logger, "readThePackedDataFromRFS() Problem in reading  PackedString from reliable file storage "
                          "file ");
        return false;
    }
    return true;
}

} // namespace ozu
