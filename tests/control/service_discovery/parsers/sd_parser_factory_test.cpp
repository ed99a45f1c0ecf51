/*
 * Checks the table that leads from a content type to its number and from there to a parser.
 * Lookups go through static functions, so the tests share one registry and none may leave it
 * changed.
 */
#include "tests/control/service_discovery/parsers/parser_fixture.h"

namespace ozu::test {
namespace {

using registry = parser_fixture;

TEST_F(registry, knows_each_content_type_by_its_number)
{
    // The list follows the values of the enumeration from 0 to 6, so a reordered enumerator fails
    // here. Starting from MBMS_UNKNOWN shows that the lookup itself wrote the number.
    int number = 0;
    for (const char* content_type :
         {"application/mbms-envelope+xml", "application/sdp", "application/mbms-user-service-description+xml",
          "application/mbms-schedule+xml", "application/dash+xml", "base64",
          "application/mbms-associated-procedure-description+xml"}) {
        CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
        ASSERT_TRUE(sd_parser_factory::getParserType(content_type, type));
        EXPECT_EQ(type, number++);
        EXPECT_EQ(sd_parser_factory::createParser(type)->getContentType(), content_type);
    }
}

TEST_F(registry, finds_nothing_for_another_spelling)
{
    // The match is exact: case, a trailing space or a parameter makes another type. `type` keeps
    // its first value through the failed lookups, and that value is the 7 in the log line.
    CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
    for (const char* content_type : {"Application/SDP", "application/sdp ", "application/sdp; charset=utf-8", ""})
        EXPECT_FALSE(sd_parser_factory::getParserType(content_type, type)) << content_type;
    EXPECT_FALSE(sd_parser_factory::createParser(type));
    EXPECT_TRUE(log.contains("[ERROR] Could not find parser for type: 7"));
}

TEST_F(registry, keeps_the_first_registration)
{
    // Both calls must have no effect, or later tests in the process would find the SDP parser
    // under the schedule's number.
    sd_parser_factory::registerParser(MBMS_SCHEDULE, sd_parser_factory::createParser(MBMS_SDP));
    sd_parser_factory::registerContentType(MBMS_SCHEDULE, "application/sdp");

    CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
    sd_parser_factory::getParserType("application/sdp", type);
    EXPECT_EQ(type, MBMS_SDP);
    EXPECT_EQ(sd_parser_factory::createParser(MBMS_SCHEDULE)->getType(), MBMS_SCHEDULE);
}

} // namespace
} // namespace ozu::test
