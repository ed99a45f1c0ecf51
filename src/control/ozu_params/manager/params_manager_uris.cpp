// The addresses of the unicast servers, and of the middleware's own files on the broadcast.
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "control/ozu_params/uri/ozu_params_unicast_uri_discovery.h"
#include "foundation/common/utils/list_utils.h"
#include "foundation/common/utils/parameter_constants.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// Returns what `answer` does, between the two trace lines of `operation`.
template <typename Answer>
auto traced(const char* operation, Answer answer)
{
    OZU_DEBUG(logger, operation, "() invoked ");
    auto value = answer();
    OZU_DEBUG(logger, operation, "() leaving with value ", value);
    return value;
}

template <typename Discovery>
std::string stored_or_discovered(const char* operation, const std::string& stored)
{
    OZU_DEBUG(logger, operation, "() Invoked");
    OZU_DEBUG(logger, operation, "() Value from parameter file ", stored);
    const ozu_configurable_parameter<std::string> parameter(stored, std::make_shared<Discovery>(), "",
                                                            /*preferStoredValue=*/true);
    std::string uri = parameter.getValue();
    OZU_DEBUG(logger, operation, "() returning with value ", uri);
    return uri;
}

bool is_present(const char* operation, const PRYLServiceClassInfo* service_class)
{
    if (!service_class)
        OZU_ERROR(logger, "[NIL_POINTER] ", operation, "() service class data pointer in the list is nil ");
    return service_class != nullptr;
}

/// The last class's name, whatever files it has.
std::string select_service_class(const char* operation, const PRYLServiceClassList& classes)
{
    return traced(operation, [&] {
        std::string name;
        for (const auto& service_class : classes) {
            if (!is_present(operation, service_class.get()))
                continue;
            name = service_class->_prylServiceClassName;
            OZU_DEBUG(logger, operation, "() Service Class is defined in the configuration files - Value is ", name);
        }
        return name;
    });
}

const PRYLFileUriInfo* first_file_for(const char* operation, const PRYLServiceClassInfo& service_class,
                                      const std::list<std::string>& purposes)
{
    for (const auto& file : service_class._fileUriList) {
        if (!file) {
            OZU_ERROR(logger, "[NIL_POINTER] ", operation, "() file data pointer in the list is nil ");
            continue;
        }
        OZU_DEBUG(logger, operation, "()  purpose from the list is  ", file->_fileUriPurpose);
        if (isGivenValueAvailableInGivenList(file->_fileUriPurpose, purposes))
            return file.get();
    }
    return nullptr;
}

/// Each class offers its first file with one of the purposes. The last offer that has a URI wins.
std::string select_file_uri(const char* operation, const char* found_text, const PRYLServiceClassList& classes,
                            const std::list<std::string>& purposes)
{
    return traced(operation, [&] {
        std::string uri;
        for (const auto& service_class : classes) {
            if (!is_present(operation, service_class.get()))
                continue;
            const PRYLFileUriInfo* file = first_file_for(operation, *service_class, purposes);
            if (!file)
                continue;
            OZU_DEBUG(logger, operation, "() ", found_text);
            if (file->_fileUri.empty()) {
                OZU_DEBUG(logger, operation, "() fileURI for config purpose is empty. Hence ignoring the value ");
                continue;
            }
            OZU_DEBUG(logger, operation, "() fileURI for config purpose is not empty ");
            uri = file->_fileUri;
        }
        return uri;
    });
}

} // namespace

std::string OzuParamsManagerImpl::serviceDiscoveryURI() const
{
    OZU_DEBUG(logger, "serviceDiscoveryURI() Invoked");
    const std::lock_guard lock(_mutex);
    std::string uri = ozu_unicast_uri_discovery_impl().getParameter();
    OZU_DEBUG(logger, "serviceDiscoveryURI() returning with value ", uri);
    return uri;
}

std::string OzuParamsManagerImpl::serviceDiscoveryBootstrapURI() const
{
    const std::lock_guard lock(_mutex);
    return stored_or_discovered<ozu_bootstrapserver_unicast_uri_discovery_impl>(
        __func__, getProvisionedServiceDiscoveryBootstrapURI());
}

std::string OzuParamsManagerImpl::configFileURI() const
{
    const std::lock_guard lock(_mutex);
    return stored_or_discovered<ozu_config_unicast_uri_discovery_impl>(
        __func__, read([](auto& values) { return values._configFileURI; }));
}

bool OzuParamsManagerImpl::isConfigFileOverBroadCastEnabled() const
{
    return traced(__func__, [this] { return _configFileDecisionMaker.checkIfFileDownloadMustBeDone(); });
}

std::string OzuParamsManagerImpl::getConfigFileOverBroadCastServiceClass() const
{
    return traced(__func__, [this] { return _configFileDecisionMaker.getServiceClass(); });
}

std::string OzuParamsManagerImpl::getConfigFileOverBroadCastFileURI() const
{
    return traced(__func__, [this] { return _configFileDecisionMaker.getBroadcastFileURI(); });
}

bool OzuParamsManagerImpl::isBootStrapFileOverBroadCastEnabled() const
{
    return traced(__func__, [this] { return _bootStrapFileDecisionMaker.checkIfFileDownloadMustBeDone(); });
}

std::string OzuParamsManagerImpl::getBootStrapFileOverBroadCastServiceClass() const
{
    return traced(__func__, [this] { return _bootStrapFileDecisionMaker.getServiceClass(); });
}

