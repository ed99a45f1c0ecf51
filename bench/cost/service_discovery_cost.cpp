// What service discovery's readers cost by the shape of an announcement: the container that cuts it into parts, and
// the parts' fragments as the service database takes them, with the update and the persistence that they drive.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/manager/sd_parser_multipartMime.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <algorithm>
#include <fstream>

namespace ozu::bench::cost {
namespace {

using broadcaster::fragment;
using broadcaster::service;

constexpr std::size_t container_bound = sd_parser_multipartMime::largest_container;
/// A USD or a schedule is an XML document, which is read only within 4 MiB; these stay below it.
constexpr std::size_t largest_document = std::size_t{7} << 19;

/// Parses the container as service discovery does, from a file. The file arrives before it is read: it is written
/// once for each input, and the reads of one input do not count its writing.
std::list<sd_parsed_ptr> parsed(const std::string& input)
{
    const std::string path = storage_root() + "/announcement";
    static std::pair<const char*, std::size_t> written{};
    if (written != std::pair(input.data(), input.size())) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
        written = {input.data(), input.size()};
    }
    sd_parser_multipartMime parser;
    parser.parse(path);
    return parser.getParsedObjectList();
}

std::size_t size_of(const std::vector<fragment>& fragments)
{
    std::size_t bytes = 0;
    for (const fragment& each : fragments)
        bytes += each.body.size() + each.uri.size() + 64;
    return bytes;
}

/// The envelope, an XML document too, names at most this many fragments.
constexpr std::size_t most_fragments = 12'000;

/// File services of their own SDPs and schedules, as many as make `bytes`. Their SDPs have 1,000 TMGIs each, so that
/// the envelope of a whole container names no more than it may.
std::vector<service> ordinary_services(std::size_t bytes, const std::string& prefix = "s")
{
    const auto make = [&](std::size_t number) {
        service made = broadcaster::file_service(prefix + std::to_string(number), static_cast<std::uint16_t>(number));
        for (std::uint64_t more = 1; more < 1'000; ++more)
            made.session.tmgis.push_back(number + (more << 20));
        return made;
    };
    const std::size_t each = size_of(broadcaster::fragments_of({make(1)}));
    std::vector<service> services;
    for (std::size_t number = 1; number <= std::max<std::size_t>(1, bytes / each); ++number)
        services.push_back(make(number));
    return services;
}

std::string plain_announcement(std::size_t bytes)
{
    return broadcaster::multipart(broadcaster::fragments_of(ordinary_services(bytes)));
}

std::vector<std::uint64_t> tmgis_of(std::size_t bytes)
{
    std::vector<std::uint64_t> tmgis;
    constexpr std::uint64_t first = std::uint64_t{1} << 40; // 14 digits and a comma each
    for (std::uint64_t tmgi = first; tmgis.size() < std::max<std::size_t>(1, bytes / 15); ++tmgi)
        tmgis.push_back(tmgi);
    return tmgis;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string delivery_method_of(const std::string& usd)
{
    const std::string close = "</deliveryMethod>";
    const std::size_t begin = usd.find("<deliveryMethod");
    return usd.substr(begin, usd.find(close) + close.size() - begin);
}

/// One USD whose delivery methods name a large SDP, of a quarter of the bytes, and a small one in turn, as many as
/// its document holds; ordinary services make up the rest.
std::string methods_naming_one_sdp(std::size_t bytes)
{
    service named = broadcaster::file_service("named", 60'000);
    named.session.tmgis = tmgis_of(bytes / 4);
    std::vector<fragment> fragments = broadcaster::fragments_of({named});
    const std::string small_uri = named.base_uri + "small.sdp";
    fragments.push_back(broadcaster::sdp_fragment(small_uri, broadcaster::file_service("small", 59'999).session));

    std::string& usd = fragments.front().body;
    const std::string method = delivery_method_of(usd);
    std::string small_method = method;
    replace_all(small_method, named.sdp_uri(), small_uri);
    const std::size_t room = std::min(bytes / 4, largest_document - usd.size());
    std::string methods;
    while (methods.size() + small_method.size() + method.size() < room)
        methods += small_method + method;
    usd.replace(usd.find(method), method.size(), methods + method);

    const std::size_t rest = bytes - std::min(bytes, size_of(fragments));
    for (fragment& each : broadcaster::fragments_of(ordinary_services(rest, "o")))
        fragments.push_back(std::move(each));
    return broadcaster::multipart(fragments);
}

/// Services whose USDs all name one fragment of the first, in a quarter of the bytes (as many as the envelope may
/// name beside the others): its SDP, of half of the bytes, or its schedule, of as much as its document holds. Ordinary
/// services make up the rest.
std::string services_naming_one(std::size_t bytes, bool schedule)
{
    service named = broadcaster::file_service("named", 60'000);
    const fragment usd = broadcaster::usd_fragment(named);
    const std::size_t usd_size = usd.body.size() + usd.uri.size() + 64;
    const std::size_t usds = std::min(bytes / 4 / usd_size, most_fragments / 2);
    if (schedule) {
        const broadcaster::scheduled_session session = named.schedule->sessions.front();
        const std::size_t each = broadcaster::schedule_fragment("s", *named.schedule).body.size();
        named.schedule->sessions.assign(std::min(bytes / 4, largest_document) / each, session);
    } else {
        named.session.tmgis = tmgis_of(bytes / 2);
    }
    std::vector<fragment> fragments = broadcaster::fragments_of({named});
    for (std::size_t number = 2; number <= usds; ++number) {
        const std::string name = "n" + std::to_string(number);
        fragment copy = usd;
        replace_all(copy.body, "urn:example:named", "urn:example:" + name);
        copy.uri = "http://example.com/" + name + "/usd.xml";
        fragments.push_back(std::move(copy));
    }

    const std::size_t rest = bytes - std::min(bytes, size_of(fragments));
    for (fragment& each : broadcaster::fragments_of(ordinary_services(rest, "o")))
        fragments.push_back(std::move(each));
    return broadcaster::multipart(fragments);
}

/// One service whose SDP lists its TMGIs, half of the bytes, in descending order: a set that took each in turn at its
/// place would move all that it held for each. Ordinary services make up the rest.
std::string descending_tmgis(std::size_t bytes)
{
    service named = broadcaster::file_service("named", 60'000);
    named.session.tmgis = tmgis_of(bytes / 2);
    std::reverse(named.session.tmgis.begin(), named.session.tmgis.end());
    std::vector<fragment> fragments = broadcaster::fragments_of({named});
    const std::size_t rest = bytes - std::min(bytes, size_of(fragments));
    for (fragment& each : broadcaster::fragments_of(ordinary_services(rest, "o")))
        fragments.push_back(std::move(each));
    return broadcaster::multipart(fragments);
}

/// `make`, for at most `bytes`: the container's bound refuses a larger file unread, so an input that overshoots is
/// made again for a smaller share.
maker within_bytes(maker make)
{
    return [make](std::size_t bytes) {
        for (std::size_t target = bytes;;) {
            std::string input = make(target);
            if (input.size() <= bytes || target < 1024)
                return input;
            target = static_cast<std::size_t>(static_cast<double>(target) * 0.999 * static_cast<double>(bytes) /
                                              static_cast<double>(input.size()));
        }
    };
}

/// Takes the announcement into an empty database, which persists it.
void apply(const std::string& input)
{
    const std::list<sd_parsed_ptr> fragments = parsed(input);
    sd_serviceDescriptionDatabase database;
    NotificationFlags flags;
    database.update_service_description(fragments, flags);
}

reader announcement_reader()
{
    reader made;
    made.bound = container_bound;
    made.plain = within_bytes(plain_announcement);
    made.hostile = {
        {"methods_naming_one_sdp", within_bytes(methods_naming_one_sdp)},
        {"services_naming_one_sdp", within_bytes([](std::size_t bytes) { return services_naming_one(bytes, false); })},
        {"services_naming_one_schedule",
         within_bytes([](std::size_t bytes) { return services_naming_one(bytes, true); })},
        {"descending_tmgis", within_bytes(descending_tmgis)},
    };
    made.read = apply;
    return made;
}
OZU_COST_READER(sd_announcement, announcement_reader);

// The container alone: its parts are parsed, but go nowhere.

const std::string container_header = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"";

/// Lines of `line` bytes of dashes (at most an eighth of the bytes), in one part, after a boundary of `boundary`
/// bytes: dashes, and a letter at the end. A search for the delimiter would compare nearly all of it at each byte.
std::string dash_lines(std::size_t bytes, std::size_t boundary, std::size_t line)
{
    line = std::min(line, bytes / 8);
    const std::string delimiter = "--" + std::string(boundary - 1, '-') + "x";
    std::string text = container_header + delimiter.substr(2) + "\";\r\n" + delimiter + "\r\n" +
                       "Content-Type: text/plain\r\nContent-Location: dashes\r\n";
    const std::string dashes = std::string(line, '-') + "\r\n";
    while (text.size() + dashes.size() < bytes)
        text += dashes;
    return text + delimiter + "--\r\n";
}

/// Lines that begin with the delimiter and go on with something else, so none ends the part.
std::string delimiter_prefixed_lines(std::size_t bytes)
{
    const std::string boundary(sd_parser_multipartMime::longest_boundary, 'b');
    const std::string delimiter = "--" + boundary;
    std::string text = container_header + boundary + "\";\r\n" + delimiter + "\r\n" +
                       "Content-Type: text/plain\r\nContent-Location: lines\r\n";
    const std::string line = delimiter + "x\r\n";
    while (text.size() + line.size() < bytes)
        text += line;
    return text + delimiter + "--\r\n";
}

/// Parts of a few bytes, each of a type that has no parser.
std::string tiny_parts(std::size_t bytes)
{
    std::string text = container_header + "b\";\r\n--b\r\n";
    const std::string part = "Content-Type: text/plain\r\nContent-Location: t\r\nt\r\n--b\r\n";
    while (text.size() + part.size() < bytes)
        text += part;
    return text;
}

reader container_reader()
{
    reader made;
    made.bound = container_bound;
    made.plain = within_bytes(plain_announcement);
    made.hostile = {
        {"longest_boundary_4mib_dash_lines", within_bytes([](std::size_t bytes) {
             return dash_lines(bytes, sd_parser_multipartMime::longest_boundary, 4 << 20);
         })},
        {"boundary_128kib_dash_lines",
         within_bytes([](std::size_t bytes) { return dash_lines(bytes, 128 << 10, 4 << 20); })},
        {"short_dash_lines", within_bytes([](std::size_t bytes) { return dash_lines(bytes, 10, 80); })},
        {"delimiter_prefixed_lines", within_bytes(delimiter_prefixed_lines)},
        {"tiny_parts", within_bytes(tiny_parts)},
    };
    made.read = [](const std::string& input) { parsed(input); };
    return made;
}
OZU_COST_READER(sd_container, container_reader);

} // namespace
} // namespace ozu::bench::cost
