#pragma once

#include "tests/support/file_repair/repair_neighbours.h"
#include "transport/file_repair/repair/file_repair.h"

#include <gtest/gtest.h>

#include <vector>

namespace ozu::test {

/// File repair on a manual loop between fakes, as its neighbours are; the file of element 40 is missing symbols.
class repair_fixture : public ::testing::Test, public repair_neighbours
{
protected:
    static constexpr std::uint32_t element_handle = 40;

    repair_fixture();

    /// A new component in place of the last, its generator seeded as every test's is.
    void make_repair();
    void start();
    void run() { manual_loop::run_all(); }

    /// Hands a request in, as the capture layer does, with its keeper of the agent's descriptors if any, and lets the
    /// loop take it.
    csw::base::shared_ptr<recording_repair_callback> request(const csw::base::shared_ptr<fake_repair_agent>& agent,
                                                             std::shared_ptr<const void> descriptors = {});

    /// The reasons of the failures reported so far, from their summary packets.
    std::vector<int> failure_reasons() const;

    const csw::base::shared_ptr<fake_repair_agent> agent;
    std::shared_ptr<FileRepair> repair;
};

} // namespace ozu::test
