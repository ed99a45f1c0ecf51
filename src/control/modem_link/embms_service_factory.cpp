#include "control/modem_link/embms_service_factory.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_embms);

} // namespace

void embms_service_factory::register_embms_service_interface(
    std::int32_t type, csw::base::shared_ptr<EmbmsServiceInterface> implementation)
{
    const std::lock_guard lock(_mutex);
    if (_implementations.count(type))
        OZU_DEBUG(_logger, "over writing the embms service interface for type : ", type);
    _implementations[type].swap(implementation);
}

csw::base::shared_ptr<EmbmsServiceInterface> embms_service_factory::get_embms_service_interface(std::int32_t type)
{
    const std::lock_guard lock(_mutex);
    const auto found = _implementations.find(type);
    if (found == _implementations.end())
        return nullptr;
    OZU_DEBUG(_logger, "found embms service implementation for the type : ", type);
    return found->second;
}

void embms_service_factory::remove_embms_service_interface(std::int32_t type)
{
    std::unique_lock lock(_mutex);
    const auto removed = _implementations.extract(type);
    lock.unlock();
    if (removed)
        OZU_DEBUG(_logger, "Removing the embms service interface for type : ", type);
}

void embms_service_factory::init()
{
    OZU_DEBUG(_logger, "init  : ");
    setStateInitialized();
}

void embms_service_factory::start(const corruption_set&)
{
    OZU_DEBUG(_logger, "start  : ");
    setStateStarted();
}

void embms_service_factory::shutdown()
{
    OZU_DEBUG(_logger, "shutdown  : ");
    setStateShut();
}

} // namespace ozu
