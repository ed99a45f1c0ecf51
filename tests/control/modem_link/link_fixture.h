#pragma once

#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/modem_link/recording_embms_listener.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

namespace ozu::test {

using namespace std::chrono_literals;
using request = fake_modem::request;
using testing::ElementsAre;
using testing::IsEmpty;

/// A started modem link between a fake modem and a listener. Nothing has been enabled yet.
class link_fixture : public testing::Test
{
protected:
    static constexpr std::uint32_t service_id = 40;
    static constexpr std::uint16_t packet_id = 5;

    link_fixture()
    {
        manager.embms = link;
        manager.embms_time = link;
        manager.embms_service_factory = factory;
        factory->register_embms_service_interface(0, modem);
        link->registerEmbmsManagerCallback(&listener);
        link->init();
        link->start({});
    }

    ~link_fixture() override { modem->disconnect(); }

    void settle() { clock.advance(0s); }

    /// Enables the service and forgets what that took.
    void enable()
    {
        link->postEMBMSEnableRequest();
        forget();
    }

    void forget()
    {
        settle();
        modem->forget();
        listener.take();
        packets.clear();
    }

    std::uint32_t activate(std::uint64_t tmgi, std::uint32_t type = tmgi_service_type::streaming,
                           std::uint32_t service = service_id)
    {
        std::uint32_t handle = 0;
        EXPECT_TRUE(link->activateTmgi(service, tmgi, &listener, handle, type, {1}, {}, {}));
        settle();
        return handle;
    }

    std::uint32_t activate_sdch(std::uint64_t tmgi)
    {
        return activate(tmgi, tmgi_service_type::file_delivery, sdch_service_id);
    }

    /// The reports since the last look, once the loop is idle.
    std::vector<std::string> heard()
    {
        settle();
        return listener.take();
    }

    /// How many seconds pass before the modem gets another such request; -1 if it has none within a minute.
    int seconds_until(request kind)
    {
        settle();
        const std::size_t before = modem->count(kind);
        for (int seconds = 1; seconds <= 60; ++seconds) {
            clock.advance(1s);
            if (modem->count(kind) > before)
                return seconds;
        }
        return -1;
    }

    /// The request type and the error code of each refusal that was logged.
    std::vector<std::string> refusals() const
    {
        std::vector<std::string> bodies;
        for (const std::string& payload : packets.payloads(packet_id, 6))
            bodies.push_back(hex_of(payload.substr(10)));
        return bodies;
    }

    manual_clock clock;
    fake_params_manager params;
    capturing_binary_logger packets;
    recording_component_callback reports;
    recording_embms_listener listener;
    fake_component_access manager;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_modem> modem = std::make_shared<fake_modem>();
    const std::shared_ptr<embms_service_factory> factory = std::make_shared<embms_service_factory>(&manager, nullptr);
    const std::shared_ptr<EmbmsManagerImpl> link = std::make_shared<EmbmsManagerImpl>(&manager, loop, &reports);
};

} // namespace ozu::test
