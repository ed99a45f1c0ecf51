/*
 * Exercises client_conn, which keeps a client's id and remote address and can tell whether the
 * client's peer lives in this same process. Loopback connections supply real sockets, and the
 * accepted descriptor's number serves as the client id. To steer the lookup,
 * use_diagnostics_exchange swaps the kernel's socket diagnostics for hand-built netlink replies,
 * and the previous exchange is put back afterwards. The last test counts the log lines that
 * construction writes at three levels.
 */
#include "foundation/common/csw/logging/log_tags.h"
#include "frontend/ozu_socket_server/server/client_conn.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace adp {
namespace {

TEST(client_conn, keeps_its_id_and_its_address)
{
    const client_conn record(17, ozu::test::address_of("127.0.0.1"));
    EXPECT_EQ(record.get_client_id(), 17U);
    EXPECT_EQ(record.get_remote_address(), ozu::test::address_of("127.0.0.1"));
    EXPECT_EQ(record.get_remote_address().to_string(), "127.0.0.1");
    EXPECT_FALSE(record.is_in_this_process()) << "a number that names no socket";
}

TEST(client_conn, tells_a_peer_of_this_process_at_the_first_question_and_keeps_the_answer)
{
    const ozu::test::loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // from the listen backlog. The peer's descriptor goes out by reference so that the test
    // decides when it closes.
    const auto accept_one = [&](int& peer) {
        peer = listener.connect();
        EXPECT_GE(peer, 0);
        return static_cast<std::uint32_t>(listener.accept());
    };
    int peer = -1;
    const client_conn asked(accept_one(peer), ozu::test::address_of("127.0.0.1"));
    EXPECT_TRUE(asked.is_in_this_process());
    ::close(peer);
    EXPECT_TRUE(asked.is_in_this_process()) << "the answer is kept once the peer is gone";

    // A peer that has let go of its end before the first question is not found.
    const client_conn late(accept_one(peer), ozu::test::address_of("127.0.0.1"));
    ::close(peer);
    EXPECT_FALSE(late.is_in_this_process());
    ::close(static_cast<int>(asked.get_client_id()));
    ::close(static_cast<int>(late.get_client_id()));
}

/// Writes the kernel's answer of one message of `type`, whose body is `body`, into `reply`; returns its length.
template <typename Body>
long answer_of(std::uint16_t type, const Body& body, void* reply, std::size_t capacity)
{
    // The header and the body lie back to back, as netlink lays out a message. With an nlmsgerr of
    // 20 bytes behind the 16-byte header, nlmsg_len and the returned length are both 36.
    struct
    {
        nlmsghdr header;
        Body body;
    } answer{};
    answer.header.nlmsg_len = sizeof answer;
    answer.header.nlmsg_type = type;
    answer.body = body;
    std::memcpy(reply, &answer, std::min(capacity, sizeof answer));
    return static_cast<long>(sizeof answer);
}

/// A kernel that knows no socket at all, as one without its socket diagnostics answers; or one that knows only the
/// accepted socket itself, whose peer is then gone.
long no_such_socket(const void* /*query*/, std::size_t /*size*/, void* reply, std::size_t capacity)
{
    // Netlink reports failures as a negative errno inside an NLMSG_ERROR message, hence the minus
    // sign.
    nlmsgerr error{};
    error.error = -ENOENT;
    return answer_of(NLMSG_ERROR, error, reply, capacity);
}

// The listener's port in host byte order. It is shared at file level because the fake exchange has
// no parameter for it, so the test must set it before a lookup runs.
int own_end_port = 0;

long only_the_accepted_socket(const void* query, std::size_t size, void* reply, std::size_t capacity)
{
    const auto* const request =
        reinterpret_cast<const inet_diag_req_v2*>(static_cast<const char*>(query) + sizeof(nlmsghdr));
    // The size is tested first, so a short query is never read as a request. An accepted socket
    // has the listener's port as its source port, while its peer has another one, so a question
    // about the peer's end falls through to ENOENT.
    if (size < sizeof(nlmsghdr) + sizeof *request || ntohs(request->id.idiag_sport) != own_end_port)
        return no_such_socket(query, size, reply, capacity);
    return answer_of(SOCK_DIAG_BY_FAMILY, inet_diag_msg{}, reply, capacity);
}

// The peer really is open in this process in both cases. With no diagnostics at all the answer is
// still true, found by another route; once the accepted socket is known but its peer is not, the
// kernel's word wins and the answer is false.
TEST(client_conn, a_kernel_without_socket_diagnostics_leaves_the_peer_to_be_looked_for_and_one_with_them_is_believed)
{
    const ozu::test::loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    own_end_port = listener.port();
    struct
    {
        diagnostics_exchange kernel;
        bool ours;
    } cases[] = {{&no_such_socket, true}, {&only_the_accepted_socket, false}};
    for (const auto& c : cases) {
        const diagnostics_exchange before = use_diagnostics_exchange(c.kernel);
        const int peer = listener.connect();
        ASSERT_GE(peer, 0);
        const int accepted = listener.accept();
        const client_conn asked(static_cast<std::uint32_t>(accepted), ozu::test::address_of("127.0.0.1"));
        EXPECT_EQ(asked.is_in_this_process(), c.ours) << c.ours;
        // Restored after the question has been asked, because the lookup runs at the first call
        // and not in the constructor.
        use_diagnostics_exchange(before);
        ::close(peer);
        ::close(accepted);
    }
}

TEST(client_conn, logs_its_construction_only_at_debug_and_leaves_the_level_alone)
{
    struct
    {
        std::int32_t level;
        std::size_t lines;
    } cases[] = {{csw::logging::level::info, 0}, {csw::logging::level::debug, 1}, {csw::logging::level::trace, 3}};
    for (const auto& c : cases) {
        // The capture must exist before the record, since the counted lines come from the record's
        // constructor.
        ozu::test::capturing_log log(ozu::log_tag::ozi_cltconnmgr, c.level);
        const client_conn record(3, ozu::test::address_of("10.0.0.1"));
        EXPECT_EQ(log.lines().size(), c.lines) << c.level;
        EXPECT_EQ(log.count("client conn constructor has been called"), c.lines > 0 ? 1U : 0U);
        EXPECT_EQ(csw::logging::get_logger(ozu::log_tag::ozi_cltconnmgr)->get_level(), c.level);
    }
}

} // namespace
} // namespace adp
