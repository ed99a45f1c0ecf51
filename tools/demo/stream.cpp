// ozu-broadcast-stream announce DIR CLIP [--with-files]
// ozu-broadcast-stream send [--loss P] [--rate BITS] [--repair PERCENT] [--round N] CLIP
// ozu-broadcast-stream flood [--named | --fdt-ids] [--loss P] [--rate BITS] [--size BYTES] CLIP
// ozu-broadcast-stream air WEB CLIP
//
// CLIP is a folder that the packager has filled: "manifest.mpd", "init.mp4" and the media segments
// "seg-0-1.m4s", "seg-0-2.m4s" and on. "announce" side-loads the DASH service "tv" into the parameter folder DIR/drv
// of a middleware, with the MPD and the init segment in the announcement and a bootstrap file so that it fetches
// nothing; with --with-files it announces the file service of "ozu-broadcast send" beside it. "send" repeats the media
// segments with RaptorQ in that service's FLUTE session until its standard input ends; a later "--round", started
// after the sender of the one before has ended, sends them again under an FDT instance and TOIs of its own, so that a
// receiver takes them anew.
//
// "flood" sends new objects of SIZE bytes (1 MB by default) in the service's session, as fast as it can unless a RATE
// is given, until its standard input ends: each under a TOI of its own, from 1 to 65535 and round again. With --named
// each has an FDT instance of its own and is sent whole with RaptorQ and 20 % repair, through the loss. Without, no
// FDT ever names one: its FEC parameters go in band, and every other source symbol is withheld, so that none can be
// decoded. The packets are encoded once and sent again under each new TOI, so the sender outruns any decoder. With
// --fdt-ids it sends no object but FDT instances under ever new ids, from 1 to 2^20 - 1 and round again, each one
// packet of a single symbol that announces 16 MiB, so that none ever completes.
//
// "air" announces the same service as an operator does, with nothing side-loaded: it writes WEB/bootstrap.multipart,
// for a web server to serve, and repeats the announcement in the session that the bootstrap file names, until its
// standard input ends.

#include "tools/broadcaster/flute/discovery_air.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "tools/broadcaster/flute/wire.h"
#include "tools/demo/demo_sender.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

const char* const ozu::demo::sender_name = "ozu-broadcast-stream";

namespace {

using namespace ozu::broadcaster;
using namespace ozu::demo;

constexpr std::uint16_t stream_number = 2;
constexpr std::uint16_t files_number = 1; // that of "ozu-broadcast"
constexpr std::size_t default_flood_size = 1 << 20;
constexpr std::uint32_t flood_repair_percent = 20;
constexpr std::uint64_t last_short_toi = 65535;
constexpr std::size_t toi_offset = 10; // in an LCT header whose TSI and TOI both fit in two bytes
constexpr std::uint32_t last_fdt_instance_id = (1 << 20) - 1;
constexpr std::uint64_t unfinished_fdt_length = 16 << 20;
constexpr std::uint16_t unfinished_fdt_symbol = 1024;

service packaged(const std::filesystem::path& clip)
{
    service tv = dash_service("tv", stream_number);
    tv.mpd = read(clip / "manifest.mpd");
    tv.init_segment = read(clip / "init.mp4");
    return tv;
}

int announce(const std::filesystem::path& data, const std::filesystem::path& clip, bool with_files)
{
    const service tv = packaged(clip);
    std::vector<service> services{tv};
    if (with_files)
        services.push_back(file_service("demo", files_number));
    side_load(data, services);
    std::cout << tv.id << ' ' << tv.service_class << ' ' << tv.mpd_uri() << std::endl;
    return 0;
}

/// Reads the arguments of a command: "--flag" alone when `flag` knows it, "--name VALUE" when `take` knows the name
/// and the value, and the one argument without "--", the clip, which it returns.
std::string clip_of(const std::vector<std::string>& arguments,
                    const std::function<bool(const std::string&, double)>& take,
                    const std::function<bool(const std::string&)>& flag = {})
{
    std::string clip;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (flag && flag(option))
            continue;
        if (option.rfind("--", 0) != 0) {
            clip = option;
            continue;
        }
        if (i + 1 == arguments.size())
            fail(option + " needs a value");
        if (!take(option, number(arguments[++i])))
            fail("unknown option " + option + " or a value out of its range");
    }
    return clip;
}

