// What a kill leaves on disk: the drafts, copies and intermediate files that the middleware writes for its own use and
// would have removed or replaced a moment later. The test lays them out as a killed process would, starts the
// middleware on them, and checks that the start clears them and keeps what is stored across a restart.

#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

using testing::IsEmpty;

TEST(leftovers, a_start_after_a_kill_clears_the_scratch_files_of_the_middleware_and_keeps_what_is_stored)
{
    middleware ozu;
    ozu.set_debug_params(element("StreamingStorage", "internal"));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.end_process();
    const std::vector<std::string> stored = files_below(ozu.storage.internal_root());
    ASSERT_FALSE(stored.empty());

    // Each is named as its writer names it, with numbers that the next run would not reach soon.
    const std::vector<std::string> scratch{
        "service_discovery/sa_bootstrap_broadcast_7.txt", // a bootstrap file delivered, not yet processed
        "file_repair/fr_mime_parsed_file_3",              // a repair answer being unpacked
        "file_repair/fr_entire_file_3",                   // a repaired file not yet stored
        "consumption_report/ConsumptionReport_1_77.xml",  // a report whose post was out
        "DashRoot/service_2/seg_17.m4s",                  // a segment of a service that was streaming
        "DashRoot/service_2/live.mpd1234",                // an MPD update written aside
        "FDRoot/service_1/x.txt_temp.draft3",             // a download's private copy being written
        "sd/scratch1/999",                                // an object of a download that no session names
    };
    for (const std::string& name : scratch)
        write_file(ozu.internal(name), "left by a killed process");

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    std::vector<std::string> left;
    std::copy_if(scratch.begin(), scratch.end(), std::back_inserter(left),
                 [&](const std::string& name) { return path_exists(ozu.internal(name)); });
    EXPECT_THAT(left, IsEmpty());
    std::vector<std::string> lost;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(lost),
                 [&](const std::string& name) { return !path_exists(ozu.storage.path("internal/" + name)); });
    EXPECT_THAT(lost, IsEmpty());
}

} // namespace
} // namespace ozu::test
