#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace ozu::test {
namespace {

using ::testing::Contains;

class streaming : public fdm_test
{
protected:
    streaming()
    {
        make();
        std::uint64_t handle = 0;
        fdm->auto_capture(tv, "", handle, 1, {1000, 2000}, false, false, 1.5);
        sessions(tv).startSession(tv, true, 1);
        loop->run();
        reports();
    }

    /// The content descriptions sent since the last look.
    std::vector<std::string> reports()
    {
        const std::vector<std::string> requests = services->requests();
        std::vector<std::string> found;
        for (std::size_t i = _seen; i < requests.size(); ++i) {
            if (requests[i].rfind("contentDescriptionUpdate", 0) == 0)
                found.push_back(requests[i]);
        }
        _seen = requests.size();
        return found;
    }

private:
    std::size_t _seen = 0;
};

/// The codes of a content description's parameters.
std::vector<std::int32_t> codes_of(const ContentDescriptionParameters& parameters)
{
    std::vector<std::int32_t> codes;
    for (const auto& [code, value] : parameters)
        codes.push_back(code);
    return codes;
}

TEST_F(streaming, the_activation_sends_the_per_session_description)
{
    services->tell(&ServiceManagerListenerInterface::activationConfirmation, tv);
    loop->run();
    EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 0"));
    // No redundancy level is announced: no code 1. The rounded duration, the default priority and two rates.
    const ContentDescriptionParameters sent = services->content_descriptions().back();
    EXPECT_THAT(sent,
                ElementsAre(std::pair(0, 2), std::pair(2, 0), std::pair(3, 3), std::pair(4, 1000), std::pair(5, 2000)));
}

TEST_F(fdm_test, a_per_session_description_carries_at_most_four_rates)
{
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(tv, "", handle, 1, {1, 2, 3, 4, 5, 6}, false, false, 0);
    sessions(tv).startSession(tv, true, 1);
    loop->run();
    services->tell(&ServiceManagerListenerInterface::activationConfirmation, tv);
    loop->run();
    EXPECT_THAT(codes_of(services->content_descriptions().back()), ElementsAre(0, 2, 3, 4, 5, 6, 7));
}

TEST_F(streaming, an_object_reports_its_sizes_and_its_outcome)
{
    client->announce(monitor(), object(3), "seg1.m4s", 5, "video/mp4");
    loop->run();
    const std::uint32_t capture = capture_of(3);
    client->captures.at(capture).callback->content_description_update(object(3), 5, 1, capture);
    write_file(storage.path("seg1"), "video");
    client->complete(capture, storage.path("seg1"), 5, "video/mp4");
    loop->run();
    EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 1", "contentDescriptionUpdate 153 2"));
    const auto sent = services->content_descriptions();
    EXPECT_THAT(codes_of(sent[sent.size() - 2]), ElementsAre(20, 21, 22, 23));
    EXPECT_THAT(codes_of(sent.back()), ElementsAre(22, 25, 26, 27, 28));
}

TEST_F(streaming, a_missing_fdt_is_reported_once_per_toi)
{
    const auto callback = client->monitors.at(monitor()).callback;
    callback->error(19, monitor(), false, 5, 40);
    callback->error(19, monitor(), false, 5, 40);
    loop->run();
    EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 2"));
    for (std::uint32_t toi = 41; toi <= 49; ++toi)
        callback->error(19, monitor(), false, 5, toi);
    loop->run();
    reports();
    callback->error(19, monitor(), false, 5, 40); // pushed out by nine later ones
    loop->run();
    EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 2"));
}

TEST_F(streaming, a_missing_fdt_names_the_object_of_its_own_session)
{
    // Each session of the service numbers its objects on its own: object 3 of session 5 completes, 40 of it misses
    // its FDT, and the same numbers of session 6 are other objects.
    client->announce(monitor(), object(3), "seg1.m4s", 5, "video/mp4");
    loop->run();
    write_file(storage.path("seg1"), "video");
    client->complete(capture_of(3), storage.path("seg1"), 5, "video/mp4");
    const auto callback = client->monitors.at(monitor()).callback;
    callback->error(19, monitor(), false, 5, 40);
    loop->run();
    reports();
    for (const std::uint32_t toi : {3U, 40U}) {
        callback->error(19, monitor(), false, 6, toi);
        loop->run();
        EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 2")) << toi;
    }
}

TEST_F(fdm_test, a_missing_fdt_of_a_session_is_one_line_however_many_of_its_paths_the_app_captures)
{
    make();
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    fdm->auto_capture(news, "news/a", first, 1, {}, false, false, 0);
    fdm->auto_capture(news, "news/b", second, 1, {}, false, false, 0);
    loop->run();
    ASSERT_EQ(client->monitors.size(), 2U);
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    // The delivery client tells the session's one error to each of its monitors: the app has one for each path.
    for (const auto& [handle, monitored] : client->monitors)
        monitored.callback->error(19, handle, false, 5, 3);
    loop->run();
    EXPECT_EQ(log.count("404_DEBUG: Received error for err = "), 1U);
    EXPECT_EQ(log.count("404_DEBUG: Inserted toi "), 1U);
}

TEST_F(streaming, a_missing_fdt_is_not_reported_for_a_completed_object)
{
    client->announce(monitor(), object(3), "seg1.m4s", 5, "video/mp4");
    loop->run();
    write_file(storage.path("seg1"), "video");
    const auto callback = client->monitors.at(monitor()).callback;
    client->complete(capture_of(3), storage.path("seg1"), 5, "video/mp4");
    loop->run();
    reports();
    callback->error(19, monitor(), false, 5, 3);
    loop->run();
    EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(streaming, lost_objects_report_a_generic_failure_for_errors_2_and_18_only)
{
    client->announce(monitor(), object(3), "seg1.m4s", 5, "video/mp4");
    client->announce(monitor(), object(4), "seg2.m4s", 5, "video/mp4");
    client->announce(monitor(), object(5), "seg3.m4s", 5, "video/mp4");
    loop->run();
    client->fail(capture_of(3), 18);
    client->fail(capture_of(4), 2);
    client->fail(capture_of(5), 20);
    loop->run();
    EXPECT_THAT(reports(), ElementsAre("contentDescriptionUpdate 153 2", "contentDescriptionUpdate 153 2"));
}

TEST_F(fdm_test, a_file_service_sends_no_object_reports)
{
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    const auto callback = client->monitors.at(monitor()).callback;
    callback->error(19, monitor(), false, 5, 3);
    client->fail(capture_of(3), 2);
    loop->run();
    for (const std::string& request : services->requests())
        EXPECT_NE(request.rfind("contentDescriptionUpdate", 0), 0U) << request;
}

/// An owner whose notice of one completed capture waits until the test lets it go: the capture holds its manager's
/// lock meanwhile, as a long move into place or a large table write does.
class holding_owner : public recording_fdm_owner
{
public:
    using recording_fdm_owner::capture_complete;
    void capture_complete(std::uint32_t service, const std::vector<fdm_path_time_type>& files,
                          const std::string& location, const std::string& type, const cache_control_t& cache,
                          const std::string& md5, std::uint64_t size, std::uint64_t sequence) override
    {
        recording_fdm_owner::capture_complete(service, files, location, type, cache, md5, size, sequence);
        if (!std::exchange(hold, false))
            return;
        entered.set_value();
        released.wait();
    }

    bool hold = false;
    std::promise<void> entered;
    std::shared_future<void> released;
};

/// A manager of the DASH store, whose segments are stored by place only, without an element of the table, capturing
/// the streaming service.
class dash_segments : public fdm_test
{
protected:
    dash_segments()
    {
        store = create_storage(STORAGE_KIND_DASH);
        owner = held;
        make();
        std::uint64_t handle = 0;
        fdm->auto_capture(tv, "", handle, 1, {}, false, false, 1.5);
        sessions(tv).startSession(tv, true, 1);
        loop->run();
        owner->take();
    }

    /// Announces the element as `name` on the loop.
    void announce(std::uint32_t element, const std::string& content, const std::string& name = "seg1.m4s")
    {
        client->announce(monitor(), object(element), name, content.size(), "video/mp4");
        loop->run();
    }
    /// Completes the announced element with `content`.
    void complete(std::uint32_t element, const std::string& content)
    {
        const std::string scratch = storage.path("scratch_" + std::to_string(element));
        write_file(scratch, content);
        client->complete(capture_of(element), scratch, content.size(), "video/mp4");
        loop->run();
    }
    void capture(std::uint32_t element, const std::string& content, const std::string& name = "seg1.m4s")
    {
        announce(element, content, name);
        complete(element, content);
    }
    static std::string placed_of(const std::string& name)
    {
        return csw::base::file::map_path("DashRoot/service_9/" + name, csw::base::file::MOUNT_INTERNAL);
    }

    std::shared_ptr<holding_owner> held = std::make_shared<holding_owner>();
};

TEST_F(dash_segments, a_late_deletion_of_a_segment_leaves_the_one_captured_into_its_place_since)
{
    capture(3, "first");
    capture(4, "second");
    const std::string placed = placed_of("seg1.m4s");
    ASSERT_THAT(owner->take(), ElementsAre("capture_complete 9 [seg1.m4s] " + placed + " 5",
                                           "capture_complete 9 [seg1.m4s] " + placed + " 6"));
    ASSERT_EQ(owner->sequences.size(), 2U);
    const std::uint64_t first = owner->sequences[0];
    const std::uint64_t second = owner->sequences[1];
    EXPECT_NE(first, second);

    // The clean-up of the first segment's entry asks late, after the second was put in its place: the second stays.
    EXPECT_EQ(fdm->delete_stored_path({"seg1.m4s", placed}, first, tv), fdm_result::success);
    loop->run();
    EXPECT_THAT(owner->take(), IsEmpty());
    EXPECT_EQ(read_file(placed), "second");

    // Its own entry's clean-up takes it, and so does one that does not know the count.
    EXPECT_EQ(fdm->delete_stored_path({"seg1.m4s", placed}, second, tv), fdm_result::success);
    loop->run();
    EXPECT_THAT(owner->take(), ElementsAre("paths_deleted 1"));
    EXPECT_FALSE(std::filesystem::exists(placed));
    capture(5, "third");
    owner->take();
    EXPECT_EQ(fdm->delete_stored_path({"seg1.m4s", placed}, 0, tv), fdm_result::success);
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(placed));
    EXPECT_EQ(store->stored_sequence(placed), 0U);

    // The owner removes a replaced segment itself, late too: the count goes with its file, and only that file's.
    capture(6, "fourth");
    const std::uint64_t fourth = owner->sequences.back();
    capture(7, "fifth");
    fdm->forget_stored_path(placed, fourth);
    EXPECT_EQ(store->stored_sequence(placed), owner->sequences.back());
    fdm->forget_stored_path(placed, owner->sequences.back());
    EXPECT_EQ(store->stored_sequence(placed), 0U);

    // The owner has the manager remove a segment that it replaced: a capture into the place since stays, with its
    // count, and so does a file of a place that nothing counts.
    capture(8, "sixth");
    const std::uint64_t sixth = owner->sequences.back();
    capture(9, "seventh");
    const std::uint64_t seventh = owner->sequences.back();
    EXPECT_FALSE(fdm->remove_stored_path(placed, sixth));
    EXPECT_FALSE(fdm->remove_stored_path(placed, 0));
    EXPECT_EQ(read_file(placed), "seventh");
    EXPECT_EQ(store->stored_sequence(placed), seventh);
    EXPECT_TRUE(fdm->remove_stored_path(placed, seventh));
    EXPECT_FALSE(std::filesystem::exists(placed));
    EXPECT_EQ(store->stored_sequence(placed), 0U);
    write_file(placed, "not captured");
    EXPECT_FALSE(fdm->remove_stored_path(placed, seventh));
    EXPECT_EQ(read_file(placed), "not captured");
}

TEST_F(dash_segments, segments_of_ever_new_names_deleted_by_the_store_leave_no_reports_or_marks_behind)
{
    // A live stream names each segment anew; the store deletes each in its turn, for the file told. The owner never
    // answers for a report: the records of its report and the mark of its notice must go with its file, or they grow
    // with every segment (some 1.7 KB each here).
    std::uint32_t element = 2;
    const auto stream = [&](int segments) {
        for (int i = 0; i < segments; ++i) {
            const std::string name = "seg-" + std::to_string(++element) + ".m4s";
            capture(element, "media", name);
            ASSERT_EQ(fdm->delete_stored_path({name, placed_of(name)}, owner->sequences.back(), tv),
                      fdm_result::success);
            loop->run();
            ASSERT_FALSE(std::filesystem::exists(placed_of(name)));
        }
        owner->take();
    };
    stream(50);
    const std::size_t before = ozu::test::bytes_in_use();
    stream(400);
    const std::size_t after = ozu::test::bytes_in_use();
    EXPECT_LT(after, before + 400 * 640) << "held per segment: " << (after - before) / 400 << " bytes";
}

TEST_F(dash_segments, a_replaced_segment_is_removed_while_a_capture_holds_the_manager)
{
    capture(3, "first");
    capture(4, "other", "seg2.m4s");
    ASSERT_EQ(owner->sequences.size(), 2U);
    const std::uint64_t first = owner->sequences[0];
    const std::uint64_t other = owner->sequences[1];

    // A capture into the first segment's place is in the middle of its completion, under the manager's lock.
    announce(5, "second");
    std::promise<void> release;
    held->released = release.get_future().share();
    held->hold = true;
    std::thread capturing([&] { complete(5, "second"); });
    ASSERT_EQ(held->entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // The DASH store's loop removes the two replaced segments meanwhile, and waits for neither.
    auto removals = std::async(std::launch::async, [&] {
        return std::pair(fdm->remove_stored_path(placed_of("seg1.m4s"), first),
                         fdm->remove_stored_path(placed_of("seg2.m4s"), other));
    });
    const bool waited = removals.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    release.set_value();
    capturing.join();
    EXPECT_FALSE(waited) << "the removal waited for the capture's hold on the manager";
    const auto [replaced_since, removed] = removals.get();
    // The capture that holds the manager has moved its file into the first place and counted it: that file stays.
    EXPECT_FALSE(replaced_since);
    EXPECT_EQ(read_file(placed_of("seg1.m4s")), "second");
    EXPECT_EQ(store->stored_sequence(placed_of("seg1.m4s")), owner->sequences.back());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(std::filesystem::exists(placed_of("seg2.m4s")));
}

TEST(request_table_test, a_resume_keeps_a_capture_once_request_one)
{
    request_table table;
    request_type once;
    once.request_state = request_kind::capture_once;
    once.service_id = news;
    table.addRequest(once);
    table.resetStatesOfService(news);
    table.resetStatesOfService(news);
    request_type found;
    ASSERT_TRUE(table.findByServiceId(news, found));
    EXPECT_EQ(found.request_state, request_kind::resumed_once);
}

TEST(request_table_test, path_requests_cover_directories_both_ways_within_their_service)
{
    request_table table;
    request_type path;
    path.service_id = news;
    path.path = "a";
    table.addRequest(path);
    request_type typed;
    typed.service_id = tv;
    typed.content_type = "video/mp4";
    table.addRequest(typed);
    EXPECT_TRUE(table.hasPathRequestCovering(news, "a/b.txt"));
    EXPECT_TRUE(table.hasPathRequestCovering(news, ""));
    EXPECT_FALSE(table.hasPathRequestCovering(news, "ab/c.txt"));
    EXPECT_FALSE(table.hasPathRequestCovering(tv, "a/b.txt")); // another service's request
}

} // namespace
} // namespace ozu::test
