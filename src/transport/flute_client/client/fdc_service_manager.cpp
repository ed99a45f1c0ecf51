#include "transport/flute_client/client/fdc_service_manager.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/uri_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/flute_client/capture/memory_allocator.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

namespace fdc::sm {
namespace {

constexpr std::uint32_t loop_priority_class = 2;
/// Objects that collect symbols at once. A download that finds no slot waits for one, or for repair once its window
/// ends, so the limit bounds what downloads hold in memory (about a megabyte each under a flood of objects far faster
/// than any decoder) without losing a file.
constexpr std::uint32_t max_downloads = 20;

/// The share of a block's work that one turn of the loop does, by FEC encoding ID.
struct fec_steps
{
    std::int32_t encoding_id;
    std::uint32_t resolve_per_mille;
    std::uint32_t decode_per_mille;
};

constexpr fec_steps steps[] = {{0, 100, 100}, {1, 1000, 25}, {6, 1000, 25}};

std::uint32_t low32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::string startup_params::to_string() const
{
    std::string text;
    for (const auto& [mount, path] : mounts)
        text += csw::base::concat("mount: ", static_cast<std::uint32_t>(mount.first), "mount name ", mount.second,
                                  " scratch: ", path);
    return text + csw::base::concat(" log_lvl:", log_lvl, " cleanup_period:", cleanup_period, "s", " ttl:", ttl, "s",
                                    " max_memory:", max_memory, "B", " max_data_rate:", max_data_rate, "bps",
                                    " max_write_block:", max_write_block, "B", " max_read_block:", max_read_block, "B");
}

service_manager::service_manager(csw::base::shared_ptr<ozu::FDMCastSourceManagerInterface> sources,
                                 csw::base::shared_ptr<csw::base::io_service> loop, layer_makers makers)
    : _sources(std::move(sources)), _makers(std::move(makers)), _inbox(this, std::move(loop))
{}

service_manager::~service_manager()
{
    _inbox.close();
}

bool service_manager::startup(const startup_params& params)
{
    utils::trace("service_manager::startup");
    if (!_makers.capture_layer) {
        OZU_ERROR(_logger, "No capture layer to build the delivery client with");
        return false;
    }
    const auto& loop = _inbox.loop();
    loop->set_priority(loop_priority_class);
    csw::logging::log_events::get_instance();
    utils::log_long_text(_logger, "FDF startup Params: " + params.to_string());
    prepare_scratch_spaces(params);

    _flute_manager = std::make_shared<flute::FluteManager>(_sources, loop);
    OZU_DEBUG(_logger, "Flute Manager startup completed");
    _resource_manager = std::make_shared<ff::resource_manager>();
    const bool pool_allocated = initialize_fec(params);
    _capture_layer = _makers.capture_layer({loop, _flute_manager, params.mounts, _agent_factory}, low32(params.ttl));
    _sync_engine = std::make_shared<se::FDSyncEngineImpl>(loop, _flute_manager);
    // A table kept unread holds sessions whose symbols resume once it reads: they are swept then, not now.
    if (_sync_engine->kept_unread())
        _sync_engine->on_table_taken_back([this, params] { clear_unstored_sessions(params); });
    else
        clear_unstored_sessions(params);
    if (_agent_factory)
        _agent_factory->set_handles({_resource_manager, _allocator, _flute_manager, _sync_engine, loop});
    {
        const csw::base::scope_lock lock(_api_mutex);
        _api = std::make_shared<api_impl>(loop, _capture_layer, _sync_engine, _flute_manager);
    }
    OZU_INFO(_logger, "fdcs service manager startup completed");
    utils::trace("service_manager::startup");
    return pool_allocated;
}

void service_manager::prepare_scratch_spaces(const startup_params& params) const
{
    const ozu::OzuParamsManager* const parameters = ozu::OzuParamsManager::getInstance();
    if (!parameters) {
        OZU_ERROR(_logger, "Params manager is NULL");
    } else {
        const bool across_restarts = parameters->getEnableFDAcrossRestarts();
        OZU_DEBUG(_logger, across_restarts ? "enableFDAcrossRestarts is true" : "enableFDAcrossRestarts is false");
    }
    // A scratch path that names a storage root itself, or leads out of it, would empty the stores, the apps' files or
    // the data folder with its lock file, and one that names a store's folder that store: nothing is removed there.
    const std::string_view why =
        parameters ? ozu::ozu_utils::whyScratchIsNotCleared(parameters->getScratchSpacePath()) : std::string_view();
    const bool clearable = parameters && why.empty();
    if (parameters && !clearable && !parameters->getEnableFDAcrossRestarts())
        OZU_ERROR(_logger, "Not removing the scratch space at startup: its path \"", parameters->getScratchSpacePath(),
                  "\" ", why);
    for (const auto& [mount, directory] : params.mounts) {
        if (clearable && !parameters->getEnableFDAcrossRestarts()) {
            ozu::ozu_utils::clearDirectory(directory);
            OZU_DEBUG(_logger, "Removing recursively directory: ", directory);
        } else {
            OZU_DEBUG(_logger, "Not removing recursively directory: ", directory);
        }
        create_scratch_space(directory);
    }
}

namespace {

/// Whether `below` (a path under a scratch folder) is what a session leaves there and nothing else: its folder's
/// name is a session's, "<TSI>_<address>_<port>", and the file in it an object's symbols, "<handle>_rod". Whatever
/// else lies there, if a scratch folder is set where other things are kept, is not the delivery client's to delete.
bool is_symbol_file_of_a_session(std::string_view below)
{
    const std::size_t slash = below.find('/');
    if (slash == std::string_view::npos || below.find('/', slash + 1) != std::string_view::npos)
        return false;
    return utils::names_a_session_directory(below.substr(0, slash)) &&
           utils::names_a_symbol_file(below.substr(slash + 1));
}

std::string without_closing_slashes(std::string directory)
{
    while (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    return directory;
}

/// The scratch directory of a mount, without its closing "/": the start's own for a default mount, else the one that
/// the capture layer gives a named mount, its root taken from `mounts`. Empty for descriptors, which have none.
std::string scratch_directory_of(const startup_params& params, csw::base::file::mount_type type,
                                 const std::string& name, const csw::base::file::mount_map& mounts)
{
    if (type == csw::base::file::MOUNT_DESCRIPTOR)
        return {};
    if (const auto found = params.mounts.find({type, name}); found != params.mounts.end())
        return without_closing_slashes(found->second);
    const ozu::OzuParamsManager* const parameters = ozu::OzuParamsManager::getInstance();
    return parameters ? without_closing_slashes(
                            csw::base::file::map_path(parameters->getScratchSpacePath(), type, name, mounts))
                      : std::string();
}

/// The scratch directories of every mount that the capture layer knows at the start: the default ones, and those of
/// the named mounts of `mounts`, whose captures an earlier run may have ended as well. Each without its closing "/",
/// and none empty.
std::set<std::string> known_scratch_directories(const startup_params& params, const csw::base::file::mount_map& mounts)
{
    std::set<std::string> directories;
    for (const auto& [mount, directory] : params.mounts)
        directories.insert(without_closing_slashes(directory));
    for (const auto& [name, root] : mounts)
        directories.insert(scratch_directory_of(params, csw::base::file::MOUNT_EXTERNAL, name, mounts));
    directories.erase(std::string());
    return directories;
}

} // namespace

void service_manager::clear_unstored_sessions(const startup_params& params) const
{
    // A shutdown ends the sessions before their agents can delete what they had received, and the stored table then
    // names none of them: nothing would resume those files, or ever delete them. Within a session that it names, the
    // same holds for a file whose element it does not hold: a download begun after the table's last write before a
    // kill, or one whose entry had left the table. Only a stored entry's symbols are resumed, by their handle, and only
    // on the mount that the entry names: its download resumed on another one and left them where they were.
    // The stored entries' folders and the walk take one look at the registry: a card that comes back meanwhile is not
    // walked with its entries' symbols unlisted.
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    std::set<std::string> stored; // the symbol files of the stored entries, below their own mounts' scratch folders
    for (const auto& [key, session] : _sync_engine->sessions()) {
        const std::string folder = utils::session_directory_name(key);
        for (const auto& [handle, entry] : session._element_map) {
            const el_id& element = entry->_elid;
            const std::string directory =
                scratch_directory_of(params, element._mount_point_type, element._mount_point, mounts);
            if (!directory.empty())
                stored.insert(csw::base::concat(directory, '/', folder, '/', handle, "_rod"));
        }
    }
    const auto resumable = [&](const std::string& directory, const std::string& below) {
        const std::string name = below.substr(below.find('/') + 1);
        // A handle that this life gave while the table was unread names a file of this life, in whichever session.
        std::uint32_t handle = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), handle);
        if (error == std::errc() && std::string_view(end) == "_rod" && _sync_engine->given_unread(handle))
            return true;
        return stored.count(directory + '/' + below) != 0;
    };
    for (const std::string& directory : known_scratch_directories(params, mounts)) {
        std::vector<std::string> files;
        if (!csw::base::file::may_sweep(directory) || !csw::base::file::list_directory_recursive(directory, files))
            continue;
        std::vector<std::string> unstored;
        for (const std::string& file : files) {
            std::string below = file.substr(std::min(file.size(), directory.size() + 1));
            below.erase(0, below.find_first_not_of('/'));
            if (is_symbol_file_of_a_session(below) && !resumable(directory, below))
                unstored.push_back(file);
        }
        if (unstored.empty())
            continue;
        OZU_INFO(_logger, "Deleting ", unstored.size(), " symbol files that no stored entry holds in ", directory);
        if (!csw::base::file::delete_files(unstored))
            OZU_ERROR(_logger, "Not every symbol file that no stored entry holds in ", directory, " is deleted");
    }
}

void service_manager::create_scratch_space(const std::string& directory) const
{
    if (!csw::base::file::create_directory(directory))
        OZU_ERROR(_logger, "Failed to to create scratch space ", directory, " continuing ...");
}

bool service_manager::initialize_fec(const startup_params& params)
{
    if (_makers.agent_factory)
        _agent_factory = _makers.agent_factory();
    if (_agent_factory) {
        for (const fec_steps& step : steps) {
            _agent_factory->set_resolve_step_per_mille(step.encoding_id, step.resolve_per_mille);
            _agent_factory->set_decode_step_per_mille(step.encoding_id, step.decode_per_mille);
        }
        _agent_factory->set_max_write_block(low32(params.max_write_block));
        _agent_factory->set_max_read_block(low32(params.max_read_block));
    } else {
        OZU_ERROR(_logger, "No FEC agents: every capture will fail");
    }
    // Memory is counted by the pool alone, and never refused by admission control.
    ff::resource_manager::set_max_data_rate(low32(params.max_data_rate));
    ff::resource_manager::set_max_downloads(max_downloads);
    common::memory_allocator::set_pool_size(low32(params.max_memory));
    const auto allocator = std::make_shared<common::memory_allocator>();
    _allocator = allocator;
    return allocator->is_allocated();
}

void service_manager::set_file_repair(const csw::base::shared_ptr<ozu::FileRepairInterface>& file_repair)
{
    if (_capture_layer) {
        OZU_INFO(_logger, "Call from SM for the file repair into FF ");
        _capture_layer->set_file_repair(file_repair);
    }
}

void service_manager::update_mount_points()
{
    _inbox.post(&service_manager::handle_update_mount_points);
}

void service_manager::handle_update_mount_points()
{
    if (!_sync_engine || !_capture_layer)
        return;
    _sync_engine->purge_scratch_files(_capture_layer->ongoing_captures());
    _capture_layer->update_mount_points();
}

void service_manager::shutdown()
{
    OZU_ERROR(_logger, "service Manager Shutdown called");
    _inbox.close();
    if (_flute_manager)
        _flute_manager->stop();
    if (_sync_engine) {
        _sync_engine->stop_timers();
        _sync_engine->on_table_taken_back({});
    }
    csw::base::shared_ptr<api_impl> api;
    {
        const csw::base::scope_lock lock(_api_mutex);
        api = std::move(_api);
    }
    if (api)
        api->shutdown();
    if (_agent_factory)
        _agent_factory->set_handles({});
    _capture_layer.reset();
    _agent_factory.reset();
    _resource_manager.reset();
    _allocator.reset();
    _flute_manager.reset();
}

csw::base::shared_ptr<fdc_interface> service_manager::api() const
{
    const csw::base::scope_lock lock(_api_mutex);
    return _api;
}

} // namespace fdc::sm

