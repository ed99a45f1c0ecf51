/*
 * Checks that two jobs compare equal by the four values of their request and not by their state,
 * and that a handler added to a job is handed out one time.
 */
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_filerequest_job.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(BroadcastJob, JobsAreEqualByTheirWholeRequestAndHandOutEachHandlerOnce)
{
    // Builds new request data and a new job on each call, so equality cannot come from a shared
    // pointer.
    auto job = [](const std::string& uri, std::uint32_t service, std::uint32_t options, bool progress) {
        auto data = std::make_shared<ozu_ucbc_bc_request_data>();
        data->setBroadCastURI(uri);
        data->setServiceID(service);
        data->setOptions(options);
        data->setReportingFileDownloadProgressEnableFlag(progress);
        auto made = std::make_shared<ozu_ucbc_bc_filerequest_job>();
        made->setTheBcRequestData(data);
        return made;
    };
    const auto base = job("cfg/a.xml", 7, 0, false);
    EXPECT_TRUE(*base == *job("cfg/a.xml", 7, 0, false));
    // Each of these differs from the base in one value, so a comparison that ignored letter case,
    // a trailing slash or one of the fields would fail here.
    for (const auto& other :
         {job("cfg/A.xml", 7, 0, false), job("cfg/a.xml/", 7, 0, false), job("cfg/a.xml", 8, 0, false),
          job("cfg/a.xml", 7, 1, false), job("cfg/a.xml", 7, 0, true)}) {
        EXPECT_FALSE(*base == *other);
    }

    auto running = job("cfg/a.xml", 7, 0, false);
    running->setFileRequestJobState(ozu_ucbc_bc_filerequest_job::BCFILEDOWNLOADING);
    EXPECT_TRUE(*base == *running);
    // A null handler still counts as an entry: the first call returns true for it and the second
    // false.
    running->addRequestHandler(nullptr);
    csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> handler;
    EXPECT_TRUE(running->getNextRequestHandler(handler));
    EXPECT_FALSE(running->getNextRequestHandler(handler));
}

} // namespace
} // namespace ozu::test
