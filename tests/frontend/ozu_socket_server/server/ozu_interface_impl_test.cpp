/*
 * Exercises ozu_interface_impl, which hands client requests on to four gateways: dash, file
 * delivery, network and group call. One fake_facades object plays all four and notes calls, so a
 * test can see what got through. In registrations the return value and the taken flag say
 * different things: the first whether the request was handled, the second whether the gateway
 * accepted the client. Whether register_callback has been called before a registration changes the
 * outcome, so both orders are tested.
 */
#include "frontend/ozu_socket_server/server/ozu_interface_impl.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/ozu_socket_server/fake_facades.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace adp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GatewayAdapter : public ::testing::Test
{
protected:
    // Each false becomes a null gateway, while the others share the same fake, so their calls land
    // in one list. The adapter is built directly in the caller's variable and needs no copy.
    ozu_interface_impl with(bool dash, bool fd, bool network, bool group_call)
    {
        return ozu_interface_impl(dash ? facades : nullptr, fd ? facades : nullptr, network ? facades : nullptr,
                                  group_call ? facades : nullptr);
    }

    std::shared_ptr<ozu::test::fake_facades> facades = std::make_shared<ozu::test::fake_facades>();
};

TEST_F(GatewayAdapter, AMissingFacadeAnswersFalseAndReachesNothing)
{
    std::string status;
    ozu::fd_request_result result;
    auto without_dash = with(false, true, true, true);
    EXPECT_FALSE(without_dash.start_dash_service("app", 1));
    EXPECT_FALSE(without_dash.get_app_version_info("app"));
    // These need both gateways, though two of them reach file delivery only.
    EXPECT_FALSE(without_dash.set_storage_location("app", "/mnt"));
    EXPECT_FALSE(without_dash.set_temp_file_root_location("app", "/tmp", status));
    EXPECT_FALSE(without_dash.set_opt_in("app", 1));
    EXPECT_FALSE(without_dash.set_service_class_filter("app", {"a"}));
    // The one request here that succeeds without dash, since it needs file delivery alone.
    EXPECT_TRUE(without_dash.delete_file_ext("app", 1, "x", result));

    auto without_fd = with(true, false, true, true);
    std::vector<ozu::captured_file_entry> files;
    std::vector<ozu::fd_running_service> running;
    EXPECT_FALSE(without_fd.fd_get_captured_file_list("app", files));
    EXPECT_FALSE(without_fd.fd_return_captured_files("app", 7, {ozu::captured_file_entry{}}));
    EXPECT_FALSE(without_fd.fd_get_running_service_list("app", running));
    EXPECT_FALSE(without_fd.fd_get_file_download_state("app", files));
    EXPECT_FALSE(without_fd.delete_file("app", 1, "x", false));

    auto with_nothing = with(false, false, false, false);
    bool taken = true;
    EXPECT_FALSE(with_nothing.register_fd_service("app", "w", -1, true, true, "/mnt", taken));
    EXPECT_FALSE(with_nothing.start_signal_level_monitoring("app", 5));
    EXPECT_FALSE(with_nothing.stop_group_call_service("app", 1, 2));
    // The three adapters share one fake, so this single entry also shows that the refused requests
    // did not reach those gateways that were present. For example, set_opt_in without dash left no
    // call at file delivery.
    EXPECT_THAT(facades->calls(), ElementsAre("delete_file_ext app 1 [x]"));
}

TEST_F(GatewayAdapter, AMissingFacadesLineQuotesOnlyTheStartOfTheAppInstanceId)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_intmgr);
    // Long enough that a line quoting the whole id would break the limit of 1000 characters a
    // hundred times over.
    const std::string app(100000, 'a');
    auto with_nothing = with(false, false, false, false);
    bool taken = true;
    EXPECT_FALSE(with_nothing.register_network_service(app, taken));
    EXPECT_FALSE(with_nothing.deregister_network_service(app));
    EXPECT_FALSE(with_nothing.register_group_call_service(app, "1.0", taken));
    EXPECT_FALSE(with_nothing.deregister_group_call_service(app));
    EXPECT_FALSE(with_nothing.start_signal_level_monitoring(app, 5));
    EXPECT_FALSE(with_nothing.stop_signal_level_monitoring(app));
    // Four of the six requests are expected to name network_impl; the length limit below applies
    // to each captured line, whichever gateway it names.
    EXPECT_EQ(log.count("network_impl is NULL. app_instance_id = "), 4U);
    for (const std::string& line : log.lines())
        EXPECT_LT(line.size(), 1000U) << line.substr(0, 100);
}

// Without register_callback, dash and network answer true and group call answers false, yet none
// of them shows up in the call list. File delivery is passed on all the same, with a null
// callback.
TEST_F(GatewayAdapter, RegistrationsBeforeTheCallbacksAreInstalled)
{
    auto adapter = with(true, true, true, true);
    bool taken = true;
    EXPECT_TRUE(adapter.register_dash_service("app", "1.0", taken));
    EXPECT_TRUE(adapter.register_network_service("app", taken));
    EXPECT_FALSE(adapter.register_group_call_service("app", "1.0", taken));
    // Cleared so that the true checked below must have been set by the file delivery registration.
    taken = false;
    EXPECT_TRUE(adapter.register_fd_service("app", "wake", -1, true, true, "/mnt", taken));
    EXPECT_TRUE(taken);
    EXPECT_THAT(facades->calls(), ElementsAre("fd_register app wake"));
    EXPECT_EQ(facades->fd_callback(), nullptr);
}

