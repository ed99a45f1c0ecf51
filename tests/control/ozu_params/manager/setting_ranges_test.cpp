// Every number of a parameter file that sizes memory, a count, a loop or a timer is brought into its documented range,
// with a line that names the setting.
#include "tests/control/ozu_params/manager/params_on_files.h"

#include <cstdio>
#include <functional>
#include <sstream>

namespace ozu::test {
namespace {

using setting_ranges = params_on_files;

// Tells the loop of the first test which file a body goes into. The last branch there takes debug
// without naming it, so a further enumerator needs a branch of its own.
enum class file
{
    provisioning,
    config,
    debug,
};

// Formats a value as a stream does by default, so that accessors of different types compare with
// one column of strings. Six significant digits are kept, so 0.2 reads the same from a float and
// from a double; a char-sized integer would come out as a character.
template <class Value>
std::string text(Value value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// One row of the table: the file and the body to write, the accessor to ask after the start, and
// the value and the log line expected.
struct out_of_range_case
{
    file where;
    std::string body;
    std::function<std::string(const OzuParamsManagerImpl&)> value;
    std::string expected;
    std::string line; ///< What the log says of it.
};

// Wraps an accessor in a lambda that returns its result as text. The object is passed in at the
// call, because the table is built before any start has taken place.
#define VALUE(accessor) [](const OzuParamsManagerImpl& params) { return text(params.accessor()); }

std::string system_section(const std::string& content)
{
    return element("System", content);
}

std::string file_download(const std::string& content)
{
    return element("FileDownload", content);
}

std::string streaming(const std::string& content)
{
    return element("Streaming", content);
}

// Each case is a start of its own over one file. The start has to succeed, the accessor has to
// give the replacement, and the log has to name the setting with the number that was refused.
TEST_F(setting_ranges, each_value_outside_its_range_is_replaced_and_named)
{
    // Both strings stop inside an open attribute value. A case adds the number, the closing quote
    // and the rest, so socket + "70000'/>" is one whole element.
    const std::string socket = "<PRYLSocketInterfacePort startingPortNumber='";
    const std::string dash = "<DASHStreamingPort startingPortNumber='";
    // Some settings fall back to the nearest bound, others to their default. A port range is also
    // limited by its port: above 65530 there are only 65535 - 65530 = 5 ports, above 65535 none.
    // The line shows the number after conversion: P1Y is 365 * 86400 = 31536000, P200Y is too long
    // for a 32-bit int and shows as 2147483647, and the 64-bit maximum given for OzuBurst shows as
    // 4294967295. NaN compares false with both bounds and has no nearest one, so it takes the
    // default.
    const out_of_range_case cases[] = {
        {file::provisioning, system_section(element("FileSystemWriteSpeed", "4294967295")),
         VALUE(getFileSystemWriteSpeed), "4194304",
         "FileSystemWriteSpeed is 4294967295, outside 4096 to 4194304; the nearest bound 4194304 is used"},
        {file::provisioning, system_section(element("FileSystemWriteSpeed", "0")), VALUE(getFileSystemWriteSpeed),
         "4096", "FileSystemWriteSpeed is 0, outside 4096 to 4194304; the nearest bound 4096 is used"},
        {file::provisioning, system_section(element("FECProcessingMaxMemorySize", "4294967295")),
         VALUE(getFECProcessingMaxMemorySize), "1073741824", "FECProcessingMaxMemorySize is 4294967295"},
        {file::provisioning, system_section(socket + "70000'/>"), VALUE(getOZIPort), "5008",
         "PRYLSocketInterfacePort@startingPortNumber is 70000, outside 1 to 65535; the default 5008 is used"},
        {file::provisioning, system_section(socket + "5008' PortRange='4000000000'/>"), VALUE(getOZIPortRange), "1000",
         "PRYLSocketInterfacePort@PortRange is 4000000000, outside 0 to 1000; the nearest bound 1000 is used"},
        {file::provisioning, system_section(socket + "65530' PortRange='10'/>"), VALUE(getOZIPortRange), "5",
         "PRYLSocketInterfacePort@PortRange is 10, outside 0 to 5"},
        {file::provisioning, file_download("<HTTPFileDelivery startingPortNumber='0'/>"), VALUE(getStartingPortNumber),
         "4600", "HTTPFileDelivery@startingPortNumber is 0, outside 1 to 65535; the default 4600 is used"},
        {file::provisioning, file_download("<HTTPFileDelivery portRange='70000'/>"), VALUE(getPortRange), "1000",
         "HTTPFileDelivery@portRange is 70000"},
        {file::provisioning, streaming(dash + "65535' PortRange='10'/>"), VALUE(getDASHStreamingPortRange), "0",
         "DASHStreamingPort@PortRange is 10, outside 0 to 0"},
        {file::provisioning, file_download(element("HTTPFileDelivery", element("MaxNumberHTTPConnections", "0"))),
         VALUE(getMaxNumberHTTPConnections), "1", "MaxNumberHTTPConnections is 0"},
        {file::provisioning,
         element("ServiceAnnouncement",
                 element("ServiceDiscoveryBootstrap", element("BootstrapRetriesRandomPeriod", "P200Y"))),
         VALUE(getSDPRetriesRandomPeriod), "86400", "BootstrapRetriesRandomPeriod is 2147483647"},
        {file::provisioning, streaming(element("NumberOfConcurrentStreaming", "0")),
         VALUE(getNumberOfConcurrentStreaming), "1", "NumberOfConcurrentStreaming is 0"},
        {file::provisioning,
         streaming(element("TimeShiftBuffer", element("MaxTimeShiftBufferDepth", "PT10M") +
                                                  element("TimeShiftBufferMarginPercentage", "NaN"))),
         VALUE(getTSBMarginPercentage), "0.2",
         "TimeShiftBufferMarginPercentage is nan, outside 0 to 1; the default 0.2 is used"},
        {file::provisioning, carrier_section({}, element("UnicastFetchForDASH", "7")), VALUE(getUnicastFetchForDASH),
         "0", "UnicastFetchForDASH is 7, outside 0 to 2; the default 0 is used"},
        {file::config, element("Unicast", element("HTTPClientTimeout", "PT0S")), VALUE(getHTTPClientTimeout), "1000",
         "HTTPClientTimeout is 0, outside 1000 to 3600000; the nearest bound 1000 is used"},
        {file::config, element("Unicast", element("HTTPRetryPeriod", "PT0S")), VALUE(getHTTPRetryPeriod), "1",
         "HTTPRetryPeriod is 0"},
        {file::config, element("ServiceAnnouncement", element("ServiceDiscoveryWakeupDuration", "P1Y")),
         VALUE(getServiceDiscoveryWakeupDuration), "604800", "ServiceDiscoveryWakeupDuration is 31536000"},
        {file::config, carrier_section({}, element("StorageFileDelivery", element("MaxFileDeliveryTTL", "P2Y"))),
         VALUE(getMaxFileDeliveryTTL), "31536000", "MaxFileDeliveryTTL is 63072000, outside 1 to 31536000"},
        {file::config, element("CarrierNetworkParams", element("RSSIPollingInterval", "P1D")),
         VALUE(getRSSIPollingInterval), "3600", "RSSIPollingInterval is 86400"},
        {file::debug, element("SegmentCleaningInterval", "PT0S"), VALUE(getSegmentCleaningInterval), "1",
         "SegmentCleaningInterval is 0, outside 1 to 3600; the nearest bound 1 is used"},
        {file::debug, element("MaxNumberOfHTTPClients", "100000"), VALUE(getMaxNumberOfHttpClient), "256",
         "MaxNumberOfHTTPClients is 100000"},
        {file::debug, element("NumberOfSecondsInDay", "0"), VALUE(getNumberOfSecondsInDay), "1",
         "NumberOfSecondsInDay is 0"},
        {file::debug, element("OzuBurst", "18446744073709551615"), VALUE(getOZUBurst), "10000",
         "OzuBurst is 4294967295"},
        {file::debug, element("TimeoutForDsyncStartup", "NaN"), VALUE(getTimeoutForDsyncStartup), "2.5",
         "TimeoutForDsyncStartup is nan, outside 0 to 100; the default 2.5 is used"},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given.body);
        // The files of the case before are taken away first, since a start reads whichever of the
        // three it finds.
        for (const char* name : {"provisioning_params.xml", "config_params.xml", "debug_params.xml"})
            std::remove(internal(name).c_str());
        // Stored copies outlive the files they came from, so without this step the values of the
        // case before could stay in force.
        csw::base::reliable_data_storage::get_instance().remove("", /*is_folder=*/true);
        if (given.where == file::provisioning)
            write_provisioning(given.body);
        else if (given.where == file::config)
            write_config(given.body);
        else
            write_debug(given.body);

        // A number out of range is no reason to refuse the file. The checks below need the started
        // object, hence an ASSERT.
        ASSERT_TRUE(start());
        EXPECT_EQ(given.value(*params), given.expected);
        // The table leaves out the common opening words, and some rows give only the beginning of
        // the line, which is enough for a substring search.
        EXPECT_TRUE(log.contains("The setting " + given.line));
    }
}

// The side-loaded file is read once a start, and the stored copy of it that a new process reads first is quiet.
TEST_F(setting_ranges, each_value_outside_its_range_is_named_once_a_start)
{
    write_provisioning(system_section(element("FileSystemWriteSpeed", "0")));
    const std::string line = "The setting FileSystemWriteSpeed is 0";
    ASSERT_TRUE(start());
    EXPECT_EQ(log.count(line), 1u);
    ASSERT_TRUE(start());
    EXPECT_EQ(log.count(line), 1u);
    // The file and its stored copy both hold the 0 by now, so a manager that reported on each of
    // them would give 2.
    ASSERT_TRUE(restart());
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_EQ(params->getFileSystemWriteSpeed(), 4096u);
}

// Several numbers sit on the very edge of their range, where a strict comparison would refuse
// them: 4096 is the least write speed, 65535 the last port, with 0 the only port range left above
// it, and PT1H is 3600000 ms, the longest client timeout.
TEST_F(setting_ranges, values_in_range_are_taken_without_a_word)
{
    write_provisioning(system_section(element("FileSystemWriteSpeed", "4096") +
                                      "<PRYLSocketInterfacePort startingPortNumber='65535' PortRange='0'/>"));
    write_config(element("Unicast", element("HTTPClientTimeout", "PT1H")));
    write_debug(element("NumberOfSecondsInDay", "86400"));
    ASSERT_TRUE(start());
    EXPECT_EQ(params->getFileSystemWriteSpeed(), 4096u);
    EXPECT_EQ(params->getOZIPort(), 65535u);
    EXPECT_EQ(params->getHTTPClientTimeout(), 3600000u);
    EXPECT_FALSE(log.contains("The setting "));
}

// 0 switches the signal-level polling off, and a carrier may keep delivered files for a month.
TEST_F(setting_ranges, values_that_carriers_use_are_kept)
{
    // P30D is 2592000 s, well inside 1 to 31536000; at first it comes from the provisioning file
    // alone.
    write_provisioning(file_download(element("StorageFileDelivery", element("MaxFileDeliveryTTL", "P30D"))) +
                       carrier_section({}, element("RSSIPollingInterval", "PT0S")));
    ASSERT_TRUE(start());
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 30 * 86400);
    EXPECT_EQ(params->getRSSIPollingInterval(), 0.0F);

    // The configuration now gives a lifetime too, and its 90 days win over the 30 that the
    // provisioning side still gives.
    write_config(carrier_section({}, element("RSSIPollingInterval", "PT0S") +
                                         element("StorageFileDelivery", element("MaxFileDeliveryTTL", "P90D"))));
    ASSERT_TRUE(restart());
    EXPECT_EQ(params->getMaxFileDeliveryTTL(), 90 * 86400);
    EXPECT_EQ(params->getRSSIPollingInterval(), 0.0F);
    EXPECT_FALSE(log.contains("The setting "));
}

} // namespace
} // namespace ozu::test