int send(const std::vector<std::string>& arguments)
{
    double loss = 0.1;
    std::uint64_t rate = 8'000'000;
    std::uint32_t repair = 50;
    std::uint32_t round = 1;
    const std::string clip = clip_of(arguments, [&](const std::string& option, double value) {
        if (option == "--loss")
            loss = value;
        else if (option == "--rate")
            rate = static_cast<std::uint64_t>(value);
        else if (option == "--repair")
            repair = static_cast<std::uint32_t>(value);
        else if (option == "--round" && value >= 1 && value <= last_round)
            round = static_cast<std::uint32_t>(value);
        else
            return false;
        return true;
    });
    if (clip.empty() || loss >= 1)
        fail("usage: ozu-broadcast-stream send [options] CLIP");
    const service tv = packaged(clip);
    flute_session session;
    session.tsi = tv.session.tsi;
    session.air.loss = loss;
    session.fdt.instance_id = round;
    for (std::uint64_t number = 1; number < tois_a_round; ++number) {
        const std::uint64_t toi = (round - 1) * tois_a_round + number;
        const std::string name = "seg-0-" + std::to_string(number) + ".m4s";
        if (!std::filesystem::exists(std::filesystem::path(clip) / name))
            break;
        object segment{toi, tv.base_uri + name, read(std::filesystem::path(clip) / name), {fec_scheme::raptorq}};
        segment.fec.repair_percent = repair;
        segment.content_type = "video/mp4";
        std::cout << "sending " << segment.uri << ' ' << counted(segment.content.size(), "byte") << std::endl;
        session.objects.push_back(std::move(segment));
    }
    if (session.objects.empty())
        fail("no media segment in " + clip);
    session.fdt.symbol_length = session.objects.front().fec.symbol_length;
    carousel air(std::move(session), tv.session.group, tv.session.port, rate);
    for (std::string line; std::getline(std::cin, line);)
        std::cout << "rounds " << air.rounds() << std::endl;
    air.rounds();
    return 0;
}

/// The packets of an object whose TSI and TOI fit in two bytes each, as they would be under `toi`.
packet_list under_toi(packet_list packets, std::uint64_t toi)
{
    for (std::string& packet : packets) {
        packet[toi_offset] = static_cast<char>(toi >> 8);
        packet[toi_offset + 1] = static_cast<char>(toi & 0xff);
    }
    return packets;
}

/// One symbol of an FDT instance of `unfinished_fdt_length` bytes, with TSI and TOI of 48 bits each.
std::string unfinished_fdt_packet(std::uint64_t tsi, std::uint32_t instance_id)
{
    constexpr unsigned header_words = 10; // the fixed fields, EXT_FDT and EXT_FTI
    std::string packet;
    put(packet, 0x10b0, 2); // version 1; a TSI, a TOI and a half word each
    put(packet, header_words, 1);
    put(packet, 0, 1); // Compact No-Code
    put(packet, 0, 4); // CCI
    put(packet, tsi, 6);
    put(packet, 0, 6);                        // TOI 0: the FDT
    put(packet, 0xC0100000 | instance_id, 4); // EXT_FDT, FLUTE version 1
    put(packet, 0x4004, 2);                   // EXT_FTI of four words
    put(packet, unfinished_fdt_length, 6);
    put(packet, 0, 2); // FEC Instance ID
    put(packet, unfinished_fdt_symbol, 2);
    put(packet, unfinished_fdt_length / unfinished_fdt_symbol, 4);
    put(packet, 0, 2); // source block 0
    put(packet, instance_id % (unfinished_fdt_length / unfinished_fdt_symbol), 2);
    packet.append(unfinished_fdt_symbol, 'f');
    return packet;
}

