/*
 * Fixes the exact text of the client's log events and where they end up. The texts are compared
 * whole, uneven spacing after the colons included, so a change to an event's wording or
 * punctuation fails here. Routing is checked by capturing the text log and the binary logger at
 * once while the log level changes.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/flute_client/interface/fdc_log_events.h"

#include <gmock/gmock.h>

namespace fdc::common {
namespace {

using namespace ozu::test;

TEST(fdc_log_events, print_their_values)
{
    const session_id session{address_of("239.1.1.1", 4000), 5};
    // The element carries two TOIs, but the events that print one show just the first, 7.
    const el_id element = element_of(12, session, {7, 8});
    EXPECT_EQ(text_of(monitor_event(session, "news/")), "[MONITOR] node:news/ session:5 239.1.1.1:4000");
    EXPECT_EQ(text_of(capture_error_event(-3, element)), "[CAPTURE_ERROR] el_id: 12 err: -3");
    EXPECT_EQ(text_of(file_available_event("/a/b", element)), "[FILE_AVAILABLE] el_id: 12 node: /a/b");
    EXPECT_EQ(text_of(session_transmission_start_event(session, "lo", 1)),
              "[SESSION_TRANSMISSION_START] session:5 239.1.1.1:4000 nwif: lo ifindex: 1");
    // The event turns the state number into a name within its tag: 3 gives WAITING_FOR_FDCP, and a
    // number without a name, such as 99 below, gives UNKNOWN rather than failing.
    EXPECT_EQ(text_of(fec_decoder_enter_event(element, 3)), "[FEC_ENTER_WAITING_FOR_FDCP] el_id: 12");
    EXPECT_EQ(text_of(fec_decoder_exit_event(element, 99)), "[FEC_EXIT_UNKNOWN] el_id: 12");
    EXPECT_EQ(text_of(fec_decode_param_no_code_event(element, 3000, 1400, 3)),
              "[FEC_NO_CODE] el_id: 12 ipport:239.1.1.1:4000 tsi: 5 toi: 7 size:3000 smblen:1400 blklen:3");
    // The size is larger than 32 bits can hold, so a narrower field anywhere on its way into the
    // text would change the printed number.
    EXPECT_EQ(text_of(fec_decode_param_raptor_event(element, 5000000000, 1400, 2, 1, 4)),
              "[FEC_RAPTOR] el_id: 12 ipport:239.1.1.1:4000 tsi: 5 toi: 7 size:5000000000 smblen: 1400 blks:2"
              " subblks: 1 algnmnt: 4");
    EXPECT_EQ(text_of(fec_no_code_progress_event(element, 1, 2, 3, 4)),
              "[FEC_NO_CODE_PROGRESS] el_id: 12 srcblk: 1 src_pkts:2 dup_pkts:3 max_pkts: 4");
    // Shares the [FEC_RAPTOR] tag with the decode parameters above, so the tag alone does not tell
    // the two events apart.
    EXPECT_EQ(text_of(fec_decoder_raptor_block_ready_event(element, 1, 2, 3, 4, false)),
              "[FEC_RAPTOR] el_id: 12 blk: 1 num src: 2 num received: 3 max symbols:4 repair used:FALSE");
    EXPECT_EQ(text_of(fec_raptor_progress_event(element, 1, 2, 3, 4, 5, 6)),
              "[FEC_RAPTOR_PROGRESS] el_id: 12 srcblk: 1 K: 2 sys_pkts: 3 repair_pkts: 4 dup_pkts: 5 max_pkts: 6");
}

TEST(fdc_log_events, reach_only_the_text_log_and_only_at_event_level)
{
    const capturing_binary_logger binary;
    capturing_log log(ozu::log_tag::log_events, csw::logging::level::event);
    const session_id session{address_of("239.1.1.1", 4000), 5};
    csw::logging::log_event(create_session_event(session));
    // At warn the event level is filtered out, so the destroy event must leave no message; the
    // list below would otherwise hold two.
    log.set_level(ozu::log_tag::log_events, csw::logging::level::warn);
    csw::logging::log_event(destroy_session_event(session));
    EXPECT_THAT(log.messages(), testing::ElementsAre("[EVENT] [CREATE_SESSION] session:5 239.1.1.1:4000"));
    EXPECT_THAT(binary.packets(), testing::IsEmpty());
}

} // namespace
} // namespace fdc::common
