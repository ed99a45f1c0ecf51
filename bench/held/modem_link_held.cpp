// The modem link and the log packets that go to the modem. `modem_link_notices` holds activated bearers, as many as
// the services that one announcement can carry (10,240), and times the modem's active bearer list and a multicast
// loss of service, the modem's list of available bearers and its question for the bearers of interest, each naming
// every bearer held, last first; the activation and deactivation of one bearer, a new one and one held, each answered
// by the modem, and a content description of one bearer. `log_packet_wanted_ids` holds the modem's list of the log
// packets that it wants, up to every one of the 65,536 ids that a packet can carry, and times a burst of packets of ids
// at the end of the list, and the modem's update of the whole list.
#include "bench/held/held.h"
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/platform_services/kordi_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/modem_link/recording_embms_listener.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ozu::bench::held {
namespace {

/// A started and enabled modem link on a fake modem.
struct link_held
{
    link_held()
    {
        manager.embms = link;
        manager.embms_service_factory = factory;
        factory->register_embms_service_interface(0, modem);
        link->registerEmbmsManagerCallback(&listener);
        link->init();
        link->start({});
        link->postEMBMSEnableRequest();
        settle();
    }

    ~link_held() { modem->disconnect(); }

    void settle()
    {
        clock.advance(std::chrono::seconds(0));
        listener.take();
        modem->forget();
    }

    test::manual_clock clock;
    test::fake_params_manager params;
    test::recording_embms_listener listener;
    test::fake_component_access manager;
    const std::shared_ptr<test::fake_modem> modem = std::make_shared<test::fake_modem>();
    const std::shared_ptr<embms_service_factory> factory = std::make_shared<embms_service_factory>(&manager, nullptr);
    const std::shared_ptr<EmbmsManagerImpl> link =
        std::make_shared<EmbmsManagerImpl>(&manager, test::manual_loop::create(), nullptr);
};

subject modem_link_notices_subject()
{
    subject s;
    s.bound = announced_services;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<link_held>();
        auto listed = std::make_shared<TmgiList>();
        auto handles = std::make_shared<std::vector<std::uint32_t>>(entries);
        const auto activate = [held](std::size_t n) {
            std::uint32_t handle = 0;
            held->link->activateTmgi(static_cast<std::uint32_t>(100 + n), 1000 + n, &held->listener, handle,
                                     tmgi_service_type::streaming, {1}, {}, {});
            held->settle();
            return handle;
        };
        for (std::size_t i = 0; i < entries; ++i) {
            (*handles)[i] = activate(i);
            listed->insert(listed->begin(), 1000 + i);
        }
        return std::vector<event>{
            {"activation_and_deactivation_of_a_new_bearer", false,
             [held, activate, entries](std::size_t i) {
                 held->link->deactivateTmgi(activate(entries + i));
                 held->settle();
             }},
            {"deactivation_and_activation_of_a_held_bearer", false,
             [held, activate, handles, entries](std::size_t i) {
                 const std::size_t n = i * 7 % entries;
                 held->link->deactivateTmgi((*handles)[n]);
                 held->settle();
                 (*handles)[n] = activate(n);
             },
             [held, entries](std::size_t) {
                 // The runs before, of either event, have left every bearer of the fill active, and only them.
                 if (held->modem->active_tmgis().size() != entries)
                     throw std::runtime_error("the modem does not hold the bearers of the fill");
             }},
            {"active_list_naming_all", true,
             [held, listed](std::size_t) {
                 held->link->activeTMGIListNotification(*listed);
                 held->settle();
             }},
            {"available_list_naming_all", true,
             [held, listed](std::size_t) {
                 held->link->availableTMGIListNotification(*listed);
                 held->settle();
             }},
            {"interested_list_asked", true,
             [held](std::size_t) {
                 held->link->getInterestedTMGIListRequest();
                 held->settle();
             }},
            {"content_description_of_one_bearer", false,
             [held, entries](std::size_t i) {
                 held->link->contentDescriptionUpdate(1000 + i * 13 % entries,
                                                      {{EMBMS_CONTENT_DESC_OBJECT_SIZE, 1000}, {25, 1}, {24, -2}},
                                                      CONTENT_DESCRIPTION_SESSION);
                 held->settle();
             }},
            {"multicast_loss_naming_all", true,
             [held, listed](std::size_t) {
                 held->link->oosNotification(TmgiInfo::MCAST_OOS, *listed);
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(modem_link_notices, modem_link_notices_subject);

/// The logger on a link whose modem wants the ids 0 to `entries` - 1, and says so when asked.
struct logger_held : link_held
{
    explicit logger_held(std::size_t entries)
    {
        modem->ignore(test::fake_modem::request::log_packet_ids);
        for (std::size_t id = 0; id < entries; ++id)
            wanted.push_back(static_cast<std::int32_t>(id));
        logger.init();
        logger.start({});
        modem->link()->activeLogPacketIDsResponse(wanted);
        settle();
    }

    std::vector<std::int32_t> wanted;
    logging::kordi_logger logger{&manager, nullptr};
};

constexpr std::size_t packets_a_burst = 100;

subject log_packet_wanted_ids_subject()
{
    subject s;
    s.bound = 65'536;
    s.fill = [](std::size_t wanted) {
        const std::size_t entries = std::max<std::size_t>(wanted, 1);
        auto held = std::make_shared<logger_held>(entries);
        return std::vector<event>{
            // A burst of packets, as one component logs them together: one alone costs less than a run can time.
            {"burst_of_packets", false,
             [held, entries](std::size_t i) {
                 for (std::size_t packet = 0; packet < packets_a_burst; ++packet)
                     held->logger.log_packet(static_cast<std::uint16_t>(entries - 1 - (i + packet) % entries),
                                             "packet");
             },
             [held](std::size_t) { held->modem->forget(); }},
            {"update_of_the_whole_list", true,
             [held](std::size_t) {
                 held->modem->link()->activeLogPacketIDsResponse(held->wanted);
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(log_packet_wanted_ids, log_packet_wanted_ids_subject);

} // namespace
} // namespace ozu::bench::held
