#include "tests/transport/flute_client/client/capture_layer_fixture.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozu::test {
namespace {

using namespace fdc::se;

/// A capture's callback that holds its lent pair as the file delivery manager's does: when the client drops it, the
/// pool, which gave the pair up at the stop, closes both numbers, and two unrelated files take them.
struct holding_callback final : recording_fdc_callback
{
    holding_callback(temp_storage& where, fdc::el_id lent) : storage(where), element(std::move(lent)) {}
    ~holding_callback() override
    {
        for (const int fd : {element._temp_fd, element._final_fd}) {
            ::close(fd);
            write_file(storage.path("other" + std::to_string(fd)), "unrelated");
            const int taken = ::open(storage.path("other" + std::to_string(fd)).c_str(), O_RDWR);
            if (taken != fd) {
                ::dup2(taken, fd);
                ::close(taken);
            }
        }
    }
    temp_storage& storage;
    fdc::el_id element;
};

ino_t inode_of(int fd)
{
    struct stat status
    {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

ino_t inode_of(const std::string& path)
{
    struct stat status
    {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

/// The delivery client's API over the real capture layer, with a fake agent factory.
class lent_pair_crossing : public capture_layer_fixture
{
protected:
    void announce(const std::string& location)
    {
        fdt_file_entry file;
        file.content_location = location;
        file.toi = 10;
        file.md5 = "md5";
        engine->process_fdt(session, {{1, {file}, std::to_string(clock.now().seconds + 2208988860), true}});
    }

    const std::shared_ptr<fdc::ff::ff_impl> layer = std::make_shared<fdc::ff::ff_impl>(layer_handles(), 180);
    const std::shared_ptr<FDSyncEngineImpl> engine = std::make_shared<FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
};

TEST_F(lent_pair_crossing, a_capture_cancelled_before_it_reaches_the_layer_never_works_with_numbers_given_up)
{
    api->monitor(session, {channel}, "", user, false, 0);
    loop->run();
    announce("a.txt");
    ASSERT_EQ(user->offered.size(), 1u);
    fdc::el_id element = user->offered.at(0);
    element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    write_file(storage.path("app.temp"), "temporary");
    write_file(storage.path("app.final"), "final");
    element._temp_fd = ::open(storage.path("app.temp").c_str(), O_RDWR);
    element._final_fd = ::open(storage.path("app.final").c_str(), O_RDWR);

    // The app stops right after the FDT gave the capture its pair: the capture and its cancel are both queued.
    const std::uint32_t handle =
        api->capture(element, csw::base::file::MOUNT_DESCRIPTOR, std::make_shared<holding_callback>(storage, element));
    api->cancel(handle);
    loop->run();

    const auto agent = factory->agent(element._handle);
    if (agent) {
        const fdc::el_id given = agent->get_el_id();
        EXPECT_EQ(inode_of(given._temp_fd), inode_of(storage.path("app.temp")))
            << "the agent works with fd " << given._temp_fd << ", which names another file";
        EXPECT_EQ(inode_of(given._final_fd), inode_of(storage.path("app.final")))
            << "the agent works with fd " << given._final_fd << ", which names another file";
    }
    for (const int fd : {element._temp_fd, element._final_fd})
        ::close(fd);
}

} // namespace
} // namespace ozu::test
