#pragma once

#include "services/file_delivery/manager/fdm_records.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace ozu {

/// The FDT-announced files that wait for, or hold, the application's temporary files, in the order in which they were
/// announced. Each is found by its file, its element, the request path that asked for it or its session in a look-up,
/// and the candidates of that key alone are then tried, so that no answer, completion or session's start or deletion
/// walks every file that waits. A record's service, texts, element and session are changed only through this list.
/// Used under the manager's lock only.
class pending_download_list
{
public:
    using iterator = std::list<pending_download>::iterator;

    pending_download_list() = default;
    pending_download_list(const pending_download_list&) = delete;
    pending_download_list& operator=(const pending_download_list&) = delete;

    /// How new the element of a handle is: a higher age is a newer version of its file. The handle itself until set.
    void order_by(std::function<std::uint64_t(std::uint32_t)> age) { _age = std::move(age); }

    iterator end() { return _downloads.end(); }
    std::size_t size() const { return _downloads.size(); }
    void push_back(pending_download download);
    void erase(iterator download);

    /// The first of the service's file for which `match` holds, trying that file's records in order.
    template <typename Match>
    iterator find_of_file(std::uint32_t service_id, const std::string& file_uri, Match match)
    {
        const std::string_view file = file_uri;
        for (auto at = _by_file.lower_bound(text_key{service_id, file, 0});
             at != _by_file.end() && std::get<0>(at->first) == service_id && std::get<1>(at->first) == file; ++at) {
            if (match(*at->second))
                return at->second;
        }
        return _downloads.end();
    }
    /// The first of the element with that handle for which `match` holds, trying that element's records alone, in
    /// order.
    template <typename Match>
    iterator find_of_element(std::uint32_t element, Match match)
    {
        for (auto at = _by_element.lower_bound({element, 0}); at != _by_element.end() && at->first.first == element;
             ++at) {
            if (match(*at->second))
                return at->second;
        }
        return _downloads.end();
    }
    /// The first of the element that waits for its pair.
    iterator first_waiting(const element_info& element);
    /// Takes out every record asked for by the service's request of `source_uri`, in order, each handed to `visit`
    /// before it goes, and forgets the elements filled on that path.
    template <typename Visit>
    void take_of_source(std::uint32_t service_id, const std::string& source_uri, Visit visit)
    {
        forget_filled(service_id, source_uri);
        const std::string_view source = source_uri;
        take_from(
            _by_source, text_key{service_id, source, 0},
            [&](const text_key& key) { return std::get<0>(key) == service_id && std::get<1>(key) == source; }, visit);
    }

    /// Takes out every record of the element with that handle, of the service's path, for which `match` holds, in
    /// order, each handed to `visit` before it goes. Tries the element's records alone.
    template <typename Match, typename Visit>
    void take_of_element(std::uint32_t service_id, const std::string& source_uri, std::uint32_t element, Match match,
                         Visit visit)
    {
        for (auto at = _by_element.lower_bound({element, 0}); at != _by_element.end() && at->first.first == element;) {
            const iterator download = (at++)->second;
            if (download->service_id != service_id || download->source_uri != source_uri || !match(*download))
                continue;
            visit(*download);
            erase(download);
        }
    }

    /// Notes the element of `filled`, whose copy has come, as the newest filled of its service's file and path, and
    /// takes out every record of that file and path of an older element, in order, each handed to `visit` before it
    /// goes. The delivery client numbers each version of a file anew, in the order of the versions, whichever order
    /// their FDTs reach this application in.
    template <typename Visit>
    void take_older_than(iterator filled, Visit visit)
    {
        take_older_than(filled->service_id, filled->source_uri, filled->file_uri, filled->element._handle, visit);
    }
    /// The same for the element `newer` of the service's file and path, whether or not a record of it waits.
    template <typename Visit>
    void take_older_than(std::uint32_t service, const std::string& source_uri, const std::string& file_uri,
                         std::uint32_t newer, Visit visit)
    {
        note_filled(service, source_uri, file_uri, newer);
        const std::uint64_t newer_age = _age(newer);
        const std::string_view file = file_uri;
        for (auto at = _by_file.lower_bound(text_key{service, file, 0});
             at != _by_file.end() && std::get<0>(at->first) == service && std::get<1>(at->first) == file;) {
            const iterator earlier = (at++)->second;
            if (earlier->source_uri != source_uri || _age(earlier->element._handle) >= newer_age)
                continue;
            visit(*earlier);
            erase(earlier);
        }
    }
    /// True when a record of a newer element than `element` of the service's file and path has been filled since the
    /// path was last taken out.
    bool newer_filled(std::uint32_t service_id, const std::string& source_uri, const std::string& file_uri,
                      std::uint32_t element) const;
    /// An FDT of the element's session has announced it as the service's file to the path: it is on the air until its
    /// FDT expires, and the session's older elements of the file, which it replaces, are not.
    void heard(std::uint32_t service, const std::string& source_uri, const std::string& file_uri,
               const element_info& element);
    /// The element's FDT has expired: it is on the air no more. A file and path's newest filled element is forgotten
    /// once neither it nor an older element of theirs is on the air, as no FDT of such an element comes again; an
    /// older element that another session of the service still announces keeps it.
    void element_gone(std::uint32_t element);
    /// The service's file has been withdrawn: what was noted of it, on every path, is forgotten.
    void file_withdrawn(std::uint32_t service, const std::string& file_uri);
    /// How many files and paths have a newest filled element noted.
    std::size_t filled_count() const { return _filled.size(); }
    /// How many files and paths have an element on the air noted.
    std::size_t on_air_count() const { return _on_air.size(); }

