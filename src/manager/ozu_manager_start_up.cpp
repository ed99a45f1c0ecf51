#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/io_service_single_threaded.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/text_utils.h"
#include "foundation/component/component_notification_callback_impl.h"
#include "foundation/component/state_notification_wait_timer.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/library.h"
#include "foundation/vkosal/time.h"
#include "manager/lifecycle/ozu_lifecycle_mgr.h"
#include "manager/lifecycle/ozu_statechange_timeout_timer_calculator.h"
#include "manager/ozu_manager.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ozu {
namespace {

namespace level = csw::logging::level;
using csw::logging::get_logger;

constexpr std::size_t banner_width = 69;

struct debug_category
{
    vkosal_msg_type bit;
    const char* name;
};

debug_category category_for(std::int32_t log_level)
{
    switch (log_level) {
    case level::error:
        return {VKOSAL_MSG_TYPE_ERROR, "VKOSAL_MSG_TYPE_ERROR"};
    case level::warn:
        return {VKOSAL_MSG_TYPE_HIGH, "VKOSAL_MSG_TYPE_HIGH"};
    case level::event:
        return {VKOSAL_MSG_TYPE_MED, "VKOSAL_MSG_TYPE_MED"};
    case level::info:
    case level::debug:
    case level::trace:
        return {VKOSAL_MSG_TYPE_LOW, "VKOSAL_MSG_TYPE_LOW"};
    default:
        return {VKOSAL_MSG_TYPE_FATAL, "VKOSAL_MSG_TYPE_FATAL"};
    }
}

/// More modules than the system has, which a LogLevels text may name.
constexpr std::size_t most_log_level_modules = 256;

/// The level that a LogLevels entry gives its module: a text that is no number counts as 0, as it always has, and a
/// number outside the levels as the nearest one, with a line that names the module.
std::int32_t log_level_of(const std::string& module, const std::string& text)
{
    const char* const end = text.data() + text.size();
    const char* first = text.data();
    while (first != end && (*first == ' ' || *first == '\t'))
        ++first;
    first += first != end && *first == '+' && first + 1 != end && *(first + 1) != '-';
    std::int64_t read = 0;
    const auto [stop, fault] = std::from_chars(first, end, read);
    if (stop == first)
        return level::none;
    const std::int32_t taken =
        fault == std::errc::result_out_of_range
            ? (*first == '-' ? level::none : level::trace)
            : static_cast<std::int32_t>(std::clamp<std::int64_t>(read, level::none, level::trace));
    if (fault != std::errc() || taken != read)
        OZU_ERROR(get_logger(log_tag::ozu_mgr), "LogLevels gives ", csw::logging::excerpt(module), " the level ",
                  csw::logging::excerpt(text), ", outside ", level::none, " to ", level::trace, ", so ", taken,
                  " is used");
    return taken;
}

std::vector<std::string> split(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string> pieces;
    ozu_utils::tokenize(text, delimiter, pieces);
    return pieces;
}

/// The modules whose levels a start in this process has taken from the parameter files. Only `initialize` and its
/// steps touch it, and a process has one of those running at a time.
std::set<std::string>& configured_modules()
{
    static auto* const modules = new std::set<std::string>; // never destroyed: a JVM may exit while one runs
    return *modules;
}

/// Gives every module that an earlier start configured the level it has in a new process, so that a module which this
/// start's files leave out stays as silent as at the first start.
void forget_configured_log_levels()
{
    for (const std::string& module : configured_modules())
        get_logger(module)->set_level(level::unset);
}

/// Lets the start-up be seen before the parameter files have given the log levels.
void set_start_up_log_levels()
{
    get_logger(log_tag::ozu_mgr, level::error);
    get_logger(log_tag::kordi_log_events, level::debug);
}

} // namespace

