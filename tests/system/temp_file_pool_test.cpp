/*
 * Runs the middleware through starts and ends to check what becomes of temporary files that an app
 * has lent it. The first two tests play an earlier run by hand: they end the middleware, put a
 * pool file into reliable storage, start it again and look at the pool or the element table. The
 * last one lends real descriptors through JSON messages before, during and after a shutdown, and
 * checks that they get closed.
 */
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"

#include <gmock/gmock.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>

namespace ozu::test {
namespace {

TEST(temp_file_pool, a_pair_in_use_at_the_last_run_is_in_use_again_after_each_start_until_its_app_answers)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED); // the first start makes the storage the carrier's
    ozu.end_process();

    element_info element;
    element._handle = 3;
    std::string pool_file;
    // Both writers take the same string, so the file holds two records in a row. The values must
    // agree with the rest of the test: appA and 7 are also in the storage key and the lookup,
    // which asks for these two addresses as well.
    csw::base::record_writer(pool_file).text("appA").u32(7).u64(1).text("tmp").text("fin").record(element);
    csw::base::record_writer(pool_file).text("http://x/src").text("http://x/file").u64(7);
    auto& storage = csw::base::reliable_data_storage::get_instance();
    ASSERT_TRUE(storage.store("UsedFdPersistDir/appA_7.data", pool_file));

    // The app never answers the restart: its pool, written whole again by the start, keeps the pair for the next.
    for (const char* start : {"first", "second"}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        const auto pools = ozu.manager().getFileDescPoolMgrFactory();
        ASSERT_TRUE(pools);
        EXPECT_TRUE(storage.exists("UsedFdPersistDir/appA_7.data"));
        TempFilePair pair;
        pools->getFileDescPoolMgr("appA")->getUsedFileDescPair(7, "http://x/src", "http://x/file", pair);
        EXPECT_EQ(pair.undecodedTempFile.fileUri, "tmp");
        EXPECT_EQ(pair.finalTempFile.fileUri, "fin");
        ozu.end_process();
    }
}

// The app was told of its lent copy of element 3 and has not answered for it; its pool file, which holds the pair of
// that copy, is found cut short at the next start. The pair is lost, and with it the element table's count of the copy
// as told: no notice or list names it again. A sound pool file keeps both.
TEST(temp_file_pool, a_lent_copy_whose_pool_file_is_cut_short_at_a_restart_is_told_no_more)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut short" : "sound");
        middleware ozu;
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        // The handle, file names, service and app are those of the pool file below, so that both
        // stores speak of one lent copy.
        add_element_params lent;
        lent.path = "http://x/file";
        lent.eid._handle = 3;
        lent.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        lent.eid._temp_uri = "tmp";
        lent.eid._final_uri = "fin";
        lent.storage_location = "fin";
        lent.file_size = 5;
        lent.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        lent.download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
        lent.service_id = 7;
        lent.app_instance_id = "appA";
        ozu.manager().getFdm()->storage()->get_met()->add_element(lent);
        ozu.end_process();

        std::string pool_file;
        csw::base::record_writer(pool_file).text("appA").u32(7).u64(1).text("tmp").text("fin").record(lent.eid);
        csw::base::record_writer(pool_file).text("http://x/src").text("http://x/file").u64(7);
        // One missing byte is enough: it comes off the end of the second record and leaves the
        // first one whole.
        if (cut)
            pool_file.pop_back();
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store("UsedFdPersistDir/appA_7.data", pool_file));

        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        const auto elements =
            ozu.manager().getFdm()->storage()->get_met()->getListOfElementsWhichWildCardMatchTheGivenPath("", 7);
        ASSERT_EQ(elements.size(), 1U);
        // One comparison serves both passes. With a sound file the status is in use, so the left
        // side is false, as is cut; with a cut file any other status makes both true. The app's
        // entry must exist either way, since at throws without it.
        EXPECT_EQ(elements.front().apps.at("appA")._file_status != FILE_STATUS_IN_USE, cut);
        ozu.stop();
    }
}

TEST(temp_file_pool, temporary_files_that_come_as_the_middleware_stops_and_after_are_closed_once)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const auto api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);
    const auto app = std::make_shared<temp_file_app>();
    ASSERT_TRUE(api->fd_register("com.example.lender", {}, app, 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
    // Passes a fresh memory file on as a descriptor number in the message text. The test never
    // closes it; the returned number serves only to look it up later.
    const auto lend = [&] {
        const int descriptor = ::memfd_create("stop-lent", MFD_CLOEXEC);
        const std::string line = std::string(R"({"message":{"appInstanceId":"com.example.lender","header":)") +
                                 R"({"version":"1.0","typeId":65,"type":"tempFileResponse"},"body":{"serviceId":)" +
                                 R"("s","freeList":[{"fileUri":"tmp","fileDescriptor":)" + std::to_string(descriptor) +
                                 "}]}}}";
        ozu.manager().jsonMessageToOZU(line);
        return descriptor;
    };
    // A closed number may soon be given to another file, so the link must also name this test's
    // memory file. Linux shows it as /memfd:stop-lent (deleted), hence the space that ends the
    // prefix. A closed number has no link, and the error gives false.
    const auto open_now = [](int descriptor) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
        return !error && target.string().rfind("/memfd:stop-lent ", 0) == 0;
    };
    const int before = lend();
    ozu.settle();
    EXPECT_FALSE(open_now(before));
    ozu.manager().shutdown();
    // Sent straight after the shutdown call, without waiting, so that it may arrive while the
    // middleware is still stopping.
    const int during = lend();
    ASSERT_TRUE(wait_until([&] {
        const auto states = ozu.reported().states();
        return std::find(states.begin(), states.end(), OzuStateEnum::SHUTDOWN) != states.end();
    }));
    // No settle follows this one, so its descriptor has to be closed by the time the checks below
    // run.
    const int after = lend();
    EXPECT_FALSE(open_now(during));
    EXPECT_FALSE(open_now(after));
    ozu.stop();

    // Started again in this process, the middleware keeps nothing of them, and closes what it is lent now.
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    ASSERT_TRUE(ozu.manager().getFDAPI()->fd_register("com.example.lender", {}, app, 10,
                                                      csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
    const int again = lend();
    ozu.settle();
    EXPECT_FALSE(open_now(again));
    ozu.stop();
    EXPECT_EQ(open_memory_file_count("stop-lent"), 0U);
}

} // namespace
} // namespace ozu::test
