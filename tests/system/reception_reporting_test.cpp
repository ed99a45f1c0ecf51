/*
 * Follows a reception report from end to end: a file is captured off the air, its capture is
 * cancelled, and the acknowledgement is POSTed to a loopback nginx. The announcement written
 * before the start names that server and the delay a report must keep, and the test skips time to
 * either side of that delay. The body that nginx kept is then compared with the one sent, split
 * into its multipart parts and validated with xmllint against the schema.
 */
#include "foundation/common/csw/concat.h"
#include "loopback_http.h"
#include "over_the_air.h"
#include "reception_report_schema.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/foundation/xmllint.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <ctime>
#include <memory>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;

/// What xmllint says against the document is wrong with the text; empty when it validates.
std::string report_faults(const std::string& document)
{
    const temp_directory folder;
    const std::string schema = folder.path("reception_report.xsd");
    const std::string path = folder.path("report.xml");
    write_file(schema, report_schema);
    write_file(path, document);
    return xmllint_faults(schema, path);
}

/// The XML parts of a multipart body.
std::vector<std::string> parts_of(const std::string& body)
{
    static const std::string part_header = "--frontier\r\nContent-Type: text/xml\r\n\r\n";
    std::vector<std::string> parts;
    // The search resumes at the start of the part just taken, which is enough: the delimiter that
    // ends this part also opens the next part's header, so it must not be skipped.
    for (std::size_t at = body.find(part_header); at != std::string::npos; at = body.find(part_header, at)) {
        at += part_header.size();
        const std::size_t end = body.find("\n--frontier", at);
        // A part with no delimiter after it is dropped, so a truncated body shows up as a missing
        // part.
        if (end == std::string::npos)
            break;
        parts.push_back(body.substr(at, end - at));
    }
    return parts;
}

TEST(reception_reporting, a_file_from_the_air_is_acknowledged_to_a_real_server)
{
    middleware ozu;
    // Declared after the middleware, because its folder lies in the middleware's storage; it is
    // also destroyed first.
    const report_nginx server(ozu.storage.path("nginx"));
    const std::string report_url = csw::base::concat(report_nginx::url, "/report");
    ozu.web.serve_with(report_nginx::url, &loopback_exchange);

    broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string file = news.base_uri + "a.txt";
    broadcaster::procedure_description procedures;
    procedures.reception.servers = {report_url};
    procedures.reception.offset_time = 10;
    procedures.reception.random_time_period = 5;
    news.procedures = procedures;
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop_the_clocks();
    ozu.settle();

    service_capture capture;
    ASSERT_TRUE(capture.begin(ozu, news, news_handle));
    ASSERT_TRUE(capture.receive(news, file, "hello over the air")) << testing::PrintToString(capture.told);

    // The capture ends the session; its report waits for the offset and a back-off of up to 5 s.
    capture.fdm->cancel_capture(capture.handle, true);
    // Even a back-off of 0 s puts the report at 10 s, so nothing may have been sent after 9 s.
    ozu.skip_time(9s);
    EXPECT_TRUE(ozu.web.requests(report_nginx::url).empty());
    // 9 s and 7 s make 16 s, past the latest moment of 10 + 5 = 15 s.
    ozu.skip_time(7s);
    // Answered 200, the report's file is gone; nginx has then kept the whole body.
    ASSERT_TRUE(wait_until([&] {
        return server.received().size() == 1 && files_below(ozu.internal("reception_report")).empty();
    })) << "POSTs: "
        << ozu.web.requests(report_nginx::url).size();

    const auto posts = ozu.web.requests(report_nginx::url);
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_TRUE(posts[0].is_post);
    EXPECT_EQ(posts[0].url, report_url);
    // The body was read from the report's file, which the answer then removed.
    EXPECT_TRUE(posts[0].storeInFile);
    EXPECT_THAT(posts[0].body, testing::StartsWith("reception_report/recepreport"));
    EXPECT_EQ(posts[0].headers.at("Content-Type"), "multipart/mixed; boundary=frontier");
    const std::string body = read_file(server.received()[0]);
    EXPECT_EQ(body, posts[0].content);
    const auto parts = parts_of(body);
    ASSERT_EQ(parts.size(), 1U) << body;
    EXPECT_EQ(report_faults(parts[0]), "");
    EXPECT_THAT(parts[0], testing::HasSubstr("<g1:receptionAcknowledgement>"));
    // The enclosing ">" and "</" make the match cover the element's whole text, so a longer URI
    // that merely contains this one fails.
    EXPECT_THAT(parts[0], testing::HasSubstr(">" + file + "</g1:fileURI>"));

    capture.fdm->shutdown();
    ozu.stop();
}

} // namespace
} // namespace ozu::test
