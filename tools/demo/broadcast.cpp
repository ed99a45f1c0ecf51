// ozu-broadcast announce DIR [--report URL] [--version N]
// ozu-broadcast send [--fec none|raptor|raptorq] [--loss P] [--rate BITS] [--symbol BYTES] [--block SYMBOLS]
//                    [--sub-blocks N] [--repair PERCENT] [--seed N] [--round N] [--wrong-md5] [--type TYPE]
//                    [--toi N] FILE[=URI]...
// ozu-broadcast air WEB
//
// The options are those of every file, but --wrong-md5, which announces the next file with a digest that it does not
// have, --type, which gives the next file its content type, and --toi, which gives it its TOI (and the files after
// it the next ones).
//
// "announce" side-loads the service "urn:example:demo" into the parameter folder DIR/drv of a middleware, with a
// bootstrap file so that it fetches nothing; with --report the service asks for a reception report of each file,
// posted to URL within two seconds; --version gives every fragment that version. "send" repeats the files in that
// service's FLUTE session, under an FDT that lasts until 2036, until its standard input ends. A file is sent as
// "http://example.com/demo/" and its name, unless a URI follows its last "=". A later "--round" of other files, started
// after the sender of the one before has ended, has an FDT instance and TOIs of its own, so that a receiver takes its
// files as new.
//
// "air" announces the same service as an operator does, with nothing side-loaded: it writes WEB/bootstrap.multipart,
// for a web server to serve, and repeats the announcement in the session that the bootstrap file names, until its
// standard input ends; with --with-stream it also announces the DASH service "urn:example:tv", with its MPD and init
// segment, whose media segments nothing sends.

#include "tools/broadcaster/flute/discovery_air.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "tools/demo/demo_sender.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

const char* const ozu::demo::sender_name = "ozu-broadcast";

namespace {

using namespace ozu::broadcaster;
using namespace ozu::demo;

constexpr std::uint16_t demo_number = 1;
constexpr std::uint16_t stream_number = 2; // that of "ozu-broadcast-stream"
constexpr std::uint64_t default_rate = 40'000'000;

constexpr char usage[] = R"(Usage: ozu-broadcast announce DIR [--report URL] [--version N]
       ozu-broadcast send [options] FILE[=URI]...
       ozu-broadcast air WEB

announce  writes the announcement of the file service urn:example:demo into DIR/drv/sa_ota.txt, and
          DIR/drv/sa_bootstrap.txt, so that a middleware with the data folder DIR fetches no bootstrap
          file; with --report each file asks for a reception report to URL
send      repeats the files in that service's FLUTE session, TSI 1 to 239.1.0.1 port 5001 on lo, until
          its standard input ends; a file goes as http://example.com/demo/ and its name, or as the URI
          after its last "="
air       writes WEB/bootstrap.multipart for a web server to serve, and repeats the announcement in the
          session that it names, until its standard input ends; with --with-stream the announcement also
          holds the DASH service urn:example:tv, its MPD and init segment

Options of send, for every file:
  --fec none|raptor|raptorq   the code (default raptorq)
  --loss SHARE                the share of packets lost, from 0 to below 1 (default 0)
  --rate BITS                 bits a second (default 40000000)
  --repair PERCENT            repair symbols a round, of each block's source symbols (default 25)
  --symbol BYTES, --block SYMBOLS, --sub-blocks N, --seed N, --round N
Options of send, for the next file:
  --wrong-md5, --type TYPE, --toi N
)";

int announce(const std::filesystem::path& data, const std::string& report_server, std::uint64_t version)
{
    service demo = file_service("demo", demo_number);
    demo.version = version;
    if (!report_server.empty()) {
        procedure_description procedures;
        procedures.reception.servers = {report_server};
        procedures.reception.random_time_period = 2;
        demo.procedures = procedures;
    }
    side_load(data, {demo});
    std::cout << "announced urn:example:demo" << std::endl;
    return 0;
}

fec_scheme scheme_of(const std::string& name)
{
    static const std::map<std::string, fec_scheme> schemes = {
        {"none", fec_scheme::no_code}, {"raptor", fec_scheme::raptor}, {"raptorq", fec_scheme::raptorq}};
    const auto found = schemes.find(name);
    if (found == schemes.end())
        fail("no code " + name + "; there are none, raptor and raptorq");
    return found->second;
}

