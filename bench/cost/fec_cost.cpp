// What an object's FEC parameters cost the FEC layer: its agent, decoder and symbol file, set up from the FDT entry as
// the ALC receiver hands it over, before and after its first symbols.
//
// Each code has two readers. "fec_<code>_setup" reads an FDT entry that declares an object of the input's size (up
// to 16 MiB, where one-byte symbols reach the most source symbols an object may have) and its first packet. In
// "fec_<code>_symbols" the entry declares 16 MiB, and the input's size is that of the first symbols sent for it (up
// to 1 MiB). The plain entry has symbols of 1,428 bytes (RaptorQ 1,024) in as few blocks as the code needs; the
// hostile ones cut the object into one-byte symbols, into the most blocks or sub-blocks that the parameters allow, or
// send one symbol to each block in turn.
#include "bench/cost/cost.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/runnable.h"
#include "tests/support/fec/fake_file_info.h"
#include "tests/support/fec/recording_agent_owner.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/loopback.h"
#include "transport/fec/agent/fec_agent_factory.h"
#include "transport/flute_client/capture/memory_allocator.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <sstream>

namespace ozu::bench::cost {
namespace {

constexpr std::size_t largest_object = 16 << 20;
constexpr std::size_t most_first_symbols = 1 << 20;
constexpr std::size_t packet_payload = 1428;

/// Runs what is posted to it when asked, on the caller's thread.
class queue_loop final : public csw::base::io_service
{
public:
    void post(csw::base::shared_ptr<csw::base::runnable> work) override { _queue.push_back(std::move(work)); }
    std::uint32_t start() override { return 0; }
    std::uint32_t stop() override { return 0; }
    bool is_stopped() const override { return false; }

    void run()
    {
        while (!_queue.empty()) {
            const auto work = std::move(_queue.front());
            _queue.pop_front();
            work->run();
        }
    }

private:
    std::deque<csw::base::shared_ptr<csw::base::runnable>> _queue;
};

/// An FDT entry's FEC parameters, and how its first symbols come.
struct entry
{
    int encoding = 1; ///< 0 no code, 1 Raptor, 6 RaptorQ
    std::uint32_t T = 1428;
    std::uint32_t Z_or_B = 1; ///< B without a code
    std::uint32_t N = 1;
    std::uint32_t Al = 1;
    std::uint64_t F = 0;
    std::uint64_t symbol_bytes = 0; ///< of the first symbols
    bool interleaved = false;       ///< one packet to each block in turn, else the blocks in order

    std::string text() const
    {
        std::ostringstream out;
        out << encoding << ' ' << T << ' ' << Z_or_B << ' ' << N << ' ' << Al << ' ' << F << ' ' << symbol_bytes << ' '
            << interleaved;
        return out.str();
    }

    static entry of(const std::string& text)
    {
        entry read;
        std::istringstream in(text);
        in >> read.encoding >> read.T >> read.Z_or_B >> read.N >> read.Al >> read.F >> read.symbol_bytes >>
            read.interleaved;
        return read;
    }

    std::uint32_t blocks() const
    {
        const std::uint64_t Kt = (F + T - 1) / T;
        return encoding == 0 ? static_cast<std::uint32_t>((Kt + Z_or_B - 1) / Z_or_B) : Z_or_B;
    }

