#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/io_service_single_threaded.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"

#include <cstdio>
#include <filesystem>
#include <future>

namespace ozu::test {
namespace {

/// Writes a body file as the application's client does for a GET into a file, which the requester deletes.
std::string body_file(const temp_storage& storage, const std::string& name)
{
    const std::string path = storage.path(name);
    std::FILE* const made = std::fopen(path.c_str(), "w");
    if (made) {
        std::fputs("<fetched/>", made);
        std::fclose(made);
    }
    return path;
}

class UnicastStop : public ::testing::Test
{
protected:
    temp_storage storage;
};

/// The unicast side with its answers handled on a loop of the middleware's own, on its thread.
class unicast_side_on_a_thread : public unicast_side
{
public:
    /// Built again once this loop is there: the base's construction meets only its own.
    explicit unicast_side_on_a_thread(csw::base::shared_ptr<fake_http_client> client) : unicast_side(std::move(client))
    {
        build();
    }

    csw::base::shared_ptr<csw::base::io_service> getIOService() override { return running; }

    const csw::base::shared_ptr<csw::base::io_service> running =
        std::make_shared<csw::base::io_service_single_threaded>();
};

// The client has handed the answer over; it waits on the download loop when the middleware stops (the loops stop
// first, then the components go). Nobody else can delete its body now: the manager has forgotten the request.
TEST_F(UnicastStop, AnAnswerWaitingOnTheLoopAtTheStopLeavesNoBodyFile)
{
    for (const bool stopped : {false, true})
        for (const std::uint32_t status : {200U, 503U}) {
            SCOPED_TRACE(csw::base::concat(status, stopped ? " stopped" : " handled"));
            const std::string body = body_file(storage, csw::base::concat("body_", status, stopped));
            {
                const auto http = std::make_shared<fake_http_client>();
                unicast_side side{http};
                auto requester = std::make_shared<recording_http_callback>();
                side.manager->handleForceUnicastRequest(side.job("http://a.example.com/f.xml", 7, requester));
                ASSERT_EQ(http->pending(), 1U);
                http->answer(status, body);
                ASSERT_TRUE(std::filesystem::exists(body)) << "still to be handled on the loop";
                if (stopped)
                    side.loop->stop();
                else
                    side.loop->run();
                side.manager->releaseAllJobs();
                side.request.reset();
            }
            EXPECT_FALSE(std::filesystem::exists(body)) << "the stop left the body of an answer it dropped";
        }
}

// The same on the middleware's own loop, whose unit that runs at the stop holds the answer back: the stop itself, not
// the loop's destruction later, takes the body file, so that a start that follows in the process finds none.
TEST_F(UnicastStop, TheStopItselfDropsAnAnswerThatWaitsOnTheLoopWithItsBodyFile)
{
    for (const std::uint32_t status : {200U, 503U}) {
        SCOPED_TRACE(status);
        const std::string body = body_file(storage, csw::base::concat("waiting_", status));
        const auto http = std::make_shared<fake_http_client>();
        unicast_side_on_a_thread side{http};
        auto requester = std::make_shared<recording_http_callback>();
        side.manager->handleForceUnicastRequest(side.job("http://a.example.com/f.xml", 7, requester));
        ASSERT_EQ(http->pending(), 1U);

        // The unit that runs at the stop holds the loop until the stop has begun: the answer waits behind it.
        std::promise<void> running;
        side.running->post(csw::base::make_runnable("holds the loop", [&] {
            running.set_value();
            EXPECT_TRUE(wait_until([&] {
                const auto probe = csw::base::make_runnable("probe", [] {});
                side.running->post(probe);
                return probe.use_count() == 1;
            }));
        }));
        ASSERT_EQ(side.running->start(), 0U);
        running.get_future().wait();
        http->answer(status, body);
        ASSERT_EQ(side.running->stop(), 0U);

        EXPECT_FALSE(std::filesystem::exists(body)) << "the body of an answer that the stop dropped outlives the stop";
        EXPECT_TRUE(requester->outcomes().empty());
        side.manager->releaseAllJobs();
    }
}

} // namespace
} // namespace ozu::test
