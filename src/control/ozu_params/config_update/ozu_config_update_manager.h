#pragma once

#include "control/platform_services/interface/http_messages.h"
#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/component/ozu_component.h"

#include <list>
#include <map>
#include <memory>
#include <utility>

namespace ozu {

class CoordinatedTimeServiceInterface;
class OzuConfigManager;
class OzuParamsManager;
class ServiceManagerInterface;
class fd_callback_interface;
class fd_gateway_interface;
class http_client_callback_interface;
class ozu_manager_component_interface;
class ozu_ucbc_unicast_fileDownload_interface;
class sd_manager_interface;

/// Keeps the carrier configuration file current while the middleware runs. Each time the middleware becomes active it
/// asks for the file over unicast when the configuration file manager has none accepted, and, when the parameters
/// allow it, registers as "ConfigupdateOTA" with the download component's broadcast face, filters by the file's
/// service class and starts a capture of each service that is offered. A file from either road that the
/// configuration file manager accepts is put into effect and removed; a refused unicast answer is dropped from the
/// download component's cache. Nothing is fetched again until the middleware next becomes active.
///
/// Its own work runs on its loop: the HTTP answers and the broadcast notices are posted there, and dropped once the
/// component has gone. The lifecycle operations run on the manager's thread.
class OzuConfigUpdateManager : public ServiceManagerListenerInterface, public OZUComponent
{
public:
    /// `manager` and `callback` are not owned and outlive the component.
    OzuConfigUpdateManager(ozu_manager_component_interface* manager,
                           const csw::base::shared_ptr<csw::base::io_service>& loop,
                           ComponentNotificationCallbackInterface* callback);
    ~OzuConfigUpdateManager() override;

    /// Takes the other components' interfaces; missing ones are logged. Always reports INITIALIZED.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Stops every capture that this component started, then reports SHUT.
    void shutdown() override;
    /// Drops the interfaces taken; reports nothing.
    void reset() override;
    /// Runs the update process on the component's loop.
    void OZUInActiveState() override;

    // On the component's loop.

    /// Asks for the file over unicast when that is required, then registers for its capture over broadcast.
    void start_ozuconfigUpdateprocess();
    void requestForConfigFile(bool freshDownload);
    /// The requests sent and not yet answered.
    std::size_t pendingRequests() const { return _messageIdToUriMap.size(); }
    /// Only an answer to one of this component's requests counts; only a 200 is a file.
    void processConfigFileHttpResponse(const http_response& response);
    /// True when the configuration file manager accepted the file at `path`, which is then removed. A refused file
    /// stays.
    bool handleReceivedConfigFile(const std::string& path);
    bool parseNewConfigFile(const std::string& path);
    /// Starts a capture of each offered service but the last one started.
    void handleServiceConfigUpdateAvail();

    std::string getConfigFileURI() const;
    void getCurrentTime(std::int64_t& seconds, std::int64_t& microseconds);

private:
    ozu_manager_component_interface* const _mgr;
    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    OzuParamsManager* _theParamsMgr = nullptr;
    std::shared_ptr<OzuConfigManager> _configManager;

    csw::base::shared_ptr<fd_callback_interface> _fdCallback;
    csw::base::shared_ptr<ServiceManagerInterface> _service_manager;
    csw::base::shared_ptr<sd_manager_interface> _sd;
    csw::base::shared_ptr<fd_gateway_interface> _fd_gateway;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    csw::base::shared_ptr<ozu_ucbc_unicast_fileDownload_interface> _unicastFileDownload;
    csw::base::shared_ptr<http_client_callback_interface> _httpClientCallback;

    std::string config_update_fileURI;
    std::string config_update_service_class;
    std::uint32_t _lastServiceId = 0;
    std::uint32_t _messageId = 0;
    /// The requests sent and not yet answered: an entry is added as a request goes out and erased by its answer
    /// (a failure or a time-out is one too).
    std::map<std::int32_t, std::string> _messageIdToUriMap;
    std::string _configFileURI;

    /// The captures started, in start order; read by `shutdown` after the loop has stopped.
    csw::base::mutex _startedMutex;
    std::list<std::pair<std::uint32_t, std::string>> _startedServiceList;

    csw::base::inbox<OzuConfigUpdateManager> _inbox;
};

} // namespace ozu
