#pragma once

#include "control/ozu_params/interface/device_sim_information.h"
#include "control/ozu_params/interface/plmn_data.h"
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// The life events of the middleware as a whole. Build one and hand it to `csw::logging::log_event`.

namespace ozu {

/// Packet 13. Only the whole seconds of a time are recorded. A list longer than its count field numbers keeps, in
/// the packet and the text, the entries the count reaches, and the rest cost one WARN line.
class OZUCommonLogEvent : public csw::logging::packet_event
{
protected:
    OZUCommonLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet, csw::base::time_spec when);
};

class OZUCommonSuccessfulInitialization : public OZUCommonLogEvent
{
public:
    OZUCommonSuccessfulInitialization(csw::base::time_spec when, csw::base::time_spec startup_time);
};

class OZUCommonShutdown : public OZUCommonLogEvent
{
public:
    enum shutdown_status : uint32_t
    {
        STATUS_SHUTDOWN = 0,
        STATUS_FAILED = 1,
    };

    OZUCommonShutdown(csw::base::time_spec when, uint32_t status);
};

/// A file was looked for in side-loaded storage.
class OZUCommonSideloading : public OZUCommonLogEvent
{
public:
    enum file_type : uint32_t
    {
        PROVISIONING_FILE = 0,
        CONFIG_FILE = 1,
        BOOTSTRAP_FILE = 3,
        SERVICE_ANNOUNCEMENT = 4,
    };

    OZUCommonSideloading(csw::base::time_spec when, uint32_t type, const std::string& location);
};

class OZUCommonRoamingStateNotification : public OZUCommonLogEvent
{
public:
    /// `state` is the middleware's `roaming_state`, `platform_state` the platform's flag that went into it.
    OZUCommonRoamingStateNotification(uint32_t state, uint32_t platform_state, const PLMNData& cell,
                                      const std::list<PLMNData>& operational_plmns, csw::base::time_spec when);
};

class OZUCommonMountPointListUpdateNotification : public OZUCommonLogEvent
{
public:
    OZUCommonMountPointListUpdateNotification(csw::base::time_spec when, uint32_t reason,
                                              const std::vector<std::string>& mount_points);
};

/// What the middleware found out about the SIM cards. The first report raises the log level of "ozu_kordi" to DEBUG.
class SingleSIMStatusReportLogEvent : public OZUCommonLogEvent
{
public:
    enum reading_status : int32_t
    {
        SIM_READ = 0,
        SIM_NOT_READ = 1,
    };

    enum swap_status : int32_t
    {
        NO_SIM_SWAP = 0,
        HOT_SIM_SWAP = 1,  ///< An unknown SIM was refused at run time.
        COLD_SIM_SWAP = 2, ///< Start-up found another carrier's SIM.
    };

    /// For a SIM that could not be read.
    SingleSIMStatusReportLogEvent(csw::base::time_spec when, int32_t status, const DeviceSIMInformation& device);

    /// The packet has no field for `sim` itself.
    SingleSIMStatusReportLogEvent(csw::base::time_spec when, int32_t status, const PLMNData& sim, int32_t swap,
                                  const std::list<PLMNData>& previous_plmns, const DeviceSIMInformation& device);

    std::ostream& to_string(std::ostream& out) const override;
    std::string pack() const override;

private:
    struct read_sim_details;

    SingleSIMStatusReportLogEvent(csw::base::time_spec when, int32_t status, const DeviceSIMInformation& device,
                                  const read_sim_details& details);

    static void extractValidAndInvalidSIMPLMN(const std::list<std::string>& plmns, std::list<std::string>& valid,
                                              std::list<std::string>& invalid);
    void add_invalid_sims(const std::list<std::string>& invalid);
    void add_details(const read_sim_details& details);

    std::list<std::string> _validPLMNs;
};

} // namespace ozu
