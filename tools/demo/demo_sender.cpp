#include "tools/demo/demo_sender.h"

#include "tools/broadcaster/flute/discovery_air.h"
#include "tools/broadcaster/flute/multicast_sender.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace ozu::demo {

using namespace broadcaster;

void fail(const std::string& complaint)
{
    std::cerr << sender_name << ": " << complaint << '\n';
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

std::string counted(std::uint64_t number, const std::string& noun)
{
    return std::to_string(number) + ' ' + noun + (number == 1 ? "" : "s");
}

double number(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    if (!(in >> value) || !in.eof() || value < 0)
        fail("not a number: " + text);
    return value;
}

void side_load(const std::filesystem::path& data, const std::vector<service>& services)
{
    const std::filesystem::path drv = data / "drv";
    write(drv / "sa_ota.txt", multipart(fragments_of(services)));
    // The bootstrap names an announcement service that nothing sends; the side-loaded file is the announcement.
    write(drv / "sa_bootstrap.txt", multipart(fragments_of({file_service("announcement", carrier_number)})));
}

void send_announcement(const std::filesystem::path& web, const std::vector<service>& services,
                       const std::string& banner)
{
    write(web / "bootstrap.multipart", bootstrap_file());
    const carousel air = announcement_on_air(multipart(fragments_of(services)));
    std::cout << banner << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
}

} // namespace ozu::demo
