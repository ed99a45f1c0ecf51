#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "manager/interface/ozu_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozu {

struct init_params;
class bc_dash_gateway;
class ConsumptionReporting;
class device_information_interface;
class EmbmsManagerImpl;
class fd_gateway;
class FileRepair;
class ozu_devicesim_information_extractor_interface;
class reception_reporting;
class telephony;

namespace logging {
class kordi_logger;
}

/// How the application drives the middleware, and how the manager's own helpers reach it.
class ozu_manager_interface
{
public:
    virtual ~ozu_manager_interface() = default;

    // Before `initialize`. Neither object is owned, and both must outlive the manager.

    virtual void
    setDeviceSIMInformationExtractorInterfacePointer(ozu_devicesim_information_extractor_interface* extractor) = 0;
    virtual void setDeviceInformationInterfacePointer(device_information_interface* device) = 0;

    /// Empties the reliable storage below `path`, the internal data path. The GUID and side-loaded files stay.
    virtual void clearTheEntireOZUPersistanceDataStorage(const std::string& path) = 0;

    // The life of the middleware. A manager runs once.

    /// Reads the parameter files, builds every component and has it initialise itself. INITIALIZED or FAILED is
    /// reported later. With false, FAILED has been reported already.
    virtual bool initialize(const init_params& params) = 0;

    /// Starts the components; STARTED or FAILED is reported later. Does nothing and returns false unless INITIALIZED.
    virtual bool startup() = 0;

    /// Stops everything, from any state, and has SHUTDOWN reported before or after it returns. False: it has been
    /// reported already. Call neither this nor the destructor on a thread of the middleware.
    virtual bool shutdown() = 0;

    // Any thread may call the rest.

    virtual OzuStateEnum getCurrentState() = 0;
    virtual std::uint32_t getFailedStateReason() = 0;

    /// Works out anew whether the device is roaming, and tells the components. Takes no lock of the manager's.
    virtual void networkStateUpdate(const std::string& cellPLMN, bool roamingState, bool wifiConnState,
                                    bool lteConnState) = 0;

    /// Takes the PLMN of a SIM that was inserted at run time, if it is one of the operating networks.
    virtual bool isSIMPLMNConfigured(const std::string& simPLMN) = 0;

    /// `paths` holds the base directory for each of `names`. Replaces the mount points given before.
    virtual void updateMountPoints(const std::vector<std::string>& names, const std::vector<std::string>& paths) = 0;

    /// With 1, components are handed the HTTP client from now on; with any other value, its null object.
    virtual void handleUnicastRequestOptionNotification(std::uint32_t option) = 0;

    /// The port on which client applications connect; 0 while nothing listens.
    virtual std::uint32_t get_ozi_port() = 0;

    /// Handles the text like a message from a client application.
    virtual void jsonMessageToOZU(const std::string& json) = 0;

    // The components themselves. Each is empty while its place holds no such component, as before `initialize`.

    virtual csw::base::shared_ptr<bc_dash_gateway> getBcDashGateway() = 0;
    virtual csw::base::shared_ptr<EmbmsManagerImpl> getEmbmsManager() = 0;
    virtual csw::base::shared_ptr<telephony> getTelephonyComponent() = 0;
    virtual csw::base::shared_ptr<reception_reporting> getReceptionReporting() = 0;
    virtual csw::base::shared_ptr<ConsumptionReporting> getConsumptionReporting() = 0;
    virtual csw::base::shared_ptr<fd_gateway> getFdGateway() = 0;
    virtual csw::base::shared_ptr<FileRepair> getFileRepair() = 0;
    virtual csw::base::shared_ptr<logging::kordi_logger> getKordiLogger() = 0;
    /// The same as `getFdGateway`.
    virtual csw::base::shared_ptr<fd_gateway> getFdGatewayComponent() = 0;

    // Before the parameters exist, these give all bits set or an empty text.

    virtual std::uint32_t getHttpRetryAttempts() = 0;
    virtual std::uint32_t getHttpConnectionTimeout() = 0;
    virtual std::uint32_t getHttpRetryIntervalFactor() = 0;
    virtual std::string getNetworkConstraintForADP() = 0;
};

} // namespace ozu
