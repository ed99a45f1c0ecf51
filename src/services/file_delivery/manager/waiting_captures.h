#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/manager/fdm_records.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// The announced files whose download waits for the application's temporary files, by their element's handle, and
/// by the capture that announced them, so that a cancel of a capture costs the files that it takes out, however many
/// others wait, and by service and file URI, so that an offer of another application's download finds its file at
/// the cost of a logarithm. Used under the manager's lock only. A file's capture and URI are taken as they stand when
/// the file is added, with the service of the request that it was announced to.
class waiting_captures
{
public:
    using file_ptr = csw::base::shared_ptr<monitor_callback_data>;

    /// Adds the file, or puts it in place of the one of the same element.
    void put(std::uint32_t service_id, const file_ptr& file);
    /// Adds the file; false, with nothing changed, when one of its element waits already.
    bool add(std::uint32_t service_id, const file_ptr& file);
    /// The file of the element, or empty.
    file_ptr find(std::uint32_t element) const;
    /// The waiting file of the service announced under `file_uri` for which `match` holds, trying them by element
    /// handle from the lowest, or empty. Several wait at once when versions of the file follow each other.
    template <typename Match>
    file_ptr find_of_file(std::uint32_t service_id, const std::string& file_uri, Match match) const
    {
        const auto same = _by_file.find({service_id, file_uri});
        if (same == _by_file.end())
            return {};
        for (const std::uint32_t element : same->second) {
            if (const auto& file = _files.at(element).file; match(*file))
                return file;
        }
        return {};
    }
    bool contains(std::uint32_t element) const { return _files.count(element) != 0; }
    void erase(std::uint32_t element);
    /// Takes out every file that the capture announced, and returns them.
    std::vector<file_ptr> erase_of_capture(std::uint32_t capture_handle);
    std::size_t size() const { return _files.size(); }

private:
    struct waiting
    {
        file_ptr file;
        std::uint32_t capture_handle = 0;
        std::pair<std::uint32_t, std::string> service_and_file;
    };

    void unindex(std::uint32_t element, const waiting& file);

    std::map<std::uint32_t, waiting> _files;
    std::map<std::uint32_t, std::set<std::uint32_t>> _by_capture;
    std::map<std::pair<std::uint32_t, std::string>, std::set<std::uint32_t>> _by_file;
};

} // namespace ozu
