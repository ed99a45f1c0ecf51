/*
 * Exercises the stored form of the unicast response cache at three levels. The first tests pass
 * records through packing to XML and back in memory, or feed hand-written documents to the
 * unpacker. The next ones put a document into a temporary store and read it back, watching what is
 * logged for a missing file or another version stamp. The last, parameterised test fills a real
 * manager past the size limit, writes its cache and reads the file again. An absent optional
 * stands for a refused or missing document throughout, while an empty list is a valid result.
 */
#include "foundation/common/utils/change_log.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;

// Builds a response with every stored field set, so a test names only the fields it is about.
// Headers default to none; names and values are separate lists paired by position, and nothing
// here checks that their lengths agree.
ozu_ucbc_uc_response_data record(const std::string& uri, std::uint32_t status, std::vector<std::string> names = {},
                                 std::vector<std::string> values = {})
{
    ozu_ucbc_uc_response_data made;
    made.setURI(uri);
    made.setEntityData("unicastfilecache/x");
    made.setStatusCode(status);
    // This is 2^64 - 1, the largest unsigned 64-bit value, so a signed or narrower conversion on
    // the way through the text would show up in the comparison.
    made.setFileDownloadedTime(18446744073709551615ULL);
    made.setHeaderNames(std::move(names));
    made.setHeaderValues(std::move(values));
    // Set only to be lost: the round-trip test expects an empty string here after unpacking.
    made.setRawData("not kept");
    return made;
}

