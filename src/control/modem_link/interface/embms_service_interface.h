#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/shared_ptr.h"

#include <string>

namespace ozu {

/// The answers and notifications of the modem's eMBMS service. Any thread may call, also from inside a request: the
/// arguments are copied and handled later, in order. Nothing needs to have been checked.
class EmbmsServiceCallbackInterface
{
public:
    virtual ~EmbmsServiceCallbackInterface() = default;

    virtual void activeTMGIListNotification(const TmgiList& tmgis) = 0;
    virtual void availableTMGIListNotification(const TmgiList& tmgis) = 0;

    /// `reason` is 0 when unicast is out of service, 1 when the listed bearers are, and 2 when that is over.
    virtual void oosNotification(std::int32_t reason, const TmgiList& tmgis) = 0;

    virtual void broadcastCoverageNotification(bc_coverage_state_enum state) = 0;
    virtual void transportStatusNotification(std::int32_t state) = 0;
    virtual void cellGlobalIdNotification(const std::string& mcc, const std::string& mnc,
                                          const std::string& cellId) = 0;
    virtual void radioStateNotification(radio_state_enum state) = 0;

    /// `available` holds the groups end to end, and `numberPerGroup` their sizes.
    virtual void saiNotification(const SaiList& camped, const std::vector<std::uint32_t>& numberPerGroup,
                                 const SaiList& available) = 0;

    virtual void enableResponse(std::int32_t responseCode, const std::string& interfaceName, std::int32_t index) = 0;
    virtual void disableResponse(embms_response_code_enum responseCode) = 0;
    virtual void activateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi) = 0;
    virtual void deactivateTMGIResponse(std::int32_t responseCode, std::uint64_t tmgi) = 0;
    virtual void activeLogPacketIDsResponse(const std::vector<std::int32_t>& packetIds) = 0;
    virtual void signalStrengthResponse(const SignalStrengthResponseParams& response) = 0;
    virtual void timeResponse(const TimeResponseParams& response) = 0;

    /// Which reports the modem wants on a bearer's objects: 0 none, 1 all, 2 those on large objects.
    virtual void contentDescriptionPerObjectControl(std::uint64_t tmgi, std::int32_t perObjectContentControl,
                                                    std::int32_t perObjectStatusControl) = 0;

    virtual void getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs) = 0;
    virtual void getInterestedTMGIListRequest() = 0;
};

/// The modem's eMBMS service. Any thread may call, several at once. A request returns 0 once it has been handed over,
/// and its answer then comes through the callback; any other result is an error, and no answer follows.
class EmbmsServiceInterface
{
public:
    /// What `getVersion` says when the modem cannot be asked.
    static constexpr char unknown_version[] = "0.0.0";

    virtual ~EmbmsServiceInterface() = default;

    /// Keeps the callback, in place of any earlier one, and connects to the modem. The callback in turn keeps this
    /// object, so whoever made this object has it let go of the callback at shut-down.
    virtual std::int32_t registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback) = 0;

    virtual std::int32_t enable() = 0;
    virtual std::int32_t disable() = 0;
    virtual std::int32_t activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                                      const FrequencyList& frequencies,
                                      const std::vector<SessionAddress>& addresses) = 0;
    virtual std::int32_t deactivateTmgi(std::uint64_t tmgi) = 0;
    virtual std::int32_t getAvailableTMGIList() = 0;

    /// Asks which of these the diagnostic channel wants.
    virtual std::int32_t getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds) = 0;

    /// Called from inside `log_event`, so it must not log an event itself.
    virtual std::int32_t deliverLogPacket(std::uint32_t packetId, const std::string& packet) = 0;

    virtual std::int32_t getSignalStrength() = 0;
    virtual std::int32_t getTime() = 0;

    /// Three numbers with dots between them.
    virtual std::string getVersion() = 0;

    /// The two lists have one length.
    virtual std::int32_t contentDescription(std::uint64_t tmgi, const std::vector<std::int32_t>& keys,
                                            const std::vector<std::int32_t>& values) = 0;

    virtual std::int32_t getPLMNListRequest() = 0;
    virtual std::int32_t getInterestedTMGIListResponse(const TmgiList& tmgis) = 0;
};

} // namespace ozu
