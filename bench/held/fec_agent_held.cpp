// The FEC agents of one large object and their symbol files, of a Raptor and of a RaptorQ object: each fill is an
// object of a quarter, a half and all of the most source symbols that an object of symbols of any length may have,
// 65,536, here of 1,024 bytes in blocks of 320 (so that a RaptorQ object of the bound has fewer than its 256 blocks),
// received through the agents' own calls into the delivery client's pool of 64 MiB of processing memory.
//
// Four agents and one more symbol file hold the object at once, each where its events find it:
//  - one collecting, each block three source symbols short: a symbol received, and a pause and resume at the end and
//    the start of a broadcast window;
//  - one decoding, one symbol short until the first run's: a block decoded;
//  - one restarted on a symbol file that lacks 64 symbols of its last block, made anew before each run from what the
//    file holds: the repair request that file repair builds from its missing symbols, the symbol file's reopen at a
//    resume back to reception, and the restart's load of the file, which names every symbol stored;
//  - the symbol file of one more object, filled through its own calls: its state write, one symbol and a flush.
#include "bench/held/held.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_loop.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/fec/storage/file_access_manager_factory.h"
#include "transport/flute_client/capture/memory_allocator.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace ozu::bench::held {
namespace {

using fdc::fec::OperationalStateEnum;

constexpr std::uint16_t symbol_length = 1024;
constexpr std::uint32_t block_symbols = 320;
constexpr std::uint32_t most_source_symbols = 65'536;
constexpr std::uint32_t pool_bytes = 64U << 20;
constexpr std::uint32_t data_rate = 1'000'000;
/// The source symbols that each block of the collecting object lacks; its symbols received take all but one.
constexpr std::uint32_t withheld = 3;
/// Those that the last block of the restarted object lacks.
constexpr std::uint32_t missing = 64;

enum agent_handle : std::uint32_t
{
    collecting_handle = 1,
    decoding_handle,
    restarted_handle,
    symbol_file_handle
};

/// Takes what its agents report, and keeps none of it.
struct quiet_owner final : fdc::fec::AgentNotificationInterface
{
    void agent_activated(const fdc::el_id&) override {}
    void agent_started(const fdc::el_id&) override {}
    void agent_paused(const fdc::el_id&) override {}
    void resume_complete(const fdc::el_id&, bool) override {}
    void deactivate_complete(const fdc::el_id&) override {}
    void state_change_request(const fdc::el_id&, OperationalStateEnum, OperationalStateEnum) override {}
    void first_symbol_received_via_unicast(const fdc::el_id&) override {}
};

/// Answers the symbol file's commands, and keeps none of it.
struct quiet_symbol_file_owner final : fdc::fec::FileAccessManagerNotificationInterface
{
    void write_command_failure_response() override {}
    void read_command_response(bool) override {}
    void cleanup_command_response() override {}
    void famgr_pause_response(bool) override {}
    void famgr_resume_response(bool) override {}
    void toggle_mode_command_response(bool) override {}
    void result_write_response(bool) override {}
    void result_flush_response(bool) override {}
};

/// The agents of one object of `blocks` blocks, with the real admission, pool, symbol files and decoders, a fake
/// FLUTE manager and FDT entry, on a loop driven by hand.
struct agents_held
{
    agents_held(int encoding, std::uint32_t blocks) : encoding(encoding), blocks(blocks)
    {
        std::filesystem::create_directories(directory);
        fdc::ff::resource_manager::set_max_downloads(20);
        fdc::ff::resource_manager::set_max_data_rate(100'000'000);
        fdc::common::memory_allocator::set_pool_size(pool_bytes);
        pool = std::make_shared<fdc::common::memory_allocator>();
        factory.set_handles({admission, pool, flute, info, loop});
        // As the delivery client sets them.
        for (const int code : {fdc::fec::RAPTOR, fdc::fec::RAPTOR_Q}) {
            factory.set_resolve_step_per_mille(code, 1000);
            factory.set_decode_step_per_mille(code, 25);
        }
        auto& entry = info->entry;
        entry.content_location = "http://example.com/large.bin";
        entry.transfer_length = entry.content_length = std::uint64_t{blocks} * block_symbols * symbol_length;
        entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(encoding);
        entry.fec_info._Encoding_Symbol_Length = symbol_length;
        entry.fec_info._Maximum_Source_Block_Length = block_symbols;
        const char Z_high = static_cast<char>(blocks >> 8);
        const char Z_low = static_cast<char>(blocks & 0xff);
        // Z, N and Al: Raptor's Z has 16 bits and N 8, RaptorQ's the other way round.
        entry.fec_info._Scheme_Specific_Info =
            encoding == fdc::fec::RAPTOR ? std::string{Z_high, Z_low, 1, 4} : std::string{Z_low, 0, 1, 4};
    }

