/*
 * Puts a real service manager, modem link and service database between a fake modem, fake
 * discovery and a manual clock, so that a test can drive one end and read the other. Services
 * enter through `announce` or `put` and the modem's messages through `report`; the effects are
 * read from the two listeners' lines and from the requests that the fake modem recorded. The link
 * and the service manager share one manual loop, and work waiting there takes effect when the
 * clock is advanced, even by nothing. `start` must come first, because it registers the listeners
 * and fills in the handles with which `activate` and `deactivate` name their requester.
 */
#pragma once

#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/service_manager.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_manager/recording_service_listener.h"

#include <gmock/gmock.h>

namespace ozu::test {

using namespace std::chrono_literals;
using request = fake_modem::request;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing::UnorderedElementsAre;
using lines = std::vector<std::string>;

// The four names below keep the tests' `announce` calls short. `put` gives a service of the kind
// `files` no MPD.
inline constexpr sd_streaming_type files = STREAMING_TYPE_NONE;
inline constexpr sd_streaming_type stream = STREAMING_TYPE_BC_ONLY;
inline constexpr sd_streaming_type continuity = STREAMING_TYPE_BC_UC_CONTINUITY;
inline constexpr sd_streaming_type mood = STREAMING_TYPE_MOOD;
// Names a group call in the tests, far from the small ids that announced services get.
inline constexpr std::uint32_t call = 0xF001;

/// The real database, counting its reads of every stream.
class counting_database : public sd_serviceDescriptionDatabase
{
public:
    using sd_serviceDescriptionDatabase::sd_serviceDescriptionDatabase;

    // Counts first and then delegates, so that the caller still gets the real result.
    void get_dash_services(sd_service_list& services) const override
    {
        ++whole_stream_reads;
        sd_serviceDescriptionDatabase::get_dash_services(services);
    }

    // Mutable because the counted override is const.
    mutable std::size_t whole_stream_reads = 0;
};

/// The service manager between the real modem link and the real database, with two listeners. Call `start` first.
class service_manager_fixture : public testing::Test
{
protected:
    // A listener with the handle that the service manager gave it. The handle stays 0 until
    // `start` has registered the listener.
    struct client
    {
        /// The activation results since the last look.
        lines results() const { return listener->take({"confirmed", "failed"}); }

        std::shared_ptr<recording_service_listener> listener = std::make_shared<recording_service_listener>();
        std::uint32_t handle = 0;
    };

    service_manager_fixture()
    {
        // The factory, the link and the service manager were built with no more than the address
        // of `manager`. Its pointers are filled in here, after those constructors have run and
        // before `start` sets anything going.
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.embms = link;
        manager.embms_service_factory = factory;
        factory->register_embms_service_interface(0, modem);
    }

    ~service_manager_fixture() override
    {
        // Disconnects the modem and resets the service manager while the members they use still
        // exist, since members are destroyed only after this body.
        modem->disconnect();
        services->reset();
    }

    /// Leaves the modem enabled, in a Release 9 network.
    void start(bool enable = true)
    {
        // The service manager is attached as the observer of the cell's network before the link is
        // initialised and started, so it is in place for the first report.
        link->attachCellPlmnObserver(services);
        link->init();
        services->init();
        link->start({});
        services->start({});
        // The listeners join once both components run, `first` ahead of `second`.
        for (client* each : {&first, &second})
            each->handle = services->addListener(each->listener);
        if (enable)
            services->forwardToEmbmsManager();
        // Drops what the start-up itself caused, so that a test's first look shows nothing but its
        // own effects.
        forget();
    }

    void announce(std::int32_t id, sd_streaming_type kind, const std::set<std::uint64_t>& tmgis,
                  const std::set<std::uint32_t>& areas = {1})
    {
        // The description must be stored before the notice goes out, because the notice carries no
        // service, just the kind of event.
        put(id, kind, tmgis, areas);
        discovery->notify(MONITOR_SERVICE_UPDATE);
    }

    /// Into the database, without a notice: for many services announced at once.
    void put(std::int32_t id, sd_streaming_type kind, const std::set<std::uint64_t>& tmgis,
             const std::set<std::uint32_t>& areas = {1})
    {
        sd_serviceDescription service;
        service._serviceId = "s" + std::to_string(id);
        service._streamingType = kind;
        // Kinds other than `files` get a default-constructed MPD, whose presence is what sets them
        // apart here.
        if (kind != files)
            service._mpd = std::make_shared<sd_mpd>();
        service._TMGISet = tmgis;
        service._SAIdSet = areas;
        service._radioFrequencySet = {2100, 900};
        // The local pointer and the new delivery method share one SDP, so what is filled in below
        // reaches the service too.
        const auto sdp = service._deliveryMethodList.emplace_back()._sdp = std::make_shared<sd_sdp>();
        sdp->_downloadSrvDesc._tmgi_list = tmgis;
        sdp->_downloadSrvDesc._channel_list.emplace_back(ipaddress(), 4000);
        // Stored last, when the description is complete.
        database->getServiceMapRef().putServiceDescription(id, service);
    }

