// The sender against the real multicast sources, FLUTE receiver and decoders.

#include "foundation/common/utils/encoding_utils.h"
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/flute_client/receiver_fixture.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "transport/fec/decoders/fec_nofecdecoder.h"
#include "transport/fec/decoders/fec_raptordecoder.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_manager.h"

namespace ozu::broadcaster {
namespace {

using namespace fdc::fec;
using testing::ElementsAre;

/// Keeps each packet from its FEC payload ID on.
struct payload_collector : fdc::flute::ALCCallbackInterface
{
    void process_alc_packets(const fdc::el_id&, const datagram_batch&,
                             const std::vector<fdc::flute::alc_header>& headers) override
    {
        // A payload begins with the FEC payload ID, so file_decoder can tell block and symbol from
        // the bytes alone. Duplicates are kept too, because deliver() counts on one entry for each
        // packet sent.
        for (const auto& header : headers)
            payloads.emplace_back(header.payload_begin, header.packet_end);
    }

    packet_list payloads;
};

/// Turns payloads back into a file, knowing only its FDT entry.
class file_decoder
{
public:
    // The parameters must be complete before the decoder is initialized with them. EXPECT stands
    // here because the ASSERT macros return, which a constructor does not allow.
    explicit file_decoder(const fdc::se::fdt_file_entry& entry) : _scheme(entry.fec_info._Encoding_ID)
    {
        _parameters->transfer_length = entry.transfer_length;
        _parameters->symbol_length = entry.fec_info._Encoding_Symbol_Length;
        read_block_structure(entry.fec_info);
        if (_scheme == COMPACT_NO_CODE)
            _decoder = std::make_unique<compact_no_fec::NoFECDecoder>();
        else
            _decoder = std::make_unique<raptor_decoder>(_scheme == RAPTOR ? raptor_10 : raptor_q, _pool);
        EXPECT_TRUE(_decoder->initialize_decoder({}, _parameters));
    }

    // Feeds all payloads in first, then resolves block after block. Within a block the bytes of
    // the file run sub-block by sub-block, so the results are simply appended.
    std::string decode(const packet_list& payloads)
    {
        for (const std::string& payload : payloads)
            add(payload);

        // The names bind by position, so they depend on the order in which fec_parameter_record
        // declares its fields.
        const auto [F, Z, T, N, Al, scheme_code] = *_parameters;
        // The first JL blocks have IL symbols and the others IS: 200,001 bytes in symbols of 1000
        // are 201 symbols, which four blocks share as 51, 50, 50 and 50.
        const partitioning blocks = partition(ceil_div(F, T), Z);
        // Symbols are cut in units of Al bytes: with T = 1024, Al = 4 and N = 3, the 256 units
        // split into 86, 85 and 85, so the sub-symbols have 344, 340 and 340 bytes.
        const partitioning sub_blocks = partition(T / Al, N);
        std::string file;
        for (std::uint16_t sbn = 0; sbn < Z; ++sbn) {
            std::uint32_t remaining = 0;
            // On failure the message takes the place of the file, so the caller's comparison with
            // the sent content fails.
            if (!_decoder->resolve(sbn, 1000, remaining))
                return "block " + std::to_string(sbn) + " cannot be resolved";
            for (std::uint32_t sub_block = 0, offset = 0; sub_block < N; ++sub_block) {
                const std::uint32_t length = Al * (sub_block < sub_blocks.JL ? sub_blocks.IL : sub_blocks.IS);
                file += decode_sub_block(sbn, sbn < blocks.JL ? blocks.IL : blocks.IS, offset, length);
                offset += length;
            }
        }
        // The last symbol was padded to T bytes: 201 symbols of 1000 bytes give 201,000, of which
        // the file is the first 200,001.
        return file.substr(0, F);
    }

private:
    // Reads a big-endian number from the last byte backwards; no bytes give 0, and the bytes 01 02
    // give 1 << 8 | 2 = 258.
    static std::uint32_t number(std::string_view bytes)
    {
        return bytes.empty() ? 0 : number(bytes.substr(0, bytes.size() - 1)) << 8 | std::uint8_t(bytes.back());
    }

