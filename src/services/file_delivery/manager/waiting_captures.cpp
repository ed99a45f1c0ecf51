#include "services/file_delivery/manager/waiting_captures.h"

namespace ozu {

void waiting_captures::put(const file_ptr& file)
{
    erase(file->element._handle);
    add(file);
}

bool waiting_captures::add(const file_ptr& file)
{
    const std::uint32_t element = file->element._handle;
    if (!_files.emplace(element, waiting{file, file->capture_handle}).second)
        return false;
    _by_capture[file->capture_handle].insert(element);
    return true;
}

waiting_captures::file_ptr waiting_captures::find(std::uint32_t element) const
{
    const auto found = _files.find(element);
    return found == _files.end() ? file_ptr() : found->second.file;
}

waiting_captures::file_ptr waiting_captures::find_of_file(const std::string& file_uri) const
{
    for (const auto& [element, waiting] : _files) {
        if (waiting.file->file_uri == file_uri)
            return waiting.file;
    }
    return {};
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
    _files.erase(found);
}

std::vector<waiting_captures::file_ptr> waiting_captures::erase_of_capture(std::uint32_t capture_handle)
{
    std::vector<file_ptr> taken;
    const auto found = _by_capture.find(capture_handle);
    if (found == _by_capture.end())
        return taken;
    for (const std::uint32_t element : found->second) {
        const auto file = _files.find(element);
        taken.push_back(file->second.file);
        _files.erase(file);
    }
    _by_capture.erase(found);
    return taken;
}

} // namespace ozu