namespace fdc {
namespace {

/// The mount types that have a scratch directory.
constexpr csw::base::file::mount_type scratch_mounts[] = {csw::base::file::MOUNT_INTERNAL, csw::base::file::MOUNT_RAM,
                                                          csw::base::file::MOUNT_EXTERNAL};

} // namespace

fdc_service_manager::fdc_service_manager(ozu::ozu_manager_component_interface* manager,
                                         csw::base::shared_ptr<csw::base::io_service> loop,
                                         ozu::ComponentNotificationCallbackInterface* reports,
                                         const ozu::init_params& params, sm::layer_makers makers)
    : OZUComponent(reports), _manager(manager), _loop(std::move(loop)), _params(params), _makers(std::move(makers))
{}

sm::startup_params fdc_service_manager::make_startup_params() const
{
    const ozu::OzuParamsManager* const parameters = ozu::OzuParamsManager::getInstance();
    sm::startup_params made;
    for (const csw::base::file::mount_type type : scratch_mounts) {
        std::string directory = csw::base::file::map_path(parameters->getScratchSpacePath(), type);
        if (directory.empty() || directory.back() != '/')
            directory += '/';
        made.mounts[{type, ""}] = directory;
    }
    made.log_lvl = parameters->getLogLevels();
    made.cleanup_period = _params.cleanup_period;
    made.ttl = _params.ttl;
    made.max_memory = parameters->getFECProcessingMaxMemorySize();
    made.max_data_rate = _params.max_data_rate;
    made.max_write_block = parameters->getFileSystemWriteSpeed();
    made.max_read_block = _params.max_read_block;
    return made;
}

void fdc_service_manager::init()
{
    if (!ozu::OzuParamsManager::getInstance()) {
        OZU_ERROR(_logger, "Params manager is NULL");
        setStateFailed(pool_failure);
        return;
    }
    _startup_params = make_startup_params();
    if (startup())
        setStateInitialized();
    else
        setStateFailed(pool_failure);
}

bool fdc_service_manager::startup()
{
    auto built = std::make_unique<sm::service_manager>(_manager->getFDMCastSourceManager(), _loop, _makers);
    const bool started = built->startup(_startup_params);
    if (started)
        built->set_file_repair(_manager->getFileRepairInterface());
    const csw::base::scope_lock lock(_mutex);
    _service_manager = std::move(built);
    return started;
}

void fdc_service_manager::start(const ozu::corruption_set& /*corruptions*/)
{
    setStateStarted();
}

void fdc_service_manager::shutdown()
{
    {
        const csw::base::scope_lock lock(_mutex);
        if (_service_manager)
            _service_manager->shutdown();
    }
    setStateShut();
}

void fdc_service_manager::update(const std::string& /*value*/)
{
    const csw::base::scope_lock lock(_mutex);
    if (_service_manager)
        _service_manager->update_mount_points();
}

csw::base::shared_ptr<fdc_interface> fdc_service_manager::get_fdc_interface()
{
    const csw::base::scope_lock lock(_mutex);
    return _service_manager ? _service_manager->api() : nullptr;
}

} // namespace fdc
