// Raw datagrams of one FLUTE session through the receiver's packet path into a real FEC agent, its symbol storage and
// its decoder: LCT and ALC headers, the FDT's packets, FEC payload IDs, and Compact No-Code, Raptor and RaptorQ.
//
// The input's first byte chooses the object that the FDT entry describes (`alc_objects`), and each datagram follows
// after its length in two bytes; one of length 0 ends a batch. Only the network, the clock and the pool are fakes.

#include "foundation/vkosal/md5.h"
#include "tests/fuzz/alc_objects.h"
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/fec/recording_agent_owner.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace bc = ozu::broadcaster;
using namespace ozu::test;

constexpr std::size_t max_batch = 64;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// What stands above the receiver and the agent, and forgets what it hears.
struct upper_layers final : fdc::se::fdt_processor_interface, fdc::flute::flute_notification_interface
{
    void process_fdt(const fdc::session_id&, const std::vector<fdc::se::fdt_instance>&) override {}
    void flute_error(std::uint32_t, const fdc::session_id&, std::uint32_t) override {}
};

struct process_wide
{
    process_wide()
    {
        fdc::ff::resource_manager::set_max_downloads(4);
        fdc::ff::resource_manager::set_max_data_rate(100'000'000);
        for (std::size_t i = 0; i < objects.size(); ++i)
            entries[i] = entry_of(objects[i]);
    }

    static fdc::se::fdt_file_entry entry_of(const bc::object& sent)
    {
        const bc::object_layout layout(sent);
        fdc::se::fdt_file_entry entry;
        entry.content_location = sent.uri;
        entry.transfer_length = entry.content_length = sent.content.size();
        entry.md5 = md5_to_hex(md5_of(sent.content));
        entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(layout.scheme);
        entry.fec_info._Encoding_Symbol_Length = layout.T;
        entry.fec_info._Maximum_Source_Block_Length = layout.B;
        entry.fec_info._Scheme_Specific_Info = layout.scheme_specific_info();
        return entry;
    }

    temp_storage storage;
    fake_params_manager params;
    const std::array<bc::object, 3> objects = ozu::fuzz::alc_objects();
    std::array<fdc::se::fdt_file_entry, 3> entries;
};

process_wide* shared = nullptr;

/// One session with one download on a fresh loop and clock, all of which ends with the input.
void receive(std::uint8_t choice, const std::uint8_t* data, std::size_t size)
{
    manual_clock clock{100};
    const auto loop = manual_loop::create();
    const auto network = std::make_shared<fake_mcast_source_manager>();
    const auto above = std::make_shared<upper_layers>();
    const auto flute = std::make_shared<fdc::flute::FluteManager>(network, loop);
    flute->register_notification(above);
    const auto pool = std::make_shared<counting_allocator>();
    const auto info = std::make_shared<fake_file_info>();
    info->entry = shared->entries[choice % shared->entries.size()];

    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, ozu::fuzz::alc_tsi};
    check(flute->start_session(session, {channel}, std::make_shared<fdc::se::SessionMgr>(above, loop)));
    check(flute->session_transmission_start(session, "embms0", 3));

    fdc::fec::AgentFactory factory;
    factory.set_handles({std::make_shared<fdc::ff::resource_manager>(), pool, flute, info, loop});
    fdc::el_id element = element_of(12, session, {ozu::fuzz::alc_toi});
    element._mount_point = "internal";
    recording_agent_owner owner;
    const std::string directory = shared->storage.path("scratch/");
    std::filesystem::create_directories(directory);
    auto agent = factory.create(element, 0, directory, &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    loop->run();

    std::vector<std::string> batch;
    const auto hand_over = [&] {
        if (!batch.empty())
            network->receive(channel, batch_of(batch));
        batch.clear();
        loop->run();
    };
    while (size >= 2) {
        const std::size_t length = std::min<std::size_t>(size - 2, std::size_t{data[0]} << 8 | data[1]);
        data += 2;
        if (length == 0 || batch.size() == max_batch)
            hand_over();
        if (length != 0)
            batch.emplace_back(reinterpret_cast<const char*>(data), length);
        data += length;
        size -= 2 + length;
    }
    hand_over();
    clock.advance(std::chrono::seconds(2)); // an object that can be decoded resolves after a quiet period

    agent->deactivate(fdc::fec::failure_reason::deactivated);
    loop->run();
    agent->shutdown();
    agent.reset();
    loop->run();
    factory.set_handles({});
    flute->stop();
    fdc::fec::TaskManager::instance().remove_element(element);
    loop->run();
    check(pool->blocks_held() == 0);
    std::filesystem::remove_all(directory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    shared = new process_wide;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    receive(data[0], data + 1, size - 1);
    return 0;
}
