#include "services/file_delivery/manager/request_table.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

/// The requests in table order, and what covers a path found by walking every request of the service: what the
/// table's indexed answers must equal.
struct walked_requests
{
    std::vector<request_type> in_order;

    [[nodiscard]] bool counts(const request_type& r, std::uint32_t service_id, const std::string& path) const
    {
        return r.service_id == service_id && r.content_type.empty() && fdc::utils::paths_overlap(r.path, path);
    }

    [[nodiscard]] std::size_t count(std::uint32_t service_id, const std::string& path, bool rides_only) const
    {
        return static_cast<std::size_t>(std::count_if(in_order.begin(), in_order.end(), [&](const request_type& r) {
            return counts(r, service_id, path) && (r.second_flag || !rides_only);
        }));
    }

    /// The closest: of the paths that hold `path` the deepest as a folder, else the first in table order; of two as
    /// close, the first.
    [[nodiscard]] const request_type* closest(std::uint32_t service_id, const std::string& path, bool rides) const
    {
        const auto as_folder = [](const std::string& each) {
            return each.empty() || each.back() == '/' ? each : each + '/';
        };
        const std::string within = as_folder(path);
        const request_type* found = nullptr;
        bool found_holds = false;
        std::size_t found_depth = 0;
        for (const request_type& r : in_order) {
            if (!counts(r, service_id, path) || (!rides && r.second_flag))
                continue;
            const std::string folder = as_folder(r.path);
            const bool holds = within.compare(0, folder.size(), folder) == 0;
            if (!found || (holds && (!found_holds || folder.size() > found_depth))) {
                found = &r;
                found_holds = holds;
                found_depth = folder.size();
            }
        }
        return found;
    }

    /// The first request by path of exactly `path`: for "" the whole service's, never one by content type.
    [[nodiscard]] const request_type* of_path(std::uint32_t service_id, const std::string& path) const
    {
        const auto found = std::find_if(in_order.begin(), in_order.end(), [&](const request_type& r) {
            return r.service_id == service_id && r.content_type.empty() && r.path == path;
        });
        return found == in_order.end() ? nullptr : &*found;
    }
};

/// A path of up to four parts of a few short names, at times with a leading, doubled or final slash, so that paths
/// share folders, names share beginnings ("a", "ab") and a folder is named twice.
std::string random_path(std::mt19937& random)
{
    static const char* const names[] = {"a", "b", "ab", "a.txt"};
    std::uniform_int_distribution<int> parts(0, 4);
    std::uniform_int_distribution<int> name(0, 3);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string path = percent(random) < 5 ? "/" : "";
    const int count = parts(random);
    for (int part = 0; part < count; ++part) {
        if (part > 0)
            path += percent(random) < 10 ? "//" : "/";
        path += names[name(random)];
    }
    if (!path.empty() && percent(random) < 20)
        path += '/';
    return path;
}

// Random adds, removals and moves (a change re-adds the request at the end) of requests by path, of the whole service
// and by content type, some of them rides, over two services: after each, what covers random paths is what walking
// every request of the service finds, the same count, the same closest request and the same tie, and the first request
// by path of each path is the first that the walk finds of it.
TEST(request_table_test, what_covers_a_path_is_what_a_walk_of_every_request_finds)
{
    std::mt19937 random(49);
    std::uniform_int_distribution<int> percent(0, 99);
    constexpr std::uint32_t services[] = {7, 8};
    request_table table;
    walked_requests walked;
    std::uint64_t next_id = 1;
    const auto add = [&](request_type request) {
        table.addRequest(request);
        walked.in_order.push_back(std::move(request));
    };
    for (int step = 0; step < 800; ++step) {
        const int choice = percent(random);
        if (walked.in_order.empty() || choice < 55) {
            request_type request;
            request.service_id = services[percent(random) % 2];
            request.request_id = next_id++;
            request.capture_handle = static_cast<std::uint32_t>(request.request_id);
            if (percent(random) < 10)
                request.content_type = "text/plain";
            else
                request.path = random_path(random);
            request.second_flag = percent(random) < 40;
            add(request);
        } else {
            const auto at =
                walked.in_order.begin() +
                static_cast<std::ptrdiff_t>(static_cast<std::size_t>(percent(random)) % walked.in_order.size());
            request_type taken = *at;
            walked.in_order.erase(at);
            std::optional<std::uint64_t> next_first;
            table.removeByRequestId(taken.request_id, next_first);
            if (choice < 80) {
                taken.progress_enabled = !taken.progress_enabled;
                add(taken);
            }
        }
        for (int query = 0; query < 8; ++query) {
            const std::string path = query == 0 ? std::string() : random_path(random);
            for (const std::uint32_t service : {services[0], services[1], 9U}) {
                SCOPED_TRACE("step " + std::to_string(step) + ", service " + std::to_string(service) + ", path \"" +
                             path + "\"");
                const request_type* const of_path = walked.of_path(service, path);
                request_type named;
                ASSERT_EQ(table.findPathRequest(service, path, named), of_path != nullptr);
                if (of_path) {
                    ASSERT_EQ(named.request_id, of_path->request_id);
                }
                for (const bool rides : {false, true}) {
                    ASSERT_EQ(table.countPathRequestsCovering(service, path, rides),
                              walked.count(service, path, rides));
                    ASSERT_EQ(table.hasPathRequestCovering(service, path, rides),
                              walked.count(service, path, rides) != 0);
                    const request_type* expected = walked.closest(service, path, rides);
                    request_type found;
                    ASSERT_EQ(table.findPathRequestCovering(service, path, found, rides), expected != nullptr);
                    if (expected) {
                        ASSERT_EQ(found.request_id, expected->request_id);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace ozu::test
