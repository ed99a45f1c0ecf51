#include "services/file_delivery/gateway/service_names.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/reliable_data_storage.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

namespace ozu {

using csw::base::reliable_data_storage;

service_names::service_names() : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)) {}

void service_names::load()
{
    _ids.clear();
    _held = false;
    _stored.clear();
    _awaited.clear();
    _keys.clear();
    auto& storage = reliable_data_storage::get_instance();
    _absent = !storage.exists(_file);
    if (_absent)
        return;
    std::string data;
    csw::base::read_fault fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    if (storage.retrieve(_file, data, max_file_bytes, &fault) != csw::base::retrieve_result::ok) {
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file, which may be sound: it stays as it is, for a later start.
            OZU_ERROR(_logger, "The stored service ids ", _file, " cannot be read now (error ",
                      csw::base::file::get_last_error(),
                      "): they are kept, unwritten, and none of them is loaded in this life");
            _held = true;
            return;
        }
        drop();
        return;
    }
    std::istringstream lines(data);
    std::string line;
    while (std::getline(lines, line)) {
        const bool awaited = !line.empty() && line.front() == '-';
        const std::size_t digits = awaited ? 1 : 0;
        const auto space = line.find(' ');
        if (space == std::string::npos || space == digits || space > 10 + digits ||
            line.size() - space - 1 > max_id_bytes || line.find_first_not_of("0123456789", digits) != space ||
            space + 1 == line.size())
            continue;
        const auto number = std::stoull(line.substr(digits, space - digits));
        std::string id = line.substr(space + 1);
        if (!awaited) {
            if (number <= UINT32_MAX && _stored.size() < max_services)
                _stored[static_cast<std::uint32_t>(number)] = std::move(id);
            continue;
        }
        // A key names one id, and an id one key: a second line of either is passed over.
        const auto limit = static_cast<std::uint64_t>(-static_cast<std::int64_t>(INT32_MIN));
        if (number < static_cast<std::uint64_t>(-first_awaited_key) || number > limit ||
            _awaited.size() >= max_awaited || _keys.count(id) != 0)
            continue;
        const auto key = static_cast<std::int32_t>(-static_cast<std::int64_t>(number));
        if (_awaited.emplace(key, id).second)
            _keys.emplace(std::move(id), key);
    }
}

void service_names::adopt(const std::map<std::int32_t, std::string>& ids)
{
    std::size_t taken = 0;
    for (const auto& [handle, id] : ids) {
        if (handle < 0 || id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos ||
            _stored.size() >= max_services)
            continue;
        taken += _stored.emplace(static_cast<std::uint32_t>(handle), id).second ? 1 : 0;
    }
    if (taken == 0)
        return;
    OZU_INFO(_logger, "The stored service ids ", _file, " lack ", taken,
             " that the app table keeps beside its captures: they are taken from it");
    store();
}

std::optional<std::int32_t> service_names::await(const std::string& id, const std::set<std::int32_t>& carried)
{
    if (const auto known = _keys.find(id); known != _keys.end())
        return known->second;
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos || _awaited.size() >= max_awaited)
        return std::nullopt;
    // Below every key in use, so that a key is never one that files of another id still carry (those of a life whose
    // keys could not be written), or else the highest one free.
    std::int32_t lowest = first_awaited_key + 1;
    if (!_awaited.empty())
        lowest = std::min(lowest, _awaited.begin()->first);
    if (!carried.empty())
        lowest = std::min(lowest, *carried.begin());
    std::int32_t key = lowest > INT32_MIN ? lowest - 1 : first_awaited_key;
    while (_awaited.count(key) != 0 || carried.count(key) != 0)
        --key;
    _awaited.emplace(key, id);
    _keys.emplace(id, key);
    store();
    return key;
}

std::optional<std::int32_t> service_names::awaited_key(const std::string& id) const
{
    const auto found = _keys.find(id);
    if (found == _keys.end())
        return std::nullopt;
    return found->second;
}

void service_names::keep_awaited(const std::set<std::int32_t>& carried)
{
    const auto before = _awaited.size();
    for (auto entry = _awaited.begin(); entry != _awaited.end();) {
        if (carried.count(entry->first) > 0) {
            ++entry;
            continue;
        }
        _keys.erase(entry->second);
        entry = _awaited.erase(entry);
    }
    if (_awaited.size() != before)
        store();
}

void service_names::forget_awaited(std::int32_t key)
{
    const auto found = _awaited.find(key);
    if (found == _awaited.end())
        return;
    _keys.erase(found->second);
    _awaited.erase(found);
    store();
}

void service_names::note(std::uint32_t handle, const std::string& id, const std::set<std::uint32_t>& named)
{
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos)
        return;
    const auto known = _ids.find(handle);
    if (known != _ids.end() && known->second == id)
        return;
    _ids[handle] = id;
    for (auto entry = _ids.begin(); entry != _ids.end();)
        entry = entry->first == handle || named.count(entry->first) > 0 ? std::next(entry) : _ids.erase(entry);
    store();
}

void service_names::end_restore(const std::set<std::uint32_t>& named)
{
    for (const auto handle : named)
        if (const auto loaded = _stored.find(handle); loaded != _stored.end())
            _ids.emplace(handle, loaded->second);
    const bool had_loaded = !_stored.empty();
    _stored.clear();
    const auto before = _ids.size();
    keep_only(named);
    if (had_loaded && _ids.size() == before)
        store();
}

void service_names::keep_only(const std::set<std::uint32_t>& named)
{
    const auto before = _ids.size();
    for (auto entry = _ids.begin(); entry != _ids.end();)
        entry = named.count(entry->first) > 0 ? std::next(entry) : _ids.erase(entry);
    if (_ids.size() != before)
        store();
}

void service_names::drop() const
{
    auto& storage = reliable_data_storage::get_instance();
    const char* const cost = ": the stored captures are known by their services' handles alone";
    if (storage.remove(_file) || !storage.exists(_file)) {
        OZU_ERROR(_logger, "The stored service ids ", _file, " are damaged and deleted", cost);
        return;
    }
    // The storage has moved aside what stood in the file's place and was no file, unless that failed too.
    OZU_ERROR(_logger, "What stands where the stored service ids belong, ", reliable_data_storage::path_of(_file),
              ", is no file of them and can be neither deleted nor moved aside: they are kept in memory only", cost);
}

std::optional<std::string> service_names::id_of(std::uint32_t handle) const
{
    const auto found = _ids.find(handle);
    if (found == _ids.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> service_names::stored_id_of(std::uint32_t handle) const
{
    const auto found = _stored.find(handle);
    if (found == _stored.end())
        return std::nullopt;
    return found->second;
}

service_names::write_batch::~write_batch()
{
    if (--_names._batches == 0 && std::exchange(_names._due, false))
        _names.write();
}

void service_names::store()
{
    if (_batches > 0) {
        _due = true;
        return;
    }
    write();
}

void service_names::write() const
{
    if (_held)
        return;
    // Until the restore, the loaded ids keep their handles: a start that ends before it finds them again.
    auto written = _stored;
    written.insert(_ids.begin(), _ids.end());
    std::string data;
    std::size_t kept = 0;
    for (const auto& [handle, id] : written) {
        if (++kept > max_services)
            break;
        data += std::to_string(handle) + ' ' + id + '\n';
    }
    for (const auto& [key, id] : _awaited)
        data += std::to_string(key) + ' ' + id + '\n';
    if (!reliable_data_storage::get_instance().store(_file, data))
        OZU_ERROR(_logger, "Could not write the stored service ids ", _file);
}

} // namespace ozu
