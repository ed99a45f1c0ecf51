#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;

ozu_ucbc_uc_response_data record(const std::string& uri, std::uint32_t status, std::vector<std::string> names = {},
                                 std::vector<std::string> values = {})
{
    ozu_ucbc_uc_response_data made;
    made.setURI(uri);
    made.setEntityData("unicastfilecache/x");
    made.setStatusCode(status);
    made.setFileDownloadedTime(18446744073709551615ULL);
    made.setHeaderNames(std::move(names));
    made.setHeaderValues(std::move(values));
    made.setRawData("not kept");
    return made;
}

TEST(UnicastCacheFile, EmptyTableIsDeclarationAndBareRoot)
{
    const std::string text = packTheUCResponseData({});
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<UnicastResponseDataCollection xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xsi:noNamespaceSchemaLocation=\"UnicastResponseCacheData.xsd\"></UnicastResponseDataCollection>");
    const auto back = unpackTheUCResponseData(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

TEST(UnicastCacheFile, RecordsAndMarkupInHeadersSurviveARoundTrip)
{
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
    const auto one = [&](const std::string& inner) {
        return open + "<UnicastResponseData>" + inner + "</UnicastResponseData>" + close;
    };
    const std::string fields = "<URI>u</URI><EntityData>e</EntityData><statusCode>200</statusCode>"
                               "<FileDownloadedTime>1</FileDownloadedTime>";
    ASSERT_TRUE(unpackTheUCResponseData(one(fields)));
    ASSERT_TRUE(unpackTheUCResponseData(one(fields + "<headerData><headerName/><headerValue> </headerValue>"
                                                     "</headerData>")));
    const auto spaced = unpackTheUCResponseData(one("<URI>u</URI><EntityData>e</EntityData><statusCode> 200\n"
                                                    "</statusCode><FileDownloadedTime>\t18446744073709551615 "
                                                    "</FileDownloadedTime>"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->front().getStatusCode(), 200U);
    EXPECT_EQ(spaced->front().getFileDownloadedTime(), 18446744073709551615ULL);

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
    const auto back =
        unpackTheUCResponseData(packTheUCResponseData({record("http://a/1", 200), record("http://a/1", 404)}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2U);
    EXPECT_EQ(back->back().getStatusCode(), 404U);
}

TEST(UnicastCacheFile, AMissingFileGivesNoTableAndIsNoError)
{
    temp_storage storage;
    capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    capturing_log log(log_tag::ozu_sd);
    EXPECT_FALSE(readUnicastResponseCacheFile());
    EXPECT_TRUE(log.contains("There is no stored unicast response cache UnicastResponse_persist.xml"));
    EXPECT_TRUE(errors.messages().empty());
}

} // namespace
} // namespace ozu::test
