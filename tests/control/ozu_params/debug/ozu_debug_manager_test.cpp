/*
 * Runs the debug manager over parameter files written to a temporary storage tree and compares
 * what a fake parameters manager then answers. The fixture tests write debug_params.xml or
 * loglevels.xml below drv/, and start() parses the debug file, then the log levels file, and
 * applies the result. It returns only the answers that differ from a snapshot taken before the
 * first run, so one comparison shows both the wanted change and the lack of others. The two parse
 * results and the captured log stay in the fixture for further checks.
 */
#include "control/ozu_params/debug/ozu_debug_manager.h"
#include "foundation/common/csw/file.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/main/source_tree.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_params/parameter_answers.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

using csw::base::concat;
using test::all_answers;
using test::answers;

std::string document(const std::string& content)
{
    return "<PRYLDebugParams xmlns='urn:3gpp:norvane:PRYL:DebugFile'>" + content + "</PRYLDebugParams>";
}

/// "a/b" and "1" give "<a><b>1</b></a>".
std::string element(const std::string& path, const std::string& text)
{
    // Without a slash, find gives npos, substr takes the whole path as the name, and the recursion
    // ends with the text. The text is not escaped, which lets calls be nested to build elements
    // with several children.
    const size_t slash = path.find('/');
    const std::string name = path.substr(0, slash);
    return concat('<', name, '>', slash == std::string::npos ? text : element(path.substr(slash + 1), text), "</", name,
                  '>');
}

// Both children are needed: a ServiceID without a Priority is one of the failing cases further
// down.
std::string priority(const std::string& service, const std::string& value)
{
    return element("TuneAwayStreamingParams", element("ServiceID", service) + element("Priority", value));
}

class debug_manager : public ::testing::Test
{
protected:
    // The name is relative to drv/ below the internal root. Putting the same name again replaces
    // the earlier text, so one test can run many files through one storage.
    void put(const char* name, const std::string& text)
    {
        test::write_file(storage.internal_root() + "/drv/" + name, text);
    }

    /// Reads both files as a start-up does, and returns the answers that differ from the defaults.
    answers start()
    {
        // A new manager seeded with the default debug parameters for each run keeps settings that
        // an earlier run applied from leaking into the next. The loops over many files depend on
        // this.
        OzuDebugManager manager(OzuParamsManager::getDebugParams());
        debug_result = manager.parse_debug_params();
        // Runs on top of the first parse: levels found here take the place of those from the debug
        // file, and if there are none the earlier ones stay.
        levels_result = manager.parse_log_levels();
        // Applying has to succeed after a failed or missing file too. The manager then hands over
        // the defaults, and the answers show no change.
        EXPECT_TRUE(manager.apply_debug_params());
        EXPECT_EQ(manager.get_state_change_timer(), params.getOZUStateChangeTimerValue());

        // Every accessor that all_answers covers is compared, so a setting that changes by
        // accident appears as an extra entry and fails the caller's comparison.
        return test::changed_answers(defaults, all_answers(params));
    }

    // Leaves loglevels.xml as it is, so levels from an earlier put still take part in this run.
    answers start_with(const std::string& content)
    {
        put("debug_params.xml", document(content));
        return start();
    }

    test::temp_storage storage;
    test::fake_params_manager params;
    test::capturing_log log{log_tag::ozu_mgr};
    // Has to be declared after params, because its initializer reads them. It is taken once,
    // before any run, and is the yardstick for all later runs of the same test.
    const answers defaults = all_answers(params);
    // start() already returns the answers, so the results of the two parses are left here for the
    // test to look at.
    ParameterFileParseResult debug_result{};
    ParameterFileParseResult levels_result{};
};

