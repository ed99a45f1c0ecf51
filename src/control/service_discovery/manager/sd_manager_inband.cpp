#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/manager/sd_manager.h"
#include "control/service_discovery/manager/sd_parser_inband.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/md5.h"
#include "foundation/xml_binding/bounds.h"

#include <algorithm>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;

std::string calculateMD5sum(const std::string& content)
{
    std::string digits = md5_to_hex(md5_of(content));
    OZU_DEBUG(sd_logger(), "calculateMD5sum: Calculated MD5Sum is  ", digits);
    return digits;
}

void CopyInbandToSDCard(std::uint32_t serviceId, const std::string& location, const std::string& content)
{
    const std::string directory =
        file::map_path(csw::base::concat("service_discovery/inband/serviceId_", serviceId), file::MOUNT_INTERNAL);
    const std::string name = location.substr(location.rfind('/') + 1);
    if (!file::create_directory(directory))
        OZU_ERROR(sd_logger(), "Failed to create directory");
    else if (file::write_whole_file(directory + '/' + name, content) != 0)
        OZU_ERROR(sd_logger(), "Failed to copy in band", location, " file for service");
}

/// Whether `location` holds a readable file other than the one of `md5`: one that a later capture has put in its place.
bool holds_another_file(const std::string& location, const std::string& md5)
{
    std::string content;
    return file::read_whole_file(location, content, xml::bounds::size) == 0 && md5_to_hex(md5_of(content)) != md5;
}

/// The update of a place that holds a later capture's file now leaves that file to the later update, but still hands
/// the file back to the store that told it, if any: the store lets go of this update's own record alone, and keeps the
/// file that the later capture holds. Else an app whose record of the older file nothing else removes, as one linked
/// to both versions, would keep it, and the file with it, for good.
void leave_to_later_update(const sd_manager_interface::inband_remover& remove)
{
    if (remove)
        remove();
}

} // namespace

bool sd_manager::processInbandUpdate(std::uint32_t serviceId, const std::string& location, const std::string& uri,
                                     const std::string& md5, inband_remover remove, inband_replaced replaced)
{
    OZU_DEBUG(sd_logger(), "processInbandUpdate: posting the in-band update on ios. Service Id: ", serviceId,
              " URI : ", uri, " location: ", location);
    {
        const std::lock_guard held(_inbandQueueMutex);
        _inbandQueue.emplace(location, md5);
    }
    _inbox.post(&sd_manager::handleProcessInbandUpdate,
                sd_inband_message_data{uri, location, serviceId, md5, std::move(remove), std::move(replaced)});
    return true;
}

bool sd_manager::inbandQueued(const std::string& location, const std::string& md5)
{
    const std::lock_guard held(_inbandQueueMutex);
    const auto [first, last] = _inbandQueue.equal_range(location);
    return std::any_of(first, last, [&md5](const auto& queued) { return queued.second == md5; });
}

bool sd_manager::removeInbandFile(const sd_inband_message_data& update)
{
    if (!update.remove) {
        const std::lock_guard held(_inbandQueueMutex);
        if (_inbandQueue.count(update.location) != 0) {
            OZU_DEBUG(sd_logger(), "handleProcessInbandUpdate: ", update.location,
                      " is left to the later update that is queued for it");
            return false;
        }
        // The lock keeps a later update from being queued for the place until the file has gone.
        file::remove(update.location);
        return true;
    }
    // The store that holds the file removes it, on its own loop, also while a later update is queued for the place,
    // which may be another app's, through another store: the store keeps a file that a later capture has stored in
    // its place since, and one that another app's record holds, letting go of this update's own record alone.
    update.remove();
    return true;
}

