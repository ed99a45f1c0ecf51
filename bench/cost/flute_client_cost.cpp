// The readers of the FLUTE client: an FDT instance's document, as it is parsed, converted to the sync engine's records
// and taken into its table of the session's files.

#include "bench/cost/cost.h"
#include "foundation/common/csw/concat.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_defragment_fdt.h"
#include "transport/flute_client/receiver/fdc_flute_fdt.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/receiver/fdc_fluteozu_callback.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <cstdio>

namespace ozu::bench::cost {
namespace {

constexpr char fdt_namespace[] = "urn:IETF:metadata:2005:FLUTE:FDT";
constexpr char version_namespace[] = "urn:3gpp:metadata:2009:MBMS:schemaVersion";
constexpr char r12_namespace[] = "urn:3GPP:metadata:2012:MBMS:FLUTE:FDT";

/// Hears nothing: the engine's notices are what its table drives, not part of the read.
struct silent_notification : fdc::se::notification_interface
{
    void file_available(const std::string&, std::uint64_t, std::uint32_t, const std::string&,
                        const fdc::el_id&) override
    {}
    void file_removed(const std::string&, const fdc::el_id&, bool, std::uint32_t) override {}
    void fdt_expiry(const std::string&, const fdc::el_id&) override {}
    void cleanup_inactive_sessions(const std::vector<fdc::se::inactive_session>&) override {}
    void monitor_error(std::uint32_t, const fdc::session_id&) override {}
};

/// A Rel-12 instance of the Files that `file` makes, numbered from 1 until the text has `bytes`, with `head` inside
/// its start tag and `urls` among its own elements.
std::string instance_of(std::size_t bytes, const std::string& head, const std::function<std::string(std::size_t)>& file,
                        const std::string& urls = "")
{
    std::string text = csw::base::concat(R"(<FDT-Instance xmlns=")", fdt_namespace, R"(" xmlns:sv=")",
                                         version_namespace, R"(" xmlns:d=")", r12_namespace,
                                         R"(" xmlns:x="urn:example" Expires="4100000000")", head, ">");
    const std::string end = csw::base::concat("<sv:schemaVersion>4</sv:schemaVersion>", urls,
                                              "<sv:delimiter>0</sv:delimiter></FDT-Instance>");
    for (std::size_t number = 1;; ++number) {
        const std::string next = file(number);
        if (text.size() + next.size() + end.size() > bytes)
            break;
        text += next;
    }
    return text + end;
}

/// A File with `attributes` after its location and TOI, `content` between its two delimiters and `tail` after them.
std::string file_of(const std::string& location, std::size_t toi, const std::string& attributes = "",
                    const std::string& content = "", const std::string& tail = "")
{
    return csw::base::concat(R"(<File Content-Location=")", location, R"(" TOI=")", toi, '"', attributes,
                             "><sv:delimiter>0</sv:delimiter>", content, "<sv:delimiter>0</sv:delimiter>", tail,
                             "</File>");
}

std::string segment(std::size_t number)
{
    return csw::base::concat("http://example.com/tv/segment-", number, ".m4s");
}

/// What a DASH session names: segments of their own TOIs, each with its size, type, code and digest.
std::string plain(std::size_t bytes)
{
    return instance_of(bytes, "", [](std::size_t number) {
        return file_of(segment(number), number,
                       R"( Content-Length="400000" Content-Type="video/mp4" Content-MD5="kAFQmDzST7DWlj99KOF/cg==")"
                       R"( FEC-OTI-FEC-Encoding-ID="6" FEC-OTI-Encoding-Symbol-Length="1400")"
                       R"( FEC-OTI-Scheme-Specific-Info="AQABCA==")");
    });
}

/// Every File under one TOI: only the first is taken.
std::string one_toi(std::size_t bytes)
{
    return instance_of(bytes, "", [](std::size_t number) { return file_of(segment(number), 1); });
}

/// Every File under one location: only the first is taken.
std::string one_location(std::size_t bytes)
{
    return instance_of(bytes, "", [](std::size_t number) { return file_of(segment(0), number); });
}

