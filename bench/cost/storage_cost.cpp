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
#include "bench/cost/cost.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/store/met.h"
#include "tests/support/foundation/temp_storage.h"

#include <cstdint>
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
             return app_table_of(bytes, app_table::max_user_apps, 60'000, 1, bytes / app_table::max_user_apps / 4);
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

} // namespace

OZU_COST_READER(app_table, app_table_reader);
OZU_COST_READER(element_table, element_table_reader);

} // namespace ozu::bench::cost
