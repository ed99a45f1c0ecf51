/*
 * Checks the two visitors that collect fragment URIs from service descriptions. The helpers build
 * fragments that carry nothing but a URI, accept() leads the visitor through them, and the getters
 * show what it gathered. One visitor keeps a single URI for each kind, the other a set of all that
 * it met.
 */
#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "control/service_discovery/utilities/sd_uri_extractor_visitors.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

template <typename Fragment>
std::shared_ptr<Fragment> at(const std::string& uri)
{
    auto fragment = std::make_shared<Fragment>();
    fragment->setUri(uri);
    return fragment;
}

/// With both MPDs and two delivery methods. All services share one schedule.
sd_serviceDescription service(const std::string& name)
{
    sd_serviceDescription record;
    record._usdUri = name + ".usd";
    // The names make order and repetition visible: r9.mpd, the schedule and the "first" pair are
    // the same in each service, while the R12 MPD and the second delivery method carry the
    // service's name.
    record._mpd = at<sd_mpd>("r9.mpd");
    record._mpdR12 = at<sd_mpd>(name + ".mpd");
    record._schedule = at<sd_schedule>("schedule");
    for (const std::string& method_name : {std::string("first"), name}) {
        deliveryMethodType& method = record._deliveryMethodList.emplace_back();
        method._sdp = at<sd_sdp>(method_name + ".sdp");
        method._adp = at<sd_adp>(method_name + ".adp");
    }
    return record;
}

TEST(sd_uri_visitors, one_service_gives_the_last_uri_of_each_kind)
{
    const auto visitor = std::make_shared<sd_USD_uri_extractor_visitor>();
    EXPECT_EQ(visitor->getMPDURI(), "");
    service("a").accept(visitor);
    at<sd_initSegment>("init")->accept(visitor);

    EXPECT_EQ(visitor->getUSDURI(), "a.usd");
    // The later fragment of a kind wins: a.mpd replaces r9.mpd, just as a.sdp replaces first.sdp
    // below.
    EXPECT_EQ(visitor->getMPDURI(), "a.mpd");
    EXPECT_EQ(visitor->getSDPURI(), "a.sdp");
    EXPECT_EQ(visitor->getADPURI(), "a.adp");
    EXPECT_EQ(visitor->getScheduleURI(), "schedule");
}

TEST(sd_uri_visitors, several_services_give_every_uri_once)
{
    const auto visitor = std::make_shared<sd_USDDatabase_uri_fragment_extractor_visitor>();
    service("b").accept(visitor);
    service("a").accept(visitor);
    at<sd_initSegment>("init")->accept(visitor);

    // Each service brings eight URIs, four of them shared, so two services and the init segment
    // make 17 visits but 13 entries.
    EXPECT_EQ(visitor->getURISet(),
              (std::set<std::string>{"a.adp", "a.mpd", "a.sdp", "a.usd", "b.adp", "b.mpd", "b.sdp", "b.usd",
                                     "first.adp", "first.sdp", "init", "r9.mpd", "schedule"}));
}

TEST(sd_uri_visitors, a_missing_visitor_is_only_logged)
{
    const capturing_log log(log_tag::ozu_sd);
    // The null visitor must be caught before it is called; the log line is the only effect.
    sd_sdp().accept(nullptr);
    EXPECT_TRUE(log.contains("[ERROR] sd_sdp::accept() aUSDElementVisitorInterface is nil "));
}

} // namespace
} // namespace ozu::test
