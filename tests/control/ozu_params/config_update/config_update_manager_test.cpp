#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/config/unicast_fetch_holder.h"
#include "control/ozu_params/config_update/ozu_config_update_manager.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "tests/support/file_delivery/recording_fd_gateway.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

#include <gmock/gmock.h>

#include <random>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char component_app[] = "unicast_broadcast_client";

/// A configuration file that is told from others by its retry attempts, for the networks given.
std::string config_file(int attempts, const plmn_list& plmns = {{1, 1}})
{
    return config_document(element("Unicast", element("HTTPRetryAttempts", std::to_string(attempts))) +
                           carrier_section(plmns));
}

/// The retry attempts of the file that a fresh start would take from reliable storage.
int keptAttempts()
{
    OzuConfigManager restarted(OzuParamsManager::getConfigParams());
    restarted.initializeConfigFromRFS({1, 1});
    return static_cast<int>(restarted.getConfigParams()._httpRetryAttempts);
}

class ConfigUpdate : public ::testing::Test
{
protected:
    ConfigUpdate()
    {
        params.config_manager = std::make_shared<OzuConfigManager>(OzuParamsManager::getConfigParams());
        params.config_manager->setUnicastFetchRequiredHolder(std::make_shared<OzuConfigManagerUnicastFetchHolder>());
        params.config_manager->setUnicastFetchRequired(true);
        access.http_client = http;
        access.fd_gateway = gateway;
        access.time_service = CoordinatedTimeService::getInstance();
        download = std::make_shared<ozu_ucbc_unicast_broadcast_fileDownload>(&access, download_loop, &reports);
        download->init();
        access.unicast_download = download;
        access.broadcast_download = download;
        update = std::make_unique<OzuConfigUpdateManager>(&access, loop, &reports);
        update->init();
        gateway->take();
    }

    void activate()
    {
        update->OZUInActiveState();
        run();
    }

    /// Until both loops are idle.
    void run()
    {
        while (loop->run() + download_loop->run() > 0) {
        }
    }

    /// Answers the pending GET with `content`, as the HTTP client leaves it in a file.
    void answer(std::uint32_t status, const std::string& content)
    {
        const std::string file = files.path("answer" + std::to_string(++answers));
        write_file(file, content);
        http->answer(status, file);
        run();
    }

    std::string unicast_file() const
    {
        return csw::base::file::map_path("config.xml", csw::base::file::MOUNT_INTERNAL);
    }

    /// A file that the gateway stored for the component, as it tells of it. Returns its location.
    std::string deliver(std::int32_t service, const std::string& content)
    {
        const std::string location = files.path("delivered" + std::to_string(++answers));
        write_file(location, content);
        fd_params file;
        file.app_instance_id = component_app;
        file.service_id = service;
        file.uri = params.broadcast_config_file_uri;
        file.location = location;
        gateway->callback_of(component_app)->file_available(file);
        run();
        return location;
    }

    void offer(std::initializer_list<std::uint32_t> services)
    {
        gateway->services = std::make_shared<ServiceListInfo>();
        for (const auto service : services)
            gateway->services->services[service];
        gateway->callback_of(component_app)->service_update_available(component_app);
        run();
    }

    temp_storage storage;
    temp_directory files;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<manual_loop> download_loop = manual_loop::create();
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    csw::base::shared_ptr<recording_fd_gateway<>> gateway = std::make_shared<recording_fd_gateway<>>();
    fake_component_access access;
    recording_component_callback reports;
    csw::base::shared_ptr<ozu_ucbc_unicast_broadcast_fileDownload> download;
    std::unique_ptr<OzuConfigUpdateManager> update;
    int answers = 0;
};

TEST_F(ConfigUpdate, WithNoAcceptedFileOneGetIsSentAndAGoodAnswerIsAppliedKeptAndRemoved)
{
    params.config_over_broadcast = false;
    activate();
    ASSERT_EQ(http->requests().size(), 1U);
    const auto request = http->last();
    EXPECT_EQ(request.url, params.config_file_uri);
    EXPECT_EQ(request.connectionTimeout, params.getHTTPClientTimeout());

    answer(200, config_file(4));
    EXPECT_EQ(params.updates_applied, 1);
    EXPECT_EQ(keptAttempts(), 4);
    EXPECT_FALSE(ozu_utils::fileExists(unicast_file()));
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_INITIALIZED));
}

TEST_F(ConfigUpdate, A404OrAnUnknownMessageIdChangesNothing)
{
    activate();
    answer(404, "not here");
    http_response stray;
    stray.statusCode = 200;
    stray.text = config_file(4);
    stray.messageId = 999;
    update->processConfigFileHttpResponse(stray);
    EXPECT_EQ(params.updates_applied, 0);
    EXPECT_FALSE(ozu_utils::fileExists(unicast_file()));
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists("Config_params.xml"));
}