/// Half of the text repair servers of the instance, which every File takes, and half small Files.
std::string base_urls(std::size_t bytes)
{
    std::string urls;
    for (std::size_t number = 0; urls.size() < bytes / 2; ++number)
        urls += csw::base::concat("<d:Base-URL-1>http://repair", number, ".example.com/</d:Base-URL-1>");
    return instance_of(
        bytes, "", [](std::size_t number) { return file_of(csw::base::concat('s', number), number); }, urls);
}

/// Attributes of the instance as long as a File may take them, which every small File inherits.
std::string inherited(std::size_t bytes)
{
    const std::string head =
        csw::base::concat(R"( Content-Type=")", std::string(1000, 't'), R"(" Content-Encoding=")",
                          std::string(1000, 'e'), R"(" FEC-OTI-Scheme-Specific-Info=")", std::string(1000, 'A'), '"');
    return instance_of(bytes, head, [](std::size_t number) { return file_of(csw::base::concat('s', number), number); });
}

/// Files of as many attributes of another namespace each as an element may have.
std::string wide(std::size_t bytes)
{
    std::string attributes;
    for (int i = 0; i < 250; ++i)
        attributes += csw::base::concat(" x:a", i, R"(="v")");
    return instance_of(bytes, "",
                       [&](std::size_t number) { return file_of(csw::base::concat('s', number), number, attributes); });
}

/// Files of content of another namespace nested as deep as a document may go.
std::string deep(std::size_t bytes)
{
    std::string open, close;
    for (int i = 0; i < 60; ++i) {
        open += "<x:e>";
        close.insert(0, "</x:e>");
    }
    return instance_of(bytes, "", [&](std::size_t number) {
        return file_of(csw::base::concat('s', number), number, "", "", open + close);
    });
}

/// Files of many alternate locations each.
std::string alternate_locations(std::size_t bytes)
{
    std::string group = "<d:Alternate-Content-Location-1>";
    for (int i = 0; i < 200; ++i)
        group +=
            csw::base::concat("<d:Alternate-Content-Location>http://r", i, ".example/</d:Alternate-Content-Location>");
    group += "</d:Alternate-Content-Location-1>";
    return instance_of(bytes, "",
                       [&](std::size_t number) { return file_of(csw::base::concat('s', number), number, "", group); });
}

/// Parses the instance, converts it and hands it to a sync engine that monitors the whole session, as a complete
/// instance of the session's FDT goes.
void read_fdt(const std::string& input)
{
    test::fake_params_manager params;
    test::manual_clock clock;
    const auto loop = test::manual_loop::create();
    const auto flute = std::make_shared<test::fake_flute_manager>();
    const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    engine->register_notification(std::make_shared<silent_notification>());
    const fdc::session_id session{ipaddressport(), 7};
    engine->monitor(session, {session.address}, "", false, 0);
    loop->run();

    fdc::flute::fdt_document_parser parser;
    if (!parser.parse_fdt_document(input, input.size())) {
        std::fprintf(stderr, "not read: %s\n", parser.fault().c_str());
        return;
    }
    const auto converter = fdc::se::SessionMgr::make(engine, loop);
    if (parser._r12Document)
        converter->fdt_callback_r12(session, session.address, parser._r12Document, 1);
    else if (parser._mainDocument)
        converter->fdt_callback_main(session, session.address, parser._mainDocument, 1);
    else if (parser._rfc3926Document)
        converter->fdt_callback_rfc3926(session, session.address, parser._rfc3926Document, 1);
    loop->run();
}

reader fdt_document()
{
    return {fdc::flute::fdt_defragmenter::max_instance_size,
            plain,
            {{"one_toi", one_toi},
             {"one_location", one_location},
             {"base_urls", base_urls},
             {"inherited_attributes", inherited},
             {"wide_files", wide},
             {"deep_files", deep},
             {"alternate_locations", alternate_locations}},
            read_fdt};
}

// ALC packets -------------------------------------------------------------------------------------------------------

constexpr std::uint64_t tsi = 7;
constexpr std::size_t datagram_bytes = 1400;
constexpr std::size_t packets_a_batch = 4096; ///< at most what the receive thread hands over at a time

/// The datagrams `make` gives, each behind its length in two bytes, until the input has `bytes`.
std::string datagrams(std::size_t bytes, const std::function<std::string(std::uint64_t)>& make)
{
    std::string input;
    for (std::uint64_t number = 0;; ++number) {
        const std::string datagram = make(number);
        if (input.size() + 2 + datagram.size() > bytes)
            return input;
        input += static_cast<char>(datagram.size() >> 8);
        input += static_cast<char>(datagram.size() & 0xff);
        input += datagram;
    }
}

