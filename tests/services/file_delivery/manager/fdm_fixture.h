#pragma once

#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/fake_pool.h"
#include "tests/support/file_delivery/recording_fdm_notifications.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/flute_client/fake_delivery_client.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

inline constexpr std::uint32_t news = 7; ///< a file-delivery service
inline constexpr std::uint32_t tv = 9;   ///< a streaming service

/// An object of the news session, told apart by its handle.
inline element_info object(std::uint32_t handle, const std::string& md5 = {})
{
    element_info element;
    element._handle = handle;
    element._tsi = 5;
    element._md5 = md5;
    element.toi_list = {handle};
    return element;
}

/// One file delivery manager of "appA" between fakes, over a fresh internal storage, on a hand-driven loop.
class fdm_test : public ::testing::Test
{
protected:
    fdm_test()
    {
        services->describe_service = [](std::uint32_t id, download_service_description_type& description) {
            description._service_id = static_cast<std::int32_t>(id);
            description._serviceType = id == tv ? 0 : 1;
            return true;
        };
        services->active_tmgis[tv] = 0x99;
        scheduler->without_carousels = {news, tv};
        reception->services = services;
        consumption->services = services;
    }

    /// A manager with its owner, on the given storage.
    std::uint32_t make(csw::base::file::mount_type mount = csw::base::file::MOUNT_INTERNAL)
    {
        fdm = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store,
                                            consumption);
        const std::uint32_t result = fdm->init("appRoot", mount, owner, false, {});
        fdm->set_file_desc_pool_mgr(pool);
        return result;
    }

    /// The manager of "appB" beside the test's, with its own owner.
    std::shared_ptr<mgmnt_pimpl> another_app(csw::base::file::mount_type mount = csw::base::file::MOUNT_INTERNAL)
    {
        auto other = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store,
                                                   consumption);
        other->init("appRoot", mount, other_owner, false, {});
        return other;
    }

    /// The schedules of the news files `uris` start, of digest `md5`, and `another_app` on a path captures the whole
    /// news service; its monitor in `monitor_of_it`.
    std::shared_ptr<mgmnt_pimpl> another_app_capturing_news(const std::vector<std::string>& uris,
                                                            const std::string& md5, std::uint32_t& monitor_of_it)
    {
        for (const std::string& uri : uris)
            files(news).startFile(news, uri, md5);
        loop->run();
        auto other = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t other_handle = 0;
        other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
        monitor_of_it = client->monitors.rbegin()->first;
        return other;
    }

    /// Starts session `index` of `service`, without a file schedule, at every subscriber, and confirms the service's
    /// activation.
    void run_confirmed_session(std::uint32_t service, std::uint32_t index)
    {
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            subscription.subscriber->startSession(service, true, index);
        loop->run();
        services->tell(&ServiceManagerListenerInterface::activationConfirmation, service);
        loop->run();
    }

    /// The single monitor of the delivery client.
    std::uint32_t monitor() const { return client->monitors.begin()->first; }

    /// The scheduler's subscriber of the service's latest subscription.
    template <typename Subscriber, typename Table>
    static Subscriber subscriber_of(const Table& table, std::uint32_t service)
    {
        Subscriber found;
        for (const auto& [handle, subscription] : table) {
            if (subscription.service == service)
                found = subscription.subscriber;
        }
        return found;
    }
    SessionScheduleNotificationInterface& sessions(std::uint32_t service)
    {
        return *subscriber_of<FileSessionSchedulerInterface::session_subscriber>(scheduler->session_subscribers,
                                                                                 service);
    }
    FileScheduleNotificationInterface& files(std::uint32_t service)
    {
        return *subscriber_of<FileSessionSchedulerInterface::file_subscriber>(scheduler->file_subscribers, service);
    }
    SessionScheduleCarouselIntervalNotificationInterface& carousels(std::uint32_t service)
    {
        return *subscriber_of<FileSessionSchedulerInterface::carousel_subscriber>(scheduler->carousel_subscribers,
                                                                                  service);
    }

    /// Writes a received file into the scratch space and lets the capture complete with it.
    std::string received(const std::string& name, const std::string& content)
    {
        const std::string path = storage.path("scratch/" + name);
        write_file(path, content);
        return path;
    }

    /// Records the file at `path` of `service`, element `eid`, for `app` in `mode`, as lying in the pair that the app
    /// lent (`temp_uri`, and `final_uri`, which holds the bytes), its calculated digest the element's.
    void store_in_lent_pair(const std::string& app, std::int32_t service, const std::string& path, element_info eid,
                            const std::string& temp_uri, const std::string& final_uri, std::uint32_t mode)
    {
        add_element_params params;
        params.path = path;
        params.eid = std::move(eid);
        params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        params.eid._temp_uri = temp_uri;
        params.eid._final_uri = final_uri;
        params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        params.service_id = service;
        params.calculated_md5 = params.eid._md5;
        params.app_instance_id = app;
        params.download_mode = mode;
        store->get_met()->add_element(params);
    }

    /// Ends the transmission of the news file `uri` and withdraws the file after it, by a delete of its session or of
    /// its own schedule: what the owner is told of the withdrawal.
    std::vector<std::string> withdraw_after_transmission(const std::string& uri, bool whole_session)
    {
        files(news).stopFile(news, uri);
        loop->run();
        owner->take();
        owner->failed_elements.clear();
        if (whole_session)
            sessions(news).deleteSession(news, 1);
        else
            files(news).deleteFile(news, uri);
        loop->run();
        return owner->take();
    }

    /// The capture that the client holds for the element.
    std::uint32_t capture_of(std::uint32_t element) const
    {
        for (const auto& [handle, capture] : client->captures) {
            if (capture.element._handle == element)
                return handle;
        }
        return 0xFFFFFFFF;
    }

    temp_storage storage;
    fake_params_manager params;
    manual_clock clock;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
    std::shared_ptr<recording_fdm_notifications> reception = std::make_shared<recording_fdm_notifications>();
    std::shared_ptr<recording_fdm_notifications> consumption = std::make_shared<recording_fdm_notifications>();
    std::shared_ptr<fake_pool> pool = std::make_shared<fake_pool>();
    std::shared_ptr<storage_manager> store = create_storage(STORAGE_KIND_FILE_DELIVERY);
    std::shared_ptr<recording_fdm_owner> owner = std::make_shared<recording_fdm_owner>();
    std::shared_ptr<recording_fdm_owner> other_owner = std::make_shared<recording_fdm_owner>("appB");
    std::shared_ptr<mgmnt_pimpl> fdm;
};

} // namespace ozu::test
