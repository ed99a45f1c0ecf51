#include "foundation/common/csw/logging/log_tags.h"
#include "frontend/ozu_socket_server/server/client_conn.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/loopback.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

TEST(client_conn, keeps_its_id_its_address_and_where_its_peer_is)
{
    const client_conn record(17, ozu::test::address_of("127.0.0.1"), true);
    EXPECT_TRUE(record.is_in_this_process());
    EXPECT_FALSE(client_conn(18, ozu::test::address_of("127.0.0.1"), false).is_in_this_process());
    EXPECT_EQ(record.get_client_id(), 17U);
    EXPECT_EQ(record.get_remote_address(), ozu::test::address_of("127.0.0.1"));
    EXPECT_EQ(record.get_remote_address().to_string(), "127.0.0.1");
}

TEST(client_conn, logs_its_construction_only_at_debug_and_leaves_the_level_alone)
{
    struct
    {
        std::int32_t level;
        std::size_t lines;
    } cases[] = {{csw::logging::level::info, 0}, {csw::logging::level::debug, 1}, {csw::logging::level::trace, 3}};
    for (const auto& c : cases) {
        ozu::test::capturing_log log(ozu::log_tag::ozi_cltconnmgr, c.level);
        const client_conn record(3, ozu::test::address_of("10.0.0.1"), false);
        EXPECT_EQ(log.lines().size(), c.lines) << c.level;
        EXPECT_EQ(log.count("client conn constructor has been called"), c.lines > 0 ? 1U : 0U);
        EXPECT_EQ(csw::logging::get_logger(ozu::log_tag::ozi_cltconnmgr)->get_level(), c.level);
    }
}

} // namespace
} // namespace adp
