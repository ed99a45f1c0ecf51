/*
 * Builds the sample service and database that the persistence tests pack, restore and compare.
 * Small helpers make the fragments, full_sdp, full_method and full_schedule assemble the nested
 * parts, full_service joins them, and fill puts that service into a database beside a bare one.
 * Nearly all values are distinct, so a field stored under another's name shows up in a comparison.
 * The values are tied to full_database.xml and to literal text that the tests search for in it, so
 * a change here has to be made there too.
 */
#include "full_database.h"

namespace ozu::test {
namespace {

using std::make_shared;

// This is 2^48 - 1, with all 48 low bits set, so passing it through a 32-bit number would change
// it.
constexpr std::uint64_t highest_tmgi = 281474976710655;

// Lets a record be written in place with braces and then moved to the heap. Calling make_shared
// with the members directly would need a constructor, or aggregate initialization with
// parentheses.
template <typename Record>
std::shared_ptr<Record> shared(Record record)
{
    return make_shared<Record>(std::move(record));
}

template <typename Fragment>
std::shared_ptr<Fragment> fragment(const char* uri)
{
    auto made = make_shared<Fragment>();
    made->setUri(uri);
    return made;
}

template <typename Fragment>
std::shared_ptr<Fragment> stored_file(const char* uri, const char* path)
{
    auto made = fragment<Fragment>(uri);
    made->_physical_location = path;
    return made;
}

ipaddressport endpoint(const char* text, std::uint16_t port)
{
    ipaddress address;
    address.from_string(text);
    return {address, port};
}

std::shared_ptr<sd_sdp> full_sdp()
{
    auto sdp = fragment<sd_sdp>("tv.sdp");
    sdp->_version = "0";
    sdp->_owner = "operator";
    sdp->_sessionName = "evening";
    // The highest value of 16 bits, which a signed 16-bit field would turn into -1.
    sdp->_port = 65535;
    sdp->_tmgi_list = {highest_tmgi, 9};
    sdp->_fluteTsi = 11;
    sdp->_bandwidth = 2000;
    sdp->_connectionData = {6, -1, "ff1e::1", 2};
    sdp->_sourceNetworkData = {-6, "2001:db8::1"};
    sdp->_sessionStartTime = "3900000000";
    sdp->_sessionStopTime = "3900003600";
    // The last member is a std::any and holds the int -2 here. KeepsOddValues covers a string and
    // an empty rate.
    sdp->_qoeMetrics = shared(sdpQoeMetrics{{"Object_Loss", "Network_Resource"}, 5, -2});
    sdp->_fecData = {25, 6};

    download_service_description_type& download = sdp->_downloadSrvDesc;
    download._service_id = -3;
    download._session = {endpoint("192.0.2.1", 4567), 12};
    download._channel_list = {endpoint("ff1e::1", 5001), endpoint("239.1.0.1", 5002)};
    download._tmgi_list = {14, 13};
    download._sa_serviceid = "announced";
    download._serviceType = 3;
    download._timestamp = {15, 16};
    download._protocol = -4;
    download._FECRedundancyLevel = -5;
    return sdp;
}

deliveryMethodType full_method()
{
    auto adp = fragment<sd_adp>("tv.adp");
    adp->_fileRepair = shared(postFileRepair{UINT64_MAX, 21, {"http://b", "http://a", "http://b"}});
    adp->_receptionReporting = shared(PostReceptionReporting{22, 23, 12.5, true, "StaR", {"http://c"}});
    // The braces follow the declaration order of the members, which is not the order in which
    // fields.cpp prints them.
    return {full_sdp(), adp, "apn", {"bc/2", "bc/1"}, {"uc/"}};
}

std::shared_ptr<sd_schedule> full_schedule()
{
    ParsedServiceSchedule service;
    // The pattern is given both as an enumerator and as text, and the two must agree:
    // IgnoresWhatIsOnlyWritten shows that the stored number has no say in what is restored.
    service.sessionScheduleList = {
        shared(ParsedSessionSchedule{31, 32, 33, 34, 35, false, 36, ParsedSessionSchedule::weekly, "weekly"})};
    service.sessionScheduleOverrideList = {shared(ParsedSessionScheduleOverride{37, true, 38, 39})};
    // The first member stays empty because contentMD5 is not stored and would come back empty.
    service.fileScheduleList = {shared(ParsedFileSchedule{"", "http://file", true, {{42, 43}, {40, 41}}})};

    auto schedule = fragment<sd_schedule>("tv.schedule");
    // The second schedule has no entries, to check that an empty one is kept. The filled one must
    // stay in front, where schedule_of in the tests looks for it.
    schedule->setServiceScheduleList({shared(service), make_shared<ParsedServiceSchedule>()});
    return schedule;
}

} // namespace

// Builds new fragments on each call, so a test may alter one result and compare it with another.
sd_serviceDescription full_service()
{
    sd_serviceDescription service;
    service._serviceId = "urn:tv";
    service._serviceClass = "urn:class";
    service._usdUri = "tv.usd";
    service._nameLangList = {{"Television", "en"}, {"", "de"}};
    service._serviceLangList = {"fr", "en"};
    service._validFrom = 1709629502;
    // This is 2^32, one more than 32 bits hold; cut to 32 bits it would become 0.
    service._validUntil = 4294967296;
    // The bare method comes first and the full one last. The tests reach the SDP through back(),
    // which on a bare method need not have one.
    service._deliveryMethodList = {deliveryMethodType(), full_method()};
    service._mpd = stored_file<sd_mpd>("r9.mpd", "/old/mpd_0.mpd");
    service._mpdR12 = stored_file<sd_mpd>("r12.mpd", "/old/mpd_1.mpd");
    service._streamingType = STREAMING_TYPE_MOOD;
    service._usdVersion = USD_VERSION_R12;
    service._schedule = full_schedule();
    service._consumptionReportAdp = fragment<sd_adp>("consumption.adp");
    // 33.0078125 is 33 + 1/128, which binary floating point holds exactly, so reading its decimal
    // text gives the same number again.
    service._consumptionReportAdp->_consumptionReport =
        shared(ConsumptionReport{{"http://d"}, "ECGI", 33.0078125, 51, 52, 53, true});
    service._infoBindingList = {{{62, 61, 62}, {63}}, {}};
    service._SAIdSet = {65, 64};
    service._TMGISet = {highest_tmgi};
    service._radioFrequencySet = {66};
    // Has to equal the first member of _fecData in full_sdp. It is derived on reading and not
    // stored: the tests put 99 here and expect 25 back.
    service._FECRedundancyLevel = 25;
    return service;
}

void fill(sd_database_content& database)
{
    sd_serviceDescription bare;
    // A service without a delivery method is refused by pack, so even the bare one needs a default
    // entry.
    bare._deliveryMethodList.emplace_back();
    // A service stored without a schedule comes back with an empty one. Giving it that from the
    // start lets the restored database print the same as this one.
    bare._schedule = make_shared<sd_schedule>();
    database.getServiceMapRef().putServiceDescription(7, full_service());
    database.getServiceMapRef().putServiceDescription(0, bare);

    database.addInitSegment(stored_file<sd_initSegment>("video.mp4", "/old/initSeg_0.is"));
    database.addInitSegment(stored_file<sd_initSegment>("audio.mp4", "/old/initSeg_1.is"));
    database.getCurrentURIEnvelopeItemMap()["key"] =
        shared(sd_envelopeItem{"application/sdp", "tv.sdp", 1, 2, UINT64_MAX, "v=0"});
    // The repeated path and the empty one are deliberate, as both must be restored in this order.
    database.setUnusedFiles({"/old/mpd_2.mpd", "", "/old/mpd_2.mpd"});
    database.setMPDCounter(2147483646); // the highest that a stored database may hold
    database.setISCounter(2);
    // One more than 7, the highest handle put in above.
    database.setServiceHandleCounter(8);
}

} // namespace ozu::test
