/*
 * Wires a real capture layer, agent factory and resource manager to a fake FLUTE manager and fake
 * file info, so that a test can run a download step by step on its own thread. `capture` makes the
 * layer ask the fake manager for a download, which keeps the handler; `hand_over` then feeds that
 * handler packets. `capture` and `cancel` run the loop before they return, but after `hand_over`
 * the test has to run it.
 */
#pragma once

#include "tests/support/fec/counting_allocator.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ozu::test {

/// The capture layer over real FEC agents and their symbol files below a scratch folder, on a manual loop and clock,
/// with one object to send: 10,000 bytes without a code, in blocks of 40 symbols of 100 bytes, as TOI 5 of
/// "http://example.com/object.bin", and its packets. `Receiver` hears the layer's notices. At most `max_downloads`
/// downloads are admitted at once.
template <typename Receiver>
struct capture_layer_rig
{
    explicit capture_layer_rig(std::uint32_t max_downloads)
    {
        namespace bc = broadcaster;
        std::filesystem::create_directories(scratch);
        // The limit is set through a static function, not on `admission`, so it is not tied to
        // this rig's instance.
        fdc::ff::resource_manager::set_max_downloads(max_downloads);
        factory->set_handles({admission, pool, flute, info, loop});
        sent.toi = 5;
        sent.uri = "http://example.com/object.bin";
        sent.content = bc::sample_content(10'000, 7);
        sent.fec.scheme = bc::fec_scheme::no_code;
        sent.fec.symbol_length = 100;
        sent.fec.max_block_length = 40;
        // The layout is computed from `sent`, so the content and FEC settings must be complete by
        // now. The 10,000 bytes make 100 symbols, which need at least three blocks at 40 symbols
        // or fewer each.
        const bc::object_layout layout(sent);
        auto& entry = info->entry;
        entry.content_location = sent.uri;
        // Both lengths are the same because the content is sent without a content encoding. The
        // entry takes its FEC values from the layout of the same object that is packetized below,
        // so the two agree.
        entry.transfer_length = entry.content_length = sent.content.size();
        entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(layout.scheme);
        entry.fec_info._Encoding_Symbol_Length = layout.T;
        entry.fec_info._Maximum_Source_Block_Length = layout.B;
        entry.fec_info._Scheme_Specific_Info = layout.scheme_specific_info();
        session.objects = {sent};
        packets = bc::object_packets(session);
        layer->register_notification(receiver);
    }

    ~capture_layer_rig()
    {
        // The order matters: the rig lets go of the layer first, then the loop runs what is still
        // queued while the factory has its handles, and only then are those handles dropped.
        layer.reset();
        loop->run();
        factory->set_handles({});
    }

    // A copy would share the factory, and the destructor of either rig would empty the handles
    // that the other still uses.
    capture_layer_rig(const capture_layer_rig&) = delete;
    capture_layer_rig& operator=(const capture_layer_rig&) = delete;

    void capture(const fdc::el_id& id)
    {
        layer->capture(id, fdc::ff::capture_data_rate, fdc::ff::capture_fraction, 0);
        loop->run();
    }

    void cancel(const fdc::el_id& id, std::uint32_t reason)
    {
        layer->cancel(id, reason);
        loop->run();
    }

    /// Hands the element's download the first `count` packets in one batch, as the FLUTE receiver does, and leaves
    /// what they set going on the loop.
    void hand_over(const fdc::el_id& id, std::size_t count)
    {
        const auto handler = flute->handlers.find(id._handle);
        // A failed assertion leaves only this function, and the calling test goes on. The handler
        // is there once `capture` has led to a download that the fake manager did not refuse.
        ASSERT_NE(handler, flute->handlers.end()) << "no download for " << id;
        datagram_batch batch;
        std::vector<fdc::flute::alc_header> headers;
        // Each call starts again at the first packet, so a second call repeats those already
        // given. A `count` beyond the end gives them all.
        for (std::size_t i = 0; i < count && i < packets.size(); ++i) {
            batch.push_back(std::make_shared<std::string>(packets[i]));
            headers.emplace_back();
            // `headers[i]` belongs to `batch[i]`. The header is parsed from the batch's own copy,
            // so anything it may point to lives as long as the batch.
            fdc::flute::parse_alc_packet(headers.back(), reinterpret_cast<const std::uint8_t*>(batch.back()->data()),
                                         batch.back()->size());
        }
        handler->second->process_alc_packets(id, batch, headers);
    }

    manual_clock clock;
    fake_params_manager params;
    temp_storage storage;
    // Members are initialized in the order they are declared: `scratch` needs `storage`, and
    // `layer` at the end needs `loop`, `flute`, `factory` and `scratch`.
    const std::string scratch = storage.path("scratch/");
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<counting_allocator> pool = std::make_shared<counting_allocator>();
    const std::shared_ptr<fdc::ff::resource_manager> admission = std::make_shared<fdc::ff::resource_manager>();
    const std::shared_ptr<fake_flute_manager> flute = std::make_shared<fake_flute_manager>();
    const std::shared_ptr<fake_file_info> info = std::make_shared<fake_file_info>();
    const std::shared_ptr<fdc::fec::AgentFactory> factory = std::make_shared<fdc::fec::AgentFactory>();
    const std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    broadcaster::object sent;
    broadcaster::flute_session session;
    broadcaster::packet_list packets;
    // Not const, unlike the other shared parts, because the destructor resets it. Its one mount
    // point leads to the scratch folder.
    std::shared_ptr<fdc::ff::ff_impl> layer = std::make_shared<fdc::ff::ff_impl>(
        fdc::ff::ff_handles{loop, flute, {{{csw::base::file::MOUNT_INTERNAL, ""}, scratch}}, factory}, 180);
};

} // namespace ozu::test