bool ozu_manager::initialize(const init_params& params)
{
    // What an earlier run in this process logged after its binary logger had gone is not this run's to send.
    csw::logging::log_events::get_instance()->drop_waiting();
    // Nor are the tables it held for the logs that it could not read: this run's stores read them again.
    csw::base::reliable_data_storage::get_instance().end_holds();
    forget_configured_log_levels();
    set_start_up_log_levels();
    recordStartUpNetworkState(params);
    logInitializeCall(params);
    getDeviceSIMInformation();
    if (!isGivenPLMNStringValid(params.simPLMN)) {
        handleInvalidSIMPLMN(params.simPLMN);
        return false;
    }
    OZU_ERROR(_logger, "initialize()  SIM PLMN is valid");
    // Before any file of the folder or root of the file layer is touched: a second middleware on a folder in use
    // would overwrite every store of the running one.
    if (!holdDataFolder(params.internalDataPath, "setting state to FAILED") ||
        !holdExternalFolder(params.externalStoragePath)) {
        enterFailedState();
        return false;
    }

    if (!construct(params)) {
        OZU_ERROR(_logger, "initialize()  construct(params) failed - setting state to FAILED");
        enterFailedState();
        return false;
    }
    if (!createOZUComponents(params)) {
        OZU_ERROR(_logger, "initialize()  createOZUComponents(params) failed - setting state to FAILED");
        enterFailedState();
        return false;
    }
    OZU_DEBUG(_logger, "ozu_manager construction of all components is completed");
    init(params);
    return true;
}

bool ozu_manager::holdDataFolder(const std::string& folder, const char* refusal)
{
    return holdFolder(_dataFolder, folder, refusal);
}

bool ozu_manager::holdExternalFolder(const std::string& folder)
{
    // One folder that serves as both is held once: a second lock of its file in this process would refuse the first.
    if (!folder.empty() && _dataFolder.lock.holds(folder)) {
        _externalFolder.lock.release();
        return true;
    }
    return holdFolder(_externalFolder, folder, "setting state to FAILED");
}

bool ozu_manager::holdFolder(held_folder& folder, const std::string& path, const char* refusal)
{
    if (path.empty() || (folder.lock.held() && folder.name == path))
        return true;
    folder.name = path;
    const auto taken = folder.lock.take(path);
    if (taken != csw::base::folder_lock::result::held)
        set_start_up_log_levels(); // the clearing of the persisted data comes ahead of the start's own levels
    switch (taken) {
    case csw::base::folder_lock::result::held:
        return true;
    case csw::base::folder_lock::result::held_elsewhere:
        OZU_ERROR(_logger, "The ", folder.kind, " ", path, " is in use by another running middleware - ", refusal);
        return false;
    case csw::base::folder_lock::result::unusable:
        break;
    }
    OZU_ERROR(_logger, "The lock file ", csw::base::folder_lock::path_in(path), " cannot be made (",
              std::strerror(folder.lock.error()), "): the ", folder.kind, " is not kept from a second middleware");
    return true;
}

void ozu_manager::logInitializeCall(const init_params& params) const
{
    OZU_ERROR(_logger, "ozu_manager initialize is called : time: ", vkosal_time_get());
    OZU_ERROR(_logger, "int64: ", sizeof(long long), " uint64: ", sizeof(unsigned long long), " int32: ", sizeof(int),
              " uint32: ", sizeof(unsigned), " int16: ", sizeof(short), " uint16: ", sizeof(unsigned short),
              " int8: ", sizeof(signed char), " uint8: ", sizeof(unsigned char), " byte: ", sizeof(std::uint8_t),
              " word: ", sizeof(std::uint16_t), " dword: ", sizeof(std::uint32_t));
    OZU_ERROR(_logger, "int64_t: ", sizeof(std::int64_t), " uint64_t: ", sizeof(std::uint64_t),
              " int32_t: ", sizeof(std::int32_t), " uint32_t: ", sizeof(std::uint32_t),
              " int16_t: ", sizeof(std::int16_t), " uint16_t: ", sizeof(std::uint16_t),
              " int8_t: ", sizeof(std::int8_t), " uint8_t: ", sizeof(std::uint8_t));
    OZU_ERROR(_logger, "unsigned int ", sizeof(unsigned int));
    OZU_DEBUG(_logger, "initialize()  SIM PLMN is ", params.simPLMN);
}