    void read_block_structure(const fdc::se::fec_info& fec)
    {
        if (_scheme == COMPACT_NO_CODE) {
            const std::uint32_t Kt = ceil_div(_parameters->transfer_length, _parameters->symbol_length);
            // The FDT entry gives no block count for this scheme, only the longest block, so the
            // count is derived: 201 symbols in blocks of at most 64 make 4 blocks.
            _parameters->source_blocks = ceil_div(Kt, fec._Maximum_Source_Block_Length);
            // One sub-block in units of one byte makes the sub-symbol the entire symbol, so
            // decode() needs no special case.
            _parameters->sub_blocks = _parameters->alignment = 1;
            return;
        }
        const std::string& info = fec._Scheme_Specific_Info;
        // The block count and the sub-block count share three bytes, 2 + 1 for Raptor and 1 + 2
        // for RaptorQ, and the alignment follows them.
        _parameters->source_blocks = number(info.substr(0, sbn_size()));
        _parameters->sub_blocks = number(info.substr(sbn_size(), 3 - sbn_size()));
        _parameters->alignment = number(info.substr(3));
    }

    // Serves two layouts: the block count in the scheme-specific information, and the block number
    // in the four-byte payload ID, whose remaining bytes are the symbol number.
    std::size_t sbn_size() const { return _scheme == RAPTOR_Q ? 1 : 2; }

    // A payload may hold several symbols. The ID numbers the first, and the others follow on from
    // it, so the number advances even past a symbol that the decoder discards.
    void add(const std::string& payload)
    {
        const std::uint16_t sbn = number(payload.substr(0, sbn_size()));
        std::uint32_t esi = number(payload.substr(sbn_size(), 4 - sbn_size()));
        const std::size_t T = _parameters->symbol_length;
        for (std::size_t offset = 4; offset < payload.size(); offset += T) {
            // Starts as true, so a symbol is kept only if the decoder clears the flag.
            bool discarded = true, complete = false, decodable = false;
            _decoder->add_symbols_info({{sbn, {esi++}}}, discarded, complete, decodable);
            if (!discarded)
                _symbols[sbn].emplace_back(payload, offset, T).resize(T);
        }
    }

    // Gives the decoder fresh memory for one sub-block, copies in that sub-block's slice of each
    // kept symbol, and returns the K source sub-symbols. The buffers live only for this call.
    std::string decode_sub_block(std::uint16_t sbn, std::uint32_t K, std::uint32_t offset, std::uint32_t length)
    {
        std::vector<std::uint32_t> sizes;
        EXPECT_TRUE(_decoder->get_block_memory_sizes(sbn, length, sizes));
        std::vector<std::uint8_t> block(sizes.front());
        std::vector<std::uint8_t> work(sizes.back());
        std::vector<std::uint8_t*> locations;
        EXPECT_TRUE(_decoder->initialize_code_block(sbn, {block.data(), work.data()}, length));
        EXPECT_TRUE(_decoder->get_receiver_block_locations(sbn, locations));

        // Slices are written one after another from the first location, in the order in which the
        // decoder accepted the symbols; another order would pair the bytes with the wrong symbol
        // numbers.
        std::uint8_t* slot = locations.at(0);
        for (const std::string& symbol : _symbols[sbn])
            slot = std::copy_n(&symbol[offset], length, slot);
        // Starts above zero so that decoding runs at least once. The loop ends when nothing
        // remains or when a step fails, and a failed step shows in the comparison of the file.
        std::uint32_t remaining = 1;
        while (remaining > 0 && _decoder->decode_block(sbn, 1000, remaining)) {
        }
        return {locations[0], locations[0] + K * length};
    }

    const std::uint64_t _scheme;
    const std::shared_ptr<fec_parameter_record> _parameters = std::make_shared<fec_parameter_record>();
    // Declared ahead of the decoder, which is therefore destroyed before this reference to the
    // pool is given up.
    const std::shared_ptr<test::counting_allocator> _pool = std::make_shared<test::counting_allocator>();
    std::unique_ptr<DecoderInterface> _decoder;
    // The symbols that the decoder accepted, by block and in order of acceptance, each padded with
    // zeros to T bytes.
    std::map<std::uint16_t, std::vector<std::string>> _symbols;
};

class reception : public test::receiver_fixture
{
protected:
    reception()
    {
        const auto sources = std::make_shared<FDMCastSourceManager>(nullptr, loop);
        sources->init();
        create_manager(sources);
        tune(session, {channel, other_channel}, test::loopback_index());
    }

    // The task manager is reached through a shared instance, so the session's element is taken out
    // before the next test meets it.
    ~reception() override { TaskManager::instance().remove_element(test::element_of(1, session, {})); }