    ~agents_held()
    {
        for (auto* agent : {&collecting, &decoding, &restarted}) {
            if (*agent)
                (*agent)->shutdown();
            agent->reset();
        }
        symbol_file.reset();
        fdc::fec::TaskManager::instance().remove_element(element(symbol_file_handle));
        loop->run();
        factory.set_handles({});
    }

    agents_held(const agents_held&) = delete;
    agents_held& operator=(const agents_held&) = delete;

    static fdc::el_id element(agent_handle handle)
    {
        fdc::el_id id = test::element_of(handle, {test::address_of("239.0.0.1", 4000), 3}, {handle + 10U});
        id._mount_point = "internal";
        return id;
    }

    std::shared_ptr<fdc::fec::AgentInterface> start(agent_handle handle)
    {
        auto agent = factory.create(element(handle), 0, directory, &owner);
        agent->activate();
        agent->start(data_rate, 0);
        loop->run();
        return agent;
    }

    /// The ALC packet of one source or repair symbol, as a sender makes it.
    std::string packet(agent_handle handle, std::uint32_t sbn, std::uint32_t esi) const
    {
        std::string bytes{'\x10', '\xA0', '\x04', static_cast<char>(encoding)};
        const auto put = [&bytes](std::uint32_t value, int size) {
            for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
                bytes += static_cast<char>((value >> shift) & 0xff);
        };
        put(0, 4);           // CCI
        put(3, 4);           // TSI
        put(handle + 10, 4); // TOI
        if (encoding == fdc::fec::RAPTOR_Q) {
            put(sbn, 1);
            put(esi, 3);
        } else {
            put(sbn, 2);
            put(esi, 2);
        }
        bytes.append(symbol_length, static_cast<char>(esi));
        return bytes;
    }

    /// Hands the agent's download the symbols in one batch, as the FLUTE receiver does, and runs what follows unless
    /// told not to.
    void deliver(agent_handle handle, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& symbols,
                 bool run = true)
    {
        const auto found = flute->handlers.find(handle);
        if (found == flute->handlers.end() || symbols.empty())
            return;
        datagram_batch batch;
        std::vector<fdc::flute::alc_header> headers;
        for (const auto& [sbn, esi] : symbols) {
            batch.push_back(std::make_shared<std::string>(packet(handle, sbn, esi)));
            fdc::flute::parse_alc_packet(headers.emplace_back(),
                                         reinterpret_cast<const std::uint8_t*>(batch.back()->data()),
                                         batch.back()->size());
        }
        found->second->process_alc_packets(element(handle), batch, headers);
        if (run)
            loop->run();
    }

    /// Every source symbol of every block but those that `skip` names, in the order of a sender, in batches of 64.
    template <class Skip>
    void receive(agent_handle handle, Skip skip)
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols;
        for (std::uint32_t sbn = 0; sbn < blocks; ++sbn) {
            for (std::uint32_t esi = 0; esi < block_symbols; ++esi) {
                if (!skip(sbn, esi))
                    symbols.emplace_back(sbn, esi);
                if (symbols.size() == 64) {
                    deliver(handle, symbols);
                    symbols.clear();
                }
            }
        }
        deliver(handle, symbols);
    }