bool ozu_manager::construct(const init_params& params)
{
    OZU_DEBUG(_logger, "construct called");
    initPlatformLayers(params);
    printStartupBanner();
    if (!processParameterFiles(params)) {
        OZU_ERROR(_logger, "construct()  processParameterFiles - setting state to FAILED");
        return false;
    }

    OZU_ERROR(_logger, "construct()  create_loggers() Invoked");
    create_loggers(getLogLevelTokens());
    printStartupParams(params);
    createIOServices(parameter_default::cycle_times);
    createNotificationObjects();
    return true;
}

void ozu_manager::initPlatformLayers(const init_params& params)
{
    vkosal_lib_init();
    // An earlier run's mount points are not this run's: they come again with the application's first report.
    csw::base::file::forget_mount_points();
    csw::base::file::set_external_base_path(params.externalStoragePath);
    csw::base::file::set_base_path(params.internalDataPath);
}

void ozu_manager::printStartupBanner() const
{
    set_start_up_log_levels();
    const std::string rule(banner_width, '-');
    OZU_ERROR(_logger, rule);
    OZU_ERROR(_logger, "Startup Diagnostics:");
    OZU_ERROR(_logger, "Dravelon (DRV), Version : ", version_text::middleware);
    OZU_ERROR(_logger, rule);
}

void ozu_manager::printStartupParams(const init_params& params)
{
    printAllParameters();
    fdc::utils::log_long_text(_logger, "FDF startup Params: " + params.toString());
}

void ozu_manager::create_loggers(const std::string& levels) const
{
    OZU_DEBUG(_logger, "create_loggers called");
    std::int32_t os_layer_level = level::none;
    std::size_t modules = 0;
    for (std::string_view rest = levels; !rest.empty();) {
        const std::string_view token = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), token.size() + 1));
        OZU_DEBUG(_logger, "log tokens ", csw::logging::excerpt(token));
        const auto name_and_level = split(token, "=");
        if (name_and_level.size() != 2)
            continue;
        // Each name makes a logger that lives as long as the process.
        if (++modules > most_log_level_modules) {
            OZU_ERROR(_logger, "LogLevels names more than ", most_log_level_modules, " modules: the rest are ignored");
            break;
        }
        const std::int32_t log_level = log_level_of(name_and_level[0], name_and_level[1]);
        get_logger(name_and_level[0], static_cast<std::uint32_t>(log_level));
        configured_modules().insert(name_and_level[0]);
        if (name_and_level[0] == log_tag::ozu_vkosal)
            os_layer_level = log_level;
    }
    setVKOSALLoggingLevel(os_layer_level);
    OZU_DEBUG(_logger, "create_loggers Leaving");
}

void ozu_manager::setVKOSALLoggingLevel(std::int32_t log_level) const
{
    OZU_DEBUG(_logger, "setVKOSALLoggingLevel() Entering");
    const debug_category category = category_for(log_level);
    OZU_DEBUG(_logger, "setVKOSALLoggingLevel() ", category.name, " level is set");
    vkosal_dbg_set_level(category.bit);
    OZU_DEBUG(_logger, "setVKOSALLoggingLevel() Leaving");
}

void ozu_manager::createIOServices(const std::string& cycleTimes)
{
    OZU_DEBUG(_logger, "cycle times is: ", cycleTimes);
    const auto times = split(cycleTimes, ":");
    if (times.size() != 2) {
        OZU_ERROR(_logger, "fdc_service_manager:Incorrect format of cycle times");
        return;
    }
    const std::uint64_t duty_ms = std::strtoull(times[0].c_str(), nullptr, 10);
    const std::uint64_t sleep_ms = std::strtoull(times[1].c_str(), nullptr, 10);

    std::vector<ptr<csw::base::io_service>> loops;
    for (std::uint32_t index = 0; index < NUMBER_OF_IOS; ++index) {
        const auto& loop = loops.emplace_back(std::make_shared<csw::base::io_service_single_threaded>());
        loop->set_name(csw::base::concat("fdcs_ios_", index));
        loop->set_duty_cycle(duty_ms, sleep_ms);
        if (const std::uint32_t error = loop->start()) {
            OZU_ERROR(_logger, "createIOServices() fdcs_ios_", index, " did not start, error ", error);
            return;
        }
    }
    _ioServiceVec = std::move(loops);
    csw::base::timer_manager_create(_ioServiceVec[TIMER_MANAGER_IOS]);
}

