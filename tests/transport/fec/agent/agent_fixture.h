/*
 * Sets up one FEC agent for a test, plays a broadcast object to it and reads back what it stored.
 * announce() writes the object's parameters into the fake FDT and keeps the object in the session;
 * start_agent() creates the agent; packets() turns the session into datagrams, which deliver() or
 * deliver_batch() passes to the handler installed in the fake FLUTE manager. The agent's work
 * waits on the loop until a test runs it. The order is lend_files() if wanted, announce(),
 * start_agent(), then the packets.
 */
#pragma once

#include "foundation/vkosal/md5.h"
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/fec/recording_agent_owner.h"
#include "tests/support/fec/sent_object.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fdc::fec {

namespace bc = ozu::broadcaster;
using S = OperationalStateEnum;

using ozu::test::object_of;

/// Source symbol `esi` of block `sbn` as the sender made it: a sub-symbol of each sub-block, padded with zeros.
inline std::string source_symbol(const bc::object& sent, std::uint32_t sbn, std::uint32_t esi)
{
    const bc::object_layout layout(sent);
    std::string symbol;
    std::uint64_t sub_block_offset = 0;
    for (std::uint32_t j = 0; j < layout.N; ++j) {
        const std::uint64_t size = layout.sub_symbol_length(j);
        // Within a block the sub-blocks follow one another, each with its part of all K symbols.
        // With sub-symbols of 8 and 4 bytes, K = 10 and ESI 2, the parts lie 16 and 80 + 8 = 88
        // bytes into the block.
        const std::uint64_t at = layout.block_offset(sbn) + layout.K(sbn) * sub_block_offset + esi * size;
        // substr() throws for a start past the end, which the padding of the last block can ask
        // for; such a part is all zeros.
        std::string part = at < sent.content.size() ? sent.content.substr(at, size) : std::string();
        part.resize(size, '\0');
        symbol += part;
        sub_block_offset += size;
    }
    return symbol;
}

inline std::string md5_hex(const std::string& bytes)
{
    return md5_to_hex(md5_of(bytes));
}

/// One agent between a fake FLUTE manager and FDT store, with the real admission control, symbol storage and
/// decoders, on a hand-driven loop and clock.
class agent_fixture : public testing::Test
{
protected:
    agent_fixture()
    {
        std::filesystem::create_directories(directory);
        // The limits are static and outlast a test that changes them, so the fixture sets them
        // anew each time.
        ff::resource_manager::set_max_downloads(4);
        ff::resource_manager::set_max_data_rate(100'000'000);
        factory.set_handles({admission, pool, flute, info, loop});
        factory.set_resolve_step_per_mille(COMPACT_NO_CODE, 100);
        factory.set_decode_step_per_mille(COMPACT_NO_CODE, 100);
        factory.set_resolve_step_per_mille(RAPTOR, 1000);
        factory.set_decode_step_per_mille(RAPTOR, 25);
        factory.set_resolve_step_per_mille(RAPTOR_Q, 1000);
        factory.set_decode_step_per_mille(RAPTOR_Q, 25);
        element._mount_point = "internal";
    }

    ~agent_fixture() override
    {
        // A test may have dropped its agent already. The loop runs after the reset so that queued
        // work ends while the handles and the lent descriptors are still there.
        if (agent)
            agent->shutdown();
        agent.reset();
        loop->run();
        factory.set_handles({});
        for (const int fd : {element._temp_fd, element._final_fd}) {
            if (lent && fd >= 0)
                ::close(fd);
        }
    }

    /// The element's files become descriptors that the application lends: of "symbols" and "result" in the storage.
    void lend_files()
    {
        // open() below has no O_CREAT, so both files must exist first.
        for (const char* name : {"symbols", "result"})
            ozu::test::write_file(storage.path(name), "");
        element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        element._temp_fd = ::open(storage.path("symbols").c_str(), O_RDWR);
        element._final_fd = ::open(storage.path("result").c_str(), O_RDWR);
        lent = true;
    }

    /// What the FDT says of the object.
    void announce(const bc::object& sent)
    {
        const bc::object_layout layout(sent);
        auto& entry = info->entry;
        entry.content_location = sent.uri;
        entry.transfer_length = entry.content_length = sent.content.size();
        entry.md5 = element._md5 = md5_hex(sent.content);
        entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(layout.scheme);
        entry.fec_info._Encoding_Symbol_Length = layout.T;
        entry.fec_info._Maximum_Source_Block_Length = layout.B;
        entry.fec_info._Scheme_Specific_Info = layout.scheme_specific_info();
        // Replaces what an earlier announce() left, so a test can play several objects in turn. A
        // test may still change objects[0] before it calls packets().
        session.objects = {sent};
    }

