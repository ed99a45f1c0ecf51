#pragma once

#include "services/file_delivery/interface/fd_file_store_interface.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// A file store that takes in only the files whose paths are `held`, and keeps the URL paths that files are served
/// under and those forgotten. Used on the test's thread.
class fake_fd_file_store : public fd_file_store_interface
{
public:
    bool addToFileStore(fd_file_info info) override
    {
        ++added;
        return held.count(info.path) != 0;
    }
    bool addToFileStore(const std::string& uri, fd_file_info) override
    {
        ++added;
        uris.push_back(uri);
        return true;
    }
    void removeDuplicateHTTPURL(const std::string& uri) override { dropped.push_back(uri); }
    std::uint32_t DDF_deleteFileFromLocation(const std::string&, const std::string&, std::int32_t) override
    {
        ++deleted;
        return 1;
    }
    std::size_t forget_dropped_links(const std::vector<dropped_link>& links) override
    {
        dropped_links.insert(dropped_links.end(), links.begin(), links.end());
        return links.size();
    }
    double getRemainingFileSizeQuota() override { return 1e9; }
    void forget_served_files() override { ++forgotten; }
    void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>&,
                           const std::map<std::int32_t, std::string>&) override
    {}
    std::map<std::int32_t, std::string> stored_service_ids() override { return {}; }
    void set_service_lookup(std::function<std::optional<std::int32_t>(const std::string&)>) override {}
    void rebind_waiting(std::int32_t, std::int32_t) override {}
    bool open_batch() override { return ++batches, true; }
    void close_batch() override { --batches; }

    std::set<std::string> held;
    std::vector<dropped_link> dropped_links;
    std::vector<std::string> uris;
    std::vector<std::string> dropped; ///< the older URLs forgotten
    int batches = 0;                  ///< the batches not yet closed
    int forgotten = 0;                ///< the times that every entry was forgotten
    int added = 0;                    ///< the files offered to it
    int deleted = 0;                  ///< the files that it was asked to delete
};

} // namespace ozu::test
