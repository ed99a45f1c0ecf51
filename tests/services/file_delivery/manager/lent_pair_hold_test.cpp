// A capture on an application's descriptors, from the manager's hand to the capture layer's own copies and back to
// the manager's loop with the capture's notices, against the pool's give-up of the pair meanwhile.

#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/support/flute_client/fake_delivery_client.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/flute_client/capture/fec_resource_manager.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int open_file(const std::string& path, const std::string& text = {})
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd > 0 && !text.empty()) {
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    return fd;
}

bool is_open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

/// Real lent descriptors in a real pool, which closes them for real when it gives them up, each close counted.
class lent_pair_hold : public ::testing::Test
{
protected:
    lent_pair_hold()
    {
        setLentDescriptorCloser([this](std::int32_t fd) {
            ++closes[fd];
            ::close(fd);
        });
        element._handle = 3;
        element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    }

    ~lent_pair_hold() override
    {
        pool.clearAll();
        setLentDescriptorCloser({});
    }

    /// The app lends two files, and the pool lends them to the download of "news/a.txt" as its pair.
    void lend()
    {
        closes.clear();
        pool.addFreeTempFiles(
            {{"undecoded", open_file(storage.path("undecoded"))}, {"final", open_file(storage.path("final"))}});
        TempFilePair pair;
        ASSERT_TRUE(pool.allocateFileDescPair({element, "news", "news/a.txt", 7, {}}, pair));
        element._temp_uri = pair.undecodedTempFile.fileUri;
        element._temp_fd = pair.undecodedTempFile.fileDescriptor;
        element._final_uri = pair.finalTempFile.fileUri;
        element._final_fd = pair.finalTempFile.fileDescriptor;
    }

    /// What a stop or a cancelled capture makes the pool do with the download's pair.
    void pool_gives_up() { pool.removeUsedBySourceUri("news"); }

    std::uint32_t capture() { return proxy->capture(element, csw::base::file::MOUNT_DESCRIPTOR); }

    temp_storage storage;
    std::map<std::int32_t, int> closes;
    TempFilesStore pool;
    element_info element;
    const std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
    bool keep_notices = false;
    std::vector<std::function<void(mgmnt_pimpl&)>> notices; ///< posted to the manager's loop while kept, not yet run
    const std::shared_ptr<fdcs_proxy> proxy = std::make_shared<fdcs_proxy>(
        [this](std::function<void(mgmnt_pimpl&)> work) {
            if (keep_notices)
                notices.push_back(std::move(work));
        },
        [](std::function<void()>) {}, client, nullptr);
};

TEST_F(lent_pair_hold, a_pair_given_up_before_the_capture_layer_copies_it_is_not_passed_to_another_file)
{
    lend();
    const std::uint32_t handle = capture(); // queued for the client's loop
    pool_gives_up();                        // the app stops the capture meanwhile
    EXPECT_THAT(closes, IsEmpty());

    // An unrelated file opens before the client's loop takes the capture: it cannot get a lent number.
    const int unrelated = open_file(storage.path("unrelated"), "unrelated bytes");
    EXPECT_NE(unrelated, element._temp_fd);
    EXPECT_NE(unrelated, element._final_fd);

    // The capture reaches the capture layer, which takes its own copies and writes through them.
    {
        const fdc::ff::lent_pair copies(client->captures.at(handle).element);
        const fdc::el_id given = copies.given(client->captures.at(handle).element);
        for (const std::int32_t fd : {given._temp_fd, given._final_fd})
            EXPECT_EQ(::pwrite(fd, "download", 8, 0), 8);
        client->cancel(handle); // the stop's cancel reaches the client: the lent numbers go, the copies stay
        EXPECT_EQ(closes[element._temp_fd], 1);
        EXPECT_EQ(closes[element._final_fd], 1);
        EXPECT_TRUE(is_open(given._temp_fd));
    }
    EXPECT_EQ(contents(storage.path("unrelated")), "unrelated bytes");
    EXPECT_EQ(contents(storage.path("undecoded")), "download");
    EXPECT_EQ(contents(storage.path("final")), "download");
    EXPECT_FALSE(is_open(element._temp_fd));
    EXPECT_FALSE(is_open(element._final_fd));
    ::close(unrelated);
}