    /// The instance that the receiver makes of the packets.
    fdc::se::fdt_instance announce(multicast_sender& sender, const packet_list& packets)
    {
        // Emptied first, so that the element at index 0 can only come from the packets sent here.
        // If none arrives, at() throws and the test ends.
        above->instances.clear();
        sender.send(packets);
        EXPECT_TRUE(loop->run_until([&] { return !above->instances.empty(); }));
        return above->instances.at(0);
    }

    // Call it before the object's packets are sent: deliver() expects a collector that starts
    // empty.
    std::shared_ptr<payload_collector> collect(std::uint64_t toi)
    {
        const auto collector = std::make_shared<payload_collector>();
        const fdc::el_id element = test::element_of(1, session, {toi});
        TaskManager::instance().add_element(element);
        EXPECT_TRUE(manager->start_object_download(element, collector));
        return collector;
    }

    /// In portions that even a small socket buffer holds, however late the receiver runs.
    void deliver(multicast_sender& sender, const packet_list& packets, const payload_collector& collector)
    {
        // Seventy packets go out as 32, 32 and 6, and each portion must have arrived before the
        // next leaves. The counts are compared for equality, so duplicates count and no other
        // packets may reach the collector.
        for (std::size_t done = 0; done < packets.size();) {
            const std::size_t end = std::min(done + 32, packets.size());
            sender.send({packets.begin() + done, packets.begin() + end});
            ASSERT_TRUE(loop->run_until([&] { return collector.payloads.size() == end; }));
            done = end;
        }
    }