    /// The service's records that no session has taken yet are of `session_index`, the session that starts. Costs
    /// those records.
    void join_session(std::uint32_t service_id, std::uint32_t session_index);
    /// Takes out every record of the service's session, in order, each handed to `visit` before it goes. Costs those
    /// records.
    template <typename Visit>
    void take_of_session(std::uint32_t service_id, std::uint32_t session_index, Visit visit)
    {
        take_from(
            _by_session, session_key{service_id, session_index, 0},
            [&](const session_key& key) { return std::get<0>(key) == service_id && std::get<1>(key) == session_index; },
            visit);
    }

private:
    using position = std::uint64_t; ///< the order of announcement
    /// A service, a view of a text of the record that it indexes (which lives as long as the record), and the
    /// record's position.
    using text_key = std::tuple<std::uint32_t, std::string_view, position>;

    std::function<std::uint64_t(std::uint32_t)> _age = [](std::uint32_t handle) { return handle; };
    position _next = 0;
    std::list<pending_download> _downloads;
    std::map<const pending_download*, position> _positions;
    std::map<text_key, iterator> _by_file;
    std::map<text_key, iterator> _by_source;
    std::map<std::pair<std::uint32_t, position>, iterator> _by_element; ///< by the element's handle
    /// A service, the session that a record is of (none before a start of one was heard), and the record's position.
    using session_key = std::tuple<std::uint32_t, std::optional<std::uint32_t>, position>;
    std::map<session_key, iterator> _by_session;
    using filled_key = std::tuple<std::uint32_t, std::string, std::string>; ///< a service, a path and a file
    struct filled_mark
    {
        std::uint32_t element; ///< the handle of the newest element filled
        bool on_air;           ///< until that element's FDT expires
    };
    /// The newest element filled of each service, path and file, while it or an older one is on the air.
    std::map<filled_key, filled_mark> _filled;
    /// The same by the element's handle.
    std::set<std::pair<std::uint32_t, filled_key>> _filled_by_element;
    /// The elements that the FDTs of each service, path and file announce to a path that rides, the newest of each
    /// session, by handle: one a session at most.
    std::map<filled_key, std::map<std::uint32_t, fdc::se::session_id>> _on_air;
    /// The same by the element's handle.
    std::set<std::pair<std::uint32_t, filled_key>> _on_air_by_element;

    /// Takes out the records of `index` from `first` on while `same` holds for their key, in order, each handed to
    /// `visit` before it goes.
    template <typename Index, typename Key, typename Same, typename Visit>
    void take_from(Index& index, const Key& first, Same same, Visit visit)
    {
        for (auto found = index.lower_bound(first); found != index.end() && same(found->first);
             found = index.lower_bound(first)) {
            const iterator download = found->second;
            visit(*download);
            erase(download);
        }
    }
    void note_filled(std::uint32_t service, const std::string& source_uri, const std::string& file_uri,
                     std::uint32_t element);
    void forget_filled(std::uint32_t service_id, const std::string& source_uri);
    /// Forgets the mark and what is on the air of one file and path.
    void forget(const filled_key& key);
    /// Forgets the file and path's mark unless it or an older element is on the air.
    void drop_mark_unless_held(const filled_key& key);
    /// Takes the element out of what is on the air of the file and path.
    void off_air(std::map<filled_key, std::map<std::uint32_t, fdc::se::session_id>>::iterator on_air,
                 std::uint32_t element);
};

} // namespace ozu
