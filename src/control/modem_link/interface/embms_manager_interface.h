#pragma once

#include "control/modem_link/interface/embms_manager_callback_interface.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/observer.h"

namespace ozu {

/// The modem link: the only road to the modem's eMBMS service. Any thread may call, under any lock of its own. A
/// request that the modem refuses leaves a log event and is not reported to the caller.
class EmbmsManagerInterface
{
public:
    virtual ~EmbmsManagerInterface() = default;

    // Listeners are not owned, and must live for as long as the modem link's loop runs. Each replaces an earlier one.

    virtual void registerEmbmsManagerCallback(EmbmsManagerCallbackInterface* callback) = 0;
    virtual void registerLogPacketListener(EmbmsManagerCallbackInterface* listener) = 0;

    /// The observer gets the MCC followed by the MNC of every cell report, on the modem link's loop. It is kept for
    /// as long as the link lives. Returns its handle.
    virtual std::uint32_t
    attachCellPlmnObserver(csw::base::shared_ptr<csw::patterns::Observer<std::string>> observer) = 0;

    // Enabling.

    /// Has the service enabled if it is resting, or else puts off its stop timer. The work is done on the loop.
    virtual void postEMBMSEnableRequest() = 0;

    /// Checks the modem's version and sends the enable request now, whatever the state.
    virtual void enable() = 0;

    /// Takes the service for disabled, without telling the modem.
    virtual void setEmbmsDisabled() = 0;

    // Bearers.

    /// Keeps the bearer activated, with retries, until its handle is deactivated. Confirmations and failures go to
    /// `callback`, which is not owned; `embmsHandle` is set before the first of them. `serviceType` is one of
    /// `tmgi_service_type`.
    ///
    /// A group call that is asked for again keeps its handle and is sent with the new lists. False, with `embmsHandle`
    /// untouched, for any other TMGI that has a handle, and while the modem's service has not been connected yet.
    virtual bool activateTmgi(std::uint32_t serviceId, std::uint64_t tmgi, EmbmsManagerCallbackInterface* callback,
                              std::uint32_t& embmsHandle, std::uint32_t serviceType, const SaiList& sais,
                              const FrequencyList& frequencies, const std::vector<ipaddressport>& sessionAddresses) = 0;

    /// Ends the activation in whatever state. True only if the modem had the bearer activated.
    virtual bool deactivateTmgi(std::uint32_t embmsHandle) = 0;

    /// Confirms an activated bearer again, or tries one that is waiting now.
    virtual void refreshTmgiActivation(std::uint64_t tmgi) = 0;

    /// Sets a streaming bearer's retry period, and restarts the wait of any stalled bearer. Done on the loop.
    virtual void setTmgiRetryTimer(std::uint64_t tmgi, std::uint32_t retryTimerInSeconds) = 0;

    virtual bool isTmgiActivated(std::uint64_t tmgi) const = 0;

    /// Whether the modem has named this bearer as out of service.
    virtual bool isTMGI_OOS(std::uint64_t tmgi) const = 0;

    /// What a group call was last activated with. False, with the lists untouched, for any other TMGI.
    virtual bool getGroupCallSaiAndFreqLists(std::uint64_t tmgi, SaiList& sais, FrequencyList& frequencies) const = 0;

    // What the modem last reported.

    /// `IN_COVERAGE` until the modem says otherwise.
    virtual bc_coverage_state_enum getBroadcastCoverageState() const = 0;

    virtual TmgiList getAvailableTmgiList() const = 0;

    /// MCC, MNC and cell id, joined.
    virtual std::string getCellGlobalId() const = 0;

    /// True from an SAI notification (a Release 11 network) until the next available list (Release 9).
    virtual bool getSaiNotificationReceived() const = 0;

    /// Where broadcast data arrives. Empty and 0 until the service has been enabled.
    virtual void getNetworkInterface(std::string& name, std::uint32_t& index) const = 0;

    // Questions, answered through the listeners.

    /// Enables a resting service first.
    virtual void getSignalStrength() = 0;

    /// The SIM's network is the answer if the modem refuses, or says nothing for a second.
    virtual void getPLMNListRequest() = 0;

    virtual void getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds) = 0;

    // Reports to the modem.

    /// Takes no lock and logs no event.
    virtual void deliverLogPacket(std::uint32_t packetId, const std::string& packet) = 0;

    /// `type` is a `content_description_type`. Reports on objects go out only as far as the modem has asked for them,
    /// and while a group call is up, other bearers' reports are dropped. A status report names the object's size for
    /// that decision alone.
    virtual void contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                          std::int32_t type) = 0;
};

} // namespace ozu
