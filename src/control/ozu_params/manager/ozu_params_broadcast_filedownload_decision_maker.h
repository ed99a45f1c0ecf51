#pragma once

#include <string>

namespace ozu {

/// Says whether, under which service class and by which URI one of the middleware's own files is captured over
/// broadcast. It takes no lock: it is filled at start-up and only read afterwards.
class ozu_params_broadcast_filedownload_decision_maker
{
public:
    ozu_params_broadcast_filedownload_decision_maker();
    virtual ~ozu_params_broadcast_filedownload_decision_maker() = default;

    void setDefaultServiceClass(const std::string& serviceClass);
    void setDefaultBroadcastFileURI(const std::string& uri);
    void setConfiguredServiceClass(const std::string& serviceClass);
    void setConfiguredBroadcastFileURI(const std::string& uri);

    // Each on its own: the configured value, or the default when that is empty.
    std::string getServiceClass() const;
    std::string getBroadcastFileURI() const;

    /// A configured service class needs a configured URI. Without one, both defaults are needed.
    virtual bool checkIfFileDownloadMustBeDone() const;

private:
    bool isConfiguredPairComplete() const;
    bool isDefaultPairComplete() const;

    std::string myDefaultServiceClass;
    std::string myConfiguredServiceClass;
    std::string myDefaultBroadcastFileURI;
    std::string myConfiguredBroadcastFileURI;
};

/// For a file that is captured whatever is configured.
class ozu_params_broadcast_filedownload_decision_maker_rulesDisable final
    : public ozu_params_broadcast_filedownload_decision_maker
{
public:
    bool checkIfFileDownloadMustBeDone() const override;
};

} // namespace ozu
