// An app table whose paths its log of changes holds, for what a start's replay of that log costs.
#pragma once

#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/gateway/app_table.h"

#include <memory>
#include <string>

namespace ozu::test {

/// Where a stored app table lies in the reliable storage.
struct stored_app_table
{
    std::string table; ///< the table written whole
    std::string log;   ///< its log of the changes since
};

/// Adds the user app `app`, on service 7 with no path, to the table, and has it stored as a registration is.
inline void add_app_on_7(app_table& table, const std::string& app)
{
    auto params = std::make_shared<fd_app_params_type>();
    params->service_list.push_back(service_info{7, {}});
    table.insert(app, params);
    table.note_app(app);
    table.persist_data();
}

/// Stores, under "FDRoot" of the reliable storage as it stands, an app table of the user app `app` alone, whose one
/// service 7 holds `paths` short paths ("news/today/item-<n>"): written whole before them, each then added by the
/// table's log of changes, or, with `whole`, written whole again after them. Stamps the storage with the versions "2"
/// that a later read must find. Writes the log once for each path.
inline stored_app_table store_logged_paths(const std::string& app, std::size_t paths, bool whole = false)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    app_table table(true);
    table.set_app_root("FDRoot");
    table.end_restore();
    add_app_on_7(table, app);
    auto& list = (*table.lookup(app))->service_list.front().paths;
    for (std::size_t p = 0; p < paths; ++p) {
        path_entry entry;
        entry.first = "news/today/item-" + std::to_string(p);
        list.push_back(entry);
        table.note_path(app, 7, list.back(), app_table::path_change::added);
    }
    if (whole)
        table.persist_data();
    return {csw::base::reliable_data_storage::path_of(table.persist_filename()), table.log_path()};
}

} // namespace ozu::test