void ozu_manager::createNotificationObjects()
{
    OZU_DEBUG(_logger, "createNotificationObjects called");
    component_report_handler* const handler = this;
    const auto* const own_loop = _ioServiceVec.empty() ? nullptr : &_ioServiceVec[OZU_MANAGER_IOS];
    _componentNotificationCallback = std::make_unique<ComponentNotificationCallbackImpl>(handler, own_loop);
    _stateNotificationWaitTimerPtr = std::make_unique<stateNotificationWaitTimer>(handler);
}

void ozu_manager::init(const init_params& params)
{
    OZU_TRACE(_logger, "ozu_manager init is called");
    scheduleNotificationTimer(INIT_PHASE);
    _unicastAllowed = determineRoaming(latestNetworkState()).state == IN_NETWORK;
    initAllOZUComponents();

    _lifecycleManager = std::make_shared<OzuLifecycleManager>(params.wakeupMode, params.whitelistStatus,
                                                              _ozu_manager_Notification_interface_ptr, this);
    _lifecyclePersistedDataRead = _lifecycleManager->initComponentsAndReadPersistedData();
    _initFinished = true;
    postToOwnLoop([this] { checkStatusAndEnterInitialized(); });
}

void ozu_manager::initAllOZUComponents()
{
    for (const auto& [id, component] : _ComponentEnumMap.copy()) {
        if (!component) {
            OZU_ERROR(_logger, "Nil pointer in the map for component  ", component_name(id));
            continue;
        }
        OZU_ERROR(_logger, "init is called for component ", component_name(id));
        component->init();
    }
    registerUserServiceProvidersInServiceManager();
}

bool ozu_manager::startup()
{
    OZU_DEBUG(_logger, "ozu_manager startup is called");
    const csw::base::scope_lock lock(_stateLock);
    if (_state != OzuStateEnum::INITIALIZED || _shutdownBegun) {
        OZU_DEBUG(_logger, "startup() The current state of OZUManager is not INITILIZED, hence returning false");
        return false;
    }

    applyLatestNetworkState();
    applyKeptMountPoints();
    if (!checkIfGivenComponentIsInGivenState(COORDINATED_TIME_COMPONENT, COMPONENT_INITIALIZED)) {
        OZU_DEBUG(_logger, "startup() Either CTS is not present in component map or not in COMPONENT_INITIALIZED "
                           "state, hence returning false");
        return false;
    }

    _state = OzuStateEnum::STARTING;
    scheduleNotificationTimer(CTS_START_PHASE);
    startCoordinatedTimeService();
    return true;
}

void ozu_manager::startCoordinatedTimeService()
{
    if (const auto time_service = getGivenOZUComponent(COORDINATED_TIME_COMPONENT))
        time_service->start(corruptionEnumSet);
}

void ozu_manager::start()
{
    OZU_DEBUG(_logger, "ozu_manager start is called");
    scheduleNotificationTimer(COMPONENTS_START_PHASE);
    startAllOZUComponents();
}

/// The file session scheduler starts first, so that it follows the database's schedule updates before service
/// discovery reads the stored announcement into it: the service lists take each service's files from the scheduler's
/// timeline, and a list built before that timeline would lack them until the next announcement.
void ozu_manager::startAllOZUComponents()
{
    const auto components = _ComponentEnumMap.copy();
    const auto start = [&](std::uint32_t id, const component_map::component& component) {
        if (!component)
            return;
        OZU_DEBUG(_logger, "start is called for component ", component_name(id));
        component->start(corruptionEnumSet);
        if (id == FD_HTTP_SERVER_COMPONENT)
            startFDServer();
    };
    if (const auto scheduler = components.find(FILE_SESSION_SCHEDULER_COMPONENT); scheduler != components.end())
        start(scheduler->first, scheduler->second);
    for (const auto& [id, component] : components) {
        if (id != COORDINATED_TIME_COMPONENT && id != FILE_SESSION_SCHEDULER_COMPONENT)
            start(id, component);
    }
}

} // namespace ozu
