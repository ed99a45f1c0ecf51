// The files told to the owner that await its answer.

#include "services/file_delivery/manager/told_files.h"

namespace ozu {

void told_files::told(const std::string& uri, const element_info& element)
{
    const key told = key_of(uri, element);
    _marked.insert(told);
    _unwhole.erase(told);
    _awaited[uri].insert(element._handle);
}

void told_files::handed_pair(const std::string& uri, const element_info& element)
{
    _awaited[uri].insert(element._handle);
}

void told_files::found_unwhole(const std::string& uri, const element_info& element)
{
    const key found = key_of(uri, element);
    _marked.insert(found);
    _unwhole.insert(found);
}

bool told_files::marked(const std::string& uri, const element_info& element) const
{
    return _marked.count(key_of(uri, element)) != 0;
}

bool told_files::notice_went_out(const std::string& uri, const element_info& element) const
{
    const key told = key_of(uri, element);
    return _marked.count(told) != 0 && _unwhole.count(told) == 0;
}

std::vector<std::uint32_t> told_files::forget(const std::string& uri)
{
    forget_in(_marked, uri);
    forget_in(_unwhole, uri);
    const auto awaited = _awaited.find(uri);
    if (awaited == _awaited.end())
        return {};
    std::vector<std::uint32_t> answered(awaited->second.begin(), awaited->second.end());
    _awaited.erase(awaited);
    return answered;
}

void told_files::clear()
{
    _marked.clear();
    _unwhole.clear();
}

void told_files::forget_in(std::set<key>& keys, const std::string& uri)
{
    auto first = keys.lower_bound({uri, 0, 0});
    auto last = first;
    while (last != keys.end() && last->uri == uri)
        ++last;
    keys.erase(first, last);
}

} // namespace ozu
