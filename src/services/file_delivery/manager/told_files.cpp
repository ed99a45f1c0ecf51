// The files told to the owner that await its answer.

#include "services/file_delivery/manager/told_files.h"

namespace ozu {

void told_files::told(std::uint32_t service, const std::string& uri, const element_info& element)
{
    const key told = key_of(uri, element);
    _marked.insert(told);
    _unwhole.erase(told);
    _awaited[{uri, service}].insert(element._handle);
}

void told_files::handed_pair(std::uint32_t service, const std::string& uri, const element_info& element)
{
    _awaited[{uri, service}].insert(element._handle);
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

std::vector<std::uint32_t> told_files::forget(const std::string& uri, std::optional<std::uint32_t> service)
{
    forget_in(_marked, uri);
    forget_in(_unwhole, uri);
    const std::uint32_t only = service.value_or(0);
    bool one_service = service.has_value();
    if (one_service && _awaited.count({uri, only}) == 0) {
        // A service that answered its notices of the URI already answers again: another service's still await
        // their own answers.
        if (_answered.count({uri, only}) != 0)
            return {};
        // A service that holds no notice of the URI is one whose handle moved since the notices went out: the answer
        // is for those of every service.
        one_service = false;
    }
    std::set<std::uint32_t> answered;
    bool left = false;
    for (auto awaited = _awaited.lower_bound({uri, 0}); awaited != _awaited.end() && awaited->first.first == uri;) {
        if (one_service && awaited->first.second != only) {
            left = true;
            ++awaited;
            continue;
        }
        answered.merge(awaited->second);
        awaited = _awaited.erase(awaited);
    }
    // Which services answered is kept only while another's notices of the URI still await theirs.
    if (left) {
        _answered.insert({uri, only});
    } else {
        const auto first_answered = _answered.lower_bound({uri, 0});
        auto last_answered = first_answered;
        while (last_answered != _answered.end() && last_answered->first == uri)
            ++last_answered;
        _answered.erase(first_answered, last_answered);
    }
    return {answered.begin(), answered.end()};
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
