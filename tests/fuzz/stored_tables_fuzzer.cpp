// Hands the rest of the input, as the body of a stored item, to the loader of the table that the first byte chooses.
// Items go through the reliable storage, which writes their checksum, so that each body reaches its parser; the
// storage lies in memory. Where a loader is private to its component, the parser it calls is fuzzed instead.

#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/update/timeout_counter.h"
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/parameter_constants.h"
#include "manager/lifecycle/ozu_lifecycle_mgr.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/temp_files/file_desc_pool_map.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

namespace file = csw::base::file;
using csw::base::reliable_data_storage;

/// Where the internal root lies: in memory.
constexpr char root[] = "/ramfs/stored_tables";

/// Stores `body` as the item `name` under the versions that its loader accepts.
void store(const std::string& name, const std::string& body, const char* minor, const char* major)
{
    reliable_data_storage::get_instance().set_versions(minor, major);
    if (!reliable_data_storage::get_instance().store(name, body))
        std::abort();
}

void app_table_file(const std::string& body)
{
    ozu::app_table table(true);
    table.set_app_root("fuzz");
    store("fuzz/app_data/app_table.dat", body, "2", "2");
    table.load_app_data_from_file();
}

void element_table_file(const std::string& body)
{
    ozu::met table(true);
    table.buildPersistanceFilePath("FDRoot");
    store("FDRoot/ovhd/met.dat", body, "2", "2");
    table.load_met_from_file();
}

void uri_location_map(const std::string& body)
{
    store(ozu::fd_file_store::getRFSFilePath(), body, "2", "2");
    ozu::test::recording_component_callback reports;
    const ozu::fd_file_store store(nullptr, ozu::test::manual_loop::create(), &reports);
}

void service_database(const std::string& body)
{
    store("service_discovery_persist.xml", body, "0", "1");
    ozu::sd_serviceDescriptionDatabase database;
    database.loadFromServiceDescriptionDatabasePersistFile();
}

void unicast_response_cache(const std::string& body)
{
    store(ozu::unicast_response_cache_file, body, "0", "1");
    ozu::readUnicastResponseCacheFile();
}

void temp_file_pool(const std::string& body)
{
    csw::base::byte_stream_reader reader(body);
    std::string application;
    if (csw::base::unpack_string(reader, application))
        ozu::FileDescPoolMap().unpackServiceData(reader);
}

void reception_report(const std::string& body)
{
    csw::base::byte_stream_reader reader(body);
    ozu::rr_parser_receptionReportRequest().unpack(reader);
}

void plmn_list(const std::string& body)
{
    ozu::ozu_plmn_data data;
    ozu::ozu_plmn_data_xsde_packer_unpacker().unpack(body, data);
}

void fdt_table(const std::string& body)
{
    store(fdc::se::FDSyncEngineImpl::_fdt_table_file, body, "2", "2");
    const fdc::se::FDSyncEngineImpl engine(ozu::test::manual_loop::create(),
                                           csw::base::make_shared<ozu::test::fake_flute_manager>());
}

void repair_deadlines(const std::string& body)
{
    store("file_repair_persistence/file_repair.dat", body, "0", "1");
    ozu::test::recording_component_callback reports;
    ozu::FileRepair repair(nullptr, ozu::test::manual_loop::create(), &reports);
    repair.init();
    repair.start({});
    repair.shutdown();
}

void configuration(const std::string& body)
{
    store("Config_params.xml", body, "0", "1");
    ozu::OzuConfigManager(ozu::PRYLConfigParams{}).initializeConfigFromRFS({1, 1});
}

void provisioning(const std::string& body)
{
    store(ozu::parameter_file::stored_provisioning, body, "0", "1");
    ozu::OzuProvisioningManager(ozu::PRYLProvisioningParams{}).processStoredFileInRFS();
}

void wakeup_plan(const std::string& body)
{
    store("LifecyclePersistDir/LifecyclePersist.data", body, "0", "1");
    ozu::test::fake_component_access manager;
    // In the foreground the lifecycle starts no guard timer.
    ozu::OzuLifecycleManager(4, false, nullptr, &manager).initComponentsAndReadPersistedData();
}

void timeout_counter(const std::string& body)
{
    store("timeout_counter.txt", body, "0", "1");
    // A count that the next failed capture cannot count up from, or that reads as the mark of one not yet loaded, is
    // not a count.
    const std::int32_t count = ozu::timeout_counter().get();
    if (count < 0 || count == std::numeric_limits<std::int32_t>::max())
        std::abort();
}

using loader = void (*)(const std::string&);
// New tables go at the end, so that each seed's first byte keeps choosing its table.
constexpr loader loaders[] = {
    app_table_file, element_table_file, uri_location_map, service_database, unicast_response_cache,
    temp_file_pool, reception_report,   plmn_list,        fdt_table,        repair_deadlines,
    configuration,  provisioning,       wakeup_plan,      timeout_counter};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The sync engine reads its table only where downloads outlive a restart.
    static ozu::test::fake_params_manager params;
    params.setEnableFDAcrossRestarts(true);
    file::set_base_path(root);
    file::set_external_base_path(std::string(root) + "/external");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    loaders[data[0] % std::size(loaders)](body);
    reliable_data_storage::get_instance().remove("", true);
    return 0;
}
