/*
 * Checks how a parameter object picks between a stored text and one computed by a command, and
 * which addresses three discovery classes build from such parameters. The first tests drive the
 * parameter, composite and URI classes directly through a command whose answer can be changed. The
 * later ones set values on a fake parameter manager and then read the finished URI. The discovery
 * objects are made afresh for each reading, so a value must be set before the helper is called.
 */
#include "control/ozu_params/uri/ozu_params_unicast_uri_discovery.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using parameter = ozu_parameter<std::string>;
using configurable = ozu_configurable_parameter<std::string>;

// The value stays writable after the command has been handed over, so a test can tell a parameter
// that asks the command again from one that kept an earlier answer.
struct fixed_command : ozu_parameter_extractCommand<std::string>
{
    explicit fixed_command(std::string text) : value(std::move(text)) {}

    std::string getParameter() override
    {
        ++calls;
        return value;
    }

    std::string value;
    int calls = 0;
};

TEST(parameter_objects, the_preferred_value_wins_unless_it_is_the_marker)
{
    const struct
    {
        const char *stored, *computed, *marker;
        bool prefer_stored;
        const char* expected;
    } cases[] = {
        {"a", "b", "", true, "a"}, {"", "b", "", true, "b"}, {"a", "b", "", false, "b"},
        {"a", "", "", false, "a"}, {"-", "", "-", true, ""}, {"", "b", "-", true, ""},
    };
    // In the fifth case the stored "-" equals the marker, so the computed text is taken although
    // the stored one is preferred. In the sixth the stored text differs from the marker "-", so it
    // wins over "b".
    for (const auto& c : cases) {
        const auto command = std::make_shared<fixed_command>(c.computed);
        EXPECT_EQ(configurable(c.stored, command, c.marker, c.prefer_stored).getValue(), c.expected);
        // The command runs once even where the stored value wins, so its side effects don't depend
        // on the preference.
        EXPECT_EQ(command->calls, 1);
    }
    EXPECT_EQ(configurable("a", nullptr, "", false).getValue(), "a");
}

TEST(parameter_objects, a_configuration_is_taken_over_without_the_value)
{
    const auto command = std::make_shared<fixed_command>("");
    configurable target("mine", nullptr, "", true);
    EXPECT_EQ(target.assignConfiguration(configurable("theirs", command, "", false)).getValue(), "mine");
    // The target took over the command and the preference for the computed value but kept its own
    // "mine", which shows until the command has something to give.
    command->value = "computed";
    EXPECT_EQ(target.getValue(), "computed");

    target.setValueFrom(*command);
    target.setExtractCommand(nullptr);
    EXPECT_EQ(target.getValue(), "computed");
}

TEST(parameter_objects, composites_and_uris_hold_snapshots)
{
    const auto command = std::make_shared<fixed_command>("a");
    ozu_composite_parameter<std::string> name;
    name.addParameter(configurable("", command, "", false));
    name.addParameter(".b.");
    name.addParameter("a");
    // The composite read the command when the part was added, so this change no longer reaches it.
    command->value = "later";
    EXPECT_EQ(name.getValue(), "a.b.a");

    ozu_unicast_uri uri;
    EXPECT_EQ(uri.buildURI(), "");
    uri.getHttpsUri();
    uri.setFullyQualifiedDomainName(name);
    uri.setFilePath(parameter("/p"));
    // Both parts equal to "a" are replaced, while the "a.b.a" already given to the URI stays as it
    // was.
    name.replaceParameter(parameter("a"), parameter("x"));
    EXPECT_EQ(name.getValue(), "x.b.x");
    EXPECT_EQ(uri.buildURI(), "https://a.b.a/p");
}

std::string bootstrap_uri()
{
    return ozu_bootstrapserver_unicast_uri_discovery_impl().getParameter();
}

std::string config_uri()
{
    return ozu_config_unicast_uri_discovery_impl().getParameter();
}

std::string service_discovery_uri()
{
    return ozu_unicast_uri_discovery_impl().getParameter();
}

TEST(uri_discovery, the_cell_names_the_servers_and_the_sim_stands_in_for_it)
{
    fake_params_manager params;
    params.setSIMPLMN({310, 410});
    // The first three digits are the MCC and the rest the MNC, padded to three: 23415 gives mcc234
    // and mnc015. A zero MCC alone still counts as a cell, as 00007 shows; 00000 falls back to the
    // SIM's 310 and 410.
    const std::pair<std::string, std::string> hosts[] = {
        {"00101", "http://mbmsbs.mnc001.mcc001.pub.3gppnetwork.org"},
        {"23415", "http://mbmsbs.mnc015.mcc234.pub.3gppnetwork.org"},
        {"00007", "http://mbmsbs.mnc007.mcc000.pub.3gppnetwork.org"},
        {"00000", "http://mbmsbs.mnc410.mcc310.pub.3gppnetwork.org"},
    };
    for (const auto& [cell, host] : hosts) {
        params.setCurrentCellPLMN(cell);
        EXPECT_EQ(bootstrap_uri(), host + "/bootstrap.multipart");
        EXPECT_EQ(service_discovery_uri(), host + "/unicastUSD");
        EXPECT_EQ(config_uri(), "http://mbmsbs.mnc410.mcc310.pub.3gppnetwork.org/prylconfig.xml");
    }
}

TEST(uri_discovery, each_server_has_its_own_debug_prefix_and_path)
{
    fake_params_manager params;
    params.setBootStrapServerDiscoveryUriPrefixString("a.b");
    params.setBootStrapURIFilePathSuffixString("");
    params.setConfigFileUriPrefixString("c");
    // The suffix follows the host directly, so it can carry a port as well as a path.
    params.setConfigFileUriSuffixString(":81/c.xml");
    params.setServiceDiscoveryUriPrefixString("s");
    params.setServiceDiscoveryUriSuffixString("/s");
    EXPECT_EQ(bootstrap_uri(), "http://a.b.mnc001.mcc001.pub.3gppnetwork.org/bootstrap.multipart");
    EXPECT_EQ(config_uri(), "http://c.mnc001.mcc001.pub.3gppnetwork.org:81/c.xml");
    EXPECT_EQ(service_discovery_uri(), "http://s.mnc001.mcc001.pub.3gppnetwork.org/s");
}

TEST(uri_discovery, what_cannot_be_read_leaves_its_label_short)
{
    // This must run before the fake manager exists: both labels are then empty and only their dots
    // remain. Below, an MCC of 1000 has no three-digit form and loses just its digits, while 5
    // becomes 005.
    EXPECT_EQ(bootstrap_uri(), "http://mbmsbs...pub.3gppnetwork.org/bootstrap.multipart");
    EXPECT_EQ(ozu_uri_discovery().getURI(), "");

    fake_params_manager params;
    params.setSIMPLMN({1000, 5});
    EXPECT_EQ(config_uri(), "http://mbmsbs.mnc005.mcc.pub.3gppnetwork.org/prylconfig.xml");
}

} // namespace
} // namespace ozu::test
