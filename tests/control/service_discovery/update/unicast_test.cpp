/*
 * Checks how the announcement is fetched over unicast: which request headers are sent, which
 * answers are taken and what is reported or logged afterwards. The fixture's download object
 * records the requests, a test plays an answer into it, and loop->run() lets the manager work on
 * that answer. Validators (ETag and Last-Modified) link one fetch to the next: those of an
 * accepted answer go into the following request. Requests, reports, packets and the log pile up
 * during a test, so many checks compare with a count taken earlier.
 */
#include "control/service_discovery/update/sd_update_unicast.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "tests/control/service_discovery/update/update_fixture.h"

#include <filesystem>

namespace ozu::test {
namespace {

using headers = std::vector<std::pair<std::string, std::string>>;

/// Unicast capture chosen, the announcement service known and the middleware active: the first fetch has been asked
/// for.
class unicast : public update_fixture
{
protected:
    // The wakeup duration has to be non-zero before the middleware becomes active, since zero
    // suppresses the fetch. Reports are cleared last, so that a test sees just the notices its own
    // answers cause.
    unicast()
    {
        params.setUnicastServiceDiscoveryWakeupDuration(3600);
        EXPECT_TRUE(sd->processSdMultipartMime(received(bundle())));
        select(announcementFileCaptureOption::unicast);
        become_active();
        reports.clear();
    }

    // Needs at least one recorded request, which the constructor provides.
    ozu_ucbc_unicast_fileDownload_interface::text_map last_headers() const
    {
        return download->requests().back().headers;
    }

    void fetch_again()
    {
        update->initiateAnnouncementFileCapture();
        loop->run();
    }

    // Gives a negative handle for a service the database does not know, so the tests read a handle
    // of 0 or more as "announcement taken" and one below 0 as "not taken".
    std::int32_t handle_of(const std::string& name)
    {
        return sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:" + name);
    }

