// What an announcement costs grows with its bytes, whatever their shape: one fragment named by many delivery methods
// or by many services is held once a service, and the services of one announcement hold a bounded share of it.
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/allocation/allocation_count.h"

namespace ozu::test {
namespace {

using database_shapes = database_fixture;

constexpr std::size_t tmgis = 4'000;
constexpr std::size_t named_times = 400;

std::vector<std::uint64_t> numbers(std::size_t count)
{
    std::vector<std::uint64_t> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = i + 1;
    return values;
}

std::size_t bytes_of(const std::vector<fragment>& fragments)
{
    std::size_t bytes = 0;
    for (const fragment& each : fragments)
        bytes += each.body.size();
    return bytes;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// One service whose USD has `named_times` delivery methods, which name a small SDP and its own of `tmgis` TMGIs in
/// turn: each that a record took in turn would cost it the large one's set again.
std::vector<fragment> many_methods()
{
    service news = file_service("news", 1);
    news.session.tmgis = numbers(tmgis);
    std::vector<fragment> fragments = fragments_of({news});
    const std::string small_uri = news.base_uri + "small.sdp";
    fragments.push_back(broadcaster::sdp_fragment(small_uri, file_service("small", 2).session));

    std::string& usd = named(fragments, news.usd_uri()).body;
    const std::size_t begin = usd.find("<deliveryMethod");
    const std::size_t end = usd.find("</deliveryMethod>") + std::string_view("</deliveryMethod>").size();
    const std::string method = usd.substr(begin, end - begin);
    std::string small_method = method;
    replace_all(small_method, news.sdp_uri(), small_uri);
    std::string methods;
    for (std::size_t pair = 0; pair < named_times / 2; ++pair)
        methods += small_method + method;
    usd.replace(begin, end - begin, methods);
    return fragments;
}

/// `named_times` services that name the first one's SDP of `tmgis` TMGIs.
std::vector<fragment> many_services()
{
    std::vector<service> services;
    for (std::uint16_t number = 1; number <= named_times; ++number)
        services.push_back(file_service("s" + std::to_string(number), number));
    services.front().session.tmgis = numbers(tmgis);
    std::vector<fragment> fragments;
    for (const fragment& each : fragments_of(services)) {
        if (each.content_type != "application/sdp" || each.uri == services.front().sdp_uri())
            fragments.push_back(each);
    }
    for (const service& each : services)
        replace_all(named(fragments, each.usd_uri()).body, each.sdp_uri(), services.front().sdp_uri());
    return fragments;
}

/// Services of their own SDPs, as many as make `bytes`.
std::vector<fragment> plain(std::size_t bytes)
{
    std::vector<service> services;
    for (std::uint16_t number = 1; bytes_of(fragments_of(services)) < bytes; ++number) {
        services.push_back(file_service("p" + std::to_string(number), number));
        services.back().session.tmgis = numbers(40);
    }
    return fragments_of(services);
}

std::size_t services_named(const sd_service_map& services, const std::string& prefix)
{
    std::size_t count = 0;
    for (const auto& [handle, service] : services)
        count += service._serviceId.rfind(prefix, 0) == 0;
    return count;
}

TEST_F(database_shapes, a_fragment_named_many_times_costs_about_what_its_bytes_cost)
{
    struct shape
    {
        const char* name;
        std::vector<fragment> (*make)();
        const char* first_id;
    };
    const shape shapes[] = {
        {"methods", many_methods, "urn:example:news"},
        {"services", many_services, "urn:example:s1"},
    };
    for (const auto& [name, make, first_id] : shapes) {
        const std::vector<fragment> hostile = make();
        const sd_fragment_list ordinary = parsed_announcement(plain(bytes_of(hostile)));
        const sd_fragment_list shaped = parsed_announcement(hostile);

        log.clear();
        std::size_t before = allocations();
        ASSERT_TRUE(apply(ordinary)) << name;
        const std::size_t ordinary_cost = allocations() - before;
        before = allocations();
        apply(shaped);
        const std::size_t shaped_cost = allocations() - before;
        EXPECT_LE(shaped_cost, 8 * ordinary_cost) << name << ": " << shaped_cost << " against " << ordinary_cost;
        EXPECT_EQ(record(database->getServiceHandle(first_id))._TMGISet.size(), tmgis) << name;
    }
    // Some services of the second shape are stored; the rest are refused, each with a line.
    const std::size_t stored = services_named(records(), "urn:example:s");
    EXPECT_GT(stored, 10u);
    EXPECT_EQ(log.count("Refused service urn:example:s"), named_times - stored);
}

} // namespace
} // namespace ozu::test
