#pragma once

#include "control/modem_link/interface/coordinated_time_service.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/temp_file_records.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/fake_pool.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/recording_socket_server.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ozu::test {

/// The element of a stored file of five bytes that "app1" holds in the foreground at "FDRoot/<path>" on the service
/// handle `service`, with the element handle `handle`. The file itself is the caller's to write.
inline add_element_params app1_file(const std::string& path, std::int32_t service, std::uint32_t handle)
{
    add_element_params element;
    element.path = path;
    element.eid._handle = handle;
    element.eid._md5 = "md5-" + path;
    element.storage_location = "FDRoot/" + path;
    element.file_size = 5;
    element.download_mode = DOWNLOAD_MODE_FOREGROUND;
    element.service_id = service;
    element.app_instance_id = "app1";
    return element;
}

/// A pool's request on service 7 for a pair to capture the element `element` of `file` from the source `source`.
inline FreeFileDescReqParams pair_asked(std::uint32_t element, const std::string& source, const std::string& file)
{
    FreeFileDescReqParams asking;
    asking.elementInfo._handle = element;
    asking.serviceHandle = 7;
    asking.sourceUri = source;
    asking.fileUri = file;
    return asking;
}

/// The service handles of the app's captures in the stored app table, as a start reads them, in their order; none when
/// the table holds no such app.
inline std::vector<std::int32_t> stored_capture_handles(const std::string& app)
{
    app_table stored(true);
    stored.set_app_root("FDRoot");
    stored.load_app_data_from_file();
    std::vector<std::int32_t> handles;
    if (const auto found = stored._temp_app_id_map.find(app); found != stored._temp_app_id_map.end()) {
        for (const auto& service : found->second->service_list)
            handles.push_back(service.service_id);
    }
    return handles;
}

using testing::ElementsAre;
using testing::IsEmpty;

/// A gateway on a manual loop between fake managers, pools, scheduler and service manager, over a fresh storage.
class fd_gateway_fixture : public testing::Test
{
protected:
    fd_gateway_fixture()
    {
        manager.service_manager = services;
        manager.fd_fdm_factory = fdms;
        manager.file_desc_pool_factory = pools;
        manager.file_session_scheduler = scheduler;
        manager.socket_server = socket_server;
    }

    ~fd_gateway_fixture() override
    {
        if (gateway)
            gateway->reset();
    }

    /// Built, initialised and started as the middleware does, after `corruptions` were found.
    std::shared_ptr<fd_gateway> start(const corruption_set& corruptions = {})
    {
        gateway = std::make_shared<fd_gateway>(&manager, loop, &reports);
        if (file_store)
            gateway->set_fd_file_store(file_store);
        gateway->init();
        gateway->start(corruptions);
        settle();
        return gateway;
    }

    void settle() { loop->run(); }

    /// A user application, registered with a callback of its own.
    std::shared_ptr<recording_fd_app> register_app(const std::string& app)
    {
        auto callback = std::make_shared<recording_fd_app>();
        gateway->fd_register(app, "dest-" + app, callback, 60, 1, true, true, "/mnt/" + app);
        return callback;
    }

    std::shared_ptr<fake_fdm> fdm_of(std::size_t index) { return fdms->made.at(index); }

    /// What the application's manager reports of a stored file, as it reports it: of element 1, for any request of
    /// the source.
    void complete(fake_fdm& fdm, std::uint32_t service, const std::string& uri, const std::string& source)
    {
        TempFilePair pair{{"undecoded-" + uri, 3}, {"final-" + uri, 4}};
        fdm.owner->capture_complete(service, {{uri, 0, 0}}, pair, "text/plain", {}, "md5", 42, source,
                                    {std::nullopt, 1});
        settle();
    }

    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    recording_component_callback reports;
    fake_component_access manager;
    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    std::shared_ptr<fake_fdm_factory> fdms = std::make_shared<fake_fdm_factory>();
    std::shared_ptr<fake_pool_factory> pools = std::make_shared<fake_pool_factory>();
    std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    std::shared_ptr<recording_socket_server> socket_server = std::make_shared<recording_socket_server>();
    csw::base::shared_ptr<fd_file_store_interface> file_store; ///< none, unless a test gives one
    std::shared_ptr<fd_gateway> gateway;
};

} // namespace ozu::test