TEST_F(GatewayAdapter, RegistrationsHandEachGatewayItsAdapter)
{
    auto adapter = with(true, true, true, true);
    // Even a null callback counts as installed: from here on the gateways receive adapter objects,
    // as the non-null callbacks at the end show.
    adapter.register_callback(nullptr);
    bool taken = false;
    EXPECT_TRUE(adapter.register_dash_service("app", "1.0", taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(adapter.register_network_service("app", taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(adapter.register_group_call_service("app", "1.0", taken));
    EXPECT_TRUE(taken);
    // From now on the fake turns down the app "full". The refusal arrives through taken while the
    // call itself still returns true.
    facades->refuse_fd("full");
    facades->refuse_network("full");
    facades->refuse_group_call("full");
    EXPECT_TRUE(adapter.register_fd_service("full", "wake", -1, true, true, "/mnt", taken));
    EXPECT_FALSE(taken) << "the gateway's refusal comes back";
    // Set to true before the call, so the false that follows cannot be left over from the previous
    // registration.
    taken = true;
    EXPECT_TRUE(adapter.register_network_service("full", taken));
    EXPECT_FALSE(taken);
    taken = true;
    EXPECT_TRUE(adapter.register_group_call_service("full", "1.0", taken));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(adapter.register_fd_service("app", "wake", -1, true, true, "/mnt", taken));
    EXPECT_TRUE(taken);
    EXPECT_NE(facades->fd_callback(), nullptr);
    EXPECT_NE(facades->group_call_callback(), nullptr);
    EXPECT_EQ(facades->dash_callback()->get_client_name(), "adaptor");
}

TEST_F(GatewayAdapter, SaysANetworkRegistrationIsPassedOnWhateverTheGatewayAnswers)
{
    ozu::test::capturing_log log(ozu::log_tag::ozi_intmgr);
    auto adapter = with(true, true, true, true);
    bool taken = false;
    EXPECT_TRUE(adapter.register_network_service("early", taken));
    // The request returned true, but without callbacks there was no gateway call to report.
    EXPECT_EQ(log.count("service registered for app_instance_id =  "), 0U) << "nothing was passed on";
    adapter.register_callback(nullptr);
    facades->refuse_network("full");
    // The app "full" is refused and its line is written all the same: the line tells of the
    // request being passed on, not of its acceptance.
    for (const char* app : {"app", "full"}) {
        EXPECT_TRUE(adapter.register_network_service(app, taken));
        EXPECT_EQ(log.count(std::string("[INFO] service registered for app_instance_id =  ") + app), 1U) << app;
    }
    // Holds the answer for "full", the last app of the loop.
    EXPECT_FALSE(taken);
}

TEST_F(GatewayAdapter, LetsTheFacadesGoFromDashToGroupCall)
{
    std::vector<std::string> released;
    const auto facade = [&released](const char* name) {
        // The custom deleter notes the name at the moment the last owner lets go. The released
        // list is declared first so that it outlives the deleters that write to it.
        return std::shared_ptr<ozu::test::fake_facades>(new ozu::test::fake_facades,
                                                        [&released, name](ozu::test::fake_facades* gone) {
                                                            released.push_back(name);
                                                            delete gone;
                                                        });
    };
    {
        // The gateways are temporaries, so after this line the adapter is their sole owner and
        // closing the scope releases them. The order depends on how the adapter declares or resets
        // its members, so rearranging those can break this test.
        ozu_interface_impl adapter(facade("dash"), facade("file delivery"), facade("network"), facade("group call"));
        adapter.register_callback(nullptr);
    }
    EXPECT_THAT(released, ElementsAre("dash", "file delivery", "network", "group call"));
}

TEST_F(GatewayAdapter, AFilterIsAnsweredWhenEitherGatewayTookIt)
{
    auto adapter = with(true, true, true, true);
    const std::set<std::string> classes{"news"};
    for (const auto& [fd, dash, answer] : {std::tuple{true, true, true}, std::tuple{true, false, true},
                                           std::tuple{false, true, true}, std::tuple{false, false, false}}) {
        facades->fd_filter_result = fd;
        facades->dash_filter_result = dash;
        EXPECT_EQ(adapter.set_service_class_filter("app", classes), answer) << fd << dash;
    }
    // Four rounds with two gateways each: both are asked even when the first has already said yes.
    // Joining the calls with a short-circuiting || would leave 6.
    EXPECT_EQ(facades->calls().size(), 8u);
}

TEST_F(GatewayAdapter, DeletingAServicesFilesClearsThemAsAnEmptyUriDoes)
{
    auto adapter = with(true, true, true, true);
    EXPECT_TRUE(adapter.delete_files("app", 4));
    // The empty brackets are the empty uri, which stands for all files of service 4.
    EXPECT_THAT(facades->calls(), ElementsAre("delete_file_ext app 4 []"));
}

} // namespace
} // namespace adp
