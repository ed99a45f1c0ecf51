#include "tests/control/ozu_params/manager/params_on_files.h"

namespace ozu::test {
namespace {

using broadcast_files = params_on_files;

const std::string default_class = "urn:oma:bcast:ext_bsc_3gpp:middleware_configuration:1.0";
const std::string default_config = "http://config.operator.invalid/configuration/prylconfig.xml";
const std::string default_bootstrap = "http://mbmsbs.pub.3gppnetwork.org/bootstrap.multipart";
const std::string sim_host = "http://mbmsbs.mnc001.mcc001.pub.3gppnetwork.org";

std::string service_class(const std::string& name, const std::string& files)
{
    return "<PRYLServiceClass Name='" + name + "'>" + files + "</PRYLServiceClass>";
}

std::string file(const std::string& purpose, const std::string& uri)
{
    return "<PRYLFileURIs Purpose='" + purpose + "'>" + uri + "</PRYLFileURIs>";
}

TEST_F(broadcast_files, the_service_classes_decide_on_the_configuration_file)
{
    const struct
    {
        std::string classes;
        bool enabled;
        std::string service_class, uri;
    } cases[] = {
        {"", true, default_class, default_config},
        {service_class("A", file("Configuration", "a")), true, "A", "a"},
        {service_class("A", file("Bootstrap", "a")), false, "A", default_config},
        {service_class("A", file("config", "a") + file("Configuration ", "a")), false, "A", default_config},
        {service_class("A", file("Configuration", "") + file("Config", "a")), false, "A", default_config},
        {service_class("A", file("Config", "a")) + service_class("B", file("Config", "b")), true, "B", "b"},
        {service_class("A", file("Config", "a")) + service_class("", file("Config", "")), true, default_class, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classes);
        write_provisioning(element("Config", c.classes));
        ASSERT_TRUE(start());
        EXPECT_EQ(params->isConfigFileOverBroadCastEnabled(), c.enabled);
        EXPECT_EQ(params->getConfigFileOverBroadCastServiceClass(), c.service_class);
        EXPECT_EQ(params->getConfigFileOverBroadCastFileURI(), c.uri);
        EXPECT_EQ(params->configFileURI(), c.uri == default_config ? sim_host + "/prylconfig.xml" : c.uri);
        EXPECT_TRUE(params->isBootStrapFileOverBroadCastEnabled());
        EXPECT_EQ(params->getBootStrapFileOverBroadCastServiceClass(), c.service_class);
    }
}

TEST_F(broadcast_files, the_bootstrap_uri_is_broadcast_before_provisioned_before_discovered)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(params->serviceDiscoveryBootstrapURI(), sim_host + "/bootstrap.multipart");

    const std::string provisioned = element(
        "ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", "http://unicast/b")));
    write_provisioning(provisioned);
    ASSERT_TRUE(start());
    EXPECT_EQ(params->serviceDiscoveryBootstrapURI(), "http://unicast/b");
    EXPECT_EQ(params->getBootStrapFileOverBroadCastFileURI(), default_bootstrap);

    write_provisioning(element("Config", service_class("A", file("Bootstrap", "http://broadcast/b"))) + provisioned);
    ASSERT_TRUE(start());
    EXPECT_EQ(params->getBootStrapFileOverBroadCastFileURI(), "http://broadcast/b");
    EXPECT_EQ(params->serviceDiscoveryBootstrapURI(), "http://broadcast/b");
    EXPECT_EQ(params->serviceDiscoveryURI(), sim_host + "/unicastUSD");

    update_config("");
    EXPECT_EQ(params->serviceDiscoveryBootstrapURI(), "http://broadcast/b");
}

TEST_F(broadcast_files, a_second_start_in_one_process_forgets_the_uris_of_the_first)
{
    write_provisioning(element("Config", service_class("A", file("Bootstrap", "b") + file("Config", "c"))));
    ASSERT_TRUE(start());
    write_provisioning("");
    ASSERT_TRUE(params->startManager("00101", ""));
    EXPECT_EQ(params->serviceDiscoveryBootstrapURI(), sim_host + "/bootstrap.multipart");
    EXPECT_EQ(params->configFileURI(), sim_host + "/prylconfig.xml");
}

TEST(broadcast_decision, without_a_configured_class_both_defaults_are_needed)
{
    ozu_params_broadcast_filedownload_decision_maker decision;
    decision.setConfiguredBroadcastFileURI("configured");
    EXPECT_FALSE(decision.checkIfFileDownloadMustBeDone());
    decision.setDefaultServiceClass("class");
    EXPECT_FALSE(decision.checkIfFileDownloadMustBeDone());
    decision.setDefaultBroadcastFileURI("default");
    EXPECT_TRUE(decision.checkIfFileDownloadMustBeDone());
}

} // namespace
} // namespace ozu::test