// Each text has to lead to an answer unlike the default, or the changed answers would be empty and
// the row would fail. That is why some switches are turned on with 1 and others off with 0.
TEST_F(debug_manager, each_element_changes_its_own_setting_and_no_other)
{
    const struct
    {
        // Goes to element(), so a slash means nesting: ConfigFile/PrefixStringInConfigFileURI
        // becomes a child inside ConfigFile.
        const char* path;
        // Blanks around a number are dropped, so " 0 " reads as 0, but a string keeps them, as "
        // dash " shows. An empty LogLevels element is a value too and replaces the default levels.
        const char* text;
        // Written out because it does not follow from the element's name: TuneAwayDefaultPriority
        // is answered by getTuneAwayDefaultStreamingPriority.
        const char* accessor;
        // The answer as text. Booleans come out as 1 or 0, and durations as whole seconds without
        // a sign: P1D gives 86400, PT2.9S is cut to 2, and -PT30S gives 30.
        const char* value;
    } cases[] = {
        {"MPDAvailCalc", " 0 ", "getMPDAvailCalc", "0"},
        {"LogLevels", "", "getLogLevels", ""},
        {"StreamingStorage", "internal", "getStreamingStorage", "internal"},
        {"SDEnableInbandStorage", "true", "getSDEnableInbandStorage", "1"},
        {"DASHServerHostname", " dash ", "getDASHServerHostname", " dash "},
        {"FDServerHostname", "files", "getFDServerHostname", "files"},
        {"SDEnableAnnouncementStorage", "1", "getSDEnableAnnouncementStorage", "1"},
        {"isOldFdtSchemaEnabled", "false", "getisOldFdtSchemaEnabled", "0"},
        {"KORDIRequestFrequencyInSeconds", "61", "getKORDIRequestFrequencyInSeconds", "61"},
        {"MaxNumberOfHTTPClients", "7", "getMaxNumberOfHttpClient", "7"},
        {"EnableTimeSync", "0", "getEnableTimeSync", "0"},
        {"TimeFetchPeriodicity", "P1D", "getTimeFetchPeriodicity", "86400"},
        {"SegmentCleaningInterval", "PT2.9S", "getSegmentCleaningInterval", "2"},
        {"ScratchSpaceCleanupInterval", "-PT30S", "getScratchSpaceCleanupInterval", "30"},
        {"DASHSegmentTTL", "PT7S", "getDASHSegmentTTL", "7"},
        {"USDRootPath", "usd", "getUSDRootPath", "usd"},
        {"OverloadDetectWindowThreshold", "7", "getOverloadDetectWindowThreshold", "7"},
        {"OverloadDetectWindowSize", "7", "getOverloadDetectWindowSize", "7"},
        {"iseMBMSEnabled", "0", "getiseMBMSEnabled", "0"},
        {"StoreMD5MismatchedFile", "1", "getStoreMD5MismatchedFile", "1"},
        {"EnableFDAcrossRestarts", "0", "getEnableFDAcrossRestarts", "0"},
        {"SendGroupInfoForRel9InJSONResponse", "0", "getsendGroupInfoForRel9InJSONResponse", "0"},
        {"OZUStateChangeTimer", "12", "getOZUStateChangeTimerValue", "12"},
        {"EMBMSStopTimerPeriodicityInMins", "PT2M", "getEMBMSStopTimerPeriodicityInMinutes", "120"},
        {"ConfigRefetchTime", "PT1H", "getConfigRefetchTime", "3600"},
        {"KORDIMessageLengthInBytes", "1601", "getKORDIMessageLengthInBytes", "1601"},
        {"CarrierConfigUnicastFailureFallbackEnable", "1", "getCarrierConfigUnicastFailureFallbackEnable", "1"},
        {"eMBMSServiceType", "7", "geteMBMSServiceType", "7"},
        {"AvailTimeAdjustmentEnable", "0", "getAvailTimeAdjustmentEnable", "0"},
        {"TuneAwayDefaultPriority", "0", "getTuneAwayDefaultStreamingPriority", "0"},
        {"TuneAwayVideoSizeThresholdInBytes", "0", "getTuneAwayVideoSizeThresholdInBytes", "0"},
        {"BootStrapServerDiscovery/PrefixStringInBootStrapURI", "a", "getBootStrapServerDiscoveryUriPrefixString", "a"},
        {"BootStrapServerDiscovery/FilePathSuffixInBootStrapURI", "/a", "getBootStrapURIFilePathSuffixString", "/a"},
        {"NumberOfSecondsInDay", "7", "getNumberOfSecondsInDay", "7"},
        {"NumberOfSecondsInWeek", "7", "getNumberOfSecondsInWeek", "7"},
        {"OzuBurst", "7", "getOZUBurst", "7"},
        {"TimeoutForDsyncStartup", "1.25", "getTimeoutForDsyncStartup", "1.25"},
        {"ConfigFile/PrefixStringInConfigFileURI", "a", "getConfigFileUriPrefixString", "a"},
        {"ConfigFile/FilePathSuffixInConfigFileURI", "/a", "getConfigFileUriSuffixString", "/a"},
        {"ServiceDiscovery/PrefixStringInServiceDiscoveryURI", "a", "getServiceDiscoveryUriPrefixString", "a"},
        {"ServiceDiscovery/FilePathSuffixInServiceDiscoveryURI", "/a", "getServiceDiscoveryUriSuffixString", "/a"},
        {"CarouselFirstFDTArrivalWaitTime", "PT7S", "getCarouselFirstFDTArrivalWaitTimeInSeconds", "7"},
        {"ZAVParams/TOLKFullyQualifiedDomainName", "modem", "gettolkFullyQualifiedDomainName", "modem"},
        {"ZAVParams/TOLKControlPort", "7", "gettolkControlPort", "7"},
        {"ZAVParams/TOLKTunnelPort", "7", "gettolkTunnelPort", "7"},
        {"ZAVParams/TOLKIPDataChannelSystemReceiveBufferLength", "7", "gettolkipDataChannelSystemReceiveBufferLength",
         "7"},
        {"ZAVParams/TOLKIPDataChannelEnableDatagramSourceValidation", "0",
         "getisTOLKIPDataChannelEnableDatagramSourceValidation", "0"},
        {"ZAVParams/TOLKIPEnableWifiPowerSaveWorkaround", "1", "getisTOLKIPEnableWifiPowerSaveWorkaround", "1"},
        {"ZAVParams/TOLKIPTransportReconnectionRetryPeriod", "PT7S", "gettolkiptransportReconnectionRetryPeriod", "7"},
        {"FileDownloadProgressReportingPeriodictyInSeconds", "7", "getFileDownloadProgressReportingPeriodictyInSeconds",
         "7"},
        {"StoreHttpHeadersForByteRangeFileReapir", "1", "getStoreHttpHeadersForByteRangeFileReapir", "1"},
        {"DisableMD5CheckInByteRange", "0", "getDisableMD5CheckInByteRange", "0"},
        {"noContentURITime", "PT7S", "getnoContentURITime", "7"},
        {"failedContentURIRequestAttempts", "7", "getfailedContentURIRequestAttempts", "7"},
        {"noNewFileReceptionTimer", "PT7S", "getnoNewFileReceptionTimer", "7"},
        {"NumOfTempFilesToRequest", "7", "getNumOfTempFilesToRequest", "7"},
        {"NumOfFreeTempFilesThreshold", "7", "getNumOfFreeTempFilesThreshold", "7"},
        {"RelaunchLatency", "PT7S", "getRelaunchLatency", "7"},
        {"BackgroundToForegroundTimer", "PT7S", "getBackgroundToForegroundTimer", "7"},
        {"NumOfMaxSaiForTmgiActivation", "7", "getNumOfMaxSaiForTmgiActivation", "7"},
    };
    for (const auto& given : cases) {
        EXPECT_EQ(start_with(element(given.path, given.text)), (answers{{given.accessor, given.value}})) << given.path;
        EXPECT_EQ(debug_result, PARAMETER_FILE_PARSE_SUCCESS) << given.path;
    }

    // Stands outside the table because one element changes two answers here. ifIndex cannot be
    // given by itself; the parser then misses interfaceName.
    EXPECT_EQ(start_with(element("transportInfo", element("ifIndex", "3") + element("interfaceName", "rmnet0"))),
              (answers{{"getifIndex", "3"}, {"getinterfaceName", "rmnet0"}}));
}