int send(const std::vector<std::string>& arguments)
{
    const service demo = file_service("demo", demo_number);
    flute_session session;
    session.tsi = demo.session.tsi;
    fec_options fec;
    fec.scheme = fec_scheme::raptorq;
    fec.repair_percent = 25;
    std::uint64_t rate = default_rate;
    bool wrong_md5 = false;
    std::uint32_t round = 1;
    struct file_option
    {
        std::string path;
        bool wrong_md5;
        std::string type;
        std::optional<std::uint64_t> toi;
    };
    std::vector<file_option> files;
    std::string type;
    std::optional<std::uint64_t> toi;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--wrong-md5") {
            wrong_md5 = true;
            continue;
        }
        if (option.rfind("--", 0) != 0) {
            files.push_back({option, wrong_md5, type, toi});
            if (toi)
                ++*toi;
            wrong_md5 = false;
            type.clear();
            continue;
        }
        if (i + 1 == arguments.size())
            fail(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--type")
            type = value;
        else if (option == "--fec")
            fec.scheme = scheme_of(value);
        else if (option == "--loss")
            session.air.loss = number(value);
        else if (option == "--rate")
            rate = static_cast<std::uint64_t>(number(value));
        else if (option == "--symbol")
            fec.symbol_length = static_cast<std::uint16_t>(number(value));
        else if (option == "--block")
            fec.max_block_length = static_cast<std::uint16_t>(number(value));
        else if (option == "--sub-blocks")
            fec.sub_blocks = static_cast<std::uint16_t>(number(value));
        else if (option == "--repair")
            fec.repair_percent = static_cast<std::uint32_t>(number(value));
        else if (option == "--seed")
            session.air.seed = static_cast<std::uint32_t>(number(value));
        else if (option == "--toi")
            toi = static_cast<std::uint64_t>(number(value));
        else if (option == "--round")
            round = static_cast<std::uint32_t>(std::min<double>(number(value), last_round));
        else
            fail("unknown option " + option);
    }
    if (files.empty() || files.size() >= tois_a_round || round == 0 || session.air.loss >= 1)
        fail("usage: ozu-broadcast send [options] FILE[=URI]...");
    session.fdt.symbol_length = fec.symbol_length;
    session.fdt.instance_id = round;

    std::uint64_t next_toi = (round - 1) * tois_a_round + 1;
    for (const auto& [file, wrong, content_type, given_toi] : files) {
        const auto equals = file.rfind('=');
        const std::string path = file.substr(0, equals);
        object sent;
        sent.toi = given_toi.value_or(next_toi++);
        sent.uri = equals == std::string::npos ? demo.base_uri + std::filesystem::path(path).filename().string()
                                               : file.substr(equals + 1);
        sent.content = read(path);
        sent.fec = fec;
        if (!content_type.empty())
            sent.content_type = content_type;
        if (wrong)
            sent.md5 = std::string(16, '\x5a');
        try {
            const object_layout layout(sent);
            std::cout << "sending " << sent.uri << ' ' << counted(sent.content.size(), "byte") << " in "
                      << counted(layout.Z, "block") << (layout.scheme == fec.scheme ? "" : " without a code")
                      << std::endl;
        } catch (const std::invalid_argument& refusal) {
            fail(path + " cannot be sent: " + refusal.what());
        }
        session.objects.push_back(std::move(sent));
    }
    carousel air(std::move(session), demo.session.group, demo.session.port, rate);
    // The sender runs until whoever started it closes its input.
    for (std::string line; std::getline(std::cin, line);)
        std::cout << "rounds " << air.rounds() << std::endl;
    air.rounds();
    return 0;
}

int announce_on_air(const std::filesystem::path& web, bool with_stream)
{
    const service carrier = announcement_service();
    std::vector<service> services{file_service("demo", demo_number)};
    std::ostringstream banner;
    banner << "announcing urn:example:demo";
    if (with_stream) {
        services.push_back(dash_service("tv", stream_number));
        banner << " and " << services.back().id << ' ' << services.back().service_class << ' '
               << services.back().mpd_uri();
    }
    banner << " over FLUTE on " << carrier.session.group << " port " << carrier.session.port;
    send_announcement(web, services, banner.str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << usage;
        return 0;
    }
    try {
        if (arguments.size() >= 2 && arguments.size() % 2 == 0 && arguments[0] == "announce") {
            std::string report_server;
            std::uint64_t version = 1;
            for (std::size_t i = 2; i < arguments.size(); i += 2) {
                if (arguments[i] == "--report")
                    report_server = arguments[i + 1];
                else if (arguments[i] == "--version")
                    version = static_cast<std::uint64_t>(number(arguments[i + 1]));
                else
                    fail("unknown option " + arguments[i]);
            }
            return announce(arguments[1], report_server, version);
        }
        if (!arguments.empty() && arguments[0] == "send")
            return send({arguments.begin() + 1, arguments.end()});
        const bool with_stream = arguments.size() == 3 && arguments[2] == "--with-stream";
        if ((arguments.size() == 2 || with_stream) && arguments[0] == "air")
            return announce_on_air(arguments[1], with_stream);
    } catch (const std::exception& failure) {
        fail(failure.what());
    }
    fail("usage: ozu-broadcast announce DIR | send [options] FILE[=URI]... | air WEB [--with-stream]; --help tells "
         "more");
}
