#include "tests/control/service_discovery/database/database_fixture.h"

namespace ozu::test {
namespace {

/// The procedures that the record hands out: consumption reporting's own, and those of its delivery method.
std::string procedures_of(const sd_serviceDescription& service)
{
    const auto& adp = service._deliveryMethodList.front()._adp;
    std::string held;
    if (service._consumptionReportAdp && service._consumptionReportAdp->_consumptionReport)
        held += "consumption ";
    if (adp && adp->_receptionReporting)
        held += "reception ";
    if (adp && adp->_fileRepair)
        held += "repair ";
    return held;
}

service reported_service()
{
    service tv = mood_service("tv", 1);
    tv.procedures->reception.servers = {"http://example.com/reception"};
    tv.procedures->file_repair.servers = {"http://example.com/repair"};
    return tv;
}

/// An announcement of the service with a procedure withdrawn, in one of the ways a network may withdraw it.
struct withdrawal
{
    const char* name;
    void (*withdraw)(service&);
    bool usd_changes;
    bool adp_changes;
    const char* left;
};

void without_consumption(service& tv)
{
    tv.procedures->consumption.servers.clear();
}

const withdrawal withdrawals[] = {
    {"consumption_by_both_documents", without_consumption, true, true, "reception repair "},
    {"consumption_by_the_usd", without_consumption, true, false, "reception repair "},
    {"consumption_by_the_adp", without_consumption, false, true, "reception repair "},
    {"reception", [](service& tv) { tv.procedures->reception.servers.clear(); }, false, true, "consumption repair "},
    {"repair", [](service& tv) { tv.procedures->file_repair.servers.clear(); }, false, true, "consumption reception "},
    // A USD that names no procedure document leaves the delivery method the one it had.
    {"every_procedure_by_the_usd", [](service& tv) { tv.procedures.reset(); }, true, false, "reception repair "},
};

class database_withdrawn_procedure : public database_fixture, public ::testing::WithParamInterface<withdrawal>
{};

/// The first announcement without the procedure tells of the change, and the same again tells of nothing.
TEST_P(database_withdrawn_procedure, stays_withdrawn_and_is_told_once)
{
    const withdrawal& each = GetParam();
    const service tv = reported_service();
    std::vector<fragment> fragments = fragments_of({tv});
    ASSERT_TRUE(apply(fragments));
    ASSERT_EQ(procedures_of(record(1)), "consumption reception repair ");

    service withdrawn = tv;
    each.withdraw(withdrawn);
    if (each.usd_changes) {
        named(fragments, tv.usd_uri()) = broadcaster::usd_fragment(withdrawn);
        named(fragments, tv.usd_uri()).version = 2;
    }
    if (each.adp_changes) {
        named(fragments, tv.adpd_uri()) = broadcaster::adpd_fragment(tv.adpd_uri(), *withdrawn.procedures);
        named(fragments, tv.adpd_uri()).version = 2;
    }

    const bool reports = std::string(each.left).find("consumption") != std::string::npos;
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "first" : "repeated");
        ASSERT_TRUE(apply(fragments));
        EXPECT_EQ(procedures_of(record(1)), each.left);
        EXPECT_EQ(flags.isADPChanged(), told);
        EXPECT_EQ(record(1)._streamingType, reports ? STREAMING_TYPE_MOOD : STREAMING_TYPE_BC_UC_CONTINUITY);

        // What consumption reporting is given when it asks.
        sd_serviceDescriptionDatabase::fragment_map<sd_adp> reported;
        database->get_CR_adp_params(reported);
        EXPECT_EQ(reported.count(1) && reported.at(1) && reported.at(1)->_consumptionReport, reports);
    }
}

INSTANTIATE_TEST_SUITE_P(ways, database_withdrawn_procedure, ::testing::ValuesIn(withdrawals),
                         [](const auto& each) { return std::string(each.param.name); });

} // namespace
} // namespace ozu::test
