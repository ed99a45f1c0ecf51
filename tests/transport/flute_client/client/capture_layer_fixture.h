#pragma once

#include "tests/support/fec/fake_agent.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/capture/ff_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ozu::test {

/// What the delivery client's API over the real capture layer needs around it: a fake agent factory and FLUTE manager,
/// a scratch directory on the internal storage, a manual loop and clock, and a user of session 7 on 239.1.1.1:4000.
class capture_layer_fixture : public ::testing::Test
{
protected:
    fdc::ff::ff_handles layer_handles() const
    {
        return {loop, nullptr, {{{csw::base::file::MOUNT_INTERNAL, ""}, scratch}}, factory};
    }

    temp_storage storage;
    fake_params_manager params;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_agent_factory> factory = std::make_shared<fake_agent_factory>();
    const std::shared_ptr<fake_flute_manager> flute = std::make_shared<fake_flute_manager>();
    const std::string scratch = storage.path("scratch/");
    const std::shared_ptr<recording_fdc_callback> user = std::make_shared<recording_fdc_callback>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, 7};
};

} // namespace ozu::test