    Agent& subject() { return static_cast<Agent&>(*agent); }

    // On return the activation and the start have run, so the download is installed unless the
    // manager refused it. With lent files the agent gets an empty directory.
    void start_agent(std::uint32_t data_rate = 1'000'000)
    {
        agent = factory.create(element, 0, lent ? "" : directory, &owner);
        agent->activate();
        agent->start(data_rate, 0);
        loop->run();
    }

    /// Hands the datagrams over in batches, as the FLUTE receiver does, and lets the loop run after each. It stops
    /// when the agent no longer asks for packets.
    void deliver(const bc::packet_list& datagrams, std::size_t batch = 64)
    {
        // 100 datagrams in batches of 64 go as 64 and 36. The batch must be above zero, as it is
        // the step.
        for (std::size_t first = 0; first < datagrams.size() && flute->handler; first += batch) {
            const std::size_t end = std::min(datagrams.size(), first + batch);
            deliver_batch({datagrams.begin() + first, datagrams.begin() + end});
            loop->run();
        }
    }

    // Leaves the loop alone, so a test can run the queued work a unit at a time.
    void deliver_batch(const bc::packet_list& datagrams)
    {
        ozu::datagram_batch packets;
        std::vector<flute::alc_header> headers;
        for (const auto& datagram : datagrams) {
            packets.push_back(std::make_shared<std::string>(datagram));
            headers.emplace_back();
            // Parsed from the shared copy, whose bytes stay put while the vector grows. Even a
            // datagram cut short gets a header, so both lists match by index.
            flute::parse_alc_packet(headers.back(), reinterpret_cast<const std::uint8_t*>(packets.back()->data()),
                                    packets.back()->size());
        }
        ASSERT_TRUE(flute->handler) << "no object download is installed";
        flute->handler->process_alc_packets(element, packets, headers);
    }

    bc::packet_list packets(const bc::impairments& air = {})
    {
        // The impairments stay in the session until the next call, which without an argument puts
        // the defaults back.
        session.air = air;
        return bc::object_packets(session);
    }

    std::string result() const
    {
        return ozu::test::read_file(lent ? storage.path("result") : agent->get_object_path());
    }
    std::string symbol_file() const
    {
        return lent ? storage.path("symbols") : utils::symbol_file_path(element, directory);
    }

    /// Whether a download slot is free again, which it is not while a grant is held.
    bool slot_is_free()
    {
        // With a limit of 1 the request is granted only if nobody holds a slot; with 4 it would
        // pass beside three others. The limit ends at 4, whatever it was before.
        ff::resource_manager::set_max_downloads(1);
        std::uint32_t id = 0;
        const common::resource_list slot{std::make_shared<common::cpu_resource_description>()};
        const bool free = admission->request(slot, id);
        admission->release(slot, id);
        ff::resource_manager::set_max_downloads(4);
        return free;
    }

    ozu::test::temp_storage storage;
    ozu::test::manual_clock clock;
    std::shared_ptr<ozu::test::manual_loop> loop = ozu::test::manual_loop::create();
    std::shared_ptr<ozu::test::counting_allocator> pool = std::make_shared<ozu::test::counting_allocator>();
    std::shared_ptr<ff::resource_manager> admission = std::make_shared<ff::resource_manager>();
    std::shared_ptr<ozu::test::fake_flute_manager> flute = std::make_shared<ozu::test::fake_flute_manager>();
    std::shared_ptr<ozu::test::fake_file_info> info = std::make_shared<ozu::test::fake_file_info>();
    // Declared before the agent, which is given its address and so must be destroyed first.
    ozu::test::recording_agent_owner owner;
    AgentFactory factory;
    const session_id session_key{ozu::test::address_of("239.0.0.1", 4000), 3};
    el_id element = ozu::test::element_of(12, session_key, {5});
    // Needs `storage` to be initialised before it. The closing slash lets a file name be appended
    // directly.
    const std::string directory = storage.path("scratch/");
    bc::flute_session session;
    std::shared_ptr<AgentInterface> agent;
    bool lent = false; ///< the element's files are descriptors, which the fixture closes
};

} // namespace fdc::fec
