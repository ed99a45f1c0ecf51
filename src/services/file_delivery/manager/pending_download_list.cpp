/*
 * Keeps the waiting records in a list and finds them through ordered maps whose keys end in an
 * ever-rising position, so each look-up walks its records in order of announcement. Beside the
 * records it keeps two sets of notes per service, path and file: the newest element filled, and
 * the elements on the air. Filling an element raises the mark, hearing one updates what is on the
 * air, and an element's expiry can drop both. Each note is mirrored in a set ordered by element
 * handle, and the two sides must change together.
 */
#include "services/file_delivery/manager/pending_download_list.h"

#include <algorithm>
#include <vector>

namespace ozu {

void pending_download_list::push_back(pending_download download)
{
    // The position is part of every key and is not reused, so records with equal texts, element or
    // session stay distinct.
    const position at = _next++;
    const iterator added = _downloads.insert(_downloads.end(), std::move(download));
    _positions.emplace(&*added, at);
    // The text keys only view the strings, so they are built from the record in its list node,
    // which does not move, and not from the parameter already moved from.
    _by_file.emplace(text_key{added->service_id, added->file_uri, at}, added);
    _by_source.emplace(text_key{added->service_id, added->source_uri, at}, added);
    _by_element.emplace(std::make_pair(added->element._handle, at), added);
    _by_session.emplace(session_key{added->service_id, added->session_index, at}, added);
}

void pending_download_list::erase(iterator download)
{
    // The other keys are rebuilt from the record's present fields and this position, so a field
    // changed without re-keying would leave a stale entry behind.
    const auto found = _positions.find(&*download);
    if (found == _positions.end())
        return;
    const position at = found->second;
    _by_file.erase(text_key{download->service_id, download->file_uri, at});
    _by_source.erase(text_key{download->service_id, download->source_uri, at});
    _by_element.erase({download->element._handle, at});
    _by_session.erase(session_key{download->service_id, download->session_index, at});
    _positions.erase(found);
    // Goes last, because the text keys in the maps view strings that this record owns.
    _downloads.erase(download);
}

void pending_download_list::join_session(std::uint32_t service_id, std::uint32_t session_index)
{
    // An empty optional sorts before any session number, so the service's records without a
    // session come first in its range.
    const session_key first{service_id, std::nullopt, 0};
    for (auto at = _by_session.lower_bound(first);
         at != _by_session.end() && std::get<0>(at->first) == service_id && !std::get<1>(at->first);) {
        const iterator download = at->second;
        const position place = std::get<2>(at->first);
        at = _by_session.erase(at);
        download->session_index = session_index;
        // The old position is kept, so a record does not lose its place in the order. The new key
        // has a session and so lies beyond the range being walked.
        _by_session.emplace(session_key{service_id, session_index, place}, download);
    }
}

pending_download_list::iterator pending_download_list::first_waiting(const element_info& element)
{
    return find_of_element(element._handle,
                           [&](const pending_download& d) { return !d.answered && d.element == element; });
}

bool pending_download_list::newer_filled(std::uint32_t service_id, const std::string& source_uri,
                                         const std::string& file_uri, std::uint32_t element) const
{
    const auto found = _filled.find({service_id, source_uri, file_uri});
    // The comparison is strict: the marked element itself, like a file without a mark, gives
    // false.
    return found != _filled.end() && _age(found->second.element) > _age(element);
}

void pending_download_list::note_filled(std::uint32_t service, const std::string& source_uri,
                                        const std::string& file_uri, std::uint32_t element)
{
    filled_key key{service, source_uri, file_uri};
    const auto [at, added] = _filled.emplace(key, filled_mark{element, true});
    if (!added) {
        // The mark only moves to a newer element. With handles as ages and a mark of 7, filling 5
        // or 7 changes nothing, while 9 replaces it.
        if (_age(at->second.element) >= _age(element))
            return;
        // The old handle is part of this entry's key, so the entry must go before the mark is
        // overwritten.
        _filled_by_element.erase({at->second.element, key});
        at->second = {element, true};
    }
    _filled_by_element.emplace(element, std::move(key));
}

void pending_download_list::heard(std::uint32_t service, const std::string& source_uri, const std::string& file_uri,
                                  const element_info& element)
{
    const filled_key key{service, source_uri, file_uri};
    auto on_air = _on_air.try_emplace(key).first;
    const fdc::se::session_id session = element.session();
    for (auto at = on_air->second.begin(); at != on_air->second.end(); ++at) {
        // Sessions are compared by order alone: two are the same when neither sorts before the
        // other.
        if (at->second < session || session < at->second)
            continue;
        // A repeated or late announcement of an element no newer than the session's present one
        // leaves everything as it is.
        if (_age(at->first) >= _age(element._handle))
            return;
        // The session's FDTs name the file's newer element in place of this one.
        _on_air_by_element.erase({at->first, key});
        on_air->second.erase(at);
        break;
    }
    on_air->second.emplace(element._handle, session);
    _on_air_by_element.emplace(element._handle, key);
    // The element just replaced may have been the last to hold the mark. If 5 is marked but
    // expired and 4 held it, hearing 8 in 4's session removes 4, and the mark goes since 8 is
    // newer than 5.
    drop_mark_unless_held(key);
}

void pending_download_list::element_gone(std::uint32_t element)
{
    // Keys are copied first, since dropping a mark erases from the very set being walked.
    std::vector<filled_key> marked;
    for (auto at = _filled_by_element.lower_bound({element, filled_key{}});
         at != _filled_by_element.end() && at->first == element; ++at)
        marked.push_back(at->second);
    for (const filled_key& key : marked) {
        _filled.at(key).on_air = false;
        // While the element is still noted on the air it holds its own mark here; the second loop
        // then takes it off and tries again.
        drop_mark_unless_held(key);
    }
    auto at = _on_air_by_element.lower_bound({element, filled_key{}});
    while (at != _on_air_by_element.end() && at->first == element) {
        // A copy, as the erase on the next line destroys the entry that the key lives in.
        const filled_key key = at->second;
        at = _on_air_by_element.erase(at);
        if (const auto on_air = _on_air.find(key); on_air != _on_air.end())
            off_air(on_air, element);
        drop_mark_unless_held(key);
    }
}

void pending_download_list::off_air(std::map<filled_key, std::map<std::uint32_t, fdc::se::session_id>>::iterator on_air,
                                    std::uint32_t element)
{
    on_air->second.erase(element);
    // No empty entry may stay, or the count of files and paths on the air would include it.
    if (on_air->second.empty())
        _on_air.erase(on_air);
}

void pending_download_list::drop_mark_unless_held(const filled_key& key)
{
    const auto mark = _filled.find(key);
    if (mark == _filled.end() || mark->second.on_air)
        return;
    // An older element on the air, of any session, keeps it.
    const std::uint64_t marked = _age(mark->second.element);
    // With 7 marked and expired, and 5 and 9 on the air, 5 keeps the mark; once 5 goes, 9 alone
    // does not.
    if (const auto on_air = _on_air.find(key);
        on_air != _on_air.end() && std::any_of(on_air->second.begin(), on_air->second.end(),
                                               [&](const auto& each) { return _age(each.first) <= marked; }))
        return;
    _filled_by_element.erase({mark->second.element, key});
    _filled.erase(mark);
}

void pending_download_list::file_withdrawn(std::uint32_t service, const std::string& file_uri)
{
    std::vector<filled_key> of_file;
    const auto of_service = [&](const filled_key& key) { return std::get<0>(key) == service; };
    // The file is the last part of the key, behind the path, so all of the service's keys are
    // walked and compared.
    for (auto at = _on_air.lower_bound({service, std::string(), std::string()});
         at != _on_air.end() && of_service(at->first); ++at) {
        if (std::get<2>(at->first) == file_uri)
            of_file.push_back(at->first);
    }
    for (auto at = _filled.lower_bound({service, std::string(), std::string()});
         at != _filled.end() && of_service(at->first); ++at) {
        if (std::get<2>(at->first) == file_uri)
            of_file.push_back(at->first);
    }
    // A key found in both maps is listed twice, which is harmless: forgetting it again finds
    // nothing.
    for (const filled_key& key : of_file)
        forget(key);
}

// The key must not refer into either map, since it is still used after the mark's entry is erased.
void pending_download_list::forget(const filled_key& key)
{
    if (const auto mark = _filled.find(key); mark != _filled.end()) {
        _filled_by_element.erase({mark->second.element, key});
        _filled.erase(mark);
    }
    if (const auto on_air = _on_air.find(key); on_air != _on_air.end()) {
        for (const auto& each : on_air->second)
            _on_air_by_element.erase({each.first, key});
        _on_air.erase(on_air);
    }
}

void pending_download_list::forget_filled(std::uint32_t service_id, const std::string& source_uri)
{
    std::vector<filled_key> of_source;
    const auto of_path = [&](const filled_key& key) {
        return std::get<0>(key) == service_id && std::get<1>(key) == source_uri;
    };
    // Service and path lead the key, so one path's files lie side by side and the walk stops at
    // the first other path. Waiting records are not touched here.
    for (auto at = _filled.lower_bound({service_id, source_uri, std::string()});
         at != _filled.end() && of_path(at->first); ++at)
        of_source.push_back(at->first);
    for (auto at = _on_air.lower_bound({service_id, source_uri, std::string()});
         at != _on_air.end() && of_path(at->first); ++at)
        of_source.push_back(at->first);
    for (const filled_key& key : of_source)
        forget(key);
}

} // namespace ozu
