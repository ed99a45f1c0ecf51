/*
 * Checks the deep copy, the equality and the text form of a service description. The first two
 * tests rely on full_service, which builds a description with its nested records anew on each
 * call, so a second call serves as an untouched reference. The copy test writes through the
 * pointers of the copy and then looks for traces in the source. The comparison test changes one
 * thing at a time and searches the log for the text that belongs to it.
 */
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <functional>

namespace ozu {
namespace {

using std::make_shared;

sd_serviceDescription full_service()
{
    sd_serviceDescription service;
    service._serviceId = "tv";
    service._nameLangList = {{"TV", "en"}};
    deliveryMethodType& method = service._deliveryMethodList.emplace_back();
    method._sdp = make_shared<sd_sdp>();
    method._sdp->_fecData._redundancyLevel = 20;
    method._sdp->_qoeMetrics = make_shared<sdpQoeMetrics>();
    // The delivery method comes with its adp already made, while the sdp had to be created above.
    method._adp->_fileRepair = make_shared<postFileRepair>();
    method._adp->_consumptionReport = make_shared<ConsumptionReport>();
    // Both pointers lead to one adp, so the source has file repair on its consumption reporting
    // side too.
    service._consumptionReportAdp = method._adp;
    service._mpdR12 = make_shared<sd_mpd>();
    service._mpdR12->_physical_location = "/former/root/mpd_3.mpd";
    service._schedule = make_shared<sd_schedule>();
    service._schedule->_serviceScheduleList = {make_shared<ParsedServiceSchedule>()};
    service._schedule->_serviceScheduleList.front()->sessionScheduleList = {make_shared<ParsedSessionSchedule>()};
    // A null entry, which the deep copy is expected to drop.
    service._initSegList = {nullptr};
    service._infoBindingList = {{{1, 2}, {3}}};
    service._fileUriList = {"file"};
    return service;
}

TEST(sd_serviceDescription, deep_copy_shares_nothing_with_its_source)
{
    const sd_serviceDescription source = full_service();
    sd_serviceDescription copy;
    ASSERT_TRUE(sd_serviceDescription::copyServiceDescription(source, copy));
    // The file name is kept and its folder is replaced by the present one, so a path stored under
    // another root leads to the current folder.
    EXPECT_EQ(copy._mpdR12->_physical_location, getServiceDiscoveryFolderPath() + "mpd_3.mpd");
    // Nothing set this level in the source; the copy takes it from the FEC data of the sdp.
    EXPECT_EQ(copy._FECRedundancyLevel, 20);
    EXPECT_EQ(copy._fileUriList, source._fileUriList);
    EXPECT_TRUE(copy._initSegList.empty());
    // The source shares one adp between both uses, but the copy gets a separate one for
    // consumption reporting, without file repair.
    EXPECT_FALSE(copy._consumptionReportAdp->_fileRepair);

    copy._deliveryMethodList.front()._sdp->_qoeMetrics->resolution = 9;
    copy._deliveryMethodList.front()._adp->_fileRepair->_offsetTime = 9;
    copy._consumptionReportAdp->_consumptionReport->_offsetTime = 9;
    copy._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->index = 9;
    EXPECT_EQ(source, full_service());
    // Equality compares no more than the presence of file repair and ignores the consumption adp,
    // so a value changed through a shared record would pass the line above. These two are
    // therefore read directly.
    EXPECT_EQ(source._consumptionReportAdp->_fileRepair->_offsetTime, 0u);
    EXPECT_EQ(source._consumptionReportAdp->_consumptionReport->_offsetTime, 0u);
}

TEST(sd_serviceDescription, comparison_names_the_first_difference)
{
    using service = sd_serviceDescription;
    const std::pair<std::function<void(service&)>, const char*> cases[] = {
        {[](service& s) { s._serviceId = "radio"; }, "operator == _serviceId != asd_serviceDescription._serviceId"},
        {[](service& s) { s._nameLangList.front().second = "de"; }, "mySecondString1 != mySecondString2"},
        {[](service& s) { s._nameLangList.clear(); }, "_nameLangList.size()"},
        {[](service& s) { s._deliveryMethodList.front()._sdp.reset(); },
         "==  _sdp != 0 && aDeliveryMethodType._sdp == 0"},
        {[](service& s) { s._deliveryMethodList.front()._adp->setUri("x"); }, "*_adp != *(aDeliveryMethodType._adp)"},
        {[](service& s) { s._schedule.reset(); }, "operator != *this == asd_serviceDescription "},
        {[](service& s) { s._initSegList = {make_shared<sd_initSegment>()}; }, "_initSegList"},
        {[](service& s) { s._infoBindingList.front() = {}; }, "_infoBindingList elements do not match"},
        {[](service& s) { s._TMGISet = {1}; }, "_TMGISet"},
    };
    for (const auto& [change, message] : cases) {
        const test::capturing_log log(log_tag::ozu_sd);
        service other = full_service();
        change(other);
        // The unchanged service has to stand on the left: the text for the missing sdp says which
        // side still has one.
        EXPECT_TRUE(full_service() != other) << message;
        EXPECT_TRUE(log.contains(message)) << message;
    }

    // These three take no part in equality: the streaming type, the adp for consumption reporting
    // and the unicast patterns of a delivery method.
    service alike = full_service();
    alike._streamingType = STREAMING_TYPE_MOOD;
    alike._consumptionReportAdp.reset();
    alike._deliveryMethodList.front()._unicastAppServices = {"pattern"};
    EXPECT_EQ(alike, full_service());
}

TEST(sd_serviceDescription, text_form)
{
    sd_serviceDescription service;
    service._deliveryMethodList.emplace_back()._unicastAppServices = {"a", "b"};
    service._infoBindingList = {{{1, 2}, {3}}};
    // The service id, the class, the times, the version and the streaming type were not set, so
    // the text also fixes their defaults.
    EXPECT_EQ(
        csw::base::concat(service),
        "Service Description: \n\tService ID: SERVICE_ID_UNKNOWN\n\tService Class: \n\tValid From: 0\n"
        "\tValid To: 2114380800\n\tUSD Version: 0\n\tStreaming Type: 0\n"
        "\tUnicast App Services Patterns(2) : \n\ta\n\tb\n\tService Area List :  1 2\tRadio Frequency List :  3\n");
}

} // namespace
} // namespace ozu
