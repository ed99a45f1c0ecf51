#pragma once
// The unicast download component on a manual loop and clock, with a fake HTTP client of the benchmark's own, as the
// benchmarks of its jobs and of its cache fill it.

#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/manual_clock_time.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

#include <cstdint>
#include <memory>

namespace ozu::bench::held {

/// The component started with `Client` as its HTTP client; it is shut down with the holder.
template <class Client>
struct unicast_component_held
{
    test::manual_clock clock;
    test::temp_storage storage;
    test::temp_directory downloads;
    test::fake_params_manager params;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    csw::base::shared_ptr<Client> http = std::make_shared<Client>();
    test::fake_component_access access;
    test::recording_component_callback reports;
    std::unique_ptr<ozu_ucbc_unicast_broadcast_fileDownload> component;
    std::int32_t requester = 0;

    unicast_component_held()
    {
        access.http_client = http;
        access.time_service = std::make_shared<test::manual_clock_time>(clock);
        component = std::make_unique<ozu_ucbc_unicast_broadcast_fileDownload>(&access, loop, &reports);
        component->init();
        component->start({});
    }
    unicast_component_held(const unicast_component_held&) = delete;
    unicast_component_held& operator=(const unicast_component_held&) = delete;

    ~unicast_component_held() { component->shutdown(); }
};

} // namespace ozu::bench::held
