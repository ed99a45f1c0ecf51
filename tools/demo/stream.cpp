// ozu-broadcast-stream announce DIR CLIP
// ozu-broadcast-stream send [--loss P] [--rate BITS] [--repair PERCENT] CLIP
// ozu-broadcast-stream air WEB CLIP
//
// CLIP is a folder that the packager has filled: "manifest.mpd", "init.mp4" and the media segments
// "seg-0-1.m4s", "seg-0-2.m4s" and on. "announce" side-loads the DASH service "tv" into the parameter folder DIR/drv
// of a middleware, with the MPD and the init segment in the announcement and a bootstrap file so that it fetches
// nothing. "send" repeats the media segments with RaptorQ in that service's FLUTE session until its standard input
// ends.
//
// "air" announces the same service as an operator does, with nothing side-loaded: it writes WEB/bootstrap.multipart,
// for a web server to serve, and repeats the announcement in the session that the bootstrap file names, until its
// standard input ends.

#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/discovery_air.h"
#include "tools/broadcaster/flute/multicast_sender.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

using namespace ozu::broadcaster;

constexpr std::uint16_t stream_number = 1;
constexpr std::uint16_t carrier_number = 9;

[[noreturn]] void fail(const std::string& complaint)
{
    std::cerr << "ozu-broadcast-stream: " << complaint << '\n';
    std::exit(2);
}

std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

service packaged(const std::filesystem::path& clip)
{
    service tv = dash_service("tv", stream_number);
    tv.mpd = read(clip / "manifest.mpd");
    tv.init_segment = read(clip / "init.mp4");
    return tv;
}

int announce(const std::filesystem::path& data, const std::filesystem::path& clip)
{
    const service tv = packaged(clip);
    const std::filesystem::path drv = data / "drv";
    write(drv / "sa_ota.txt", multipart(fragments_of({tv})));
    write(drv / "sa_bootstrap.txt", multipart(fragments_of({file_service("announcement", carrier_number)})));
    std::cout << tv.id << ' ' << tv.service_class << ' ' << tv.mpd_uri() << std::endl;
    return 0;
}

double number(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    if (!(in >> value) || !in.eof() || value < 0)
        fail("not a number: " + text);
    return value;
}

int send(const std::vector<std::string>& arguments)
{
    double loss = 0.1;
    std::uint64_t rate = 8'000'000;
    std::uint32_t repair = 50;
    std::string clip;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option.rfind("--", 0) != 0) {
            clip = option;
            continue;
        }
        if (i + 1 == arguments.size())
            fail(option + " needs a value");
        const double value = number(arguments[++i]);
        if (option == "--loss")
            loss = value;
        else if (option == "--rate")
            rate = static_cast<std::uint64_t>(value);
        else if (option == "--repair")
            repair = static_cast<std::uint32_t>(value);
        else
            fail("unknown option " + option);
    }
    if (clip.empty() || loss >= 1)
        fail("usage: ozu-broadcast-stream send [options] CLIP");
    const service tv = packaged(clip);
    flute_session session;
    session.tsi = tv.session.tsi;
    session.air.loss = loss;
    for (std::uint64_t toi = 1;; ++toi) {
        const std::string name = "seg-0-" + std::to_string(toi) + ".m4s";
        if (!std::filesystem::exists(std::filesystem::path(clip) / name))
            break;
        object segment{toi, tv.base_uri + name, read(std::filesystem::path(clip) / name), {fec_scheme::raptorq}};
        segment.fec.repair_percent = repair;
        segment.content_type = "video/mp4";
        std::cout << "sending " << segment.uri << ' ' << segment.content.size() << " bytes" << std::endl;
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

int announce_on_air(const std::filesystem::path& web, const std::filesystem::path& clip)
{
    const service tv = packaged(clip);
    write(web / "bootstrap.multipart", bootstrap_file());
    const carousel air = announcement_on_air(multipart(fragments_of({tv})));
    std::cout << tv.id << ' ' << tv.service_class << ' ' << tv.mpd_uri() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() == 3 && arguments[0] == "announce")
            return announce(arguments[1], arguments[2]);
        if (!arguments.empty() && arguments[0] == "send")
            return send({arguments.begin() + 1, arguments.end()});
        if (arguments.size() == 3 && arguments[0] == "air")
            return announce_on_air(arguments[1], arguments[2]);
    } catch (const std::exception& failure) {
        fail(failure.what());
    }
    fail("usage: ozu-broadcast-stream announce DIR CLIP | ozu-broadcast-stream send [options] CLIP | "
         "ozu-broadcast-stream air WEB CLIP");
}