    fdc::fec::Agent& agent(const std::shared_ptr<fdc::fec::AgentInterface>& agent)
    {
        return static_cast<fdc::fec::Agent&>(*agent);
    }

    /// The restarted object's agent begins afresh on its symbol file, to LOADED, and pauses to REPAIRABLE when asked.
    void restart(bool pause)
    {
        if (restarted)
            restarted->shutdown();
        restarted.reset();
        loop->run();
        flute->calls.clear();
        restarted = start(restarted_handle);
        if (pause) {
            restarted->pause(0);
            loop->run();
        }
    }

    /// Decodes the decoding object's next block, if it has one, as the loop's turns come.
    void decode_a_block()
    {
        auto& decoder = agent(decoding);
        const std::uint32_t before = decoder.get_decoded_block_count();
        if (decoder.get_state() == OperationalStateEnum::COLLECT)
            deliver(decoding_handle, {{blocks - 1, block_symbols - 1}}, false);
        while (decoder.get_decoded_block_count() == before && decoder.get_state() != OperationalStateEnum::COMPLETED &&
               decoder.get_state() != OperationalStateEnum::FAILED && loop->run_one()) {
        }
    }

    /// The symbol file of one more object, opened for writing through its own calls. Its commands count as tasks of
    /// its element, as an agent's do.
    void open_symbol_file()
    {
        fdc::fec::TaskManager::instance().add_element(element(symbol_file_handle));
        fdc::fec::source_block_list records(blocks);
        for (auto& record : records) {
            record.source_symbols = block_symbols;
            record.sub_symbol_sizes = {symbol_length};
        }
        const std::uint32_t transfer_length = blocks * block_symbols * symbol_length;
        symbol_file = fdc::fec::FileAccessManagerFactory().create(encoding, transfer_length, symbol_length, records);
        symbol_file->set_configuration(element(symbol_file_handle), directory, directory + "result", &symbol_file_owner,
                                       loop, pool);
        symbol_file->set_fec_parameters(static_cast<std::uint8_t>(encoding), transfer_length, symbol_length, 9, 4,
                                        records, encoding == fdc::fec::RAPTOR ? 40 : 2);
        symbol_file->initialize(0, 0);
    }

    void write_symbol(std::uint32_t sbn, std::uint32_t esi)
    {
        const std::string data(symbol_length, static_cast<char>(esi));
        symbol_file->write_symbol(
            static_cast<std::uint16_t>(sbn), esi,
            fdc::fec::Agent::make_fdp_record(encoding, symbol_file_handle + 10, sbn, esi, data.data(), data.size()), 0);
    }

    const int encoding;
    const std::uint32_t blocks;
    const test::capturing_log quiet{{log_tag::fdc_fec, log_tag::fdc_mc}, csw::logging::level::none};
    const std::string directory = (std::filesystem::temp_directory_path() / "fec_agent_held/").string();
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<fdc::common::memory_allocator> pool;
    std::shared_ptr<fdc::ff::resource_manager> admission = std::make_shared<fdc::ff::resource_manager>();
    std::shared_ptr<test::fake_flute_manager> flute = std::make_shared<test::fake_flute_manager>();
    std::shared_ptr<test::fake_file_info> info = std::make_shared<test::fake_file_info>();
    quiet_owner owner;
    quiet_symbol_file_owner symbol_file_owner;
    fdc::fec::AgentFactory factory;
    std::shared_ptr<fdc::fec::AgentInterface> collecting;
    std::shared_ptr<fdc::fec::AgentInterface> decoding;
    std::shared_ptr<fdc::fec::AgentInterface> restarted;
    std::shared_ptr<fdc::fec::FileAccessManagerInterface> symbol_file;
};