TEST(UnicastCacheFile, EmptyTableIsDeclarationAndBareRoot)
{
    // Compared byte for byte, so the declaration, the attribute order and the separate closing tag
    // in place of a self-closed root are all pinned.
    const std::string text = packTheUCResponseData({});
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<UnicastResponseDataCollection xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xsi:noNamespaceSchemaLocation=\"UnicastResponseCacheData.xsd\"></UnicastResponseDataCollection>");
    // An empty table must give an engaged optional holding no records, which callers can tell
    // apart from a refused document.
    const auto back = unpackTheUCResponseData(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

TEST(UnicastCacheFile, RecordsAndMarkupInHeadersSurviveARoundTrip)
{
    // An XML parser turns a literal CR LF into a single LF, so the carriage return comes back only
    // if it was written as a character reference. The trailing space likewise checks that values
    // are not trimmed.
    const auto back = unpackTheUCResponseData(packTheUCResponseData(
        {record("http://a/1", 200, {"X-A", "X-B"}, {"a&b<c", "line\r\nend "}), record("http://a/2", 304)}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2U);
    const auto& first = back->front();
    EXPECT_EQ(first.getURI(), "http://a/1");
    EXPECT_EQ(first.getEntityData(), "unicastfilecache/x");
    EXPECT_EQ(first.getFileDownloadedTime(), 18446744073709551615ULL);
    EXPECT_THAT(first.getHeaderValues(), ElementsAre("a&b<c", "line\r\nend "));
    EXPECT_EQ(first.getRawData(), "");
    EXPECT_EQ(back->back().getStatusCode(), 304U);
}

TEST(UnicastCacheFile, WhatXmlCannotCarryIsLeftOutAndTheRestWritten)
{
    // What is dropped depends on where the fault sits. In the first record the control character
    // in a name and the byte 0xFF in a value, which is not UTF-8, each cost one header pair,
    // leaving "Good". In the second the URI itself cannot be written, so the record goes. In the
    // third, three names against two values cannot be paired, so all its headers go but the record
    // stays; two of three records return.
    capturing_log log(log_tag::ozu_sd);
    const auto back = unpackTheUCResponseData(packTheUCResponseData({
        record("http://a/1", 200, {"Good", "Bad\x01", "Also"}, {"1", "2", "3\xff"}),
        record("http://a/\x02", 200),
        record("http://a/3", 200, {"A", "B", "C"}, {"1", "2"}),
    }));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2U);
    EXPECT_THAT(back->front().getHeaderNames(), ElementsAre("Good"));
    EXPECT_TRUE(back->back().getHeaderNames().empty());
    EXPECT_EQ(log.count("left out"), 3U);
}

TEST(UnicastCacheFile, ADocumentWithAnyFaultIsRefusedWhole)
{
    const std::string open = "<UnicastResponseDataCollection>";
    const std::string close = "</UnicastResponseDataCollection>";
    // Wraps the given fields as the only record of an otherwise valid document, so the fault under
    // test is the only one. The root here has no schema attributes, and the checks below show that
    // it is accepted without them.
    const auto one = [&](const std::string& inner) {
        return open + "<UnicastResponseData>" + inner + "</UnicastResponseData>" + close;
    };
    const std::string fields = "<URI>u</URI><EntityData>e</EntityData><statusCode>200</statusCode>"
                               "<FileDownloadedTime>1</FileDownloadedTime>";
    // The control case: were this valid document refused too, the refusals further down would
    // prove nothing.
    ASSERT_TRUE(unpackTheUCResponseData(one(fields)));
    ASSERT_TRUE(unpackTheUCResponseData(one(fields + "<headerData><headerName/><headerValue> </headerValue>"
                                                     "</headerData>")));
    // White space around a number is accepted, in contrast to the signs and the empty number in
    // the refused list.
    const auto spaced = unpackTheUCResponseData(one("<URI>u</URI><EntityData>e</EntityData><statusCode> 200\n"
                                                    "</statusCode><FileDownloadedTime>\t18446744073709551615 "
                                                    "</FileDownloadedTime>"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->front().getStatusCode(), 200U);
    EXPECT_EQ(spaced->front().getFileDownloadedTime(), 18446744073709551615ULL);

    // Fields must be present, single and in order, with nothing unknown after them. The status
    // 4294967296 is 2^32, one past the largest 32-bit value, so it must be refused and not wrap to
    // 0.
    const std::vector<std::string> refused = {
        "",
        "<Other/>",
        "<UnicastResponseDataCollection xmlns=\"urn:x\"/>",
        one("<URI>u</URI><statusCode>200</statusCode><FileDownloadedTime>1</FileDownloadedTime>"),
        one("<URI>u</URI><URI>u</URI><EntityData>e</EntityData><statusCode>200</statusCode>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        one("<URI>u</URI><statusCode>200</statusCode><EntityData>e</EntityData>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        one(fields + "<headerData><headerName>n</headerName><headerValue>v</headerValue></headerData><extra/>"),
        one("<URI>u</URI><EntityData>e</EntityData><statusCode>4294967296</statusCode>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        one("<URI>u</URI><EntityData>e</EntityData><statusCode>-1</statusCode>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        one("<URI>u</URI><EntityData>e</EntityData><statusCode>+200</statusCode>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        one("<URI>u</URI><EntityData>e</EntityData><statusCode>200</statusCode>"
            "<FileDownloadedTime>+1</FileDownloadedTime>"),
        one("<URI>u</URI><EntityData>e</EntityData><statusCode></statusCode>"
            "<FileDownloadedTime>1</FileDownloadedTime>"),
        open + "<UnicastResponseData>" + fields,
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(unpackTheUCResponseData(text)) << text;
    }
}

TEST(UnicastCacheFile, TheLaterOfTwoRecordsForOneUriIsKeptInDocumentOrder)
{
    // Unpacking does not merge records by URI: both come back, with 404 still last, so a reader
    // that lets later entries overwrite earlier ones ends with 404.
    const auto back =
        unpackTheUCResponseData(packTheUCResponseData({record("http://a/1", 200), record("http://a/1", 404)}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2U);
    EXPECT_EQ(back->back().getStatusCode(), 404U);
}

TEST(UnicastCacheFile, AMissingFileGivesNoTableAndIsNoErrorUnlessItsLogIsThere)
{
    temp_storage storage;
    // Two captures with different levels: the first read must leave its note in the wider one and
    // nothing in the one for errors, which shows that a plain first start is not reported as a
    // failure.
    capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    capturing_log log(log_tag::ozu_sd);
    EXPECT_FALSE(readUnicastResponseCacheFile());
    EXPECT_TRUE(log.contains("There is no stored unicast response cache UnicastResponse_persist.xml"));
    EXPECT_TRUE(errors.messages().empty());

    // A log is begun only after its document was stored: the cache was lost.
    write_file(change_log::folder() + "UnicastResponse_persist.xml.log", "changes");
    EXPECT_FALSE(readUnicastResponseCacheFile());
    EXPECT_EQ(log.count("The stored unicast response cache UnicastResponse_persist.xml is damaged: it is missing "
                        "while its log of changes is there; the cache starts empty"),
              1U);
}

TEST(UnicastCacheFile, ADocumentOfAnyStoredVersionIsReadWithoutALine)
{
    temp_storage storage;
    auto& items = csw::base::reliable_data_storage::get_instance();
    items.set_versions("2", "2");
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        // Stored afresh in each pass because the restamping alters the stored item. The capture
        // for errors starts only after both steps, so it covers the read alone.
        ASSERT_TRUE(items.store(unicast_response_cache_file, packTheUCResponseData({record("http://a/1", 200)})));
        restamp_versions(unicast_response_cache_file, layout.minor, layout.major);
        capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
        const auto read = readUnicastResponseCacheFile();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->size(), 1U);
        EXPECT_THAT(errors.messages(), testing::IsEmpty());
    }
}

/// A cache filled past what its stored file may take: `records` responses downloaded one a second, each with `headers`
/// headers and a URI of `uri_length` bytes, the newest of `newest_uri_length` unless that is 0. The next start finds
/// all but the oldest `left_out` of them, and the newest unless `newest_left_out` says otherwise.
struct overfull_cache
{
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::size_t records;
    std::size_t headers;
    std::size_t uri_length;
    std::size_t newest_uri_length;
    std::size_t left_out;
    // Independent of `left_out`: with 4 records, `left_out` 0 and this set, the three older ones
    // are expected back and only the newest is missing.
    bool newest_left_out;
};

// `storage` has to stay declared before `side`, since members are initialised in that order and
// `side` builds its manager from the cache file at once.
class overfull_cache_test : public ::testing::TestWithParam<overfull_cache>
{
protected:
    temp_storage storage;
    std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
};

TEST_P(overfull_cache_test, LeavesOutTheOldestResponsesOnceAndTheRestLoads)
{
    const overfull_cache& shape = GetParam();
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (std::size_t header = 0; header < shape.headers; ++header) {
        names.push_back("X-" + std::to_string(header));
        values.push_back("v");
    }
    std::set<std::string> expected;
    for (std::size_t index = 0; index < shape.records; ++index) {
        const bool newest = index + 1 == shape.records;
        std::string uri = "http://a/" + std::to_string(index) + '/';
        // The index must survive this resize, so the lengths have to exceed the prefix and its
        // digits. It then lies within the first 16 bytes, which is why those are enough to
        // identify a record below.
        uri.resize(newest && shape.newest_uri_length != 0 ? shape.newest_uri_length : shape.uri_length, 'u');
        ozu_ucbc_uc_response_data made = record(uri, 200, names, values);
        // Replaces the shared maximum time from `record`, since age decides which responses are
        // left out.
        made.setFileDownloadedTime(1000 + index);
        side.manager->addUCResponseData(uri, made);
        // For 20 records with 13 left out, indexes 0 to 12 are dropped and 13 to 19 expected; the
        // newest follows its own flag.
        if (newest ? !shape.newest_left_out : index >= shape.left_out)
            expected.insert(uri.substr(0, 16));
    }
    capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    // Overflow is not a failure, so both writes must succeed. The second one meets the same full
    // cache and must not log the omission again.
    ASSERT_TRUE(writeUnicastResponseCacheFile(*side.manager));
    ASSERT_TRUE(writeUnicastResponseCacheFile(*side.manager));
    EXPECT_EQ(log.count("leaves out"), 1U);

    const auto back = readUnicastResponseCacheFile();
    ASSERT_TRUE(back);
    // Comparing prefixes also keeps a failure message readable, as whole URIs here can run to
    // megabytes.
    std::set<std::string> restored;
    for (const auto& response : *back)
        restored.insert(response.getURI().substr(0, 16));
    EXPECT_EQ(restored, expected);
}

// A response of 5,000 headers takes some 550 KB of the 4 MiB that the file may take (and 15,005 of its 262,144
// elements), so 7 fit; one of a URI of 600,000 bytes takes that many, so 6 fit; a newest response of 5 MiB does not fit
// at all.
// clang-format off
INSTANTIATE_TEST_SUITE_P(shapes, overfull_cache_test, ::testing::Values(
    overfull_cache{"many_headers", 20, 5'000, 16, 0, 13, false},
    overfull_cache{"long_names", 8, 0, 600'000, 0, 2, false},
    overfull_cache{"one_long_record", 4, 0, 16, std::size_t{5} << 20, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

} // namespace
} // namespace ozu::test