// Service 9 is given 2 and later 4, and keeps 2. The answer lists services by number, not in file
// order, so 1:5 comes before 9:2.
TEST_F(debug_manager, the_first_priority_of_a_service_wins)
{
    EXPECT_EQ(start_with(priority("9", "2") + priority("1", "5") + priority("9", "4")),
              (answers{{"getTuneAwayStreamingPriority", "1:5;9:2;"}}));
}

TEST_F(debug_manager, a_progress_period_of_zero_becomes_five)
{
    // The returned answers are of no use here: five is also the default, so a replaced zero looks
    // like no change. The log message is what shows that the zero was seen.
    start_with(element("FileDownloadProgressReportingPeriodictyInSeconds", "0"));

    EXPECT_EQ(debug_result, PARAMETER_FILE_PARSE_SUCCESS);
    EXPECT_EQ(params.getFileDownloadProgressReportingPeriodictyInSeconds(), 5u);
    EXPECT_TRUE(log.contains("is set as Zero ignoring the value"));

    // A zero that the file leaves in place is replaced too.
    PRYLDebugParams zero_period = OzuParamsManager::getDebugParams();
    // Puts the zero into the starting values instead of the file, so the replacement cannot depend
    // on the element being present.
    zero_period._fileDownloadProgressReportingPeriodicty_InSeconds = 0;
    put("debug_params.xml", document(""));
    OzuDebugManager manager(zero_period);
    ASSERT_EQ(manager.parse_debug_params(), PARAMETER_FILE_PARSE_SUCCESS);
    // The parameters already hold five from the run above. Only a successful apply makes the last
    // check speak about this manager, since a zero handed over would overwrite that five.
    ASSERT_TRUE(manager.apply_debug_params());
    EXPECT_EQ(params.getFileDownloadProgressReportingPeriodictyInSeconds(), 5u);
}

