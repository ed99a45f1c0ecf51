/*
 * Holds the waiting files by element handle in one map and keeps two indexes of element handles
 * beside it, by capture and by service with file URI. Adding fills all three and removal clears
 * all three, so that an index never names an element that the map lacks. A set that runs empty is
 * removed from its index with its key.
 */
#include "services/file_delivery/manager/waiting_captures.h"

namespace ozu {

void waiting_captures::put(std::uint32_t service_id, const file_ptr& file)
{
    erase(file->element._handle);
    add(service_id, file);
}

bool waiting_captures::add(std::uint32_t service_id, const file_ptr& file)
{
    const std::uint32_t element = file->element._handle;
    const auto [at, added] = _files.emplace(element, waiting{file, file->capture_handle, {service_id, file->file_uri}});
    if (!added)
        return false;
    _by_capture[file->capture_handle].insert(element);
    // The key is the entry's stored copy, which unindex looks up again, so a URI changed in the
    // file later cannot strand the index.
    _by_file[at->second.service_and_file].insert(element);
    return true;
}

waiting_captures::file_ptr waiting_captures::find(std::uint32_t element) const
{
    const auto found = _files.find(element);
    return found == _files.end() ? file_ptr() : found->second.file;
}

void waiting_captures::unindex(std::uint32_t element, const waiting& file)
{
    if (const auto same = _by_file.find(file.service_and_file); same != _by_file.end()) {
        same->second.erase(element);
        if (same->second.empty())
            _by_file.erase(same);
    }
}

void waiting_captures::erase(std::uint32_t element)
{
    const auto found = _files.find(element);
    if (found == _files.end())
        return;
    if (const auto of_capture = _by_capture.find(found->second.capture_handle); of_capture != _by_capture.end()) {
        of_capture->second.erase(element);
        if (of_capture->second.empty())
            _by_capture.erase(of_capture);
    }
    unindex(element, found->second);
    _files.erase(found);
}

std::vector<waiting_captures::file_ptr> waiting_captures::erase_of_capture(std::uint32_t capture_handle)
{
    std::vector<file_ptr> taken;
    const auto found = _by_capture.find(capture_handle);
    if (found == _by_capture.end())
        return taken;
    // The loop walks this capture's own set, so unindex touches the other index alone and the set
    // goes as a whole afterwards.
    for (const std::uint32_t element : found->second) {
        const auto file = _files.find(element);
        taken.push_back(file->second.file);
        unindex(element, file->second);
        _files.erase(file);
    }
    _by_capture.erase(found);
    return taken;
}

} // namespace ozu
