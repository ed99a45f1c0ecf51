#include "services/file_delivery/manager/fdm_factory_impl.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"

namespace ozu::test {
namespace {

class fdm_factory_test : public fdm_test
{
protected:
    fdm_factory_test()
    {
        access.service_manager = services;
        access.file_session_scheduler = scheduler;
        access.flute_client = client;
        access.reception_reporting = reception;
        access.consumption_reporting = consumption;
    }

    fake_component_access access;
    recording_component_callback reports;
};

TEST_F(fdm_factory_test, each_kind_has_its_own_storage)
{
    const fdm_factory_impl files(&access, loop, &reports, STORAGE_KIND_FILE_DELIVERY);
    const fdm_factory_impl dash(&access, loop, &reports, STORAGE_KIND_DASH);
    EXPECT_TRUE(files.storage()->get_met()->isPersistenceEnabled());
    EXPECT_TRUE(files.storage()->get_met()->isFileDeliveryStorage());
    EXPECT_FALSE(dash.storage()->get_met()->isPersistenceEnabled());
    EXPECT_FALSE(dash.storage()->get_met()->isFileDeliveryStorage());
}

TEST_F(fdm_factory_test, its_managers_reach_what_init_gathered)
{
    fdm_factory_impl factory(&access, loop, &reports, STORAGE_KIND_FILE_DELIVERY);
    factory.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    const auto manager = factory.create_fdm("FD_Gateway");
    EXPECT_EQ(manager->init("appRoot", csw::base::file::MOUNT_INTERNAL, owner, false, {}), fdm_result::success);
    std::uint64_t handle = 0;
    EXPECT_EQ(manager->auto_capture(news, "news", handle, 0, {}, false, false, 0), fdm_result::success);
    EXPECT_EQ(client->monitors.size(), 1U);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);

    // A manager built after a reset reaches neither the delivery client nor the scheduler.
    factory.reset();
    const auto late = factory.create_fdm("FD_Gateway");
    late->init("appRoot", csw::base::file::MOUNT_INTERNAL, owner, false, {});
    late->auto_capture(news, "news", handle, 0, {}, false, false, 0);
    EXPECT_EQ(client->monitors.size(), 1U);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
}

TEST_F(fdm_factory_test, init_without_the_delivery_client_completes)
{
    access.flute_client = nullptr;
    fdm_factory_impl factory(&access, loop, &reports, STORAGE_KIND_DASH);
    factory.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
}

} // namespace
} // namespace ozu::test
