#pragma once

namespace ozu {

/// Remembers whether the configuration file must be fetched over unicast. Any thread may use it.
class OzuConfigManagerUnicastFetchHolderInterface
{
public:
    virtual ~OzuConfigManagerUnicastFetchHolderInterface() = default;

    virtual bool isUnicastFetchRequired() const = 0;
    virtual void setUnicastFetchRequired(bool required) = 0;
};

} // namespace ozu
