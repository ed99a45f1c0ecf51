#include "foundation/common/csw/concat.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"

#include <cstdio>
#include <filesystem>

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

} // namespace
} // namespace ozu::test