// An element of another namespace is accepted between OverloadDetectWindowSize and iseMBMSEnabled,
// and is skipped with its attribute, text and nested OzuBurst. The settings on both sides still
// count. The same kind of element placed after iseMBMSEnabled is an error, as the next test shows.
TEST_F(debug_manager, foreign_elements_are_skipped_at_their_one_place)
{
    EXPECT_EQ(start_with(element("OverloadDetectWindowSize", "7") + "<x:a xmlns:x='urn:x' b='c'>d<OzuBurst/></x:a>" +
                         element("iseMBMSEnabled", "0")),
              (answers{{"getOverloadDetectWindowSize", "7"}, {"getiseMBMSEnabled", "0"}}));
}

TEST_F(debug_manager, one_error_discards_the_whole_file)
{
    const std::pair<std::string, const char*> cases[] = {
        {priority("1", "6"), "value is greater than maximum allowed"},
        {priority("0", "5"), "value is less than minimum allowed"},
        {priority("-1", "5"), "invalid unsignedInt value"},
        {element("TuneAwayDefaultPriority", "6"), "value is greater than maximum allowed"},
        {element("TuneAwayStreamingParams/ServiceID", "1"), "expected element not encountered"},
        {element("transportInfo/ifIndex", "1"), "expected element not encountered"},
        {element("LogLevels", "too=1;late=1"), "unexpected element encountered"},
        {element("iseMBMSEnabled", "1") + "<x:a xmlns:x='urn:x'/>", "unexpected element encountered"},
        {"<a xmlns=''/>", "unexpected element encountered"},
        {"<ZAVParams version='1'/>", "unexpected attribute encountered"},
        {element("KORDIRequestFrequencyInSeconds", "0"), "invalid positiveInteger value"},
        {element("OzuBurst", "0"), "invalid positiveInteger value"},
        {element("TimeoutForDsyncStartup", "2,5"), "invalid float value"},
        {"<OzuBurst>", "mismatched tag"},
    };
    for (const auto& [fault, description] : cases) {
        // Without this, messages of an earlier case could satisfy the checks of the present one.
        log.clear();
        EXPECT_EQ(start_with(element("StreamingStorage", "internal") + '\n' + fault), answers{}) << fault;
        EXPECT_EQ(debug_result, PARAMETER_FILE_PARSE_FAIL) << fault;
        EXPECT_TRUE(log.contains("[ERROR] Exception at line 2 and column ")) << fault;
        EXPECT_TRUE(log.contains(concat(" Description: ", description))) << fault;
    }
}