void send_unfinished_fdts(multicast_sender& sender, std::uint64_t tsi, std::atomic<std::uint64_t>& instances)
{
    constexpr std::uint32_t per_send = 64;
    for (std::uint32_t id = 1; !sender.is_stopped();) {
        packet_list packets;
        for (std::uint32_t i = 0; i < per_send; ++i, id = id % last_fdt_instance_id + 1)
            packets.push_back(unfinished_fdt_packet(tsi, id));
        sender.send(packets);
        instances += per_send;
    }
}

int flood(const std::vector<std::string>& arguments)
{
    bool named = false;
    bool fdt_ids = false;
    double loss = 0;
    std::uint64_t rate = multicast_sender::unlimited;
    std::size_t size = default_flood_size;
    const auto take = [&](const std::string& option, double value) {
        if (option == "--loss")
            loss = value;
        else if (option == "--rate")
            rate = static_cast<std::uint64_t>(value);
        else if (option == "--size")
            size = static_cast<std::size_t>(value);
        else
            return false;
        return true;
    };
    const std::string clip = clip_of(arguments, take, [&](const std::string& option) {
        return (option == "--named" && (named = true)) || (option == "--fdt-ids" && (fdt_ids = true));
    });
    if (clip.empty() || loss >= 1 || size == 0 || (named && fdt_ids))
        fail("usage: ozu-broadcast-stream flood [options] CLIP");
    const service tv = packaged(clip);
    flute_session session;
    session.tsi = tv.session.tsi;
    session.air.loss = loss;
    object sent{1, tv.base_uri + "flood.m4s", sample_content(size, 1), {fec_scheme::raptorq}};
    sent.content_type = "video/mp4";
    if (named) {
        sent.fec.repair_percent = flood_repair_percent;
    } else {
        sent.fec.repair_percent = 0;
        sent.in_band_fti = true;
        sent.withheld = [](std::uint32_t, std::uint32_t esi) { return esi % 2 == 1; };
    }
    session.fdt.symbol_length = sent.fec.symbol_length;
    session.objects.push_back(sent);
    const packet_list packets = object_packets(session);

    multicast_sender sender(tv.session.group, tv.session.port, rate);
    std::atomic<std::uint64_t> objects = 0;
    std::thread sending([&] {
        if (fdt_ids)
            return send_unfinished_fdts(sender, tv.session.tsi, objects);
        for (std::uint64_t toi = 1; !sender.is_stopped(); toi = toi % last_short_toi + 1) {
            if (named) {
                session.fdt.instance_id = static_cast<std::uint32_t>(toi);
                session.objects.front().toi = toi;
                session.objects.front().uri = tv.base_uri + "flood-" + std::to_string(toi) + ".m4s";
                sender.send(fdt_packets(session));
            }
            sender.send(under_toi(packets, toi));
            ++objects;
        }
    });
    for (std::string line; std::getline(std::cin, line);)
        std::cout << "objects " << objects << std::endl;
    sender.stop();
    sending.join();
    std::cout << "objects " << objects << std::endl;
    return 0;
}

int announce_on_air(const std::filesystem::path& web, const std::filesystem::path& clip)
{
    const service tv = packaged(clip);
    std::ostringstream banner;
    banner << tv.id << ' ' << tv.service_class << ' ' << tv.mpd_uri();
    send_announcement(web, {tv}, banner.str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        const bool with_files = arguments.size() == 4 && arguments[3] == "--with-files";
        if ((arguments.size() == 3 || with_files) && arguments[0] == "announce")
            return announce(arguments[1], arguments[2], with_files);
        if (!arguments.empty() && arguments[0] == "send")
            return send({arguments.begin() + 1, arguments.end()});
        if (!arguments.empty() && arguments[0] == "flood")
            return flood({arguments.begin() + 1, arguments.end()});
        if (arguments.size() == 3 && arguments[0] == "air")
            return announce_on_air(arguments[1], arguments[2]);
    } catch (const std::exception& failure) {
        fail(failure.what());
    }
    fail("usage: ozu-broadcast-stream announce DIR CLIP [--with-files] | ozu-broadcast-stream send|flood [options] "
         "CLIP | ozu-broadcast-stream air WEB CLIP");
}
