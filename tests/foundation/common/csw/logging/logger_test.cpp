/*
 * Checks the logger registry, the logging macros, the scope trace and excerpt. A logger is looked
 * up by its tag and keeps its level between lookups, so most tests here use a tag of their own.
 * The macros compare their level with the logger's before they write, and a capturing log collects
 * the lines that come out.
 */
#include "foundation/common/csw/logging/logger.h"
#include "foundation/vkosal/debug.h"
#include "tests/support/foundation/capturing_log.h"

#include <gmock/gmock.h>
#include <pthread.h>

namespace csw::logging {
namespace {

using ozu::test::capturing_log;
using testing::ElementsAre;
using testing::IsEmpty;

// Each text is the number of its level, so the captured lines show at once where the cut was made.
void log_at_every_level(const logger_iface* logger)
{
    OZU_FATAL(logger, 1);
    OZU_ERROR(logger, 2);
    OZU_WARN(logger, 3);
    OZU_EVENT(logger, 4);
    OZU_INFO(logger, 5);
    OZU_DEBUG(logger, 6);
    OZU_TRACE(logger, 7);
}

void traced_function()
{
    OZU_SCOPE_TRACE(get_logger("scope"), "inner");
}

TEST(logger, is_one_object_for_each_tag_and_keeps_its_level_when_looked_up)
{
    logger_iface* const logger = get_logger("registry");
    EXPECT_EQ(logger->get_name(), "registry");
    // -1 is the level of a logger that nobody has configured. Loggers outlive a test, so this
    // holds as long as no other test in the process gives this tag a level.
    EXPECT_EQ(logger->get_level(), -1);
    EXPECT_EQ(get_logger("registry", level::debug), logger);
    // A lookup without a level must not reset the one set before; 6 is level::debug.
    EXPECT_EQ(get_logger("registry")->get_level(), 6);
    EXPECT_NE(get_logger("registry2"), logger);
}

TEST(logger, writes_the_lines_up_to_its_level)
{
    capturing_log log("levels", level::none);
    log_at_every_level(get_logger("never configured"));
    log_at_every_level(get_logger("levels"));
    EXPECT_THAT(log.lines(), IsEmpty());

    log_at_every_level(get_logger("levels", level::error));
    EXPECT_THAT(log.messages(), ElementsAre("[FATAL] 1", "[ERROR] 2"));

    log.clear();
    log_at_every_level(get_logger("levels", level::trace));
    EXPECT_THAT(log.messages(),
                ElementsAre("[FATAL] 1", "[ERROR] 2", "[WARN] 3", "[EVENT] 4", "[INFO] 5", "[DEBUG] 6", "[TRACE] 7"));
}

TEST(logger, line_names_its_level_position_and_thread)
{
    capturing_log log("format");
    // The next statement finds this line's number as __LINE__ - 1, so the two must stay adjacent.
    // The %s stays as it is because the arguments are joined, not used as a format.
    OZU_ERROR(get_logger("format"), "100%s of ", 3, std::string(" files"));
    const std::string position = "logger_test.cpp:" + std::to_string(__LINE__ - 1);
    EXPECT_THAT(log.lines(),
                ElementsAre("[ERROR] " + position + " ti=" + std::to_string(pthread_self()) + "  100%s of 3 files"));
}

TEST(logger, evaluates_no_argument_below_its_level)
{
    capturing_log log("lazy", level::info);
    int evaluations = 0;
    OZU_DEBUG(get_logger("lazy"), "count ", ++evaluations);
    EXPECT_EQ(evaluations, 0);
    OZU_INFO(get_logger("lazy"), "count ", ++evaluations);
    EXPECT_EQ(evaluations, 1);
}

TEST(logger, log_ignores_the_level_but_not_the_mask_of_the_debug_print)
{
    capturing_log log("direct", level::none);
    // log() writes even at level none, as the comparison of levels belongs to the macros. The mask
    // set next still stops the second line.
    get_logger("direct")->log(level::warn, "source", 12, "shown");
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    get_logger("direct")->log(level::warn, "source", 13, "masked");
    EXPECT_THAT(log.lines(), ElementsAre("WARN:source:12:shown"));
}

TEST(scope_trace, asks_for_the_level_at_each_end)
{
    capturing_log log("scope", level::debug);
    {
        OZU_SCOPE_TRACE(get_logger("scope"), "outer");
        // The level was debug when "outer" was entered, so that line is missing. Its leaving is
        // written because the level is asked for again at the end of the scope.
        log.set_level("scope", level::trace);
        traced_function();
    }
    EXPECT_THAT(log.messages(),
                ElementsAre("[TRACE] Entering inner", "[TRACE] Leaving inner", "[TRACE] Leaving outer"));
}

TEST(excerpt, quotes_a_bounded_line_whatever_the_text)
{
    EXPECT_EQ(excerpt("plain text"), "plain text");
    EXPECT_EQ(excerpt("a\r\nb\t\x01\xff"), "a\\r\\nb\\t\\x01\\xff");
    EXPECT_EQ(excerpt(std::string(excerpt_limit, 'x')), std::string(excerpt_limit, 'x'));
    EXPECT_EQ(excerpt(std::string(excerpt_limit, 'x') + "tail"),
              std::string(excerpt_limit, 'x') + "... (4 more bytes)");
    // The limit counts bytes of the input. One byte may grow to four characters, as \x01 does, and
    // 32 more leave room for the note on the bytes left out.
    EXPECT_LE(excerpt(std::string(std::size_t{4} << 20, '\n')).size(), 4 * excerpt_limit + 32);
}

} // namespace
} // namespace csw::logging
