#pragma once

#include "control/modem_link/interface/embms_service_interface.h"

#include <jni.h>

namespace ozu {

/// The modem's eMBMS service, through the static methods of the Java class `LTEEmbmsLink`. An empty list reaches Java
/// as a null array. A request that cannot reach Java, or that throws there, returns 1.
///
/// Unlike the rest of the bridge it lies in `ozu`, beside the interface it implements: it is the modem link's one
/// implementation, registered with the eMBMS service factory under type 0. The run's `OZUManagerProxy` makes it and
/// shares it with that factory. Any thread may call; each request attaches its thread to Java while it lasts.
class EmbmsServiceInterfaceImpl : public EmbmsServiceInterface
{
public:
    /// `link_class` is a global reference, not owned, and may be null.
    explicit EmbmsServiceInterfaceImpl(jclass link_class) : _link_class(link_class) {}

    /// Where the natives of `LTEEmbmsLink` report to; may be empty. Any thread may call these two.
    csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback() const { return std::atomic_load(&_callback); }
    void releaseCallback() { std::atomic_store(&_callback, {}); }

    std::int32_t registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback) override;
    std::int32_t enable() override;
    std::int32_t disable() override;

    /// Java is not told the priority and the addresses.
    std::int32_t activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                              const FrequencyList& frequencies, const std::vector<SessionAddress>& addresses) override;
    std::int32_t deactivateTmgi(std::uint64_t tmgi) override;
    std::int32_t getAvailableTMGIList() override;
    std::int32_t getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds) override;

    /// Refuses an empty packet.
    std::int32_t deliverLogPacket(std::uint32_t packetId, const std::string& packet) override;
    std::int32_t getSignalStrength() override;
    std::int32_t getTime() override;
    std::string getVersion() override;
    std::int32_t contentDescription(std::uint64_t tmgi, const std::vector<std::int32_t>& keys,
                                    const std::vector<std::int32_t>& values) override;
    std::int32_t getPLMNListRequest() override;
    std::int32_t getInterestedTMGIListResponse(const TmgiList& tmgis) override;

private:
    const jclass _link_class;
    csw::base::shared_ptr<EmbmsServiceCallbackInterface> _callback; ///< read and replaced atomically
};

} // namespace ozu
