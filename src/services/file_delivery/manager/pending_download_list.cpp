#include "services/file_delivery/manager/pending_download_list.h"

namespace ozu {

void pending_download_list::push_back(pending_download download)
{
    const position at = _next++;
    const iterator added = _downloads.insert(_downloads.end(), std::move(download));
    _positions.emplace(&*added, at);
    _by_file.emplace(text_key{added->service_id, added->file_uri, at}, added);
    _by_source.emplace(text_key{added->service_id, added->source_uri, at}, added);
    _by_element.emplace(std::make_pair(added->element._handle, at), added);
}

void pending_download_list::erase(iterator download)
{
    const auto found = _positions.find(&*download);
    if (found == _positions.end())
        return;
    const position at = found->second;
    _by_file.erase(text_key{download->service_id, download->file_uri, at});
    _by_source.erase(text_key{download->service_id, download->source_uri, at});
    _by_element.erase({download->element._handle, at});
    _positions.erase(found);
    _downloads.erase(download);
}

pending_download_list::iterator pending_download_list::first_waiting(const element_info& element)
{
    for (auto at = _by_element.lower_bound({element._handle, 0});
         at != _by_element.end() && at->first.first == element._handle; ++at) {
        if (!at->second->answered && at->second->element == element)
            return at->second;
    }
    return _downloads.end();
}

bool pending_download_list::newer_filled(std::uint32_t service_id, const std::string& source_uri,
                                         const std::string& file_uri, std::uint32_t element) const
{
    const auto found = _filled.find({service_id, source_uri, file_uri});
    return found != _filled.end() && found->second > element;
}

void pending_download_list::note_filled(std::uint32_t service, const std::string& source_uri,
                                        const std::string& file_uri, std::uint32_t element)
{
    filled_key key{service, source_uri, file_uri};
    const auto [at, added] = _filled.emplace(key, element);
    if (!added) {
        if (at->second >= element)
            return;
        _filled_by_element.erase({at->second, key});
        at->second = element;
    }
    _filled_by_element.emplace(element, std::move(key));
}

void pending_download_list::element_gone(std::uint32_t element)
{
    auto at = _filled_by_element.lower_bound({element, filled_key{}});
    while (at != _filled_by_element.end() && at->first == element) {
        _filled.erase(at->second);
        at = _filled_by_element.erase(at);
    }
}

void pending_download_list::forget_filled(std::uint32_t service_id, const std::string& source_uri)
{
    auto at = _filled.lower_bound({service_id, source_uri, std::string()});
    while (at != _filled.end() && std::get<0>(at->first) == service_id && std::get<1>(at->first) == source_uri) {
        _filled_by_element.erase({at->second, at->first});
        at = _filled.erase(at);
    }
}

} // namespace ozu
