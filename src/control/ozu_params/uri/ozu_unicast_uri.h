#pragma once

#include "control/ozu_params/uri/ozu_parameter.h"

#include <string>

namespace ozu {

/// An HTTP address in three parts. It keeps copies of their values, and checks, escapes and inserts nothing.
class ozu_unicast_uri
{
public:
    std::string buildURI() const { return _scheme.getValue() + _domainName.getValue() + _filePath.getValue(); }

    // Despite their names, these set the scheme.
    void getHttpUri() { _scheme.setValue("http://"); }
    void getHttpsUri() { _scheme.setValue("https://"); }
    void setFullyQualifiedDomainName(const ozu_parameter<std::string>& name) { _domainName.assignFrom(name); }
    void setFilePath(const ozu_parameter<std::string>& path) { _filePath.assignFrom(path); }

private:
    ozu_parameter<std::string> _scheme;
    ozu_parameter<std::string> _domainName;
    ozu_parameter<std::string> _filePath;
};

} // namespace ozu