TEST_F(lent_pair_hold, every_way_the_client_drops_a_capture_closes_a_given_up_pair_once)
{
    const std::map<std::string, std::function<void(std::uint32_t)>> ends{
        {"cancelled before the loop takes it", [this](std::uint32_t handle) { client->cancel(handle); }},
        {"refused", [this](std::uint32_t handle) { client->fail(handle, fdc::error_code::file_gone); }},
        {"completed", [this](std::uint32_t handle) { client->complete(handle, "", 8, "text/plain"); }},
        {"dropped with the client", [this](std::uint32_t) { client->captures.clear(); }},
    };
    for (const auto& [how, end] : ends) {
        SCOPED_TRACE(how);
        lend();
        const std::uint32_t handle = capture();
        pool_gives_up();
        EXPECT_TRUE(is_open(element._temp_fd));
        end(handle);
        EXPECT_THAT(closes, ElementsAre(::testing::Pair(element._temp_fd, 1), ::testing::Pair(element._final_fd, 1)));
    }

    // Let go before the give-up: the pool still holds the pair, and closes it once when it gives it up.
    lend();
    client->cancel(capture());
    EXPECT_TRUE(is_open(element._temp_fd));
    pool_gives_up();
    EXPECT_THAT(closes, ElementsAre(::testing::Pair(element._temp_fd, 1), ::testing::Pair(element._final_fd, 1)));
}

TEST_F(lent_pair_hold, a_notice_on_its_way_to_the_manager_keeps_the_pair_that_it_names)
{
    // The client tells of the file, or of its failure, and lets go of the capture; the pool gives the pair up (the
    // app answered an earlier notice of the file) before the manager's loop has read the notice, which reads the pair.
    const std::map<std::string, std::function<void(std::uint32_t)>> notices_of{
        {"completed", [this](std::uint32_t handle) { client->complete(handle, "", 8, "text/plain"); }},
        {"failed", [this](std::uint32_t handle) { client->fail(handle, fdc::error_code::file_gone); }},
    };
    keep_notices = true;
    for (const auto& [how, notice] : notices_of) {
        SCOPED_TRACE(how);
        lend();
        const lent_file_identity final_file = lent_file_identity::of_descriptor(element._final_fd);
        notice(capture());
        pool_gives_up();
        EXPECT_TRUE(client->captures.empty());
        EXPECT_THAT(closes, IsEmpty());
        const int unrelated = open_file(storage.path("unrelated"));
        EXPECT_NE(unrelated, element._temp_fd);
        EXPECT_NE(unrelated, element._final_fd);
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_TRUE(lent_file_identity::of_descriptor(element._final_fd) == final_file);
        notices.clear(); // run, or dropped with the manager
        EXPECT_THAT(closes, ElementsAre(::testing::Pair(element._temp_fd, 1), ::testing::Pair(element._final_fd, 1)));
        ::close(unrelated);
    }

    // A detached proxy posts nothing: the pair goes with the capture.
    lend();
    proxy->set_attached(false);
    client->complete(capture(), "", 8, "text/plain");
    pool_gives_up();
    EXPECT_THAT(notices, IsEmpty());
    EXPECT_THAT(closes, ElementsAre(::testing::Pair(element._temp_fd, 1), ::testing::Pair(element._final_fd, 1)));
}

TEST_F(lent_pair_hold, a_capture_to_a_path_passes_the_proxy_itself)
{
    element._mount_point_type = csw::base::file::MOUNT_INTERNAL;
    const std::uint32_t handle = capture();
    EXPECT_EQ(client->captures.at(handle).callback.get(), static_cast<fdc::fdc_notification_interface*>(proxy.get()));
}

// The capture's own proxy names the manager's as its application's receiver, so that the client knows a file that it
// had whole as the app's when the app's request is handed over.
TEST_F(lent_pair_hold, a_capture_on_a_lent_pair_names_the_proxy_of_its_app)
{
    lend();
    const std::uint32_t handle = capture();
    const auto& callback = client->captures.at(handle).callback;
    EXPECT_NE(callback.get(), static_cast<fdc::fdc_notification_interface*>(proxy.get()));
    EXPECT_EQ(callback->application_receiver().get(), static_cast<fdc::fdc_notification_interface*>(proxy.get()));
    EXPECT_EQ(proxy->application_receiver(), nullptr);
    client->cancel(handle);
    pool_gives_up();
}

} // namespace
} // namespace ozu::test
