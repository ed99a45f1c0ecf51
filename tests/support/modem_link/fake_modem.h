#pragma once

#include "control/modem_link/interface/embms_service_interface.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace ozu::test {

/// The modem's eMBMS service. It records every request and, unless scripted otherwise, answers it with success before
/// it returns. Any thread may call.
///
///     modem->refuse(fake_modem::request::enable, 3);
///     modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
///     EXPECT_EQ(modem->count(fake_modem::request::activate), 2u);
///
/// It and the modem link keep each other alive until `disconnect`.
class fake_modem : public EmbmsServiceInterface
{
public:
    enum class request
    {
        connect,
        enable,
        disable,
        activate,
        deactivate,
        available_list,
        log_packet_ids,
        log_packet,
        signal_strength,
        time,
        version,
        content_description,
        plmn_list,
        interested_list
    };

    /// What the answers say.
    struct settings
    {
        std::string version = "00.09.01";
        std::string interface_name = "lo";
        std::int32_t interface_index = 1;
        std::vector<std::string> mccs = {"001"};
        std::vector<std::string> mncs = {"01"};
        TmgiList available_tmgis;
        SignalStrengthResponseParams signal_strength;
        std::chrono::milliseconds time_offset{0};                ///< the network's lead over the system clock
        std::optional<std::vector<std::int32_t>> log_packet_ids; ///< by default, all that are asked about
    };

    struct activation
    {
        std::uint64_t tmgi;
        std::int32_t priority;
        SaiList sais;
        FrequencyList frequencies;
        std::vector<SessionAddress> addresses;
    };

    struct description
    {
        std::uint64_t tmgi;
        std::vector<std::int32_t> keys;
        std::vector<std::int32_t> values;
    };

    /// What has been asked, refused requests too, in order.
    struct history
    {
        std::vector<request> requests;
        std::vector<activation> activations;
        TmgiList deactivations;
        std::vector<description> descriptions;
        std::vector<TmgiList> interested_lists;
        std::vector<std::pair<std::uint32_t, std::string>> log_packets;
    };

    // The script. Each line holds for all later requests of its kind.

    /// Takes the request and answers with `code`, where the answer has one.
    void answer(request kind, std::int32_t code = 0) { script(kind, {0, code}); }
    void refuse(request kind, std::int32_t error = 1) { script(kind, {error, std::nullopt}); }

    /// Takes the request and says nothing.
    void ignore(request kind) { script(kind, {0, std::nullopt}); }

    void configure(const std::function<void(settings&)>& change);

    /// Where to send notifications and answers by hand. Empty until the modem link has connected.
    csw::base::shared_ptr<EmbmsServiceCallbackInterface> link() const;
    void disconnect();

    history seen() const;
    std::size_t count(request kind) const;
    void forget();

    /// The bearers whose activation it has answered with 0, and which have not been deactivated since.
    TmgiList active_tmgis() const;

    std::int32_t registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface> callback) override;
    std::int32_t enable() override;
    std::int32_t disable() override;
    std::int32_t activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                              const FrequencyList& frequencies, const std::vector<SessionAddress>& addresses) override;
    std::int32_t deactivateTmgi(std::uint64_t tmgi) override;
    std::int32_t getAvailableTMGIList() override;
    std::int32_t getActiveLogPacketIDs(const std::vector<std::int32_t>& packetIds) override;
    std::int32_t deliverLogPacket(std::uint32_t packetId, const std::string& packet) override;
    std::int32_t getSignalStrength() override;
    std::int32_t getTime() override;
    std::string getVersion() override;
    std::int32_t contentDescription(std::uint64_t tmgi, const std::vector<std::int32_t>& keys,
                                    const std::vector<std::int32_t>& values) override;
    std::int32_t getPLMNListRequest() override;
    std::int32_t getInterestedTMGIListResponse(const TmgiList& tmgis) override;

private:
    struct behaviour
    {
        std::int32_t result = 0;
        std::optional<std::int32_t> answer = 0;
    };

    using reply = std::function<void(EmbmsServiceCallbackInterface& link, std::int32_t code)>;

    void script(request kind, behaviour next);

    /// Records the request and acts as scripted. The caller holds the lock; an answer only posts, so that is safe.
    std::int32_t take(request kind, const reply& send = {});

    mutable std::mutex _mutex;
    csw::base::shared_ptr<EmbmsServiceCallbackInterface> _link;
    std::map<request, behaviour> _script;
    settings _settings;
    history _seen;
    std::set<std::uint64_t> _active;
};

} // namespace ozu::test