std::vector<event> fill_agents(int encoding, std::size_t entries)
{
    const auto blocks = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(entries / block_symbols));
    auto held = std::make_shared<agents_held>(encoding, blocks);
    constexpr std::uint32_t K = block_symbols;

    held->collecting = held->start(collecting_handle);
    held->receive(collecting_handle, [](std::uint32_t, std::uint32_t esi) { return esi >= K - withheld; });

    held->decoding = held->start(decoding_handle);
    held->receive(decoding_handle,
                  [blocks](std::uint32_t sbn, std::uint32_t esi) { return sbn == blocks - 1 && esi == K - 1; });

    // Its broadcast window ends, and a restart finds the symbol file as the window left it.
    auto window = held->start(restarted_handle);
    held->receive(restarted_handle,
                  [blocks](std::uint32_t sbn, std::uint32_t esi) { return sbn == blocks - 1 && esi >= K - missing; });
    window->pause(0);
    held->loop->run();
    window->shutdown();
    window.reset();
    held->loop->run();

    held->open_symbol_file();
    for (std::uint32_t sbn = 0; sbn < blocks; ++sbn) {
        for (std::uint32_t esi = 0; esi < K; ++esi)
            held->write_symbol(sbn, esi);
    }
    held->symbol_file->flush();
    held->loop->run();
    held->flute->calls.clear();

    return std::vector<event>{
        // Each run its own block, with a source symbol that it lacked, and none of them whole by it.
        {"symbol_received", false,
         [held, blocks](std::size_t i) {
             if (i / blocks < withheld - 1)
                 held->deliver(collecting_handle, {{static_cast<std::uint32_t>(i % blocks),
                                                    K - withheld + static_cast<std::uint32_t>(i / blocks)}});
         }},
        {"pause_and_resume", false,
         [held](std::size_t) {
             held->collecting->pause(0);
             held->loop->run();
             held->collecting->resume(fdc::fec::resume_mode::reception);
             held->loop->run();
             held->flute->calls.clear();
         }},
        {"block_decoded", false, [held](std::size_t) { held->decode_a_block(); }},
        // What file repair asks of the agent, once it has entered REPAIRING, to build its request.
        {"repair_request", false,
         [held](std::size_t) {
             held->restarted->resume(fdc::fec::resume_mode::repair);
             held->loop->run();
             auto& agent = held->agent(held->restarted);
             benchmark::DoNotOptimize(agent.get_missing_percentage());
             benchmark::DoNotOptimize(agent.get_missing_symbols());
             agent.compute_missing_byte_ranges();
             benchmark::DoNotOptimize(agent.get_missing_byte_range_info());
             benchmark::DoNotOptimize(agent.get_byte_range_key_map());
             benchmark::DoNotOptimize(agent.get_byte_range_keys());
         },
         [held](std::size_t) { held->restart(true); }},
        {"reopen_at_resume_after_restart", false,
         [held](std::size_t) {
             held->restarted->resume(fdc::fec::resume_mode::reception);
             held->loop->run();
         },
         [held](std::size_t) { held->restart(true); }},
        // It reads every symbol's ESI that the file holds, and so may cost what the file holds.
        {"restart_load", true, [held](std::size_t) { held->restart(false); },
         [held](std::size_t) {
             if (held->restarted)
                 held->restarted->shutdown();
             held->restarted.reset();
             held->loop->run();
         }},
        // Each run a repair symbol into its own block, and the file's table written for it.
        {"state_write", false,
         [held, blocks](std::size_t i) {
             held->write_symbol(static_cast<std::uint32_t>(i % blocks), K + static_cast<std::uint32_t>(i / blocks % 2));
             held->symbol_file->flush();
             held->loop->run();
         }},
    };
}

subject raptor_subject()
{
    return {most_source_symbols, [](std::size_t entries) { return fill_agents(fdc::fec::RAPTOR, entries); }};
}

subject raptor_q_subject()
{
    return {most_source_symbols, [](std::size_t entries) { return fill_agents(fdc::fec::RAPTOR_Q, entries); }};
}

OZU_HELD_SUBJECT(fec_agent_raptor, raptor_subject);
OZU_HELD_SUBJECT(fec_agent_raptorq, raptor_q_subject);

} // namespace
} // namespace ozu::bench::held
