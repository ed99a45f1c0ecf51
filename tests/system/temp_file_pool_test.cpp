#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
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

TEST(temp_file_pool, a_pair_in_use_at_the_last_run_is_in_use_again_after_the_start)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED); // the first start makes the storage the carrier's
    ozu.end_process();

    element_info element;
    element._handle = 3;
    std::string pool_file;
    csw::base::record_writer(pool_file).text("appA").u32(7).u64(1).text("tmp").text("fin").record(element);
    csw::base::record_writer(pool_file).text("http://x/src").text("http://x/file").u64(7);
    auto& storage = csw::base::reliable_data_storage::get_instance();
    ASSERT_TRUE(storage.store("UsedFdPersistDir/appA_7.data", pool_file));

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const auto pools = ozu.manager().getFileDescPoolMgrFactory();
    ASSERT_TRUE(pools);
    EXPECT_FALSE(storage.exists("UsedFdPersistDir/appA_7.data"));
    TempFilePair pair;
    pools->getFileDescPoolMgr("appA")->getUsedFileDescPair(7, "http://x/src", "http://x/file", pair);
    EXPECT_EQ(pair.undecodedTempFile.fileUri, "tmp");
    EXPECT_EQ(pair.finalTempFile.fileUri, "fin");
    ozu.stop();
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
    const auto lend = [&] {
        const int descriptor = ::memfd_create("stop-lent", MFD_CLOEXEC);
        const std::string line = std::string(R"({"message":{"appInstanceId":"com.example.lender","header":)") +
                                 R"({"version":"1.0","typeId":65,"type":"tempFileResponse"},"body":{"serviceId":)" +
                                 R"("s","freeList":[{"fileUri":"tmp","fileDescriptor":)" + std::to_string(descriptor) +
                                 "}]}}}";
        ozu.manager().jsonMessageToOZU(line);
        return descriptor;
    };
    const auto open_now = [](int descriptor) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
        return !error && target.string().rfind("/memfd:stop-lent ", 0) == 0;
    };
    const int before = lend();
    ozu.settle();
    EXPECT_FALSE(open_now(before));
    ozu.manager().shutdown();
    const int during = lend();
    ASSERT_TRUE(wait_until([&] {
        const auto states = ozu.reported().states();
        return std::find(states.begin(), states.end(), OzuStateEnum::SHUTDOWN) != states.end();
    }));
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