/// Pads a payload to fill a datagram of the usual size after a header of `header` bytes.
std::string symbols_after(std::size_t header)
{
    return std::string(datagram_bytes - header - fdc::flute::fec_payload_id_size, 's');
}

/// The symbols of one object that is being downloaded, in order.
std::string plain_packets(std::size_t bytes)
{
    return datagrams(bytes, [](std::uint64_t number) {
        return test::object_packet(tsi, 1, static_cast<std::uint16_t>(number), symbols_after(20));
    });
}

/// As many header extensions as a header holds, each of one word, before the symbols of the same object.
std::string many_extensions(std::size_t bytes)
{
    std::string extensions;
    for (int i = 0; i < 240; ++i)
        extensions += test::bytes_of("c8 00 00 00");
    return datagrams(bytes, [&](std::uint64_t number) {
        return test::lct_packet(tsi, 1, extensions,
                                test::big_endian(number & 0xFFFF, 4) + symbols_after(20 + extensions.size()));
    });
}

/// Every packet of an object of its own, which no FDT names.
std::string unnamed_objects(std::size_t bytes)
{
    return datagrams(
        bytes, [](std::uint64_t number) { return test::object_packet(tsi, 1000 + number, 0, symbols_after(20)); });
}

/// Every packet of an FDT instance of its own, one of many symbols that never completes.
std::string new_fdt_instances(std::size_t bytes)
{
    const std::string fti = test::ext_fti_of(1 << 20, 1024);
    return datagrams(bytes, [&](std::uint64_t number) {
        return test::lct_packet(tsi, 0, test::ext_fdt_of(static_cast<std::uint32_t>(number % 0xFFFFF)) + fti,
                                test::big_endian(number % 1024, 4) + std::string(1024, 'f'));
    });
}

/// Takes what it is handed, as an FEC agent does, without keeping it.
struct counting_handler : fdc::flute::ALCCallbackInterface
{
    std::size_t packets = 0;
    void process_alc_packets(const fdc::el_id&, const datagram_batch& batch,
                             const std::vector<fdc::flute::alc_header>&) override
    {
        packets += batch.size();
    }
};

/// Through the FLUTE receiver's intake, in batches, with one session whose object of TOI 1 is being downloaded.
void read_packets(const std::string& input)
{
    test::fake_params_manager params;
    test::manual_clock clock;
    const auto loop = test::manual_loop::create();
    const auto network = std::make_shared<test::fake_mcast_source_manager>();
    fdc::flute::FluteManager manager(network, loop);
    const ipaddressport channel = test::address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, tsi};
    const auto engine = fdc::se::SessionMgr::make(std::weak_ptr<fdc::se::fdt_processor_interface>(), loop);
    manager.start_session(session, {channel}, engine);
    manager.session_transmission_start(session, "lo", 1);
    const fdc::el_id element = test::element_of(1, session, {1});
    fdc::fec::TaskManager::instance().add_element(element);
    manager.start_object_download(element, std::make_shared<counting_handler>());

    datagram_batch batch;
    for (std::size_t at = 0; at + 2 <= input.size();) {
        const std::size_t size = static_cast<std::uint8_t>(input[at]) << 8 | static_cast<std::uint8_t>(input[at + 1]);
        batch.push_back(std::make_shared<std::string>(input.substr(at + 2, size)));
        at += 2 + size;
        if (batch.size() == packets_a_batch || at + 2 > input.size()) {
            network->receive(channel, std::exchange(batch, {}));
            loop->run();
        }
    }
    manager.stop();
    fdc::fec::TaskManager::instance().remove_element(element);
}

reader alc_packets()
{
    // What the intake holds at a time, in datagrams of the usual size.
    return {fdc::flute::FluteOZUCallback::max_waiting_datagrams * datagram_bytes,
            plain_packets,
            {{"many_extensions", many_extensions},
             {"unnamed_objects", unnamed_objects},
             {"new_fdt_instances", new_fdt_instances}},
            read_packets};
}

} // namespace

OZU_COST_READER(fdt_document, fdt_document);
OZU_COST_READER(alc_packets, alc_packets);

} // namespace ozu::bench::cost