    /// Makes it a Release 11 network. The modem link puts SAI 0 in front of every group.
    void report_areas(const SaiList& current, const SaiGroups& groups)
    {
        // The groups travel flattened, with their sizes beside them: {{1, 2}, {3}} becomes the
        // sizes {2, 1} and the list {1, 2, 3}.
        SaiList sizes, all;
        for (const SaiList& group : groups) {
            sizes.push_back(static_cast<std::uint32_t>(group.size()));
            all.insert(all.end(), group.begin(), group.end());
        }
        modem->link()->saiNotification(current, sizes, all);
        settle();
    }

    // The one group doubles as the list of the current cell's areas.
    void report_areas(const SaiList& only_group) { report_areas(only_group, {only_group}); }

    /// Sends one of the modem's notifications or answers, and lets it take effect.
    template <typename... Parameters>
    void report(void (EmbmsServiceCallbackInterface::*notice)(Parameters...), std::decay_t<Parameters>... arguments)
    {
        ((*modem->link()).*notice)(arguments...);
        settle();
    }

    void answer(std::uint64_t tmgi, std::int32_t code)
    {
        // The callback takes the code before the TMGI, the other way round from this helper.
        // `report` takes its parameter types from the callback alone, so the arguments convert to
        // them, and a braced list works as well.
        report(&EmbmsServiceCallbackInterface::activateTMGIResponse, code, tmgi);
    }

    void report_coverage(bc_coverage_state_enum state)
    {
        report(&EmbmsServiceCallbackInterface::broadcastCoverageNotification, state);
    }

    bool activate(std::uint32_t id, const client& requester)
    {
        // Tells whether the request was accepted. The modem's verdict comes separately, as a
        // "confirmed" or "failed" line at the listener.
        const bool accepted = services->activate(id, requester.handle);
        settle();
        return accepted;
    }

    // Does not settle, unlike `activate`: a test that looks at what follows must let it happen
    // first.
    bool deactivate(std::uint32_t id, const client& requester) { return services->deactivate(id, requester.handle); }

    // Moves the clock by nothing: waiting work gets its turn while no polling interval passes.
    void settle() { clock.advance(0s); }

    void forget()
    {
        // Settling comes first, or work still waiting would leave its traces after the records
        // were emptied.
        settle();
        modem->forget();
        first.listener->take();
        second.listener->take();
        packets.clear();
    }

    TmgiList activations() const
    {
        // Keeps the order and the repeats of the requests, so a TMGI that was asked for twice
        // appears twice.
        TmgiList tmgis;
        for (const auto& activation : modem->seen().activations)
            tmgis.push_back(activation.tmgi);
        return tmgis;
    }

    TmgiList deactivations() const { return modem->seen().deactivations; }

    /// One letter for each service in the order of ids: Available, Valid or Unicast.
    std::string states() const
    {
        auto all = services->getStreamingServiceListInfo()->services;
        all.merge(services->getFdServiceListInfo()->services);
        std::string letters;
        // The state is the index into the string and must lie in 0 to 2: the states 0, 2 and 1 of
        // the services 1 to 3 read "AUV".
        for (const auto& [id, service] : all)
            letters += "AVU"[service.availabilityState];
        return letters;
    }

    // The order of declaration matters: `manager`, `loop`, `reports` and `scheduler` must exist
    // before the objects below that are built from them.
    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    capturing_binary_logger packets;
    recording_component_callback reports;
    fake_component_access manager;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_modem> modem = std::make_shared<fake_modem>();
    const std::shared_ptr<embms_service_factory> factory = std::make_shared<embms_service_factory>(&manager, nullptr);
    const std::shared_ptr<EmbmsManagerImpl> link = std::make_shared<EmbmsManagerImpl>(&manager, loop, nullptr);
    const std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<counting_database> database = std::make_shared<counting_database>(scheduler);
    const std::shared_ptr<fake_sd_manager> discovery = std::make_shared<fake_sd_manager>();
    const std::shared_ptr<ServiceManager> services = std::make_shared<ServiceManager>(&manager, loop, &reports);
    client first;
    client second;
};

using modem_says = EmbmsServiceCallbackInterface;

} // namespace ozu::test