std::string OzuParamsManagerImpl::getBootStrapFileOverBroadCastFileURI() const
{
    return traced(__func__, [this] { return _bootStrapFileDecisionMaker.getBroadcastFileURI(); });
}

std::list<std::string> OzuParamsManagerImpl::getAllowedValuesOfConfigFileOverBroadCastPurpose() const
{
    OZU_DEBUG(logger, __func__, "() invoked ");
    return {file_purpose::configuration, file_purpose::config};
}

std::list<std::string> OzuParamsManagerImpl::getAllowedValuesOfBootStrapFileOverBroadCastPurpose() const
{
    OZU_DEBUG(logger, __func__, "() invoked ");
    return {file_purpose::bootstrap};
}

std::string OzuParamsManagerImpl::getDefaultBootStrapFileOverBroadCastFileURI() const
{
    OZU_DEBUG(logger, __func__, "() invoked ");
    ozu_uri_discovery discovery;
    discovery.setUnicastURIBuilder(std::make_shared<ozu_broadcast_uri_builder>());
    std::string uri = discovery.getURI();
    OZU_DEBUG(logger, __func__, "() leaving  with value ", uri);
    return uri;
}

std::string OzuParamsManagerImpl::getConfiguredConfigFileOverBroadCastServiceClass() const
{
    return select_service_class(__func__, getServiceClassList());
}

std::string OzuParamsManagerImpl::getConfiguredConfigFileOverBroadCastFileURI() const
{
    return select_file_uri(__func__, "config purpose is present ", getServiceClassList(),
                           getAllowedValuesOfConfigFileOverBroadCastPurpose());
}

std::string OzuParamsManagerImpl::getConfiguredBootStrapFileOverBroadCastServiceClass() const
{
    return select_service_class(__func__, getServiceClassList());
}

std::string OzuParamsManagerImpl::getConfiguredBootStrapFileOverBroadCastFileURI() const
{
    return select_file_uri(__func__, "bootstrap purpose is present ", getServiceClassList(),
                           getAllowedValuesOfBootStrapFileOverBroadCastPurpose());
}

void OzuParamsManagerImpl::setConfigFileOverBroadCastDefaultServiceClassAndFileURI()
{
    OZU_DEBUG(logger, __func__, "() invoked");
    _configFileDecisionMaker.setDefaultServiceClass(middleware_configuration_namespace);
    _configFileDecisionMaker.setDefaultBroadcastFileURI(parameter_default::configuration_url);
    OZU_DEBUG(logger, __func__, "() leaving");
}

void OzuParamsManagerImpl::setConfigFileOverBroadCastConfiguredServiceClassAndFileURI()
{
    OZU_DEBUG(logger, __func__, "() invoked");
    _configFileDecisionMaker.setConfiguredServiceClass(getConfiguredConfigFileOverBroadCastServiceClass());
    _configFileDecisionMaker.setConfiguredBroadcastFileURI(getConfiguredConfigFileOverBroadCastFileURI());
    OZU_DEBUG(logger, __func__, "() leaving");
}

void OzuParamsManagerImpl::setBootStrapFileOverBroadCastDefaultServiceClassAndFileURI()
{
    OZU_DEBUG(logger, __func__, "() invoked");
    _bootStrapFileDecisionMaker.setDefaultServiceClass(middleware_configuration_namespace);
    _bootStrapFileDecisionMaker.setDefaultBroadcastFileURI(getDefaultBootStrapFileOverBroadCastFileURI());
    OZU_DEBUG(logger, __func__, "() leaving");
}

void OzuParamsManagerImpl::setBootStrapFileOverBroadCastConfiguredServiceClassAndFileURI()
{
    OZU_DEBUG(logger, __func__, "() invoked");
    _bootStrapFileDecisionMaker.setConfiguredServiceClass(getConfiguredBootStrapFileOverBroadCastServiceClass());
    _bootStrapFileDecisionMaker.setConfiguredBroadcastFileURI(getConfiguredBootStrapFileOverBroadCastFileURI());
    OZU_DEBUG(logger, __func__, "() leaving");
}

void OzuParamsManagerImpl::checkAndUpdateBootStrapUnicastURIWithBootStrapBroadcastURI()
{
    OZU_DEBUG(logger, __func__, "() invoked ");
    const std::string uri = getConfiguredBootStrapFileOverBroadCastFileURI();
    if (uri.empty()) {
        OZU_DEBUG(logger, __func__, "() myConfiguredBootStrapBroadcastURI is empty ");
    } else {
        setProvisionedServiceDiscoveryBootstrapURI(uri);
        OZU_DEBUG(logger,
                  "getDefaultBootStrapFileOverBroadCastFileURI() _serviceDiscoveryBootstrapURI updated  with value ",
                  uri);
    }
    OZU_DEBUG(logger, __func__, "() leaving ");
}

void OzuParamsManagerImpl::checkAndUpdateConfigUnicastURIWithConfigBroadcastURI()
{
    OZU_DEBUG(logger, __func__, "() invoked ");
    const std::string uri = getConfiguredConfigFileOverBroadCastFileURI();
    // Nothing else sets this URI, so an empty one only drops that of an earlier start-up.
    update(*this)->_configFileURI = uri;
    if (uri.empty())
        OZU_DEBUG(logger, __func__, "() myConfiguredBootStrapBroadcastURI is empty ");
    else
        OZU_DEBUG(logger, "getDefaultBootStrapFileOverBroadCastFileURI() _configFileURI updated  with value ", uri);
    OZU_DEBUG(logger, __func__, "() leaving ");
}

} // namespace ozu
