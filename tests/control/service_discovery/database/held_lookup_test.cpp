// A service's handle is found by its id without a walk of every service held, and follows every change of the map.
#include "tests/control/service_discovery/database/database_fixture.h"

#include <time.h>

namespace ozu::test {
namespace {

using database_held_lookup = database_fixture;

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

sd_serviceDescription service_of(const std::string& id)
{
    sd_serviceDescription service;
    service._serviceId = id;
    return service;
}

TEST_F(database_held_lookup, the_handle_of_an_id_follows_every_change_and_costs_the_same_among_many_services)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    services.putServiceDescription(5, service_of("urn:example:a"));
    services.putServiceDescription(3, service_of("urn:example:a"));
    services.putServiceDescription(4, service_of("urn:example:b"));
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), 3) << "the lowest handle of the id";
    services.putServiceDescription(3, service_of("urn:example:c"));
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), 5);
    EXPECT_EQ(database->getServiceHandle("urn:example:c"), 3);
    services.erase(5);
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), -1);
    sd_service_map replaced;
    replaced[9] = service_of("urn:example:z");
    services.replaceServiceMap(replaced);
    EXPECT_EQ(database->getServiceHandle("urn:example:b"), -1);
    EXPECT_EQ(database->getServiceHandle("urn:example:z"), 9);

    const auto seconds_of_lookups = [&](std::int32_t held) {
        const double start = thread_seconds();
        for (std::int32_t round = 0; round < 2'000; ++round)
            EXPECT_EQ(database->getServiceHandle("urn:example:s" + std::to_string(round % held)), round % held + 100);
        return thread_seconds() - start;
    };
    for (std::int32_t n = 0; n < 16; ++n)
        services.putServiceDescription(n + 100, service_of("urn:example:s" + std::to_string(n)));
    const double few = seconds_of_lookups(16);
    for (std::int32_t n = 16; n < 4'096; ++n)
        services.putServiceDescription(n + 100, service_of("urn:example:s" + std::to_string(n)));
    const double many = seconds_of_lookups(4'096);
    // A walk of the services costs some 250 times as much with 256 times the services.
    EXPECT_LT(many, 8 * few + 0.005) << few << " s among 16 services, " << many << " s among 4,096";
}

} // namespace
} // namespace ozu::test