TEST_F(debug_manager, a_file_larger_than_a_document_may_be_is_refused_unread)
{
    const std::string path = storage.internal_root() + "/drv/debug_params.xml";
    // The file starts with a valid document that changes a setting, so empty answers show that not
    // even its head was used.
    test::write_file(path, document(element("StreamingStorage", "internal")));
    // Sparse, so that only an attempt to read it would cost its size.
    ASSERT_EQ(csw::base::file::truncate_file(path, std::int64_t{1} << 36), 0);
    EXPECT_EQ(start(), answers{});
    EXPECT_EQ(debug_result, PARAMETER_FILE_PARSE_FAIL);
    EXPECT_TRUE(log.contains(concat("[ERROR] Refused ", path, ": larger than 4194304 bytes")));
}

TEST_F(debug_manager, the_log_tells_given_settings_from_defaults)
{
    // A valid file without levels lets the second parse succeed without adding a setting, so the
    // messages below speak of the debug file alone.
    put("loglevels.xml", document(""));
    // Three settings are given. The last is given as false, which must be logged as a value from
    // the file and not as a default.
    start_with(element("MaxNumberOfHTTPClients", "7") + element("ConfigFile/FilePathSuffixInConfigFileURI", "/c.xml") +
               element("DisableMD5CheckInByteRange", "false"));

    // The whole list is compared, so order, trailing blanks and any additional message count. A
    // group that is absent gets one line, as with ServiceDiscovery. ConfigFile is present with
    // only its suffix, so its prefix is reported as a default and its suffix as a value from the
    // file.
    EXPECT_EQ(
        log.messages(),
        (std::vector<std::string>{
            "[DEBUG] FDServerHostname is not present ",
            "[DEBUG] _sdEnableAnnouncementStorage not found in the file. Using default value: 0",
            "[DEBUG] Request frequency not found in the file. Using default value: 60",
            "[DEBUG] Read the Maximum supported HTTP clients: 7",
            "[DEBUG] The entire BootStrapServerDiscovery element is not found in debug file. Hence using the default "
            "values",
            "[DEBUG] _configFileURIPrefix not found Using default value: ",
            "[DEBUG] _configFileURISuffix value from file /c.xml",
            "[DEBUG] The entire ServiceDiscovery element is not found in debug file. Hence using the default values",
            "[DEBUG] ZAVParams are not present. No ZAV configuration params to extract.",
            "[DEBUG] _fileDownloadProgressReportingPeriodicty_InSeconds is 5",
            "[DEBUG] _storeHttpHeadersForByteRangeFileReapir is default: 0",
            "[DEBUG] ._disable_md5_check_in_byte_range is 0",
        }));
}

