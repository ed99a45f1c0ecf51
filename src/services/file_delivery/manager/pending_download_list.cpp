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

} // namespace ozu
