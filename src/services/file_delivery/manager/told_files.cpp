// The files told to the owner that await its answer.

#include "services/file_delivery/manager/told_files.h"

#include <algorithm>
#include <iterator>

namespace ozu {

void told_files::told(std::uint32_t service, const std::string& uri, const element_info& element,
                      std::optional<std::uint64_t> request, const lent_file_identity& pair)
{
    const key told = key_of(uri, element);
    _marked.insert(told);
    _unwhole.erase(told);
    await(service, uri, element, request, pair);
}

void told_files::handed_pair(std::uint32_t service, const std::string& uri, const element_info& element,
                             std::optional<std::uint64_t> request, const lent_file_identity& pair)
{
    await(service, uri, element, request, pair);
}

void told_files::await(std::uint32_t service, const std::string& uri, const element_info& element,
                       std::optional<std::uint64_t> request, const lent_file_identity& pair)
{
    // A retained app that never answers keeps one handle for each pair that its file's versions were told in, not
    // one for each version. A notice in lent files that names none of them (a ride's) keeps the older ones: their
    // pairs may be others.
    std::map<std::uint32_t, told_in>& awaited = _awaited[{uri, service}];
    if (!element._final_uri.empty() || element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR) {
        // Older by age, not by handle: a stored table read late gives older elements higher handles.
        const std::uint64_t age = age_of(element._handle);
        for (auto at = awaited.begin(); at != awaited.end();) {
            if (at->first == element._handle || at->second.final_uri != element._final_uri ||
                age_of(at->first) >= age) {
                ++at;
                continue;
            }
            unindex(uri, service, at->first, at->second);
            at = awaited.erase(at);
        }
    }
    told_in& entry = awaited[element._handle];
    unindex(uri, service, element._handle, entry);
    entry = {element._final_uri, request, pair};
    if (request)
        _by_request[*request].insert({uri, service, element._handle});
}

void told_files::unindex(const std::string& uri, std::uint32_t service, std::uint32_t element, const told_in& told)
{
    if (!told.request)
        return;
    const auto of_request = _by_request.find(*told.request);
    if (of_request == _by_request.end())
        return;
    of_request->second.erase({uri, service, element});
    if (of_request->second.empty())
        _by_request.erase(of_request);
}

void told_files::request_gone(std::uint64_t request)
{
    const auto of_request = _by_request.find(request);
    if (of_request == _by_request.end())
        return;
    for (const auto& [uri, service, element] : of_request->second) {
        const auto file = _awaited.find({uri, service});
        if (file == _awaited.end())
            continue;
        file->second.erase(element);
        if (file->second.empty()) {
            _awaited.erase(file);
            wait_ended(uri, service);
        }
    }
    _by_request.erase(of_request);
}

void told_files::request_taken_over(std::uint64_t given, std::uint64_t taker)
{
    const auto of_given = _by_request.find(given);
    if (of_given == _by_request.end() || given == taker)
        return;
    const auto notices = std::move(of_given->second);
    _by_request.erase(of_given);
    for (const auto& [uri, service, element] : notices) {
        const auto file = _awaited.find({uri, service});
        if (file == _awaited.end())
            continue;
        const auto at = file->second.find(element);
        if (at == file->second.end() || at->second.request != given)
            continue;
        at->second.request = taker;
        _by_request[taker].insert({uri, service, element});
    }
}

bool told_files::let_go(std::uint32_t service, const std::string& uri, std::uint32_t element,
                        const lent_file_identity& pair)
{
    const auto awaited = _awaited.find({uri, service});
    if (awaited == _awaited.end())
        return true;
    const auto at = awaited->second.find(element);
    if (at == awaited->second.end())
        return true;
    // By the file alone, as the element table judges its link, so that the two never part: a new pair may bear the
    // old one's names.
    if (pair.known() && at->second.pair.known() && !(pair == at->second.pair))
        return false;
    unindex(uri, service, element, at->second);
    awaited->second.erase(at);
    if (awaited->second.empty()) {
        _awaited.erase(awaited);
        wait_ended(uri, service);
    }
    return true;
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

std::vector<std::uint32_t> told_files::forget(const std::string& uri, std::optional<std::uint32_t> service,
                                              const std::function<bool(std::uint64_t request)>& of_answer,
                                              const std::set<std::uint32_t>& unsent)
{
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
        auto& elements = awaited->second;
        for (auto told = elements.begin(); told != elements.end();) {
            if (unsent.count(told->first) != 0 ||
                (of_answer && told->second.request && !of_answer(*told->second.request))) {
                ++told;
                continue;
            }
            answered.insert(told->first);
            unindex(uri, awaited->first.second, told->first, told->second);
            told = elements.erase(told);
        }
        if (elements.empty()) {
            awaited = _awaited.erase(awaited);
        } else {
            // The service's notices told for other paths still await: it has answered for this one.
            left = left || one_service;
            ++awaited;
        }
    }
    // The marks of the elements whose notices still await another service's answer stay, so that they are not told
    // again: an element is of one service alone. So do those of the elements whose notices have not gone out yet.
    std::set<std::uint32_t> still_awaited = unsent;
    for (auto awaited = _awaited.lower_bound({uri, 0});
         left && awaited != _awaited.end() && awaited->first.first == uri; ++awaited) {
        if (awaited->first.second != only)
            for (const auto& told : awaited->second)
                still_awaited.insert(told.first);
    }
    forget_in(_marked, uri, still_awaited);
    forget_in(_unwhole, uri, still_awaited);
    // Which services answered is kept only while another's notices of the URI still await theirs.
    if (left)
        _answered.insert({uri, only});
    else
        forget_answers(uri);
    return {answered.begin(), answered.end()};
}

void told_files::link_deleted(std::uint32_t service, const std::string& uri, std::uint32_t element)
{
    if (const auto awaited = _awaited.find({uri, service}); awaited != _awaited.end()) {
        const auto at = awaited->second.find(element);
        if (at != awaited->second.end()) {
            if (!at->second.final_uri.empty() || at->second.pair.known())
                return;
            unindex(uri, service, element, at->second);
            awaited->second.erase(at);
            if (awaited->second.empty()) {
                _awaited.erase(awaited);
                wait_ended(uri, service);
            }
        }
    }
    unmark(uri, element);
}

void told_files::unmark(const std::string& uri, std::uint32_t element)
{
    for (auto at = _marked.lower_bound({uri, element, 0});
         at != _marked.end() && at->uri == uri && at->handle == element;) {
        _unwhole.erase(*at);
        at = _marked.erase(at);
    }
}

void told_files::clear()
{
    _marked.clear();
    _unwhole.clear();
}

bool told_files::holds(const std::string& uri) const
{
    // A version found unwhole had no notice in this life: the notice that its answer is for went out in a former one.
    bool told = false;
    for (auto marked = _marked.lower_bound({uri, 0, 0}); !told && marked != _marked.end() && marked->uri == uri;
         ++marked)
        told = _unwhole.count(*marked) == 0;
    const auto awaited = _awaited.lower_bound({uri, 0});
    const auto answered = _answered.lower_bound({uri, 0});
    return told || (awaited != _awaited.end() && awaited->first.first == uri) ||
           (answered != _answered.end() && answered->first == uri);
}

bool told_files::holds(const std::string& uri, std::uint32_t service, const std::vector<std::uint32_t>& awaiting,
                       bool known) const
{
    if (!holds(uri))
        return false;
    if (_awaited.count({uri, service}) != 0 || _answered.count({uri, service}) != 0)
        return true;
    if (awaiting.empty())
        return !known;
    // Marks carry no service, but an element is of one service alone.
    for (auto marked = _marked.lower_bound({uri, 0, 0}); marked != _marked.end() && marked->uri == uri; ++marked) {
        if (_unwhole.count(*marked) == 0 &&
            std::find(awaiting.begin(), awaiting.end(), marked->handle) != awaiting.end())
            return true;
    }
    return false;
}

void told_files::answered_before(const std::string& uri, std::uint32_t service)
{
    const auto awaited = _awaited.lower_bound({uri, 0});
    if (awaited != _awaited.end() && awaited->first.first == uri)
        _answered.insert({uri, service});
}

void told_files::wait_ended(const std::string& uri, std::uint32_t service)
{
    const auto awaited = _awaited.lower_bound({uri, 0});
    if (awaited != _awaited.end() && awaited->first.first == uri)
        _answered.insert({uri, service});
    else
        forget_answers(uri);
}

void told_files::forget_answers(const std::string& uri)
{
    const auto first = _answered.lower_bound({uri, 0});
    auto last = first;
    while (last != _answered.end() && last->first == uri)
        ++last;
    _answered.erase(first, last);
}

void told_files::forget_in(std::set<key>& keys, const std::string& uri, const std::set<std::uint32_t>& kept)
{
    for (auto at = keys.lower_bound({uri, 0, 0}); at != keys.end() && at->uri == uri;)
        at = kept.count(at->handle) != 0 ? std::next(at) : keys.erase(at);
}

} // namespace ozu
