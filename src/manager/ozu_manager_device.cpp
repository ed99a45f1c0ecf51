#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/platform_services/interface/telephony.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/text_utils.h"
#include "foundation/common/utils/utf8.h"
#include "foundation/vkosal/time.h"
#include "manager/mountpoint_notification_handler.h"
#include "manager/ozu_manager.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace ozu {
namespace {

constexpr char guid_file[] = ".guid";
/// The device's GUID text, a few dozen characters, with room to spare; a larger file is not read.
constexpr std::uint64_t max_guid_bytes = 1024;

/// A GUID goes as it stands into the reports' XML: a stored one is printable UTF-8 text, with no control character
/// and nothing that XML forbids.
bool is_printable_text(std::string_view text)
{
    while (!text.empty()) {
        const auto next = ozu_utils::first_utf8_character(text);
        if (!next || next->code < U' ' || (next->code >= 0x7F && next->code <= 0x9F) || next->code == 0xFFFE ||
            next->code == 0xFFFF)
            return false;
        text.remove_prefix(next->size);
    }
    return true;
}

} // namespace

std::string ozu_manager::getGUID()
{
    const std::lock_guard lock(_guidMutex);
    if (!_guid.empty())
        return _guid;
    if (loadOrCreateGUID())
        OZU_DEBUG(_logger, "initialize()  GUID is SET to Value: ", _guid);
    else
        OZU_ERROR(_logger, "ozu_manager getGUID failed !!");
    return _guid;
}

bool ozu_manager::loadOrCreateGUID()
{
    const std::string path = csw::base::file::map_path(guid_file, csw::base::file::MOUNT_INTERNAL);
    OZU_DEBUG(_logger, "guidFilePath :  ", path);
    if (ozu_utils::loadContentFromGivenFilePathInGivenString(path, _guid, max_guid_bytes) && !_guid.empty()) {
        if (is_printable_text(_guid)) {
            OZU_DEBUG(_logger, "Successfully read file Content: ", _guid);
            return true;
        }
        // Damaged: a report could not carry it as it stands. The device is asked again, and its answer stored instead.
        OZU_ERROR(_logger, "The stored GUID ", path, " of ", _guid.size(),
                  " bytes is damaged and deleted: it holds what is not printable text");
        csw::base::file::remove(path);
    }

    _guid = _device ? _device->getGUIDInfo() : device_information_interface::no_guid;
    OZU_DEBUG(_logger, "GUID content to be written : ", _guid);
    if (_guid.size() > max_guid_bytes) {
        // A file past the bound is not read at the next start: the device's GUID is asked for again then instead.
        OZU_ERROR(_logger, "The device's GUID of ", _guid.size(), " bytes is not stored, past the ", max_guid_bytes,
                  " bytes that ", guid_file, " may take");
        return true;
    }
    if (_guid != device_information_interface::no_guid && ozu_utils::writeGivenStringtoGivenFileLocation(path, _guid))
        return true;
    OZU_ERROR(_logger, "Writing to File .guid failed or getGUIDInfo returned value:", _guid);
    return false;
}

std::uint64_t ozu_manager::getFreeMemoryInfo()
{
    return _device ? _device->getFreeMemoryInfo() : 0;
}

void ozu_manager::seedRandomFromGUIDAndTime()
{
    const std::int64_t seconds = vkosal_time_get();
    OZU_DEBUG(_logger, "Seed generated based on time is ", seconds);
    const std::string guid = getGUID();
    OZU_DEBUG(_logger, "Phone GUID is ", guid);
    const std::uint32_t esn = ozu_utils::generateEsn(guid);
    OZU_DEBUG(_logger, "ESN generated is ", esn);
    const std::uint32_t seed = esn ^ static_cast<std::uint32_t>(seconds);
    OZU_DEBUG(_logger, "Seed generated based on GUID id and time is ", seed);
    std::srand(seed);
}

csw::base::time_spec ozu_manager::getCurrentTimeInFormatSecondsAndMicroSeconds() const
{
    OZU_DEBUG(_logger, "getCurrentTimeInFormatSecondsAndMicroSeconds() invoked ");
    const csw::base::time_spec now = CoordinatedTimeService::now();
    OZU_DEBUG(_logger, "getCurrentTimeInFormatSecondsAndMicroSeconds  sec  ", now.seconds);
    OZU_DEBUG(_logger, "getCurrentTimeInFormatSecondsAndMicroSeconds  usec ", now.microseconds());
    OZU_DEBUG(_logger, "getCurrentTimeInFormatSecondsAndMicroSeconds() leaving ");
    return now;
}

void ozu_manager::updateMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths)
{
    OZU_DEBUG(_logger, "updateMountPoints()  Entering", names.size(), paths.size());
    const std::lock_guard lock(_mountMutex);
    if (_mountPointsLive) {
        applyMountPoints(names, paths);
    } else {
        // Before INITIALIZED the phone's device id is a stand-in, and the files would go to another device's folder.
        OZU_INFO(_logger, "updateMountPoints() the middleware is not started. Hence keeping the update for the start");
        _keptMountPoints = mount_points{names, paths};
    }
    OZU_DEBUG(_logger, "updateMountPoints()  Leaving");
}

void ozu_manager::applyKeptMountPoints()
{
    const std::lock_guard lock(_mountMutex);
    _mountPointsLive = true;
    if (const auto kept = std::exchange(_keptMountPoints, std::nullopt))
        applyMountPoints(kept->names, kept->paths);
}

void ozu_manager::applyMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths)
{
    if (const auto phone = getTelephony()) {
        const std::string id = phone->getPhoneDeviceId();
        _mountPointHandler->setDeviceId(id);
        OZU_DEBUG(_logger, "Phone device id is ", id);
    }
    _mountPointHandler->updateMountPoints(names, paths);
}

} // namespace ozu
