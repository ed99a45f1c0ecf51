/*
 * Damages the bodies of broadcaster fragments at random and hands each to the parser for its
 * content type, which must not throw. The headers stay intact, so the damage reaches the parsers
 * themselves and not the choice between them. The log and standard output are held back while the
 * 5000 rounds run.
 */
#include "tests/control/service_discovery/parsers/parser_fixture.h"
#include "tests/support/foundation/temp_storage.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <iostream>
#include <random>
#include <sstream>

namespace ozu::test {
namespace {

/// Whatever the air does to a fragment, its parser answers with an object or an empty pointer.
TEST(damaged_fragments, never_throw_or_crash)
{
    const temp_storage storage;
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    std::ostringstream refusals;
    // The deleter gives std::cout its own buffer back, also when a failed ASSERT leaves the test
    // early. It is declared after `refusals` and so destroyed before it, which keeps std::cout
    // from pointing at a dead buffer.
    const std::unique_ptr<std::streambuf, void (*)(std::streambuf*)> standard_output(
        std::cout.rdbuf(refusals.rdbuf()), [](std::streambuf* saved) { std::cout.rdbuf(saved); });
    broadcaster::service tv = broadcaster::dash_service("tv", 3);
    tv.procedures = broadcaster::procedure_description{{{"r"}, 1, 2}, {{{"x"}, 3, 4}}, {{{"c"}, 5, 6}, "ECGI"}};
    tv.broadcast_patterns = {"b"};
    std::vector<broadcaster::fragment> fragments = broadcaster::fragments_of({tv});
    fragments.push_back(broadcaster::inband_envelope_of(fragments));

    std::mt19937 random(7);
    constexpr char damage[] = "<>/=\"' \n\r:;,{}|a09-+\xff";
    for (int round = 0; round < 5000; ++round) {
        const broadcaster::fragment& sent = fragments[random() % fragments.size()];
        std::string body = sent.body;
        // One to four edits. `resize(at)` with `at` 0 empties the body, and the modulo below needs
        // a size above zero.
        for (unsigned edits = 1 + random() % 4; edits > 0 && !body.empty(); --edits) {
            const std::size_t at = random() % body.size();
            switch (random() % 3) {
            case 0:
                body.erase(at, 1 + random() % 8);
                break;
            case 1:
                // `sizeof damage - 1` leaves out the terminating NUL.
                body.insert(at, 1, damage[random() % (sizeof damage - 1)]);
                break;
            default:
                body.resize(at);
            }
        }
        // A failed lookup leaves `type` as it was, so a content type without a parser goes to the
        // base64 one.
        CONTENT_TYPE_ENUM type = MBMS_BASE64;
        sd_parser_factory::getParserType(sent.content_type, type);
        const sd_mimeEntity entity{sent.content_type, sent.uri, sent.transfer_encoding, body};
        ASSERT_NO_THROW(sd_parser_factory::createParser(type)->parse(entity)) << body;
    }
}

} // namespace
} // namespace ozu::test
