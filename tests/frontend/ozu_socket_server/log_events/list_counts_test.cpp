#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/log_events/service_group_info_log_event.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"
#include "tests/support/foundation/count_reach.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using namespace adp::test;
using ozu::test::expect_cut_where_the_count_reaches;

constexpr std::size_t two_bytes = 65535;

TEST(ListCounts, AListPastItsCountFieldKeepsTheEntriesTheCountReaches)
{
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            return CommonReceiveRequestLogEvent(seconds, microseconds, source(), app, 4,
                                                std::vector<std::string>(n, "c"));
        },
        255, "service class filters");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            const fd_service_list_entry service{4, "s", 1, std::vector<std::string>(n, "f"), 5, 6};
            return FDServiceListLogEvent(seconds, microseconds, source(), app, 1, service, 0);
        },
        two_bytes, "file URIs of a service");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            const fd_file_list_entry file{7, 1, "u", "l", "m", "c", 3, 0, 2, 5};
            return FDFileListLogEvent(seconds, microseconds, source(), app, std::vector<fd_file_list_entry>(n, file));
        },
        two_bytes, "files");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            const std::vector<std::pair<std::uint32_t, std::string>> services(n, {2, "u"});
            return RunningFDFileListLogEvent(seconds, microseconds, source(), app, services);
        },
        two_bytes, "running services");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            const streaming_service_list_entry service{9, "tv", 0, "http://m/a.mpd", 100, 200};
            return StreamingServiceListLogEvent(seconds, microseconds, source(), app, 1, service, 0,
                                                std::vector<std::uint32_t>(n, 5));
        },
        two_bytes, "SAIs of a service");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            return ServiceGroupInfoLogEvent(9, 3, 1, seconds, microseconds, source(), app,
                                            {"g", std::vector<std::uint32_t>(n, 5)}, {});
        },
        two_bytes, "SAIs of the current group");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            return ServiceGroupInfoLogEvent(9, 3, 1, seconds, microseconds, source(), app, {"g", {}},
                                            std::vector<sai_group_entry>(n, {"h", {}}));
        },
        two_bytes, "available groups");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            return ServiceGroupInfoLogEvent(9, 3, 1, seconds, microseconds, source(), app, {"g", {}},
                                            {{"h", std::vector<std::uint32_t>(n, 5)}});
        },
        two_bytes, "SAIs of a group");
}

} // namespace
} // namespace adp