    using text_map = ozu_ucbc_unicast_fileDownload_interface::text_map;
};

TEST_F(unicast, the_first_fetch_is_unconditional_and_an_accepted_answer_makes_the_next_one_conditional)
{
    ASSERT_EQ(download->requests().size(), 1u);
    EXPECT_EQ(download->requests()[0].uri, params.service_discovery_uri);
    EXPECT_TRUE(download->requests()[0].forced);
    EXPECT_EQ(last_headers(), (text_map{{"Accept-Encoding", "gzip, deflate"}}));

    // Names in any letter case.
    download->answer(200, bundle({file_service("tv", 2)}), {{"etag", "\"7\""}, {"Last-modified", "Mon"}});
    loop->run();
    EXPECT_GE(handle_of("tv"), 0);
    // The received body must not stay behind in the temporary file once it has been processed.
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_ota_temp.txt")));
    EXPECT_THAT(reports.activity(), ElementsAre(false));

    fetch_again();
    EXPECT_EQ(
        last_headers(),
        (text_map{{"Accept-Encoding", "gzip, deflate"}, {"If-Modified-Since", "Mon"}, {"If-None-Match", "\"7\""}}));

    // A refused file and an answer without validators keep the old ones.
    download->answer(200, "no bundle", {{"ETag", "\"8\""}});
    loop->run();
    download->answer(200, bundle({file_service("tv", 2)}));
    loop->run();
    // Had the refused file's "8" been stored, a server could answer 304 to it and the good
    // announcement would never be taken.
    fetch_again();
    EXPECT_EQ(last_headers().at("If-None-Match"), "\"7\"");
}

TEST_F(unicast, a_stored_mpd_removed_during_a_life_is_fetched_again_without_the_validators_of_the_last_answer)
{
    const service tv = broadcaster::dash_service("tv", 2);
    download->answer(200, bundle({tv}), {{"ETag", "\"7\""}, {"Last-Modified", "Mon"}});
    loop->run();
    ASSERT_EQ(served_mpd(tv), tv.mpd);
    const std::size_t asked = download->requests().size();
    // The loss comes to light when the MPD is next asked for: that call yields "none" and itself
    // triggers the new fetch.
    std::filesystem::remove(stored_item(".mpd", tv.mpd));

    // The fetch asked at once is unconditional, so that the announcement is taken whole though it has not changed.
    EXPECT_EQ(served_mpd(tv), "none");
    loop->run();
    ASSERT_EQ(download->requests().size(), asked + 1);
    // With "7" and Mon still in the request, a server could answer 304 without a body, and the MPD
    // would stay missing.
    EXPECT_EQ(last_headers(), (text_map{{"Accept-Encoding", "gzip, deflate"}}));
    download->answer(200, bundle({tv}), {{"ETag", "\"7\""}});
    loop->run();
    EXPECT_EQ(served_mpd(tv), tv.mpd);
}

TEST_F(unicast, an_announcement_whose_database_cannot_be_written_is_taken_from_memory_with_one_line)
{
    // A disk that fails every write of a stored item's draft and of a log of changes: the running middleware writes
    // the database in vain.
    const std::size_t failed_before = packets.payloads(announcement_packet, 3).size();
    download->answer(200, bundle({file_service("tv", 2)}), {{"ETag", "\"9\""}, {"Last-Modified", "Tue"}});
    // The fault is set just around the loop run, where the answer is processed, and is limited to
    // the two path parts, so that other writes go on working.
    csw::base::file::set_write_fault(VKOSAL_EIO, {"reliable_data_storage.tmp/", "reliable_data_storage.changes/"});
    loop->run();
    csw::base::file::set_write_fault(0);
    EXPECT_GE(handle_of("tv"), 0);
    EXPECT_EQ(packets.payloads(announcement_packet, 3).size(), failed_before) << "no parse failure";
    EXPECT_EQ(log.count("update_service_description() -- persistToServiceDescriptionDatabasePersistFile Failed"), 1U);
    // The validators are kept although the write failed, because the announcement itself was
    // taken.
    fetch_again();
    EXPECT_EQ(last_headers().at("If-None-Match"), "\"9\"");
    EXPECT_EQ(last_headers().at("If-Modified-Since"), "Tue");
}

TEST_F(unicast, only_the_answer_to_the_last_request_sent_is_taken)
{
    // Copied, because the next fetch adds to the list of requests.
    const auto first = download->requests().front();
    fetch_again();
    ASSERT_EQ(download->requests().size(), 2u);
    const std::size_t logged = packets.sub_packet_ids(announcement_packet).size();

    // The first request's late answers, whatever they say, and what the download component hands every requester
    // that it joined to one fetch.
    download->answer_to(first, 200, bundle({file_service("tv", 2)}), {{"ETag", "\"old\""}});
    download->answer_to(first, 404, "");
    download->not_sent_to(first);
    loop->run();
    EXPECT_LT(handle_of("tv"), 0);
    EXPECT_THAT(reports.activity(), IsEmpty());
    EXPECT_EQ(packets.sub_packet_ids(announcement_packet).size(), logged);
    // Requests count from 1: the constructor's is 1 and fetch_again() made 2. Each of the three
    // late calls above, the 200, the 404 and the one not sent, gives one such line.
    EXPECT_EQ(log.count("is not for the awaited request 2: it is dropped"), 3u);

    download->answer(200, bundle({file_service("radio", 3)}));
    loop->run();
    EXPECT_GE(handle_of("radio"), 0);
    EXPECT_THAT(reports.activity(), ElementsAre(false));
    fetch_again();
    EXPECT_EQ(last_headers().count("If-None-Match"), 0u) << "the dropped answer's validator";

    // A request that the download component refused is never answered: the one before it is still awaited.
    download->accept = false;
    // Were the refused request to become the awaited one, the 304 below would be dropped and no
    // packet logged.
    fetch_again();
    download->accept = true;
    const std::size_t before = packets.sub_packet_ids(announcement_packet).size();
    download->answer(304, "");
    loop->run();
    EXPECT_EQ(packets.sub_packet_ids(announcement_packet).size(), before + 1) << "the reception, as not modified";
}

TEST_F(unicast, not_modified_writes_nothing_and_tells_nobody)
{
    const std::size_t logged = packets.sub_packet_ids(announcement_packet).size();
    download->answer(304, "");
    loop->run();
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_ota_temp.txt")));
    // Unlike an accepted or a failed answer, a 304 does not even cause the idle notice.
    EXPECT_THAT(reports.activity(), IsEmpty());
    EXPECT_EQ(packets.sub_packet_ids(announcement_packet).size(), logged + 1) << "the reception, as not modified";
}

TEST_F(unicast, a_failed_fetch_logs_its_retries_and_sends_the_idle_notice)
{
    const auto retries = [&] {
        // The local keeps the payloads alive while last refers into them. The retry count is the
        // byte ninth from the end, read as unsigned so that a value above 127 does not turn
        // negative.
        const auto failed = packets.payloads(announcement_packet, 1);
        const std::string& last = failed.back();
        return static_cast<int>(static_cast<unsigned char>(last[last.size() - 9]));
    };
    // Three trials are the first attempt and two retries, hence the 2 expected below.
    download->answer(404, "", {}, 3);
    loop->run();
    EXPECT_EQ(retries(), 2);
    const std::string failed = packets.payloads(announcement_packet, 1).back();
    EXPECT_EQ(static_cast<int>(failed[failed.size() - 18]), 2) << "the error code of a unicast download";
    EXPECT_THAT(reports.activity(), ElementsAre(false));
    EXPECT_TRUE(log.contains("Unable to download Service Announcement file"));

    fetch_again();
    // Plain subtraction would give 0 - 1 = -1, which the unsigned byte would show as 255.
    download->not_sent(0);
    loop->run();
    EXPECT_EQ(retries(), 0) << "no trial is no retry";
    // Reports were not cleared in between, so the list holds one idle notice for each of the two
    // failures.
    EXPECT_THAT(reports.activity(), ElementsAre(false, false));
}

TEST_F(unicast, the_size_comes_from_the_length_header_and_gzip_only_names_the_encoding)
{
    // The body is passed in already plain. The two blanks after gzip must not stop the encoding
    // from being recognised.
    download->answer(200, bundle({file_service("tv", 2)}), {{"Content-Length", "120"}, {"Content-Encoding", "gzip  "}});
    loop->run();
    EXPECT_GE(handle_of("tv"), 0) << "the body is not inflated again";
    EXPECT_TRUE(log.contains("Content type: <1")) << "gzip";
    EXPECT_TRUE(log.contains("File size: <120"));

    // A length that is no size gives the body's.
    const std::string body = bundle({file_service("radio", 3)});
    // A negative length is rejected, and the size logged is then that of the body received.
    download->answer(200, body, {{"Content-Length", "-5"}});
    loop->run();
    EXPECT_GE(handle_of("radio"), 0);
    EXPECT_TRUE(log.contains("File size: <" + std::to_string(body.size())));
}

TEST_F(unicast, a_zero_wakeup_duration_fetches_nothing)
{
    // Changed after the constructor's fetch, so the duration must be looked at again on each
    // request; the count stays at that first one.
    params.setUnicastServiceDiscoveryWakeupDuration(0);
    fetch_again();
    EXPECT_EQ(download->requests().size(), 1u);
}

TEST(header_values, are_found_whatever_the_letter_case_of_their_names)
{
    const std::map<std::string, std::string> headers{{"content-length", "12x"}, {"ETag", "\"A\""}};
    EXPECT_EQ(getHeaderValue("ETag", headers), "\"A\"");
    EXPECT_EQ(getHeaderValue("etag", headers), "\"A\"");
    EXPECT_EQ(getHeaderValue("Last-Modified", headers), "");
    // Reading stops at the first character that is no digit, so "12x" gives 12, while a missing
    // header gives 0.
    EXPECT_EQ(getHeaderValueAsInteger("Content-Length", headers), 12);
    EXPECT_EQ(getHeaderValueAsInteger("Last-Modified", headers), 0);
    // 5000000000 does not fit in 32 bits, so the result has to be a wider integer.
    EXPECT_EQ(getHeaderValueAsInteger("Length", {{"Length", "5000000000"}}), 5000000000);
}

} // namespace
} // namespace ozu::test