TEST_F(ConfigUpdate, ARefusedAnswerStaysUnappliedAndIsDroppedFromTheDownloadCache)
{
    activate();
    const auto uri = params.configFileURI();
    const std::string file = files.path("answer");
    write_file(file, config_file(4, {{310, 410}}));
    http->answer(200, file);
    download_loop->run();
    std::uint64_t seconds = 0;
    EXPECT_TRUE(download->getFileDownloadedTimeForGivenURI(uri, seconds));

    run();
    EXPECT_EQ(params.updates_applied, 0);
    EXPECT_TRUE(ozu_utils::fileExists(unicast_file()));
    EXPECT_FALSE(download->getFileDownloadedTimeForGivenURI(uri, seconds));
}

TEST_F(ConfigUpdate, TheProfileIndexIsAskedLastSoThatTheCapabilitiesAreThoseOfTheNamedAccessPoint)
{
    params.setSDAccessPointName("operator.apn");
    APNCapabilityMap apns;
    apns["operator.apn"]._networkCapabilities = {5};
    apns["default"]._networkCapabilities = {9};
    apns["default"]._profileIndex_present = true;
    apns["default"]._profileIndex = 3;
    params.setAPNCapabilityMap(apns);
    activate();
    const auto request = http->last();
    EXPECT_THAT(request.networkCapabilities, ElementsAre(5));
    EXPECT_EQ(request.profileIndex, 3U);
    EXPECT_EQ(request.apnName, "default");
}

TEST_F(ConfigUpdate, CapturesOverBroadcastTakeAGoodFileRefuseABadOneAndStopAtShutdown)
{
    params.config_manager->setUnicastFetchRequired(false);
    activate();
    EXPECT_TRUE(http->requests().empty());
    EXPECT_THAT(gateway->take(), ElementsAre("filter unicast_broadcast_client " + params.broadcast_service_class));

    offer({5, 7});
    offer({7});
    const std::string uri = params.broadcast_config_file_uri;
    EXPECT_THAT(gateway->take(), ElementsAre("get_fd_services unicast_broadcast_client",
                                             "start unicast_broadcast_client 5 " + uri + " 0 0 1 []",
                                             "start unicast_broadcast_client 7 " + uri + " 0 0 1 []",
                                             "get_fd_services unicast_broadcast_client"));

    const auto good = deliver(7, config_file(3));
    EXPECT_EQ(params.updates_applied, 1);
    EXPECT_EQ(keptAttempts(), 3);
    EXPECT_FALSE(ozu_utils::fileExists(good + "_temp"));
    EXPECT_TRUE(ozu_utils::fileExists(good));

    const auto bad = deliver(5, config_file(2, {{310, 410}}));
    EXPECT_EQ(params.updates_applied, 1);
    EXPECT_EQ(keptAttempts(), 3);
    EXPECT_TRUE(ozu_utils::fileExists(bad + "_temp"));

    update->shutdown();
    EXPECT_THAT(gateway->take(), ElementsAre("stop unicast_broadcast_client 5 [" + uri + ']',
                                             "stop unicast_broadcast_client 7 [" + uri + ']'));
}

// Every request that goes out is answered once, whatever the answer: a file taken or refused, an error, a time-out or
// a client that never sent it. Random orders of activations and answers leave no request counted once all are answered,
// and an activation that sends nothing counts none.
TEST_F(ConfigUpdate, EveryRequestIsForgottenOnceAnsweredWhateverTheOrderOfActivationsAndAnswers)
{
    params.config_over_broadcast = false;
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
        std::mt19937 random(seed);
        for (int step = 0; step < 200; ++step) {
            switch (random() % 7) {
            case 0:
            case 1:
                params.config_file_uri = random() % 4 == 0 ? "" : "http://sd.example.com/prylconfig.xml";
                params.config_manager->setUnicastFetchRequired(true);
                activate();
                break;
            case 2:
                if (http->pending() > 0)
                    answer(200, random() % 2 == 0 ? config_file(4) : config_file(2, {{310, 410}}));
                break;
            case 3:
                if (http->pending() > 0)
                    answer(404, "not here");
                break;
            case 4:
                if (http->pending() > 0)
                    answer(408, "");
                break;
            case 5:
                if (http->pending() > 0) {
                    http->refuse();
                    run();
                }
                break;
            default:
                if (http->pending() > 0)
                    answer(503, "busy");
                break;
            }
            EXPECT_LE(update->pendingRequests(), http->pending()) << "seed " << seed << " step " << step;
        }
        while (http->pending() > 0)
            answer(404, "not here");
        EXPECT_EQ(update->pendingRequests(), 0U) << "seed " << seed;
    }
}

} // namespace
} // namespace ozu::test
