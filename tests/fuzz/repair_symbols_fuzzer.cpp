// Answers a symbol-based file repair with the input as its 200 body, through the real file repair between the fakes
// of its tests: groups of a length indicator, an FEC payload id and symbols. The first byte picks the FEC scheme and
// the symbol length; the repair asks for symbols of two source blocks.

#include "tests/transport/file_repair/repair/repair_fixture.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::int32_t fec_schemes[] = {0, 1, 6, 3};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// The file repair of the tests' fixture, without the test framework around it.
class symbol_repair : public ozu::test::repair_fixture
{
public:
    void TestBody() override {}

    void answer_with(std::uint8_t scheme, const std::string& body)
    {
        parameters.setFileRepairUriMaxLength(8190);
        parameters.setHTTPRetryAttempts(1);
        parameters.setHTTPRetryPeriod(60);
        agent->fec_type = fec_schemes[scheme % 4];
        agent->symbol_length = static_cast<std::uint16_t>(scheme / 4 % 16 + 1);
        agent->missing_symbols = {{3, {9, 4, 5, 6}}, {0, {2, 7, 8}}, {1, {65535, 65536}}};
        agent->fdt_expiry = static_cast<std::uint32_t>(now() + 100);
        start();
        const auto callback = request(agent);
        ozu::NextScheduledEvent event;
        repair->getNextScheduledEvent(event);
        clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
        if (http->requests().empty())
            return;
        const std::string path = storage.path("http/answer");
        ozu::test::write_file(path, body);
        http->answer(200, path);
        run();
        // The symbols reach the agent in paced steps.
        clock.advance(std::chrono::seconds(5));
        run();
        check(callback->responses().size() <= 1);
        check(!ozu::test::path_exists(path));
        repair->shutdown();
        run();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    symbol_repair repair;
    repair.answer_with(data[0], std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