    multicast_sender ipv4{"239.1.1.1", 4000};
    multicast_sender ipv6{"ff3e::1", 4002};
};

TEST_F(reception, each_fdt_generation_becomes_its_entries)
{
    object file{5, "http://example.com/a&b.txt", "abc", {fec_scheme::raptorq}, "text/plain", "gzip", 9};
    file.cache_expires = 500;
    file.etag = "tag";
    file.alternate_locations = {"one", "two"};
    object bare{6, "bare", "x"};
    bare.md5 = "";
    bare.max_stale = true;

    for (const auto generation : {fdt_generation::rel12, fdt_generation::main_3gpp, fdt_generation::rfc3926}) {
        SCOPED_TRACE(static_cast<int>(generation));
        packet_list packets =
            fdt_packets({tsi, {file, bare}, {generation, 0xABCDE, 1000, true, {"http://base/"}, 200}});
        // With fewer packets, the reversal and the duplicate below would test little.
        ASSERT_GT(packets.size(), 2u);
        std::reverse(packets.begin(), packets.end());
        // After the reversal, packets 1, 2, 3 stand as 3, 2, 1; the copy makes them 2, 3, 2, 1, so
        // the receiver meets a duplicate before the set is complete.
        packets.insert(packets.begin(), packets[1]);

        const fdc::se::fdt_instance instance = announce(ipv4, packets);
        EXPECT_EQ(instance.instance_id, 0xABCDEu);
        EXPECT_EQ(fdc::se::expires_to_utc(instance.expires), 1000u);
        ASSERT_EQ(instance.files.size(), 2u);
        const fdc::se::fdt_file_entry& entry = instance.files[0];
        EXPECT_EQ(std::tie(entry.toi, entry.content_location, entry.content_type, entry.content_encoding),
                  std::tuple(5u, file.uri, "text/plain", "gzip"));
        // The content counts as already encoded: three bytes travel, while the content length is
        // the 9 given above.
        EXPECT_EQ(std::tie(entry.content_length, entry.transfer_length), std::tuple(9u, 3u));
        EXPECT_EQ(entry.md5, "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(instance.files[1].md5, "");

        const bool is_3gpp = generation != fdt_generation::rfc3926;
        EXPECT_EQ(instance.complete, is_3gpp);
        // FDT times count seconds from 1900: 500 + 2,208,988,800 = 2,208,989,300. The oldest
        // generation yields no such entry, hence 0.
        EXPECT_EQ(entry.expires, is_3gpp ? 2208989300u : 0u);
        EXPECT_EQ(instance.files[1].max_stale, is_3gpp);
        if (generation == fdt_generation::rel12) {
            EXPECT_EQ(entry.etag, "tag");
            EXPECT_THAT(entry.base_url_1, ElementsAre("http://base/"));
            EXPECT_EQ(entry.alternate_location_1.at(0).uris, file.alternate_locations);
        }
    }
}

TEST_F(reception, files_survive_loss_reordering_and_duplication)
{
    // Cases without a code lose nothing, since no repair symbols could make up for it. Sizes such
    // as 200,001 leave a last symbol that is only partly filled.
    const struct
    {
        fec_options fec;
        std::size_t size;
        double loss;
    } cases[] = {
        {{fec_scheme::no_code, 1000, 64}, 200'001, 0},
        {{fec_scheme::no_code, 1024, 64, 3}, 200'001, 0},
        {{fec_scheme::raptor}, 3 * 1400, 0},
        {{fec_scheme::raptor, 1024, 100, 1, 1, 4, 25, 30}, 300'001, 0.1},
        {{fec_scheme::raptor, 1024, 100, 2, 3, 4, 25, 30}, 300'001, 0.1},
        {{fec_scheme::raptorq, 1400, 100, 1, 1, 4, 30}, 300'001, 0.1},
        {{fec_scheme::raptorq, 1024, 100, 1, 3, 4, 30}, 300'001, 0.1},
        {{fec_scheme::raptorq, 1024, 100, 1, 3, 4, 0, 20}, 10, 0.5},
    };
    std::uint32_t toi = 0;
    for (const auto& [fec, size, loss] : cases) {
        SCOPED_TRACE(++toi);
        // Odd cases travel over IPv4 and even ones over IPv6.
        multicast_sender& sender = toi % 2 ? ipv4 : ipv6;
        const flute_session sent{tsi, {{toi, "a", sample_content(size, toi), fec}}, {}, {loss, 0.05, 20, toi}};
        const fdc::se::fdt_file_entry entry = announce(sender, fdt_packets(sent)).files.at(0);
        const auto collector = collect(entry.toi);
        deliver(sender, object_packets(sent), *collector);

        // The decoder gets only what came over the network, the entry and the payloads, and
        // nothing of what the sender knows.
        const std::string file = file_decoder(entry).decode(collector->payloads);
        // Compared inside EXPECT_TRUE so that a failure prints the size instead of hundreds of
        // kilobytes.
        EXPECT_TRUE(file == sent.objects[0].content) << file.size() << " bytes";
        EXPECT_EQ(ozu_utils::md5Hex(file), entry.md5);
    }
}

TEST_F(reception, packets_that_precede_their_download_arrive_in_one_call_and_those_of_others_never)
{
    // Symbols of one byte put each letter into a packet of its own, so "early" takes five packets
    // and can only come in one call if they were gathered first.
    const fec_options letters{fec_scheme::no_code, 1};
    const flute_session ours{tsi, {{5, "a", "early", letters}, {6, "b", "unclaimed", letters}}};
    const flute_session other_tsi{tsi + 1, {{5, "a", "X"}}};
    multicast_sender("239.1.1.1", 4001).send_objects(ours);
    ipv4.send_objects(other_tsi);
    ipv4.send_objects(ours);
    // The FDT goes last through the same sender, so once its instance is there, the object packets
    // sent before it have been read as well.
    announce(ipv4, fdt_packets(ours));

    download(2, session, {5});
    EXPECT_THAT(above->calls, ElementsAre("2:early"));
    // TOI 6 was sent but never asked for; once the clock has moved on, it is the only one
    // reported.
    clock.advance(std::chrono::seconds(11));
    EXPECT_THAT(above->errors, ElementsAre("19 tsi 7 toi 6"));
}

TEST_F(reception, a_carousel_makes_up_for_loss_without_a_code)
{
    const flute_session sent{tsi, {{5, "a", sample_content(2000), {fec_scheme::no_code, 100}}}, {}, {0.5}};
    const auto collector = collect(5);
    carousel repeating(sent, "239.1.1.1", 4000, 2'000'000);
    ASSERT_TRUE(loop->run_until([&] {
        const packet_list& payloads = collector->payloads;
        // Each payload includes its ID, so the set counts distinct symbols: 2000 bytes in symbols
        // of 100 are 20. Rounds must lose different packets for the set ever to fill.
        return above->instances.size() > 1 && std::set(payloads.begin(), payloads.end()).size() == 20;
    }));
    EXPECT_GT(repeating.rounds(), 0u);
    EXPECT_TRUE(file_decoder(above->instances[0].files.at(0)).decode(collector->payloads) == sent.objects[0].content);
}

} // namespace
} // namespace ozu::broadcaster
