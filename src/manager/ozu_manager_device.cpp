#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/platform_services/interface/telephony.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/text_utils.h"
#include "foundation/common/utils/utf8.h"
#include "foundation/vkosal/time.h"
#include "manager/mountpoint_notification_handler.h"
#include "manager/ozu_manager.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::reliable_data_storage;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

constexpr char guid_file[] = ".guid";
/// The checked copy of `.guid`, an item of the reliable storage under the same name, with its MD5: what a `.guid`
/// that was cut, replaced or removed is written anew from.
constexpr char guid_copy[] = ".guid";
/// What `.guid` is written to first, and then renamed into place.
constexpr char draft_suffix[] = ".draft";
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

struct stored_guid
{
    std::optional<std::string> text; ///< a GUID that may be used
    bool is_damaged = false;         ///< there, but not printable text
};

/// Reads `.guid`, after moving aside whatever of another kind has taken its place.
stored_guid read_guid_file(const std::string& path)
{
    file::clear_place(path, file::place_kind::file);
    std::string text;
    if (!ozu_utils::loadContentFromGivenFilePathInGivenString(path, text, max_guid_bytes) || text.empty())
        return {};
    if (!is_printable_text(text))
        return {std::nullopt, true};
    return {std::move(text)};
}

/// `unusable` tells why a copy's bytes cannot be used ("is damaged", or of another layout), and is left empty for one
/// that is missing or, for a cause that can pass, unread.
std::optional<std::string> read_guid_copy(std::string& unusable)
{
    std::string text;
    std::string minor;
    std::string major;
    csw::base::read_fault fault = csw::base::read_fault::none;
    const csw::base::retrieve_result read =
        reliable_data_storage::get_instance().retrieve(guid_copy, text, minor, major, max_guid_bytes, &fault);
    if ((read == csw::base::retrieve_result::corrupt && fault == csw::base::read_fault::damaged) ||
        (read == csw::base::retrieve_result::ok && (text.empty() || !is_printable_text(text))))
        unusable = "is damaged";
    else if (read == csw::base::retrieve_result::ok && !reliable_data_storage::get_instance().writes_major(major))
        unusable = "is of major version " + major;
    if (read != csw::base::retrieve_result::ok || !unusable.empty())
        return std::nullopt;
    return text;
}

/// Writes aside and renames, so that a crash leaves the earlier file or the new one, never a part.
bool write_guid_file(const std::string& path, const std::string& guid)
{
    const std::string draft = path + draft_suffix;
    if (ozu_utils::writeGivenStringtoGivenFileLocation(draft, guid) && file::rename(draft, path) == 0)
        return true;
    file::remove(draft);
    return false;
}

void store_guid_copy(const std::string& guid)
{
    if (!reliable_data_storage::get_instance().store(guid_copy, guid))
        OZU_ERROR(logger, "The checked copy of the GUID cannot be stored: ", reliable_data_storage::path_of(guid_copy));
}

/// The copy is what was stored whole: a `.guid` that differs from it is written anew from it, with one line.
void restore_guid_file(const std::string& path, const stored_guid& stored, const std::string& copy)
{
    if (stored.text == copy)
        return;
    const char* const fault = stored.text         ? " differs from its checked copy"
                              : stored.is_damaged ? " is damaged: it holds what is not printable text"
                                                  : " is missing or cannot be read";
    const bool written = write_guid_file(path, copy);
    OZU_ERROR(logger, "The stored GUID ", path, fault, ": the GUID of its checked copy ",
              reliable_data_storage::path_of(guid_copy), " is used",
              written ? " and written to it anew" : ", but cannot be written to it");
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
    const std::string path = file::map_path(guid_file, file::MOUNT_INTERNAL);
    OZU_DEBUG(_logger, "guidFilePath :  ", path);
    const stored_guid stored = read_guid_file(path);
    std::string copy_unusable;
    if (std::optional<std::string> copy = read_guid_copy(copy_unusable)) {
        restore_guid_file(path, stored, *copy);
        _guid = std::move(*copy);
        return true;
    }
    if (stored.text) {
        OZU_DEBUG(_logger, "Successfully read file Content: ", *stored.text);
        _guid = *stored.text;
        // An earlier version stored none, and a change of carrier empties the storage; nothing is lost either way,
        // and the copy that this start's change of carrier cleared is no damage.
        const OzuParamsManagerInterface* const parameters = _theParamsMgr;
        if (parameters && parameters->getStoresClearedForCarrier())
            OZU_INFO(_logger, "The GUID of ", path, " is stored in its checked copy ",
                     reliable_data_storage::path_of(guid_copy),
                     " again, after the change of carrier emptied the storage");
        else
            OZU_WARN(_logger, "The checked copy ", reliable_data_storage::path_of(guid_copy), " of the GUID ",
                     copy_unusable.empty() ? "is missing or damaged" : copy_unusable, ", and is stored anew from ",
                     path);
        store_guid_copy(_guid);
        return true;
    }
    if (!copy_unusable.empty())
        OZU_ERROR(_logger, "The checked copy ", reliable_data_storage::path_of(guid_copy), " of the GUID ",
                  copy_unusable, " and not used, and ", path,
                  stored.is_damaged ? " is damaged too" : " is missing or cannot be read",
                  ": the device's GUID is asked for again");
    if (stored.is_damaged) {
        // A report could not carry it as it stands. The device is asked again, and its answer stored instead.
        OZU_ERROR(_logger, "The stored GUID ", path, " is damaged and deleted: it holds what is not printable text");
        file::remove(path);
    }

    _guid = _device ? _device->getGUIDInfo() : device_information_interface::no_guid;
    OZU_DEBUG(_logger, "GUID content to be written : ", _guid);
    if (_guid.size() > max_guid_bytes) {
        // A file past the bound is not read at the next start: the device's GUID is asked for again then instead.
        OZU_ERROR(_logger, "The device's GUID of ", _guid.size(), " bytes is not stored, past the ", max_guid_bytes,
                  " bytes that ", guid_file, " may take");
        return true;
    }
    if (_guid != device_information_interface::no_guid && write_guid_file(path, _guid)) {
        store_guid_copy(_guid);
        return true;
    }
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
