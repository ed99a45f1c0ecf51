#pragma once

#include "control/ozu_params/uri/extract_commands.h"
#include "control/ozu_params/uri/ozu_unicast_uri.h"

// Server addresses made from the network's identity: "http://mbmsbs.mnc015.mcc234.pub.3gppnetwork.org" and a path.
// Nothing is cached. Every request builds objects of its own, which therefore need no lock.

namespace ozu {

/// The steps that fill one URI. As it stands: the default first label, the extractor's network, the bootstrap path.
class ozu_uri_builder
{
public:
    virtual ~ozu_uri_builder() = default;

    void buildHTTPProtocolString();
    virtual void buildFullyQualifiedDomainNameString();
    virtual void buildFilePathString();
    std::string getURI() const;

protected:
    using extractor_ptr = std::shared_ptr<ozu_MCC_MNC_extractor_interface>;

    virtual ozu_composite_parameter<std::string> createFQDNParameter() const;
    virtual extractor_ptr getMCCMNCExtractorInterface() const = 0;

    ozu_unicast_uri myUnicastURI;
};

/// A unicast server, whose first label and path the debug file can replace. It is in the network of the serving cell,
/// or in the SIM's while no cell is known.
class ozu_server_uri_builder : public ozu_uri_builder
{
public:
    void buildFullyQualifiedDomainNameString() override;
    void buildFilePathString() override;

protected:
    ozu_server_uri_builder(const char* name, const ozu_params_extractCommand& prefix,
                           const ozu_params_extractCommand& path, std::string filePath);

    extractor_ptr getMCCMNCExtractorInterface() const override;

private:
    const char* _name;
    const ozu_params_extractCommand& _prefix;
    const ozu_params_extractCommand& _path;
    std::string defaultFilePath;
};

class ozu_bootstrapserver_unicast_uri_builder final : public ozu_server_uri_builder
{
public:
    explicit ozu_bootstrapserver_unicast_uri_builder(std::string filePath);
};

class ozu_servicediscovery_unicast_uri_builder final : public ozu_server_uri_builder
{
public:
    explicit ozu_servicediscovery_unicast_uri_builder(std::string filePath);
};

/// Always in the SIM's network.
class ozu_config_unicast_uri_builder final : public ozu_server_uri_builder
{
public:
    explicit ozu_config_unicast_uri_builder(std::string filePath);

private:
    extractor_ptr getMCCMNCExtractorInterface() const override;
};

/// The name under which the bootstrap file is broadcast. It is the same in every network.
class ozu_broadcast_uri_builder final : public ozu_uri_builder
{
    ozu_composite_parameter<std::string> createFQDNParameter() const override;
    extractor_ptr getMCCMNCExtractorInterface() const override;
};

/// Runs a builder's steps.
class ozu_uri_discovery
{
public:
    void setUnicastURIBuilder(std::shared_ptr<ozu_uri_builder> builder);

    /// Empty without a builder.
    std::string getURI() const;

private:
    std::shared_ptr<ozu_uri_builder> theURIBuilder;
};

/// A server's URI as a command, so that it can stand in for a URI that no file gives.
class ozu_server_uri_discovery : public ozu_parameter_extractCommand<std::string>
{
public:
    std::string getParameter() override;

protected:
    ozu_server_uri_discovery(const char* name, std::shared_ptr<ozu_uri_builder> builder);

private:
    const char* _name;
    ozu_uri_discovery theUnicastURIDiscovery;
};

class ozu_bootstrapserver_unicast_uri_discovery_impl final : public ozu_server_uri_discovery
{
public:
    ozu_bootstrapserver_unicast_uri_discovery_impl();
};

class ozu_config_unicast_uri_discovery_impl final : public ozu_server_uri_discovery
{
public:
    ozu_config_unicast_uri_discovery_impl();
};

/// The service discovery server.
class ozu_unicast_uri_discovery_impl final : public ozu_server_uri_discovery
{
public:
    ozu_unicast_uri_discovery_impl();
};

} // namespace ozu
