// The capture layer's receiver goes while agents still deactivate, and a receiver registers again: what those agents
// held in the layer's own books is let go of with the receiver, not left to their late reports, which no one hears.
#include "tests/support/fec/fake_agent.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/flute_client/capture/ff_impl.h"

#include <gtest/gtest.h>

#include <memory>

namespace fdc::ff {
namespace {

using namespace std::chrono_literals;
using fec::OperationalStateEnum;

// An object completed in the scratch space, nobody took its file, and a later download of the element took its name
// there. The receiver goes while that download deactivates, which reports its end only afterwards, and the layer
// registers again: the earlier file is swept a time to live later, as it is when such a download goes while heard.
TEST(capture_layer_registered_again, sweeps_the_name_that_an_agent_retired_with_the_receiver_had_taken)
{
    ozu::test::manual_clock clock;
    ozu::test::fake_params_manager params;
    params.setScratchSpaceCleanupInterval(1);
    ozu::test::temp_storage storage;
    const std::string scratch = storage.path("scratch/");
    const auto loop = ozu::test::manual_loop::create();
    const auto factory = std::make_shared<ozu::test::fake_agent_factory>();
    const auto receiver = std::make_shared<recording_receiver>();
    ff_impl layer(ff_handles{loop, nullptr, {{{csw::base::file::MOUNT_INTERNAL, ""}, scratch}}, factory}, 10);
    layer.register_notification(receiver);
    el_id id;
    id._handle = 1;
    id._tsi = 3;
    id.toi_list = {7};
    const auto capture = [&] {
        layer.capture(id, capture_data_rate, capture_fraction, id._mount_point_type);
        loop->run();
        return factory->agent(id._handle);
    };

    const auto completed = capture();
    ASSERT_TRUE(completed);
    for (const auto state :
         {OperationalStateEnum::WAITING_FOR_FDCP, OperationalStateEnum::COLLECT, OperationalStateEnum::RESOLVE,
          OperationalStateEnum::DECODE, OperationalStateEnum::COMPLETED})
        completed->move_to(state);
    const std::string file = completed->get_object_path();
    ozu::test::write_file(file, "whole");
    layer.cancel(id, CANCEL_AFTER_CAPTURE_COMPLETE);
    loop->run();
    completed->complete_deactivation();

    const auto retired = capture(); // takes the name of the file that waits
    ASSERT_TRUE(retired);
    ASSERT_EQ(retired->get_object_path(), file);
    layer.unregister_notification();
    retired->complete_deactivation();
    loop->run();
    layer.register_notification(receiver);

    clock.advance(5s);
    loop->run();
    EXPECT_TRUE(ozu::test::path_exists(file)) << "swept before a time to live from its download's end";
    clock.advance(12s);
    loop->run();
    EXPECT_FALSE(ozu::test::path_exists(file)) << "left behind by the download that went with the receiver";
}

} // namespace
} // namespace fdc::ff
