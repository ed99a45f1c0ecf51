#include "control/ozu_params/debug/ozu_debug_manager.h"

#include "control/ozu_params/debug/debug_settings.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/parameter_constants.h"

namespace ozu {
namespace {

namespace file = csw::base::file;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

bool is_minidump(std::string_view path)
{
    const size_t dot = path.rfind('.');
    return dot != std::string_view::npos && path.substr(dot) == ".dmp";
}

void delete_minidumps()
{
    OZU_ERROR(logger, "Cleaning up mini-dumps from previous crashes, if any");
    std::string directory;
    file::get_base_path(directory);
    std::vector<std::string> paths;
    if (!file::list_directory(directory, paths))
        return OZU_ERROR(logger, "Failed to clear mini-dumps at startup");

    for (const std::string& path : paths) {
        if (!is_minidump(path))
            continue;
        if (file::remove(path) == 0)
            OZU_DEBUG(logger, "Deleted file: ", path);
        else
            OZU_ERROR(logger, "Failed to delete file: ", path);
    }
}

void take_log_levels(const DebugFile::PRYLDebugParams& document, PRYLDebugParams& params)
{
    if (!document.LogLevels_present())
        return;
    OZU_ERROR(logger, "log levels presents.");
    params._logLevels = document.LogLevels();
}

/// Calls `take` only if the whole file is valid.
ParameterFileParseResult read_into(PRYLDebugParams& params, const std::string& path,
                                   void (*take)(const DebugFile::PRYLDebugParams&, PRYLDebugParams&))
{
    std::string text;
    if (const ParameterFileParseResult read = read_parameter_file(path, text, logger);
        read != PARAMETER_FILE_PARSE_SUCCESS) {
        if (read == PARAMETER_FILE_NOT_FOUND)
            delete_minidumps();
        return read;
    }

    try {
        take(*DebugFile::PRYLDebugParams_paggr.parse(text), params);
        return PARAMETER_FILE_PARSE_SUCCESS;
    } catch (const xml::parser::exception& failure) {
        OZU_ERROR(logger, describe_parse_failure(failure));
        return PARAMETER_FILE_PARSE_FAIL;
    }
}

} // namespace

OzuDebugManager::OzuDebugManager(const PRYLDebugParams& defaults)
    : _debugParamsFile(file::map_path(parameter_file::debug, file::MOUNT_INTERNAL)),
      _logLevelsFile(file::map_path(parameter_file::log_levels, file::MOUNT_INTERNAL)),
      _PRYLDebugParams(defaults)
{}

ParameterFileParseResult OzuDebugManager::parse_debug_params()
{
    return read_into(_PRYLDebugParams, _debugParamsFile, take_debug_settings);
}

ParameterFileParseResult OzuDebugManager::parse_log_levels()
{
    return read_into(_PRYLDebugParams, _logLevelsFile, take_log_levels);
}

bool OzuDebugManager::apply_debug_params() const
{
    OzuParamsManager* const manager = OzuParamsManager::getInstance();
    if (!manager)
        return false;
    manager->setDebugParams(_PRYLDebugParams);
    return true;
}

} // namespace ozu
