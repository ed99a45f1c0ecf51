/*
 * Checks the schedule list against a plain model by applying the same random operations to both
 * and comparing them after each step. The model scans one ordered vector, so its answers rest on
 * no index that could go stale. Order counts, both in what a take returns and in what stays
 * listed.
 */
#include "services/file_delivery/manager/fdm_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

/// A service's schedules as a walk of all of them finds them: what the list's indexed answers must equal.
struct walked_schedules
{
    // In order of adding, duplicates included; an empty session marks an entry added without one
    // and not joined since.
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> in_order;

    // Drops just the earliest entry of the URI, so a second listing survives; an unknown URI
    // changes nothing.
    void remove(const std::string& uri)
    {
        for (auto at = in_order.begin(); at != in_order.end(); ++at) {
            if (at->first == uri) {
                in_order.erase(at);
                return;
            }
        }
    }
    void join(std::uint32_t session)
    {
        for (auto& [uri, of] : in_order) {
            if (!of)
                of = session;
        }
    }
    // Entries without a session go too: of a (session 0), b (none) and c (1), taking 0 returns a
    // and b and keeps c.
    std::vector<std::string> take(std::uint32_t session)
    {
        std::vector<std::string> taken;
        std::vector<std::pair<std::string, std::optional<std::uint32_t>>> kept;
        for (auto& entry : in_order) {
            if (!entry.second || *entry.second == session)
                taken.push_back(entry.first);
            else
                kept.push_back(entry);
        }
        in_order = std::move(kept);
        return taken;
    }
};

TEST(file_schedule_list_test, a_sessions_join_and_take_find_what_a_walk_of_every_schedule_finds)
{
    // Random adds (of a session or of none, a URI listed twice now and then), removals, joins and takes.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        file_schedule_list list;
        walked_schedules walked;
        for (int step = 0; step < 60; ++step) {
            // Twelve names over 60 steps make repeated adds and successful removals frequent.
            const std::string uri = "f" + std::to_string(random() % 12);
            const auto session = static_cast<std::uint32_t>(random() % 3);
            switch (random() % 5) {
            case 0:
            case 1: {
                const std::optional<std::uint32_t> of = random() % 3 == 0 ? std::nullopt : std::optional(session);
                list.add(uri, of);
                walked.in_order.emplace_back(uri, of);
                break;
            }
            case 2:
                list.remove(uri);
                walked.remove(uri);
                break;
            case 3:
                list.join_session(session);
                walked.join(session);
                break;
            default: {
                std::vector<std::string> taken;
                for (const file_schedule_entry& entry : list.take_of_session(session))
                    taken.push_back(entry.file_uri);
                // The comparison also takes the entries out of the model, which keeps it level
                // with the list for the checks below.
                ASSERT_EQ(taken, walked.take(session)) << "step " << step;
            }
            }
            std::vector<std::pair<std::string, std::optional<std::uint32_t>>> listed;
            for (const file_schedule_entry& entry : list.entries())
                listed.emplace_back(entry.file_uri, entry.session_index);
            ASSERT_EQ(listed, walked.in_order) << "step " << step;
            // Asked of this step's URI whichever operation ran, so absent names are looked up too.
            ASSERT_EQ(list.contains(uri), list.find(uri) != nullptr);
        }
    }
}

} // namespace
} // namespace ozu::test
