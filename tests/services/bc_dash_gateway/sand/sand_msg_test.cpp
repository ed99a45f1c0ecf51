/*
 * Drives createSandMsg with lists of base URLs and checks what it leaves behind: the XML file,
 * read back through libxml2, and the binary log events. One builder serves a whole test and
 * remembers earlier calls, so the order of calls within a test decides which message ids are
 * expected. The clock is manual, which makes the times in the file and in the events predictable.
 */
#include "services/bc_dash_gateway/sand/sand_msg.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ctime>
#include <utility>

namespace ozu::test {
namespace {

using patterns = std::vector<std::vector<std::string>>;
using entries = std::vector<std::pair<std::string, std::string>>;

/// The file as libxml2 reads it.
struct sand_file
{
    std::string root;
    std::string root_namespace;
    std::string generation_time;
    std::vector<std::string> message_ids;
    entries urls; ///< base URL and status
};

// An absent attribute and an empty one both give an empty string. xmlGetProp returns an allocated
// copy, so it is freed once the text is taken.
std::string attribute(xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string name_of(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

sand_file read_sand(const std::string& text)
{
    sand_file file;
    xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    // Text that does not parse yields an empty sand_file, which then fails the caller's
    // comparisons.
    if (!document)
        return file;
    xmlNode* root = xmlDocGetRootElement(document);
    file.root = name_of(root);
    file.root_namespace = root->ns ? reinterpret_cast<const char*>(root->ns->href) : "";
    file.generation_time = attribute(root, "generationTime");
    for (xmlNode* message = root->children; message; message = message->next) {
        // Indentation between elements is parsed as text nodes, which carry no attributes to read.
        if (message->type != XML_ELEMENT_NODE)
            continue;
        EXPECT_EQ(name_of(message), "ResourceStatus");
        file.message_ids.push_back(attribute(message, "messageId"));
        for (xmlNode* entry = message->children; entry; entry = entry->next) {
            if (entry->type == XML_ELEMENT_NODE)
                file.urls.emplace_back(attribute(entry, "baseUrl"), attribute(entry, "status"));
        }
    }
    xmlFreeDoc(document);
    return file;
}

class sand_msg_test : public ::testing::Test
{
protected:
    bool create(const patterns& lists, std::int32_t casting_type)
    {
        return builder.createSandMsg(5, "service_5/live_sand.xml", lists, location, casting_type);
    }

    sand_file written() const { return read_sand(read_file(location)); }

    // The arguments are the packet ID 8 and sub packet ID 4 that SANDMessageEvent prints.
    std::vector<std::string> events() const { return binary_log.payloads(8, 4); }

    temp_storage storage;
    manual_clock clock;
    capturing_binary_logger binary_log;
    const std::string location = storage.path("DashRoot/service_5/live_sand.xml");
    // Declared last, so that the clock and the log exist before it and outlive it. GoogleTest
    // makes a new fixture for each test, so message ids start again at 0.
    SandMsg builder;
};

TEST_F(sand_msg_test, marks_the_lists_by_the_casting_type)
{
    // The position in the outer vector matters: type 1 marks the first list available and the
    // second unavailable, type 2 swaps the two, and type 3 marks both unavailable. The order of
    // the entries in the file stays the same.
    const patterns both = {{"http://bc1/", "http://bc2/"}, {"http://uc/"}};
    const struct
    {
        std::int32_t casting_type;
        entries urls;
    } cases[] = {
        {1, {{"http://bc1/", "available"}, {"http://bc2/", "available"}, {"http://uc/", "unavailable"}}},
        {2, {{"http://bc1/", "unavailable"}, {"http://bc2/", "unavailable"}, {"http://uc/", "available"}}},
        {3, {{"http://bc1/", "unavailable"}, {"http://bc2/", "unavailable"}, {"http://uc/", "unavailable"}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(create(both, c.casting_type)) << c.casting_type;
        const std::string text = read_file(location);
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SANDMessage ", 0), 0u) << text;
        const sand_file file = read_sand(text);
        EXPECT_EQ(file.root, "SANDMessage");
        EXPECT_EQ(file.root_namespace, "urn:mpeg:dash:schema:sandmessage:2016");
        EXPECT_EQ(file.message_ids.size(), 1u);
        EXPECT_EQ(file.urls, c.urls) << c.casting_type;
    }
}

TEST_F(sand_msg_test, writes_local_time_without_zone_or_fraction)
{
    ASSERT_TRUE(create({{"http://bc/"}}, 1));
    const std::time_t now = clock.now().seconds;
    std::tm local{};
    // The expected time is converted with the process's own time zone, so the test does not depend
    // on where it runs.
    localtime_r(&now, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_EQ(written().generation_time, expected);
}

TEST_F(sand_msg_test, keeps_one_list_alone_and_odd_urls_and_duplicates_as_given)
{
    // The file has to escape & and <, and libxml2 undoes this on reading, so equal strings show
    // that the URL survived the round trip.
    ASSERT_TRUE(create({{"http://a/?x=1&y=<2>", "http://a/?x=1&y=<2>"}}, 1));
    EXPECT_EQ(written().urls, (entries{{"http://a/?x=1&y=<2>", "available"}, {"http://a/?x=1&y=<2>", "available"}}));
    // An empty first list is accepted beside a filled second one, which keeps the status of its
    // position: available under type 2.
    ASSERT_TRUE(create({{}, {"http://uc/"}}, 2));
    EXPECT_EQ(written().urls, (entries{{"http://uc/", "available"}}));
}

TEST_F(sand_msg_test, raises_the_message_id_after_a_change_only)
{
    // The rows build on one another. {a, a} after {b, a} counts as unchanged, since the size is
    // equal and both entries are found among the stored ones. In {a, c} the c is not stored, so
    // the id goes from 1 to 2.
    const struct
    {
        patterns lists;
        std::int32_t casting_type;
        const char* message_id;
    } calls[] = {
        {{{"http://a/", "http://b/"}, {"http://u/"}}, 1, "0"}, // the first
        {{{"http://a/", "http://b/"}, {"http://u/"}}, 1, "0"}, // its repeat
        {{{"http://b/", "http://a/"}, {"http://u/"}}, 1, "0"}, // reordered
        {{{"http://b/", "http://a/"}, {"http://u/"}}, 2, "1"}, // another casting type
        {{{"http://b/", "http://a/"}, {"http://u/"}}, 2, "1"},
        {{{"http://a/", "http://a/"}, {"http://u/"}}, 2, "1"},              // every entry found among the stored ones
        {{{"http://a/", "http://c/"}, {"http://u/"}}, 2, "2"},              // one replaced
        {{{"http://a/", "http://c/"}, {"http://u/", "http://v/"}}, 2, "3"}, // one added
        {{{"http://a/", "http://c/"}}, 2, "4"},                             // the unicast list gone
    };
    for (const auto& call : calls) {
        ASSERT_TRUE(create(call.lists, call.casting_type));
        EXPECT_EQ(written().message_ids, std::vector<std::string>{call.message_id}) << call.message_id;
    }
}

TEST_F(sand_msg_test, refuses_bad_input_without_event_or_change_to_the_file)
{
    ASSERT_TRUE(create({{"http://bc/"}}, 1));
    const std::string before = read_file(location);
    // Drops the event of the valid write above, so that the check after the loop sees just those
    // of refused calls.
    binary_log.clear();
    const struct
    {
        const char* name;
        std::string location;
        patterns lists;
    } cases[] = {
        {"an empty location", "", {{"http://bc/"}}},
        {"no list", location, {}},
        {"three lists", location, {{"http://bc/"}, {"http://uc/"}, {"http://x/"}}},
        {"two empty lists", location, {{}, {}}},
        {"invalid UTF-8", location, {{"http://bc/\xc3"}}},
        {"a character that XML forbids", location, {{"http://bc/\x1b"}}},
    };
    for (const auto& c : cases) {
        // Casting type 2 differs from the 1 of the first write, so a file written in spite of the
        // refusal would not equal the earlier text.
        EXPECT_FALSE(builder.createSandMsg(5, "service_5/live_sand.xml", c.lists, c.location, 2)) << c.name;
        EXPECT_EQ(read_file(location), before) << c.name;
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(sand_msg_test, queues_one_event_for_each_written_message)
{
    // Under type 2 the second list is the available one, so the event packs the two uc URLs first
    // and the bc URL after them.
    ASSERT_TRUE(create({{"http://bc/"}, {"http://uc1/", "http://uc2/"}}, 2));
    ASSERT_TRUE(create({{"http://bc/"}}, 1));
    const std::string uri = "service_5/live_sand.xml";
    // The time is 0x6553f100, or 1700000000 seconds, in eight bytes with the low byte first;
    // service 5 follows in eight more. Both events share this head because the clock is not moved
    // between the calls.
    const std::string head =
        std::string("\x01\x04", 2) + std::string("\x00\xf1\x53\x65\0\0\0\0", 8) + std::string("\x05\0\0\0\0\0\0\0", 8);
    const std::string sized_uri = std::string("\x17\0", 2) + uri;
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(hex_of(events().at(0)),
              hex_of(head + '\x01' + sized_uri + std::string("\x02\0\x0b\0", 4) + "http://uc1/" +
                     std::string("\x0b\0", 2) + "http://uc2/" + std::string("\x01\0\x0a\0", 4) + "http://bc/"));
    EXPECT_EQ(hex_of(events().at(1)),
              hex_of(head + '\0' + sized_uri + std::string("\x01\0\x0a\0", 4) + "http://bc/" + std::string("\0\0", 2)));
}

TEST_F(sand_msg_test, replaces_the_whole_file_and_creates_its_directory)
{
    EXPECT_FALSE(path_exists(storage.path("DashRoot")));
    // Longer than the file written next, so a rewrite that kept the old tail could leave the word
    // example behind or a file that no longer parses.
    ASSERT_TRUE(create({{"http://a-long-broadcast-url.example/", "http://another.example/"}, {"http://uc/"}}, 1));
    ASSERT_TRUE(create({{"http://b/"}}, 1));
    const std::string text = read_file(location);
    EXPECT_EQ(text.find("example"), std::string::npos) << text;
    EXPECT_EQ(written().urls, (entries{{"http://b/", "available"}}));
}

TEST_F(sand_msg_test, an_unwritable_path_gives_false_and_no_event_but_counts_as_sent)
{
    // A regular file stands where the path needs a directory, so the message cannot be written
    // below it.
    write_file(storage.path("plain"), "a file");
    const std::string blocked = storage.path("plain/live_sand.xml");
    EXPECT_FALSE(builder.createSandMsg(5, "service_5/live_sand.xml", {{"http://bc/"}}, blocked, 1));
    EXPECT_TRUE(events().empty());
    // The lists and casting type of the failed call come again and the id is still 0, so the
    // failure raised nothing.
    ASSERT_TRUE(create({{"http://bc/"}}, 1));
    EXPECT_EQ(written().message_ids, std::vector<std::string>{"0"});
}

} // namespace
} // namespace ozu::test
