#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/manager/fdm_records.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// The announced files whose download waits for the application's temporary files, by their element's handle, and
/// by the capture that announced them, so that a cancel of a capture costs the files that it takes out, however many
/// others wait. Used under the manager's lock only. A file's capture is taken as it stands when the file is added.
class waiting_captures
{
public:
    using file_ptr = csw::base::shared_ptr<monitor_callback_data>;

    /// Adds the file, or puts it in place of the one of the same element.
    void put(const file_ptr& file);
    /// Adds the file; false, with nothing changed, when one of its element waits already.
    bool add(const file_ptr& file);
    /// The file of the element, or empty.
    file_ptr find(std::uint32_t element) const;
    /// The first waiting file announced under `file_uri`, or empty. Walks the files that wait, which the pool's
    /// answers keep few.
    file_ptr find_of_file(const std::string& file_uri) const;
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
    };

    std::map<std::uint32_t, waiting> _files;
    std::map<std::uint32_t, std::set<std::uint32_t>> _by_capture;
};

} // namespace ozu