TEST_F(debug_manager, the_log_levels_file_gives_only_the_levels)
{
    const std::string debug_levels = element("LogLevels", "ozu_rr=1");

    // OzuBurst is valid here and would change an answer if it came from the debug file, but from
    // this file only the levels are taken. They also win over the levels in debug_params.xml.
    put("loglevels.xml", document(element("LogLevels", "ozu_sd=7;fdc_ff=6") + element("OzuBurst", "7")));
    EXPECT_EQ(start_with(debug_levels), (answers{{"getLogLevels", "ozu_sd=7;fdc_ff=6"}}));
    EXPECT_EQ(levels_result, PARAMETER_FILE_PARSE_SUCCESS);

    // A file without levels is a success and leaves the debug file's levels in force.
    put("loglevels.xml", document(""));
    EXPECT_EQ(start_with(debug_levels), (answers{{"getLogLevels", "ozu_rr=1"}}));
    EXPECT_EQ(levels_result, PARAMETER_FILE_PARSE_SUCCESS);

    // OzuBurst is not used from this file, yet its invalid value fails the parse. The valid levels
    // beside it are then dropped, and those of the debug file remain.
    put("loglevels.xml", document(element("LogLevels", "ozu_sd=7") + element("OzuBurst", "0")));
    EXPECT_EQ(start_with(debug_levels), (answers{{"getLogLevels", "ozu_rr=1"}}));
    EXPECT_EQ(levels_result, PARAMETER_FILE_PARSE_FAIL);
}

TEST_F(debug_manager, minidumps_survive_only_while_both_files_are_there)
{
    const std::string base = storage.internal_root() + '/';
    // None of these may be deleted: the ending is matched with case and only at the end of the
    // name, and files in subdirectories are left alone, even below a directory called old.dmp.
    // They are listed in the order in which files_below returns them, since the lists are compared
    // whole.
    const std::vector<std::string> bystanders = {"a.DMP", "a.dmp.txt", "dmp", "drv/b.dmp", "old.dmp/c.dmp"};
    for (const std::string& name : bystanders)
        test::write_file(base + name, "x");
    // Writes the dump again on each call, because the run before may have deleted it, and tells
    // whether it is still there after a start. None of the files used here may change an answer.
    const auto survives = [&] {
        test::write_file(base + "a.dmp", "x");
        EXPECT_EQ(start(), answers{});
        return test::path_exists(base + "a.dmp");
    };

    EXPECT_FALSE(survives());
    EXPECT_EQ(debug_result, PARAMETER_FILE_NOT_FOUND);
    EXPECT_EQ(levels_result, PARAMETER_FILE_NOT_FOUND);
    // Shows that only a.dmp went, and that a start leaves no new file behind.
    EXPECT_EQ(test::files_below(storage.internal_root()), bystanders);

    // One file of the two is not enough to keep the dump.
    put("debug_params.xml", document(""));
    EXPECT_FALSE(survives());

    // Presence decides, not content: a log levels file that cannot be parsed still counts as being
    // there.
    put("loglevels.xml", "not even XML");
    EXPECT_TRUE(survives());

    // An empty debug file is treated as missing, both in its result and in what happens to the
    // dump.
    put("debug_params.xml", "");
    EXPECT_FALSE(survives());
    EXPECT_EQ(debug_result, PARAMETER_FILE_NOT_FOUND);
}

TEST_F(debug_manager, the_samples_hold_the_defaults_and_their_marked_examples)
{
    put("debug_params.xml", test::read_file(test::source_path("examples/debug_params.xml")));
    // The two entries are the marked examples. Any other value in the sample that strayed from its
    // default would show up here as well.
    EXPECT_EQ(start(), (answers{{"getLogLevels", "ozu_mgr=6;ozu_sd=5"}, {"getTuneAwayStreamingPriority", "1:5;"}}));

    // The sample debug file from the step above is still in place, so these levels have to replace
    // the ones it gives.
    put("loglevels.xml", test::read_file(test::source_path("examples/loglevels.xml")));
    // If the levels had not changed, the index operator would give an empty string, and the search
    // for the two known entries would fail.
    const std::string levels = start()["getLogLevels"];
    EXPECT_NE(levels.find(";ozu_netgw=2;ozu_mgr=6;"), std::string::npos);
    // Blanks and line breaks in the sample must not reach the levels string.
    EXPECT_EQ(levels.find_first_of(" \n"), std::string::npos);
}

// Uses no fixture, so no parameters manager is alive to take the settings, and apply reports
// false.
TEST(debug_manager_alone, has_nobody_to_hand_its_settings_to)
{
    EXPECT_FALSE(OzuDebugManager({}).apply_debug_params());
}

} // namespace
} // namespace ozu
