#include "control/ozu_params/uri/ozu_params_unicast_uri_discovery.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/parameter_constants.h"

namespace ozu {
namespace {

using text_parameter = ozu_parameter<std::string>;
using domain_name = ozu_composite_parameter<std::string>;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

// The MBMS bootstrap name of 3GPP TS 23.003.
constexpr char service_label[] = "mbmsbs";
constexpr const char* operator_domain[] = {"pub", "3gppnetwork", "org"};

using parameter_default::bootstrap_path;
using parameter_default::unicast_usd_path;
constexpr char config_path[] = "/prylconfig.xml";

/// The service label, the network's labels and the operator domain.
domain_name join_labels(std::initializer_list<const text_parameter*> network_labels)
{
    domain_name name;
    name.addParameter(service_label);
    for (const text_parameter* label : network_labels) {
        name.addParameter(".");
        name.addParameter(*label);
    }
    for (const char* label : operator_domain) {
        name.addParameter(".");
        name.addParameter(label);
    }
    return name;
}

} // namespace

void ozu_uri_builder::buildHTTPProtocolString()
{
    OZU_DEBUG(logger, "buildHTTPProtocolString() invoked");
    myUnicastURI.getHttpUri();
}

void ozu_uri_builder::buildFullyQualifiedDomainNameString()
{
    OZU_DEBUG(logger, "buildFullyQualifiedDomainNameString() invoked");
    myUnicastURI.setFullyQualifiedDomainName(createFQDNParameter());
}

void ozu_uri_builder::buildFilePathString()
{
    OZU_DEBUG(logger, "buildFilePathString() invoked");
    myUnicastURI.setFilePath(text_parameter(bootstrap_path));
    OZU_DEBUG(logger, "buildFilePathString() leaving with value ", bootstrap_path);
}

std::string ozu_uri_builder::getURI() const
{
    OZU_DEBUG(logger, "getURI() invoked");
    std::string uri = myUnicastURI.buildURI();
    OZU_DEBUG(logger, "getURI() leaving with value ", uri);
    return uri;
}

domain_name ozu_uri_builder::createFQDNParameter() const
{
    OZU_DEBUG(logger, "ozu_uri_builder::createFQDNParameter() invoked");
    ozu_configurable_parameter<std::string> mcc;
    ozu_configurable_parameter<std::string> mnc;
    if (const extractor_ptr extractor = getMCCMNCExtractorInterface()) {
        mcc = extractor->createMCC_ConfigurableParameter();
        mnc = extractor->createMNC_ConfigurableParameter();
    } else {
        OZU_ERROR(logger, "ozu_uri_builder::createFQDNParameter() myMCCMNCExtractorInterface is nil");
    }
    domain_name name = join_labels({&mnc, &mcc});
    OZU_DEBUG(logger, "ozu_uri_builder::createFQDNParameter() leaving with value ", name.getValue());
    return name;
}

ozu_server_uri_builder::ozu_server_uri_builder(const char* name, const ozu_params_extractCommand& prefix,
                                               const ozu_params_extractCommand& path, std::string filePath)
    : _name(name), _prefix(prefix), _path(path), defaultFilePath(std::move(filePath))
{}

void ozu_server_uri_builder::buildFullyQualifiedDomainNameString()
{
    OZU_DEBUG(logger, _name, "::buildFullyQualifiedDomainNameString() invoked");
    domain_name name = createFQDNParameter();
    name.replaceParameter(text_parameter(service_label), extracted_or(_prefix, service_label));
    myUnicastURI.setFullyQualifiedDomainName(name);
    OZU_DEBUG(logger, _name, "::buildFullyQualifiedDomainNameString() leaving with value ", name.getValue());
}

void ozu_server_uri_builder::buildFilePathString()
{
    OZU_DEBUG(logger, _name, "::buildFilePathString() invoked ");
    const auto path = extracted_or(_path, defaultFilePath);
    myUnicastURI.setFilePath(path);
    OZU_DEBUG(logger, _name, "::buildFilePathString() leaving with value ", path.getValue());
}

ozu_uri_builder::extractor_ptr ozu_server_uri_builder::getMCCMNCExtractorInterface() const
{
    OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() entering ");
    extractor_ptr extractor = std::make_shared<ozu_locationBased_MCC_MNC_extractor>();
    const std::string mcc = extractor->createMCC_ConfigurableParameter().getValue();
    const std::string mnc = extractor->createMNC_ConfigurableParameter().getValue();
    OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() myMCCString  is ", mcc);
    OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() myMNCString  is ", mnc);

    if (mcc == "mcc000" && mnc == "mnc000") {
        OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() myMCCString and myMNCString is zero");
        extractor = std::make_shared<ozu_SIMPLMNBased_MCC_MNC_extractor>();
        OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() setting to SIM PLMN");
    } else {
        OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() setting to Cell PLMN");
    }
    OZU_DEBUG(logger, _name, "::getMCCMNCExtractorInterface() leaving ");
    return extractor;
}

ozu_bootstrapserver_unicast_uri_builder::ozu_bootstrapserver_unicast_uri_builder(std::string filePath)
    : ozu_server_uri_builder("ozu_bootstrapserver_unicast_uri_builder", ozu_bootstrapFQDNFirstString_extractCommand,
                             ozu_bootstrapFilePath_extractCommand, std::move(filePath))
{}

ozu_servicediscovery_unicast_uri_builder::ozu_servicediscovery_unicast_uri_builder(std::string filePath)
    : ozu_server_uri_builder("ozu_servicediscovery_unicast_uri_builder",
                             ozu_servicediscoveryFQDNFirstString_extractCommand,
                             ozu_servicediscoveryFilePath_extractCommand, std::move(filePath))
{}

ozu_config_unicast_uri_builder::ozu_config_unicast_uri_builder(std::string filePath)
    : ozu_server_uri_builder("ozu_config_unicast_uri_builder", ozu_configFQDNFirstString_extractCommand,
                             ozu_configFilePath_extractCommand, std::move(filePath))
{}

ozu_uri_builder::extractor_ptr ozu_config_unicast_uri_builder::getMCCMNCExtractorInterface() const
{
    return std::make_shared<ozu_SIMPLMNBased_MCC_MNC_extractor>();
}

domain_name ozu_broadcast_uri_builder::createFQDNParameter() const
{
    OZU_DEBUG(logger, "ozu_broadcast_uri_builder::createFQDNParameter() invoked");
    domain_name name = join_labels({});
    OZU_DEBUG(logger, "createFQDNParameter() leaving with value ", name.getValue());
    return name;
}

ozu_uri_builder::extractor_ptr ozu_broadcast_uri_builder::getMCCMNCExtractorInterface() const
{
    OZU_DEBUG(logger, "ozu_broadcast_uri_builder::getMCCMNCExtractorInterface() invoked");
    OZU_DEBUG(logger, "ozu_broadcast_uri_builder::getMCCMNCExtractorInterface() leaving");
    return nullptr;
}

void ozu_uri_discovery::setUnicastURIBuilder(std::shared_ptr<ozu_uri_builder> builder)
{
    OZU_DEBUG(logger, "setUnicastURIBuilder() invoked");
    theURIBuilder = std::move(builder);
}

std::string ozu_uri_discovery::getURI() const
{
    OZU_DEBUG(logger, "getURI() invoked");
    if (!theURIBuilder) {
        OZU_ERROR(logger, "[NIL_POINTER] getURI() theURIBuilder is nil");
        return {};
    }
    theURIBuilder->buildHTTPProtocolString();
    theURIBuilder->buildFullyQualifiedDomainNameString();
    theURIBuilder->buildFilePathString();
    std::string uri = theURIBuilder->getURI();
    OZU_DEBUG(logger, "getURI() leaving with value ", uri);
    return uri;
}

ozu_server_uri_discovery::ozu_server_uri_discovery(const char* name, std::shared_ptr<ozu_uri_builder> builder)
    : _name(name)
{
    OZU_DEBUG(logger, _name, " constructor invoked");
    theUnicastURIDiscovery.setUnicastURIBuilder(std::move(builder));
}

std::string ozu_server_uri_discovery::getParameter()
{
    OZU_DEBUG(logger, _name, ":: getParameter() invoked");
    std::string uri = theUnicastURIDiscovery.getURI();
    OZU_DEBUG(logger, "getParameter() leaving with value ", uri);
    return uri;
}

ozu_bootstrapserver_unicast_uri_discovery_impl::ozu_bootstrapserver_unicast_uri_discovery_impl()
    : ozu_server_uri_discovery("ozu_bootstrapserver_unicast_uri_discovery_impl",
                               std::make_shared<ozu_bootstrapserver_unicast_uri_builder>(bootstrap_path))
{}

ozu_config_unicast_uri_discovery_impl::ozu_config_unicast_uri_discovery_impl()
    : ozu_server_uri_discovery("ozu_config_unicast_uri_discovery_impl",
                               std::make_shared<ozu_config_unicast_uri_builder>(config_path))
{}

ozu_unicast_uri_discovery_impl::ozu_unicast_uri_discovery_impl()
    : ozu_server_uri_discovery("ozu_unicast_uri_discovery_impl",
                               std::make_shared<ozu_servicediscovery_unicast_uri_builder>(unicast_usd_path))
{}

} // namespace ozu
