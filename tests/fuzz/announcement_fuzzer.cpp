// Reads the input as an announcement file, as the service discovery receives it: the multipart reader cuts it into
// fragments and has each parsed by its content type (envelope, USD, SDP, schedule, ADP, MPD, init segment), and a
// fresh database on fresh storage takes the fragments as an announcement and then as a bootstrap.

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/manager/sd_parser_multipartMime.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// What lives as long as the process: the clock and the parameters that the database reads.
struct process_wide
{
    ozu::test::manual_clock clock{1600};
    ozu::test::fake_params_manager params;
};

void announce(const std::string& text)
{
    const ozu::test::temp_storage storage;
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    ozu::sd_database_content::setMPDCounter(0);
    ozu::sd_database_content::setISCounter(0);
    const std::string path = storage.path("announcement");
    ozu::test::write_file(path, text);

    ozu::sd_parser_multipartMime reader;
    if (!reader.parse(path))
        return;
    ozu::sd_fragment_list fragments;
    for (const ozu::sd_parsed_ptr& fragment : reader.getParsedObjectList()) {
        check(fragment != nullptr);
        fragments.push_back(fragment);
    }

    const auto scheduler = std::make_shared<ozu::test::fake_file_session_scheduler>();
    for (const bool bootstrap : {false, true}) {
        ozu::sd_serviceDescriptionDatabase database(scheduler);
        ozu::NotificationFlags flags;
        if (bootstrap)
            database.Add_bootstrap_service_description(fragments, flags);
        else
            database.update_service_description(fragments, flags);
        ozu::sd_service_map services;
        database.getServiceMapRef().copyServiceMap(services);
        std::vector<std::string> unused;
        database.getUnusedFileList(unused);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static process_wide shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    announce(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