    std::string scheme_specific_info() const
    {
        std::string bytes;
        const auto put = [&bytes](std::uint32_t value, int size) {
            for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
                bytes += static_cast<char>((value >> shift) & 0xff);
        };
        if (encoding == 1) {
            put(Z_or_B, 2);
            put(N, 1);
            put(Al, 1);
        } else if (encoding == 6) {
            put(Z_or_B, 1);
            put(N, 2);
            put(Al, 1);
        }
        return bytes;
    }
};

/// An ALC packet of the object, as a sender makes it: an LCT header with a 32-bit TSI and TOI, the FEC payload ID of
/// the code, and `symbols` symbols of zeros.
std::string alc_packet(const entry& object, std::uint32_t sbn, std::uint32_t esi, std::uint32_t symbols)
{
    std::string bytes{'\x10', '\xA0', '\x04', static_cast<char>(object.encoding)};
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
            bytes += static_cast<char>((value >> shift) & 0xff);
    };
    put(0, 4); // CCI
    put(3, 4); // TSI
    put(5, 4); // TOI
    if (object.encoding == 6) {
        put(sbn, 1);
        put(esi, 3);
    } else {
        put(sbn, 2);
        put(esi, 2);
    }
    bytes.append(std::size_t{symbols} * object.T, '\0');
    return bytes;
}

/// The first packets of the object: of up to `packet_payload` bytes of symbols each, until `symbol_bytes` are sent.
std::vector<std::string> first_packets(const entry& object)
{
    const std::uint32_t per_packet = std::max<std::uint32_t>(1, packet_payload / object.T);
    const std::uint32_t Z = std::max<std::uint32_t>(1, object.blocks());
    const std::uint64_t Kt = (object.F + object.T - 1) / object.T;
    const std::uint64_t K = (Kt + Z - 1) / Z;
    std::vector<std::string> packets;
    std::uint64_t sent = 0;
    std::vector<std::uint32_t> next_esi(Z, 0);
    for (std::uint32_t turn = 0; sent < object.symbol_bytes; ++turn) {
        const std::uint32_t sbn = object.interleaved ? turn % Z : static_cast<std::uint32_t>(sent / object.T / K);
        if (sbn >= Z)
            break;
        const std::uint32_t esi = object.interleaved ? next_esi[sbn] : static_cast<std::uint32_t>(sent / object.T % K);
        packets.push_back(alc_packet(object, sbn, esi, per_packet));
        next_esi[sbn] += per_packet;
        sent += std::uint64_t{per_packet} * object.T;
    }
    return packets;
}

std::string scratch_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fec_cost_XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern + "/" : std::string();
}

/// Sets an agent up for the entry as the delivery client does, hands it the first packets, and ends it.
void read_entry(const std::string& input)
{
    const entry object = entry::of(input);
    static const std::string directory = scratch_directory();
    auto loop = csw::base::make_shared<queue_loop>();
    auto flute = csw::base::make_shared<ozu::test::fake_flute_manager>();
    auto info = csw::base::make_shared<ozu::test::fake_file_info>();
    info->entry.content_location = "http://example.com/object";
    info->entry.transfer_length = info->entry.content_length = object.F;
    info->entry.fec_info._Encoding_ID = static_cast<std::uint64_t>(object.encoding);
    info->entry.fec_info._Encoding_Symbol_Length = object.T;
    info->entry.fec_info._Maximum_Source_Block_Length = object.encoding == 0 ? object.Z_or_B : 0;
    info->entry.fec_info._Scheme_Specific_Info = object.scheme_specific_info();

    fdc::fec::AgentFactory factory;
    factory.set_handles({csw::base::make_shared<fdc::ff::resource_manager>(),
                         csw::base::make_shared<fdc::common::memory_allocator>(), flute, info, loop});
    fdc::el_id element;
    element._handle = 12;
    element._session_address = element._channel = ozu::test::address_of("239.0.0.1", 4000);
    element._tsi = 3;
    element.toi_list = {5};
    element._mount_point = "internal";
    ozu::test::recording_agent_owner owner;
    {
        const auto agent = factory.create(element, 0, directory, &owner);
        agent->activate();
        agent->start(1'000'000, 0);
        loop->run();

        std::vector<std::string> packets = first_packets(object);
        if (packets.empty())
            packets.push_back(alc_packet(object, 0, 0, 1));
        constexpr std::size_t batch = 64;
        for (std::size_t first = 0; first < packets.size() && flute->handler; first += batch) {
            ozu::datagram_batch datagrams;
            std::vector<fdc::flute::alc_header> headers;
            for (std::size_t i = first; i < std::min(packets.size(), first + batch); ++i) {
                datagrams.push_back(csw::base::make_shared<std::string>(packets[i]));
                headers.emplace_back();
                fdc::flute::parse_alc_packet(headers.back(),
                                             reinterpret_cast<const std::uint8_t*>(datagrams.back()->data()),
                                             datagrams.back()->size());
            }
            flute->handler->process_alc_packets(element, datagrams, headers);
            loop->run();
        }
        agent->shutdown();
        loop->run();
    }
    factory.set_handles({});
    std::error_code ignored;
    for (const auto& file : std::filesystem::directory_iterator(directory, ignored))
        std::filesystem::remove_all(file.path(), ignored);
}

