// The readers of the stored tables: a table that the system wrote before a restart, read back whole through the
// reliable storage within its bound and taken apart into the component's records.
//
// "app_table" is the file-delivery gateway's table of apps, read up to its bound of 67 records of 256 KiB each. The
// plain table holds every app it may, each with a few services of ordinary paths; the hostile ones put every path
// under one service of one app (many records under one key), or give each app a few very long paths, opaque data
// and a long id (long names).
//
// "element_table" is the file-delivery store's table of delivered files, read up to its bound of 16 MiB. The plain
// table holds ordinary files, each used by one app under one path; the hostile ones give each file the 255 paths an
// element may have and many apps (many records under one key), or very long paths and locations (long names).
//
// "file_store" is the map of files served over the local HTTP server, read at the store's construction up to its bound
// of 16 MiB: ordinary entries, or every entry under one URI, a few of very long URIs and content types, or one entry
// the size of the input. "pool" is one service's lent temporary files, read at the pools' start up to 4 MiB: ordinary
// pairs, or every pair for one source and file, pairs of very long URIs, or one pair of one long URI.
// "reception_reports" is one service's waiting reports, read at the reporting's start up to 16 MiB: ordinary reports of
// a few files, or reports of as many files as one document may hold (many records under one key), of one very long URI
// each, or of one URI as long as a document may be. "repair_table" is the deadlines of files waiting for repair, read
// at the repair's start up to its 65,536 entries: distinct files in order, or one file named by every entry, or every
// file in descending order.
#include "bench/cost/cost.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/reception_reporting/reception_reporting.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/reception_reporting/reception_reporting_access.h"
#include "transport/file_repair/repair/file_repair.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ozu::bench::cost {
namespace {

constexpr std::size_t app_table_bound = 16 + app_table::max_stored_apps * (std::size_t{256} << 10);
constexpr char app_root[] = "bench_apps";

/// Points the storage at a temporary root for the benchmark's life. Called where a reader is made, in the parent, so
/// that the children that read share the root and the parent removes it at its end: a child ends with `_exit`.
void use_temporary_storage()
{
    static test::temp_storage storage;
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
}

/// Stores `input` as the item `name`, once for the rounds of one input unless a round deleted it, as a reader does with
/// a table that it finds damaged: what is measured is the start's read of it.
void store_once(const std::string& name, const std::string& input)
{
    static std::string stored;
    auto& items = csw::base::reliable_data_storage::get_instance();
    if (stored == input && items.exists(name))
        return;
    items.store(name, input);
    stored = input;
}

std::string app_id(std::size_t index, std::size_t length)
{
    std::string id = "com.example.app" + std::to_string(index) + '.';
    id.resize(std::max(length, id.size()), 'a');
    return id;
}

/// A table of `apps` apps whose ids have `id_length` bytes, filled to about `bytes` with `services` services an app,
/// each of paths of `path_length` bytes.
std::string app_table_of(std::size_t bytes, std::size_t apps, std::size_t id_length, std::size_t services,
                         std::size_t path_length)
{
    const std::size_t path_bytes = path_length + 2 * 8 + 16 + 8 + 2;
    const std::size_t per_app = bytes / apps;
    const std::size_t paths = std::max<std::size_t>(1, per_app / path_bytes / services);
    std::string out;
    csw::base::record_writer(out).u64(1).u64(apps);
    for (std::size_t app = 0; app < apps; ++app) {
        fd_app_params_type record;
        for (std::size_t service = 0; service < services; ++service) {
            service_info info;
            info.service_id = static_cast<std::int32_t>(service + 1);
            for (std::size_t path = 0; path < paths; ++path) {
                std::string name = "/files/" + std::to_string(service) + '/' + std::to_string(path) + '/';
                name.resize(std::max(path_length, name.size()), 'p');
                path_params_type params;
                params.opaque_data = "o";
                info.paths.emplace_back(std::move(name), params);
            }
            record.service_list.push_back(std::move(info));
        }
        const std::string id = app_id(app, id_length);
        csw::base::record_writer(out).u64(id.size()).bytes(id);
        app_table::pack_app_params(record, out);
    }
    return out;
}

reader app_table_reader()
{
    use_temporary_storage();
    reader table;
    table.bound = app_table_bound;
    table.plain = [](std::size_t bytes) { return app_table_of(bytes, app_table::max_user_apps, 24, 4, 40); };
    table.hostile = {
        {"one_app_one_service_every_path", [](std::size_t bytes) { return app_table_of(bytes, 1, 24, 1, 40); }},
        {"long_names",
         [](std::size_t bytes) {
             const std::size_t share = bytes / app_table::max_user_apps;
             return app_table_of(bytes, app_table::max_user_apps, std::min<std::size_t>(60'000, share / 2), 1,
                                 share / 4);
         }},
    };
    table.read = [](const std::string& input) {
        app_table apps(true);
        apps.set_app_root(app_root);
        store_once(apps.persist_filename(), input);
        apps.load_app_data_from_file();
    };
    return table;
}

constexpr std::size_t element_table_bound = std::size_t{16} << 20;

/// A table of elements filled to about `bytes`, each with `paths` paths and `apps` apps, its texts of `name_length`.
std::string element_table_of(std::size_t bytes, std::size_t paths, std::size_t apps, std::size_t name_length)
{
    const auto named = [&](std::string text) {
        text.resize(std::max(name_length, text.size()), 'n');
        return text;
    };
    std::string payload;
    csw::base::record_writer(payload).u64(1).u64(0).u64(0);
    std::uint64_t count = 0;
    for (;;) {
        element_info_entry entry;
        entry.storage_location = named("files/" + std::to_string(count));
        entry.file_size = 1000;
        entry.content_type = "text/plain";
        entry.calculated_md5 = "00112233445566778899aabbccddeeff";
        for (std::size_t path = 0; path < paths; ++path)
            entry.paths.push_back(named("http://example.com/" + std::to_string(count) + '/' + std::to_string(path)));
        entry.refCount = static_cast<std::uint8_t>(paths);
        for (std::size_t app = 0; app < apps; ++app)
            entry.apps[app_id(app, 24)] = {};
        std::string record;
        entry.pack(record);
        if (payload.size() + record.size() > bytes)
            break;
        payload += record;
        ++count;
    }
    // The count comes after the version and the usage.
    std::string head;
    csw::base::record_writer(head).u64(1).u64(0).u64(count);
    payload.replace(0, head.size(), head);
    return payload;
}

reader element_table_reader()
{
    use_temporary_storage();
    reader table;
    table.bound = element_table_bound;
    table.plain = [](std::size_t bytes) { return element_table_of(bytes, 1, 1, 40); };
    table.hostile = {
        {"many_paths_and_apps_a_file", [](std::size_t bytes) { return element_table_of(bytes, 255, 1000, 40); }},
        {"long_names", [](std::size_t bytes) { return element_table_of(bytes, 2, 1, 60'000); }},
    };
    table.read = [](const std::string& input) {
        met elements(true);
        elements.buildPersistanceFilePath("bench_elements");
        store_once("bench_elements/ovhd/met.dat", input);
        elements.load_met_from_file();
    };
    return table;
}

// The map of served files -------------------------------------------------------------------------------------------

constexpr std::size_t file_store_bound = std::size_t{16} << 20;

/// A map filled to about `bytes`, never past it, each entry's URL `name_length` bytes long (its URI and its FDT URI are
/// the URL, and its content type half as long), all under one URL when `one_url` says so; each file lies below the
/// delivery root.
std::string file_store_of(std::size_t bytes, std::size_t name_length, bool one_url)
{
    const std::string location = csw::base::file::map_path("FDRoot/f", csw::base::file::MOUNT_INTERNAL);
    constexpr std::size_t head = 16;
    std::string records;
    std::uint64_t count = 0;
    for (;;) {
        std::string url = one_url ? "http://example.com/one" : "http://example.com/" + std::to_string(count);
        url.resize(std::max(url.size(), name_length), 'u');
        fd_file_info info;
        info.location = location;
        info.path = url;
        info.fdt_uri = url;
        info.serviceId = 1;
        info.file_size = 1000;
        info.fd_ttl = 3600;
        info.fd_content_type = "text/plain";
        info.fd_content_type.resize(std::max(info.fd_content_type.size(), name_length / 2), 't');
        info.theAPPInstanceID = "com.example.app";
        std::string record;
        csw::base::record_writer(record).text(url).record(info);
        if (count != 0 && head + records.size() + record.size() > bytes)
            break;
        records += record;
        ++count;
    }
    std::string out;
    csw::base::record_writer(out).u64(1).u64(count).bytes(records);
    return out;
}

/// The URL length at which one entry of `file_store_of` takes about `bytes`: the URL three times, and half its length.
std::size_t url_length_for(std::size_t bytes)
{
    return (bytes - std::min<std::size_t>(bytes, 512)) * 2 / 7;
}

reader file_store_reader()
{
    use_temporary_storage();
    test::write_file(csw::base::file::map_path("FDRoot/f", csw::base::file::MOUNT_INTERNAL), "1");
    reader table;
    table.bound = file_store_bound;
    table.plain = [](std::size_t bytes) { return file_store_of(bytes, 40, false); };
    table.hostile = {
        {"one_url_for_every_entry", [](std::size_t bytes) { return file_store_of(bytes, 40, true); }},
        {"long_names", [](std::size_t bytes) { return file_store_of(bytes, url_length_for(bytes / 16), false); }},
        {"one_long_record", [](std::size_t bytes) { return file_store_of(bytes, url_length_for(bytes), false); }},
    };
    table.read = [](const std::string& input) {
        store_once(fd_file_store::getRFSFilePath(), input);
        const auto loop = test::manual_loop::create();
        test::recording_component_callback reports;
        const fd_file_store store(nullptr, loop, &reports);
        if (store.getURILocationMap().empty()) {
            std::fputs("the stored map of served files was refused\n", stderr);
            std::abort();
        }
    };
    return table;
}

// One service's pool of temporary files ------------------------------------------------------------------------------

constexpr std::size_t pool_bound = std::size_t{4} << 20;
constexpr char pool_file[] = "UsedFdPersistDir/com.example.app_7.data";

/// A pool of service 7 filled to about `bytes` with pairs whose URIs have `name_length` bytes, all for one source and
/// file when `one_source` says so.
std::string pool_of(std::size_t bytes, std::size_t name_length, bool one_source)
{
    const std::string application = "com.example.app";
    const std::size_t head = 4 + application.size() + 4 + 8;
    std::string records;
    std::uint64_t count = 0;
    for (;;) {
        const std::string index = std::to_string(count);
        std::string undecoded = "/data/app/tmp/u" + index;
        undecoded.resize(std::max(undecoded.size(), name_length), 'u');
        element_info element;
        element._handle = static_cast<std::uint32_t>(count);
        std::string record;
        csw::base::record_writer(record)
            .text(undecoded)
            .text("/data/app/tmp/f" + index)
            .record(element)
            .text(one_source ? "http://example.com/s" : "http://example.com/s" + index)
            .text(one_source ? "http://example.com/f" : "http://example.com/f" + index)
            .u64(7);
        if (count != 0 && head + records.size() + record.size() > bytes)
            break;
        records += record;
        ++count;
    }
    std::string out;
    csw::base::record_writer(out).text(application).u32(7).u64(count).bytes(records);
    return out;
}

reader pool_reader()
{
    use_temporary_storage();
    reader table;
    table.bound = pool_bound;
    table.plain = [](std::size_t bytes) { return pool_of(bytes, 30, false); };
    table.hostile = {
        {"one_source_for_every_pair", [](std::size_t bytes) { return pool_of(bytes, 30, true); }},
        {"long_names", [](std::size_t bytes) { return pool_of(bytes, bytes / 16, false); }},
        {"one_long_record", [](std::size_t bytes) { return pool_of(bytes, bytes - 256, false); }},
    };
    table.read = [](const std::string& input) {
        store_once(pool_file, input);
        test::manual_clock clock;
        test::fake_params_manager params;
        params.setEnableFDAcrossRestarts(true);
        const auto loop = test::manual_loop::create();
        test::fake_component_access manager;
        test::recording_component_callback reports;
        FileDescPoolMgrFactoryImpl pools(&manager, loop, &reports);
        pools.init();
        pools.start({});
        if (!pools.getFileDescPoolMgr("com.example.app")->hasUsedTempFiles()) {
            std::fputs("the stored pool was refused\n", stderr);
            std::abort();
        }
        pools.reset();
    };
    return table;
}

// One service's waiting reception reports ----------------------------------------------------------------------------

constexpr std::size_t reports_bound = std::size_t{16} << 20;
constexpr std::size_t report_document_bound = std::size_t{4} << 20;
constexpr std::int32_t reporting_service = 7;

/// A report of `files` files of URIs of `uri_length` bytes, packed as the reporting stores it.
std::string report_of(std::size_t files, std::size_t uri_length, std::size_t index)
{
    std::string text = R"(<receptionReport xmlns="urn:3gpp:metadata:2008:MBMS:receptionreport">)"
                       R"(<statisticalReport serviceId="urn:svc:7">)";
    for (std::size_t file = 0; file < files; ++file) {
        std::string uri = "http://example.com/" + std::to_string(index) + '/' + std::to_string(file);
        uri.resize(std::max(uri.size(), uri_length), 'u');
        text += R"(<fileURI receptionSuccess="1">)" + uri + "</fileURI>";
    }
    text += "</statisticalReport></receptionReport>";
    std::string out;
    csw::base::record_writer(out).u64(text.size()).bytes(text).u64(3'900'000'000).u8(0);
    return out;
}

/// Waiting reports filled to about `bytes`, never past it, each of `files` files of `uri_length` bytes.
std::string reports_of(std::size_t bytes, std::size_t files, std::size_t uri_length)
{
    constexpr std::size_t head = 8 + 1 + 8 + 8 + 1 + 1 + 8 + 3 * 8 + 8;
    std::string reports;
    std::uint64_t count = 0;
    for (;;) {
        std::string report = report_of(files, uri_length, count);
        if (count != 0 && head + reports.size() + report.size() > bytes)
            break;
        reports += report;
        ++count;
    }
    std::string out;
    csw::base::record_writer(out).u64(1).u8(1).u64(0).u64(0).u8(0).u8(0).u64(3).u64(0).u64(count).bytes(reports);
    csw::base::record_writer(out).u64(0).u64(0);
    return out;
}

reader reception_reports_reader()
{
    use_temporary_storage();
    reader table;
    table.bound = reports_bound;
    table.plain = [](std::size_t bytes) { return reports_of(bytes, 3, 40); };
    // A document of 4 MiB holds some 50,000 files of ordinary URIs, at some 80 bytes each.
    table.hostile = {
        {"many_files_a_report",
         [](std::size_t bytes) { return reports_of(bytes, std::min<std::size_t>(50'000, bytes / 80), 40); }},
        {"long_names", [](std::size_t bytes) { return reports_of(bytes, 1, bytes / 64); }},
        {"one_long_record",
         [](std::size_t bytes) { return reports_of(bytes, 1, std::min(bytes, report_document_bound) - 512); }},
    };
    table.read = [](const std::string& input) {
        const std::string name = "reception_report_persistence/service_7.dat";
        store_once(name, input);
        test::manual_clock clock;
        test::fake_params_manager params;
        const auto loop = test::manual_loop::create();
        test::fake_component_access manager;
        test::recording_component_callback reports;
        const auto reporting = std::make_shared<reception_reporting>(&manager, loop, &reports);
        std::string payload;
        std::string minor;
        std::string major;
        if (csw::base::reliable_data_storage::get_instance().retrieve(name, payload, minor, major, reports_bound) !=
            csw::base::retrieve_result::ok) {
            std::fputs("the stored reports were refused\n", stderr);
            std::abort();
        }
        csw::base::byte_stream_reader stream(std::move(payload));
        reception_reporting_access inside(*reporting);
        if (!inside.unpack_service(stream, reporting_service)) {
            std::fputs("the stored reports could not be read\n", stderr);
            std::abort();
        }
    };
    return table;
}

// The repair deadlines -----------------------------------------------------------------------------------------------

constexpr std::size_t repair_entries = 65'536;
constexpr std::size_t repair_bound = 8 + 16 * repair_entries;

/// Deadlines filled to about `bytes`, 16 bytes each: distinct files in ascending order, one file for every entry, or
/// distinct files in descending order.
std::string repair_table_of(std::size_t bytes, int order)
{
    const std::size_t count = (bytes - 8) / 16;
    std::string out;
    csw::base::record_writer writer(out);
    writer.u64(count);
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::uint64_t element = order == 0 ? entry : order == 1 ? 7 : count - entry;
        writer.u64(element).u64(3'900'000'000 + entry);
    }
    return out;
}

reader repair_table_reader()
{
    use_temporary_storage();
    reader table;
    table.bound = repair_bound;
    table.plain = [](std::size_t bytes) { return repair_table_of(bytes, 0); };
    table.hostile = {
        {"one_file_for_every_entry", [](std::size_t bytes) { return repair_table_of(bytes, 1); }},
        {"descending", [](std::size_t bytes) { return repair_table_of(bytes, 2); }},
    };
    table.read = [](const std::string& input) {
        store_once("file_repair_persistence/file_repair.dat", input);
        test::manual_clock clock;
        test::fake_params_manager params;
        const auto loop = test::manual_loop::create();
        test::fake_component_access manager;
        test::recording_component_callback reports;
        const auto repair = std::make_shared<FileRepair>(&manager, loop, &reports);
        repair->init();
        repair->start({});
        repair->shutdown();
    };
    return table;
}

} // namespace

OZU_COST_READER(app_table, app_table_reader);
OZU_COST_READER(element_table, element_table_reader);
OZU_COST_READER(file_store, file_store_reader);
OZU_COST_READER(pool, pool_reader);
OZU_COST_READER(reception_reports, reception_reports_reader);
OZU_COST_READER(repair_table, repair_table_reader);

} // namespace ozu::bench::cost
