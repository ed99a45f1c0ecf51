#include "control/ozu_params/manager/ozu_params_broadcast_filedownload_decision_maker.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

using decision_maker = ozu_params_broadcast_filedownload_decision_maker;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

void store(const char* operation, std::string& field, const std::string& value)
{
    OZU_DEBUG(logger, operation, " invoked with value ", value);
    field = value;
    OZU_DEBUG(logger, operation, " leaving ");
}

std::string choose(const char* operation, const std::string& configured, const std::string& fallback)
{
    OZU_DEBUG(logger, operation, "  invoked ");
    const std::string& value = configured.empty() ? fallback : configured;
    OZU_DEBUG(logger, operation, "  leaving with value ", value);
    return value;
}

} // namespace

decision_maker::ozu_params_broadcast_filedownload_decision_maker()
{
    OZU_DEBUG(logger, "constructor invoked ");
}

void decision_maker::setDefaultServiceClass(const std::string& serviceClass)
{
    store("setDefaultServiceClass", myDefaultServiceClass, serviceClass);
}

void decision_maker::setDefaultBroadcastFileURI(const std::string& uri)
{
    store("setDefaultBroadcastFileURI ", myDefaultBroadcastFileURI, uri);
}

void decision_maker::setConfiguredServiceClass(const std::string& serviceClass)
{
    store("setConfiguredServiceClass ", myConfiguredServiceClass, serviceClass);
}

void decision_maker::setConfiguredBroadcastFileURI(const std::string& uri)
{
    store("setConfiguredBroadcastFileURI ", myConfiguredBroadcastFileURI, uri);
}

std::string decision_maker::getServiceClass() const
{
    return choose("getServiceClass", myConfiguredServiceClass, myDefaultServiceClass);
}

std::string decision_maker::getBroadcastFileURI() const
{
    return choose("getBroadcastFileURI", myConfiguredBroadcastFileURI, myDefaultBroadcastFileURI);
}

bool decision_maker::checkIfFileDownloadMustBeDone() const
{
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  invoked ");
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  theConfiguredBroadCastFileURIPathString is  ",
              myConfiguredBroadcastFileURI);
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  theConfiguredServiceClassString is  ", myConfiguredServiceClass);
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  theDefaultBroadCastFileURIPathString is  ",
              myDefaultBroadcastFileURI);
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  theDefaultServiceClassString is  ", myDefaultServiceClass);
    const bool download = myConfiguredServiceClass.empty() ? isDefaultPairComplete() : isConfiguredPairComplete();
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  leaving with value ", download);
    return download;
}

bool decision_maker::isConfiguredPairComplete() const
{
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Configured Service class is not  empty");
    if (myConfiguredBroadcastFileURI.empty()) {
        OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Configured File URI is  empty");
        return false;
    }
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Configured File URI is not empty");
    return true;
}

bool decision_maker::isDefaultPairComplete() const
{
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Configured Service class is   empty");
    if (myDefaultServiceClass.empty()) {
        OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Default Service class is  empty");
        return false;
    }
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Default Service class is not empty");
    if (myDefaultBroadcastFileURI.empty()) {
        OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Default File URI is  empty");
        return false;
    }
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  Default File URI is  not empty");
    return true;
}

bool ozu_params_broadcast_filedownload_decision_maker_rulesDisable::checkIfFileDownloadMustBeDone() const
{
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  invoked ");
    OZU_DEBUG(logger, "checkIfFileDownloadMustBeDone  leaving with value ", true);
    return true;
}

} // namespace ozu
