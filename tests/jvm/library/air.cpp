// jvm_air DIR [REPORT_URL]
//
// The operator's side of a device's discovery: writes DIR/bootstrap.multipart, which names the announcement service,
// and DIR/unicastUSD, the announcement, for a web server to serve. Then, until its standard input ends, broadcasts the
// announcement of the service "news" in the announcement service's session, and the file "today.txt" in the news
// service's session.
//
// With REPORT_URL the news service asks for reception acknowledgements there, a second after its session ends and a
// back-off of up to a second; DIR/reception_report.xsd is then what that server validates them against.

#include "tests/system/reception_report_schema.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/discovery_air.h"

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace ozu::broadcaster;

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: jvm_air DIR [REPORT_URL]\n";
        return 2;
    }
    const std::filesystem::path web = argv[1];
    service news = file_service("news", 1);
    if (argc == 3) {
        procedure_description procedures;
        procedures.reception.servers = {argv[2]};
        procedures.reception.offset_time = 1;
        procedures.reception.random_time_period = 1;
        news.procedures = procedures;
        std::ofstream(web / "reception_report.xsd") << ozu::test::report_schema;
    }
    const std::string announced = multipart(fragments_of({news}));
    std::ofstream(web / "bootstrap.multipart", std::ios::binary) << bootstrap_file();
    std::ofstream(web / "unicastUSD", std::ios::binary) << announced;
    const carousel sent_announcement = announcement_on_air(announced);
    const carousel sent_file = file_on_air(news, news.base_uri + "today.txt", "today's news", "text/plain");
    std::cout << "on air" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