/// The plain entry of each code, and its hostile shapes.
struct code
{
    const char* name;
    int encoding;
    entry plain;
    std::vector<std::pair<const char*, entry>> hostile;
};

// The hostile shapes: one-byte symbols as the issue of them came (refused now), and the finest layouts that are still
// taken: the most blocks, or sub-blocks, of the shortest symbols, and at 16 MiB pages of a quarter of the object.
code raptor()
{
    return {"raptor",
            1,
            {1, 1428, 2},
            {{"one_byte_symbols", {1, 1, 2048}},
             {"one_byte_symbols_most_blocks", {1, 1, 65535}},
             {"short_symbols_most_blocks", {1, 256, 256}},
             {"short_symbols_most_sub_blocks", {1, 256, 8, 63}},
             {"plain_symbols_most_sub_blocks", {1, 1428, 2, 255}},
             {"a_quarter_of_the_object_in_pages", {1, 1428, 4, 255}}}};
}

code raptor_q()
{
    return {"raptorq",
            6,
            {6, 1024, 1},
            {{"one_byte_symbols", {6, 1, 255}},
             {"short_symbols_most_blocks", {6, 256, 255}},
             {"short_symbols_most_blocks_and_sub_blocks", {6, 256, 255, 256}},
             {"most_sub_blocks", {6, 1024, 4, 127}},
             {"plain_symbols_most_sub_blocks", {6, 1024, 1, 511}},
             {"a_quarter_of_the_object_in_pages", {6, 1024, 8, 127}}}};
}

code no_code()
{
    return {"nocode",
            0,
            {0, 1428, 8192},
            {{"one_byte_symbols", {0, 1, 65535}},
             {"one_byte_symbols_most_blocks", {0, 1, 257}},
             {"short_symbols_most_blocks", {0, 256, 256}},
             {"plain_symbols_most_blocks", {0, 1428, 46}},
             {"a_quarter_of_the_object_in_pages", {0, 1428, 23}}}};
}

/// The entry declares `bytes` of object, and its first packet comes.
reader setup_reader(const code& scheme)
{
    reader made;
    made.bound = largest_object;
    const auto with_size = [](entry object) {
        return [object](std::size_t bytes) mutable {
            object.F = std::max<std::size_t>(bytes, 1);
            object.symbol_bytes = 0;
            return object.text();
        };
    };
    made.plain = with_size(scheme.plain);
    for (const auto& [name, object] : scheme.hostile)
        made.hostile.push_back({name, with_size(object)});
    made.read = read_entry;
    return made;
}

/// The entry declares 16 MiB, and `bytes` of its symbols come, in order or one packet to each block in turn.
reader symbols_reader(const code& scheme)
{
    reader made;
    made.bound = most_first_symbols;
    const auto with_symbols = [](entry object, bool interleaved) {
        return [object, interleaved](std::size_t bytes) mutable {
            object.F = largest_object;
            object.symbol_bytes = bytes;
            object.interleaved = interleaved;
            return object.text();
        };
    };
    made.plain = with_symbols(scheme.plain, false);
    made.hostile.push_back({"plain_interleaved", with_symbols(scheme.plain, true)});
    for (const auto& [name, object] : scheme.hostile) {
        made.hostile.push_back({name, with_symbols(object, false)});
        made.hostile.push_back({std::string(name) + "_interleaved", with_symbols(object, true)});
    }
    made.read = read_entry;
    return made;
}

reader raptor_setup()
{
    return setup_reader(raptor());
}
reader raptor_symbols()
{
    return symbols_reader(raptor());
}
reader raptor_q_setup()
{
    return setup_reader(raptor_q());
}
reader raptor_q_symbols()
{
    return symbols_reader(raptor_q());
}
reader no_code_setup()
{
    return setup_reader(no_code());
}
reader no_code_symbols()
{
    return symbols_reader(no_code());
}

} // namespace

OZU_COST_READER(fec_raptor_setup, raptor_setup);
OZU_COST_READER(fec_raptor_symbols, raptor_symbols);
OZU_COST_READER(fec_raptorq_setup, raptor_q_setup);
OZU_COST_READER(fec_raptorq_symbols, raptor_q_symbols);
OZU_COST_READER(fec_nocode_setup, no_code_setup);
OZU_COST_READER(fec_nocode_symbols, no_code_symbols);

} // namespace ozu::bench::cost
