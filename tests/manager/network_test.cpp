/*
 * Checks how the middleware judges its network and what follows from that: the notice to the
 * service manager, the HTTP client it hands out and the way announcement files are captured.
 * Network states arrive as start-up arguments, as updates from the platform or from the modem.
 * Probes in place of the service manager and the update manager record the results. Several tests
 * send updates during start-up, where the newest state must win over the arguments.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/http_client_manager.h"
#include "manager/interface/announcement_capture_interface.h"
#include "tests/manager/probed_middleware.h"
#include "tests/support/platform_services/recording_http_callback.h"

namespace ozu::test {
namespace {

using option = announcementFileCaptureOption;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Keeps only the latest published value. It is atomic because the test reads it while the
// middleware may publish, which requires a trivially copyable type.
template <typename Value>
struct last_value : csw::patterns::Observer<Value>
{
    void update(const Value& published) override { value = published; }

    std::atomic<Value> value{Value{}};
};

class update_manager_probe : public probe, public announcement_capture_interface
{
public:
    using probe::probe;

    const std::shared_ptr<last_value<option>> capture = std::make_shared<last_value<option>>();
    const std::shared_ptr<last_value<recaptureAnnouncementFile>> recapture =
        std::make_shared<last_value<recaptureAnnouncementFile>>();

    // Hands out the same observer on every call, so whatever is published to it can be read
    // through the capture member.
    std::shared_ptr<csw::patterns::Observer<option>> getAnnouncementFileCaptureOptionObserver() override
    {
        return capture;
    }

    std::shared_ptr<csw::patterns::Observer<recaptureAnnouncementFile>>
    getRecaptureAnnouncementFileTriggerObserver() override
    {
        return recapture;
    }
};

class network : public probed_middleware
{
protected:
    network()
    {
        use<service_manager_probe>(SERVICE_MANAGER_COMPONENT);
        use<update_manager_probe>(SD_UPDATE_MANAGER_COMPONENT);
        // Makes 00101 and 00102 the known networks; the tests use 26201 as a foreign one.
        ozu.provision(carrier_section({{1, 1}, {1, 2}}));
    }

    void update(const std::string& cell, bool roaming, bool wifi = false)
    {
        ozu.manager().networkStateUpdate(cell, roaming, wifi, true);
        ozu.settle();
    }

    fake_service_manager& services() { return component<service_manager_probe>(SERVICE_MANAGER_COMPONENT); }
    update_manager_probe& announcements() { return component<update_manager_probe>(SD_UPDATE_MANAGER_COMPONENT); }
    bool is_real(const std::shared_ptr<http_client_manager_interface>& client)
    {
        // Tells the real client from the null object by identity, as both are handed out through
        // the same interface.
        return client == ozu.manager().getHttpClientManager();
    }

    static OzuParamsManager& parameters() { return *OzuParamsManager::getInstance(); }

    /// The outcome of a GET as the requester hears it.
    std::string fetch()
    {
        const auto callback = std::make_shared<recording_http_callback>();
        http_request request;
        request.url = "http://example.com/";
        request.messageId = 7;
        ozu.manager().getHttpClient()->get(request, callback);
        ozu.settle();
        // Throws if the requester heard nothing, so a lost answer fails the test.
        return callback->outcomes().at(0);
    }
};

TEST_F(network, decides_on_roaming_from_the_platform_the_cell_and_wifi)
{
    struct situation
    {
        const char* cell;
        bool roaming;
        bool wifi;
        const char* unicast_uri;
        const char* told; ///< the state, the state by PLMN, Wi-Fi and LTE
        bool unicast;
        option capture;
    };
    // The roaming flag of the platform counts unless the cell belongs to a known network: 001002
    // is network {1, 2} and so at home, while 0010 is too short to match and the flag stands.
    // Wi-Fi helps abroad only with a unicast address; the state is then 1, though by PLMN it
    // remains 2. Without the address, Wi-Fi is reported as 0 and everything is off.
    const situation situations[] = {
        {"26201", false, false, "", "1 1 0 1", true, option::broadcast},
        {"26201", true, false, "", "2 2 0 1", false, option::off},
        {"001002", true, false, "", "1 1 0 1", true, option::broadcast},
        {"0010", true, false, "", "2 2 0 1", false, option::off},
        {"26201", true, true, "http://sd/", "1 2 1 1", true, option::unicast},
        {"26201", true, true, "", "2 2 0 1", false, option::off},
        {"00101", false, true, "http://sd/", "1 1 1 1", true, option::broadcast},
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_THAT(services().requests(), ElementsAre("roamingNotification 1 1 0 1 00101"));
    for (const auto& [cell, roaming, wifi, unicast_uri, told, unicast, capture] : situations) {
        SCOPED_TRACE(csw::base::concat(cell, ' ', told));
        // Set before the update, since the decision depends on it.
        parameters().setUnicastSDUri(unicast_uri);
        update(cell, roaming, wifi);
        EXPECT_EQ(services().requests().back(), csw::base::concat("roamingNotification ", told, ' ', cell));
        EXPECT_EQ(is_real(ozu.manager().getHttpClient()), unicast);
        EXPECT_EQ(announcements().capture->value, capture);
    }
}

TEST_F(network, no_request_leaves_while_roaming_not_even_from_an_init)
{
    ozu.params.cellPLMN = "26201";
    ozu.params.roamingState = true;
    // Runs in the middle of the start-up, when the null object must already be in place. An init
    // script has to report the component initialized itself, or the start would not finish.
    scripts[0].init = [&](probe& self) {
        EXPECT_FALSE(is_real(ozu.manager().getHttpClient()));
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(fetch(), "no get 7 1");
    EXPECT_THAT(ozu.web.requests(), IsEmpty());

    update("00101", false);
    EXPECT_EQ(fetch(), "get 7 1");
    EXPECT_THAT(ozu.web.requests(), SizeIs(1));
    // Back home, capture is by broadcast; losing broadcast coverage alone then switches it to
    // unicast.
    EXPECT_EQ(announcements().capture->value, option::broadcast);

    services().tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    EXPECT_EQ(announcements().capture->value, option::unicast);
}

TEST_F(network, on_wifi_abroad_a_request_for_the_mobile_network_gets_the_null_object)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    parameters().setUnicastSDUri("http://sd/");
    parameters().setNetworkConstraintForADP("LTE");
    EXPECT_TRUE(is_real(ozu.manager().get_http_client("apn")));

    update("26201", true, true);
    EXPECT_FALSE(is_real(ozu.manager().get_http_client("")));
    // Takes effect on the next call, without a network update. Even so, a request that names an
    // APN gets the null object abroad.
    parameters().setNetworkConstraintForADP("ANY");
    EXPECT_TRUE(is_real(ozu.manager().get_http_client("")));
    EXPECT_FALSE(is_real(ozu.manager().get_http_client("apn")));
}

TEST_F(network, a_cell_of_another_network_from_the_modem_brings_a_recapture)
{
    for (const auto id : {COORDINATED_TIME_COMPONENT, EMBMS_MANAGER_COMPONENT, EMBMS_SERVICE_FACTORY_COMPONENT})
        ozu.use_real(id);
    ASSERT_EQ(ozu.start(), state::STARTED);
    // Lets the work of the start-up end first, so that the recapture below comes from the new
    // cell.
    ozu.settle();

    ozu.modem->link()->cellGlobalIdNotification("001", "02", "7");
    ozu.settle();
    EXPECT_EQ(services().requests().back(), "roamingNotification 1 1 0 1 00102");
    // The recapture is set about 180 s ahead; the tolerance absorbs the time that the test itself
    // takes.
    EXPECT_NEAR(announcements().recapture->value.load().time, std::time(nullptr) + 180, 30);
}

TEST_F(network, an_update_while_the_components_initialize_outlasts_the_start_up_arguments)
{
    // Abroad at start-up; home again while the components are being initialized, before the manager's init is over.
    ozu.params.cellPLMN = "26201";
    ozu.params.roamingState = true;
    scripts[3].init = [&](probe& self) {
        ozu.manager().networkStateUpdate("00102", false, false, true);
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    // A single notice with the newer cell: the foreign cell from the arguments must not be
    // announced at all.
    EXPECT_THAT(services().requests(), ElementsAre("roamingNotification 1 1 0 1 00102"));
    EXPECT_EQ(parameters().getCurrentCellPLMN(), (PLMNData{1, 2}));
    EXPECT_EQ(fetch(), "get 7 1");
}

TEST_F(network, an_update_before_initialized_is_not_overwritten_by_the_start_up_arguments)
{
    // Holds the start-up open: it cannot go on until component 4 reports, which the test does by
    // hand after the update.
    scripts[4].init = stay_silent;
    ozu.begin_start();
    ozu.settle();
    update("26201", true); // roaming, while component 4 has not yet reported
    component(4).setStateInitialized();
    ASSERT_EQ(ozu.await_start(), state::STARTED);

    EXPECT_EQ(services().requests().back(), "roamingNotification 2 2 0 1 26201");
    // The start-up cell must not replace this one when the initialization ends.
    EXPECT_EQ(parameters().getCurrentCellPLMN(), (PLMNData{262, 1}));
    EXPECT_EQ(fetch(), "no get 7 1");
}

TEST_F(network, keeps_a_valid_cell_and_takes_only_a_known_sim)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    update("310260", false);
    // Not a number, so it is ignored and the cell from the previous update stays.
    update("31x26", false);
    EXPECT_EQ(parameters().getCurrentCellPLMN(), (PLMNData{310, 260}));

    EXPECT_TRUE(ozu.manager().isSIMPLMNConfigured("00102"));
    EXPECT_FALSE(ozu.manager().isSIMPLMNConfigured("26201"));
}

} // namespace
} // namespace ozu::test
