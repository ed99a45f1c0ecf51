#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/manager/fdm_factory_impl.h"
#include "services/file_delivery/store/storage_manager.h"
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

    /// The owner's file "news/a.txt" of the news service, captured in the background.
    add_element_params news_file() const
    {
        add_element_params params;
        params.path = "news/a.txt";
        params.eid = object(1, "md5");
        params.storage_location = "FDRoot/news/a.txt";
        params.file_size = 1;
        params.download_mode = DOWNLOAD_MODE_BACKGROUND;
        params.service_id = static_cast<std::int32_t>(news);
        params.app_instance_id = owner->get_app_instance_id();
        params.mount_point_info = csw::base::file::MOUNT_INTERNAL;
        return params;
    }

    /// A factory begun, with a manager of the owner and its table, which holds `news_file`.
    struct started
    {
        std::unique_ptr<fdm_factory_impl> factory;
        csw::base::shared_ptr<mgmnt_interface> manager;
        csw::base::shared_ptr<met_interface> table;
    };
    started started_with_news_file()
    {
        auto factory = std::make_unique<fdm_factory_impl>(&access, loop, &reports, STORAGE_KIND_FILE_DELIVERY);
        factory->init();
        auto manager = factory->create_fdm("FD_Gateway");
        manager->init("appRoot", csw::base::file::MOUNT_INTERNAL, owner, false, {});
        auto table = factory->storage()->get_met();
        table->add_element(news_file());
        return {std::move(factory), std::move(manager), std::move(table)};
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

// The shut-down is the element table's end: what changed while its writes failed, and was not tried again beside the
// many elements that it holds, is on file after it.
TEST_F(fdm_factory_test, the_shutdown_stores_what_changed_while_the_element_table_could_not_be_written)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2"); // as the middleware stamps its files
    fdm_factory_impl factory(&access, loop, &reports, STORAGE_KIND_FILE_DELIVERY);
    factory.init();
    const auto table = factory.storage()->get_met();
    const auto add = [&](std::uint32_t handle) {
        add_element_params params;
        params.path = "f" + std::to_string(handle);
        params.eid = object(handle, "md5");
        params.storage_location = "FDRoot/" + params.path;
        params.file_size = 100;
        params.download_mode = DOWNLOAD_MODE_BACKGROUND;
        params.service_id = 1;
        params.content_type = "text/plain";
        params.calculated_md5 = "md5";
        params.app_instance_id = "appA";
        params.mount_point_info = csw::base::file::MOUNT_INTERNAL;
        const met_batch batch(table.get());
        table->add_element(params);
    };
    const auto stored = [] { return create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements().size(); };
    for (std::uint32_t handle = 1; handle <= 256; ++handle)
        add(handle);
    // The disk turned read-only: the log of changes fails, and then the whole write.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (std::uint32_t handle = 257; handle <= 260; ++handle)
        add(handle);
    csw::base::file::set_write_fault(0);
    ASSERT_LT(stored(), 260U) << "the changes are held in memory alone";
    factory.shutdown();
    EXPECT_EQ(stored(), 260U);
    csw::base::reliable_data_storage::get_instance().set_versions("0", "1");
}

// The managers go after the factory's shut-down, at the gateway's reset, and run the deletions that their loops had
// not run yet then: a deletion whose write fails there is on file once the last of them lets go of the table.
TEST_F(fdm_factory_test, a_deletion_run_at_a_managers_end_after_the_shutdown_is_stored_at_the_tables_end)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    auto [factory, manager, table] = started_with_news_file();
    const auto stored = [] { return create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements().size(); };
    ASSERT_EQ(stored(), 1U);
    EXPECT_EQ(manager->delete_paths({{"news/a.txt", {}}}, news, false), fdm_result::success);
    factory->shutdown();
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    manager.reset(); // its end runs the deletion, whose write fails
    csw::base::file::set_write_fault(0);
    EXPECT_FALSE(table->find_element("news/a.txt", owner->get_app_instance_id()));
    EXPECT_EQ(stored(), 1U) << "the failed write has stored the deletion";
    factory.reset();
    table.reset();
    EXPECT_EQ(stored(), 0U) << "the deletion is lost from the file";
    csw::base::reliable_data_storage::get_instance().set_versions("0", "1");
}

// The app socket server hands back the lists that its stop left unsent after the factory's shut-down: a hand-back
// whose write fails then is on file once the last of the managers lets go of the table, so that the next start lists
// its files again.
TEST_F(fdm_factory_test, a_list_handed_back_after_the_shutdown_whose_write_fails_is_stored_at_the_tables_end)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    auto [factory, manager, table] = started_with_news_file();
    // Whether the table on file has the app's link in the background, for a list to list it.
    const auto background_on_file = [&] {
        for (const element_info_entry& element : create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements()) {
            const auto link = element.apps.find(owner->get_app_instance_id());
            if (link != element.apps.end())
                return link->second._download_mode == DOWNLOAD_MODE_BACKGROUND;
        }
        return false;
    };
    const std::vector<captured_file_entry> listed = manager->get_captured_file_list();
    ASSERT_EQ(listed.size(), 1U);
    ASSERT_FALSE(background_on_file());
    factory->shutdown();
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    manager->return_captured_files(news, listed);
    csw::base::file::set_write_fault(0);
    EXPECT_FALSE(background_on_file()) << "the failed write has stored the hand-back";
    manager.reset();
    factory.reset();
    table.reset();
    EXPECT_TRUE(background_on_file()) << "the next start lists the file handed back";
    csw::base::reliable_data_storage::get_instance().set_versions("0", "1");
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