void sd_manager::handleProcessInbandUpdate(const sd_inband_message_data& update)
{
    // From here on the update is no longer queued. A later capture may have been stored at the same place since this
    // one was posted, or may be stored there while this one runs: the file is then that capture's, and is removed by
    // its update, queued after this one.
    {
        const std::lock_guard held(_inbandQueueMutex);
        const auto [first, last] = _inbandQueue.equal_range(update.location);
        const auto own =
            std::find_if(first, last, [&update](const auto& queued) { return queued.second == update.md5; });
        if (own != last)
            _inbandQueue.erase(own);
    }
    // After the stop the update is no one's: it stores nothing and tells nobody, and its file goes back to the store
    // that told it, or is removed, so that nothing of it is kept.
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "handleProcessInbandUpdate: the in-band update ", update.uri, " of service ",
                  update.serviceId, " arrived after the stop, and is dropped");
        removeInbandFile(update);
        return;
    }
    // A repeated file is no one's once it is skipped: it goes at once, unless a later capture has put its own file in
    // its place, which that capture's update reads.
    if (check_GivenInbandFileURI_IsSameAs_PreviouslyProcessedFile(update.uri, update.md5)) {
        if (holds_another_file(update.location, update.md5)) {
            OZU_DEBUG(sd_logger(), "sd_manager::handleProcessInbandUpdate skips the duplicate file ", update.uri, ": ",
                      update.location, " holds another file now, left to its own update");
            leave_to_later_update(update.remove);
            return;
        }
        OZU_DEBUG(sd_logger(),
                  "sd_manager::handleProcessInbandUpdate The inband file is already processed. Hence not "
                  "processing this duplicate file ",
                  update.uri);
        removeInbandFile(update);
        return;
    }
    OZU_DEBUG(sd_logger(),
              "sd_manager::handleProcessInbandUpdate The inband file is new file . Hence processing this file ",
              update.uri);
    csw::logging::log_event(sd_inband_update_event(update.serviceId, update.uri, update.location));

    std::string content;
    // One document, held to the bound on its size before it is read.
    if (file::read_whole_file(update.location, content, xml::bounds::size) != 0) {
        // A later capture stored in the place since, too large to read, is refused by its own update.
        if (update.replaced && update.replaced()) {
            OZU_DEBUG(sd_logger(), "handleProcessInbandUpdate: ", update.location,
                      " holds the file of a later update now, left to that update");
            leave_to_later_update(update.remove);
            return;
        }
        if (file::get_last_error() != VKOSAL_EFBIG) {
            // Nothing else reads it: it goes, as one refused or applied does, unless a later update names its place.
            OZU_ERROR(sd_logger(), "process_Inband: Failed to read Inband envelope.");
            removeInbandFile(update);
            return;
        }
        OZU_ERROR(sd_logger(), "process_Inband: refused ", update.location, ": larger than ", xml::bounds::size,
                  " bytes");
        removeInbandFile(update);
        return;
    }
    if (const std::string digits = calculateMD5sum(content); digits != update.md5) {
        // A later capture stored in the place before its update is queued here is known by its store, which keeps it.
        if (inbandQueued(update.location, digits) || (update.replaced && update.replaced())) {
            OZU_DEBUG(sd_logger(), "handleProcessInbandUpdate: ", update.location,
                      " holds the file of a later update now, left to that update");
            leave_to_later_update(update.remove);
            return;
        }
        OZU_ERROR(sd_logger(), "handleProcessInbandUpdate: MD5Sum is not matching");
        removeInbandFile(update);
        return;
    }

    if (const OzuParamsManager* params = OzuParamsManager::getInstance(); params && params->getSDEnableInbandStorage())
        CopyInbandToSDCard(update.serviceId, update.location, content);
    if (database() && applyInband(update, content))
        store_Given_InbandURIAndFileMD5Sum(update.uri, update.md5);
    else
        OZU_INFO(sd_logger(), "FAILED TO UPDATE INBAND!");
    if (removeInbandFile(update))
        OZU_DEBUG(sd_logger(), "handleProcessInbandUpdate: File removed ", update.location);
}

/// Applies what it can. True if that was the whole file, which need not be looked at again.
bool sd_manager::applyInband(const sd_inband_message_data& update, const std::string& content)
{
    std::vector<sd_parser_inband::embedded_fragment> fragments;
    const bool all_parsed = sd_parser_inband::process_Inband(content, fragments);
    if (fragments.empty())
        return false;

    const auto held =
        lockScope("processInbandUpdate: Trying to aquire scope lock.", "processInbandUpdate: Aquired scope lock.");
    if (_stopped) {
        OZU_ERROR(sd_logger(), "processInbandUpdate: the in-band update ", update.uri, " of service ", update.serviceId,
                  " was being read as the stop came, and is dropped after the stop");
        return false;
    }
    NotificationFlags flags;
    std::vector<sd_serviceDescriptionDatabase::inband_update> updates;
    updates.reserve(fragments.size());
    for (auto& [item, parsed] : fragments)
        updates.push_back({{item}, parsed});
    const std::size_t applied = database()->update_Inband(update.serviceId, updates, flags);
    if (applied > 0) {
        const auto handle = static_cast<std::int32_t>(update.serviceId);
        // The fragments of a service's own session change that service alone, also where they end it; the first update
        // since the start, which plans every service's event, and a manager that could not settle it name none.
        if (addServiceEventOf(handle, flags))
            notify(flags, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle}));
        else
            notify(flags);
    }
    return all_parsed && applied == fragments.size();
}

bool sd_manager::check_GivenInbandFileURI_IsSameAs_PreviouslyProcessedFile(const std::string& uri,
                                                                           const std::string& md5)
{
    const std::lock_guard held(_inbandRecordMutex);
    if (const auto recorded = _inbandRecord.find(uri); recorded != _inbandRecord.end())
        return recorded->second == md5;
    OZU_DEBUG(sd_logger(), "check_GivenInbandFileURI_IsSameAs_PreviouslyProcessedFile() This is a new inband URI. "
                           "Hence returning false because it would not have processed before");
    return false;
}

void sd_manager::store_Given_InbandURIAndFileMD5Sum(const std::string& uri, const std::string& md5)
{
    const std::lock_guard held(_inbandRecordMutex);
    _inbandRecord[uri] = md5;
}

void sd_manager::erase_Given_InbandURIAndFileMD5Sum(const std::string& uri)
{
    const std::lock_guard held(_inbandRecordMutex);
    _inbandRecord.erase(uri);
}

} // namespace ozu
