#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "transport/flute_client/interface/fdc_log_events.h"

#include <gmock/gmock.h>

namespace fdc::common {
namespace {

using namespace ozu::test;

TEST(fdc_log_events, print_their_values)
{
    const session_id session{address_of("239.1.1.1", 4000), 5};
    const el_id element = element_of(12, session, {7, 8});
    EXPECT_EQ(text_of(monitor_event(session, "news/")), "[MONITOR] node:news/ session:5 239.1.1.1:4000");
    EXPECT_EQ(text_of(capture_error_event(-3, element)), "[CAPTURE_ERROR] el_id: 12 err: -3");
    EXPECT_EQ(text_of(fec_decoder_enter_event(element, 3)), "[FEC_ENTER_WAITING_FOR_FDCP] el_id: 12");
    EXPECT_EQ(text_of(fec_decoder_exit_event(element, 99)), "[FEC_EXIT_UNKNOWN] el_id: 12");
    EXPECT_EQ(text_of(fec_decode_param_raptor_event(element, 5000000000, 1400, 2, 1, 4)),
              "[FEC_RAPTOR] el_id: 12 ipport:239.1.1.1:4000 tsi: 5 toi: 7 size:5000000000 smblen: 1400 blks:2"
              " subblks: 1 algnmnt: 4");
    EXPECT_EQ(text_of(fec_decoder_raptor_block_ready_event(element, 1, 2, 3, 4, false)),
              "[FEC_RAPTOR] el_id: 12 blk: 1 num src: 2 num received: 3 max symbols:4 repair used:FALSE");
}

} // namespace
} // namespace fdc::common
