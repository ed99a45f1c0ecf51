#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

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

} // namespace
} // namespace ozu::test
