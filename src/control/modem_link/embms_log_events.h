#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <string>

// One event for each exchange with the modem. Diagnostic tools read the payloads, so their layouts are fixed.

namespace ozu {

enum class embms_request_type : std::uint32_t
{
    signal_strength = 4,
    time = 5,
    enable = 6,
    disable = 7,
    activate = 8,
    deactivate = 9,
    log_packet_ids = 10,
    content_description = 11,
    plmn_list = 12,
    interested_tmgi_list = 13
};

/// Packet 5. Only the whole seconds of the time are recorded.
class EMBMSLogEvent : public csw::logging::packet_event
{
protected:
    EMBMSLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when);

    /// A type, kind, state or code: the text shows its low 16 bits and the payload its low 8.
    void add_code(std::string_view open, csw::base::field_integer code, std::string_view close = "> ");

    void add_tmgi(std::uint64_t tmgi);

    /// The count, of which the payload has one byte, then the items it reaches. The text shows the full count and
    /// every item. `open`, up to its colon, names them in the WARN line of a longer list.
    template <typename Items, typename Write>
    void add_list(std::string_view open_count, std::string_view open, const Items& items, Write write,
                  std::string_view close = "> ")
    {
        const auto kept = csw::logging::fitting<std::uint8_t>(items, open.substr(0, open.find(':')));
        add_count(open_count, items.size(), kept.size());
        _fields.items(open, items, kept, write, close);
    }

    /// Prints the full count of a list and packs the count of the entries the packet keeps.
    void add_count(std::string_view open, std::size_t full, std::size_t kept);
};

class EnableDisableLogEvent : public EMBMSLogEvent
{
public:
    EnableDisableLogEvent(csw::base::time_spec when, embms_request_type type);
};

class EnableDisableResponseLogEvent : public EMBMSLogEvent
{
public:
    /// The interface is recorded for an enable answer alone.
    EnableDisableResponseLogEvent(csw::base::time_spec when, embms_request_type type, std::int32_t responseCode,
                                  const std::string& interfaceName, std::int64_t interfaceIndex);
};

class ActivateTMGILogEvent : public EMBMSLogEvent
{
public:
    ActivateTMGILogEvent(csw::base::time_spec when, std::uint64_t tmgi, const SaiList& sais,
                         const FrequencyList& earfcns, std::uint32_t serviceHandle);
};

class DeactivateTMGILogEvent : public EMBMSLogEvent
{
public:
    DeactivateTMGILogEvent(csw::base::time_spec when, std::uint64_t tmgi, std::uint32_t serviceHandle);
};

class ActivateDeactivateTMGIResponseLogEvent : public EMBMSLogEvent
{
public:
    ActivateDeactivateTMGIResponseLogEvent(csw::base::time_spec when, embms_request_type type,
                                           std::int32_t responseCode, std::uint64_t tmgi, std::uint32_t serviceHandle);
};

class EMBMSRequestInfoLogEvent : public EMBMSLogEvent
{
public:
    EMBMSRequestInfoLogEvent(csw::base::time_spec when, embms_request_type type);
};

/// The modem's service refused a request at once.
class EMBMSSyncErrorLogEvent : public EMBMSLogEvent
{
public:
    EMBMSSyncErrorLogEvent(csw::base::time_spec when, embms_request_type type, std::int32_t errorCode);
};

class EMBMSGetVersionResponseLogEvent : public EMBMSLogEvent
{
public:
    EMBMSGetVersionResponseLogEvent(csw::base::time_spec when, const std::string& version);
};

class EMBMSBroadcastCoverageLogEvent : public EMBMSLogEvent
{
public:
    EMBMSBroadcastCoverageLogEvent(csw::base::time_spec when, std::uint32_t state);
};

class EMBMSActiveAvailableTMGIListLogEvent : public EMBMSLogEvent
{
public:
    enum list_kind : std::uint32_t
    {
        available = 0,
        active = 1
    };

    EMBMSActiveAvailableTMGIListLogEvent(csw::base::time_spec when, list_kind kind, const TmgiList& tmgis);
};

class EMBMSSignalStrengthLogEvent : public EMBMSLogEvent
{
public:
    EMBMSSignalStrengthLogEvent(csw::base::time_spec when, const SignalStrengthResponseParams& response);
};

class EMBMSTimeNotificationLogEvent : public EMBMSLogEvent
{
public:
    EMBMSTimeNotificationLogEvent(csw::base::time_spec when, const TimeResponseParams& response);
};

class EMBMSCellGlobalIdLogEvent : public EMBMSLogEvent
{
public:
    EMBMSCellGlobalIdLogEvent(csw::base::time_spec when, const std::string& mcc, const std::string& mnc,
                              const std::string& cellId);
};

class EMBMSRadioStateNotificationLogEvent : public EMBMSLogEvent
{
public:
    EMBMSRadioStateNotificationLogEvent(csw::base::time_spec when, std::int32_t state);
};

class EMBMSSAINotificationLogEvent : public EMBMSLogEvent
{
public:
    EMBMSSAINotificationLogEvent(csw::base::time_spec when, const SaiList& camped,
                                 const std::vector<std::uint32_t>& numberPerGroup, const SaiList& available);
};

class EMBMSActiveLogPacketIDsLogEvent : public EMBMSLogEvent
{
public:
    /// Each has a sub packet id of its own.
    enum direction : std::uint8_t
    {
        request = 15,
        response = 16
    };

    EMBMSActiveLogPacketIDsLogEvent(csw::base::time_spec when, direction sub_packet,
                                    const std::vector<std::int32_t>& packetIds);
};

class EMBMSContentDescriptionUpdateLogEvent : public EMBMSLogEvent
{
public:
    EMBMSContentDescriptionUpdateLogEvent(csw::base::time_spec when, std::uint64_t tmgi,
                                          const ContentDescriptionParameters& parameters);
};

class EMBMSContentDescriptionUpdatePerObjectControlLogEvent : public EMBMSLogEvent
{
public:
    EMBMSContentDescriptionUpdatePerObjectControlLogEvent(csw::base::time_spec when, std::uint64_t tmgi,
                                                          std::int32_t contentControl, std::int32_t statusControl);
};

class EMBMSGetPLMNListRequestLogEvent : public EMBMSLogEvent
{
public:
    explicit EMBMSGetPLMNListRequestLogEvent(csw::base::time_spec when);
};

class EMBMSGetPLMNListResponseLogEvent : public EMBMSLogEvent
{
public:
    /// The payload has the texts end to end, without their lengths.
    EMBMSGetPLMNListResponseLogEvent(csw::base::time_spec when, const std::vector<std::string>& plmns);
};

class EMBMSGetInterestedTMGIListRequestLogEvent : public EMBMSLogEvent
{
public:
    explicit EMBMSGetInterestedTMGIListRequestLogEvent(csw::base::time_spec when);
};

class EMBMSGetInterestedTMGIListResponseLogEvent : public EMBMSLogEvent
{
public:
    EMBMSGetInterestedTMGIListResponseLogEvent(csw::base::time_spec when, const TmgiList& tmgis);
};

} // namespace ozu
