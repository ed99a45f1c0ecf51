#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sandmessage_2016 {
struct SANDEnvelopeType;
struct ResourceStatusType;
} // namespace sandmessage_2016

namespace ozu {

class CoordinatedTimeServiceInterface;

/// Writes the SAND status message of one DASH service: which of its broadcast and unicast base URLs a player can
/// use now. One lives in each service record that has a casting type, and runs on the gateway's loop alone.
class SandMsg
{
public:
    static constexpr std::int32_t casting_broadcast = 1;
    static constexpr std::int32_t casting_unicast = 2;
    /// The `senderId` of every message.
    static constexpr const char* sender_id = "sand.ozu.local";

    /// Takes the process-wide coordinated time service.
    SandMsg();
    SandMsg(const SandMsg&) = delete;
    SandMsg& operator=(const SandMsg&) = delete;
    virtual ~SandMsg();

    /// Replaces the file at `fileLocation`, creating its directory, with a message whose entries are the broadcast
    /// URLs (the first list of `ucbcBasePattern`) and then the unicast ones (the second, if given): available for
    /// casting type 1 and 2 respectively, else unavailable. The first message carries id 0, and each later one the
    /// id of the one before it, plus 1 when the casting type or a list (as a set) has changed. On success queues a
    /// `SANDMessageEvent` that names `sandUri` and returns true.
    ///
    /// False, with no event and no file touched, for an empty location, a pattern of other than one or two lists, two
    /// empty lists, a URL that XML cannot carry, or a write that fails. Only the first three leave the stored content
    /// as it was.
    bool createSandMsg(std::int32_t serviceHandle, const std::string& sandUri,
                       const std::vector<std::vector<std::string>>& ucbcBasePattern, const std::string& fileLocation,
                       std::int32_t castingType);

private:
    bool generateSandMsg(const sandmessage_2016::SANDEnvelopeType& envelope, const std::string& fileLocation) const;
    bool writeSandMessage(const std::string& fileLocation, const std::string& text) const;
    void setGenerationTime(sandmessage_2016::SANDEnvelopeType& envelope) const;
    void addBaseUrls(sandmessage_2016::ResourceStatusType& message, const std::vector<std::string>& urls,
                     bool available, const char* label) const;
    bool basePatternListsDiffer(const std::vector<std::string>& given, const std::vector<std::string>& stored) const;
    void logSandMessageEvent(const sandmessage_2016::ResourceStatusType& message, std::int32_t serviceHandle,
                             std::int32_t sandType, const std::string& sandUri) const;

    const csw::logging::logger_iface* const _logger;
    const std::string _senderId = sender_id;
    std::uint64_t _messageId = 0;
    bool _written_before = false; ///< whether a call has got past the checks, so that `_messageId` has been used
    std::int32_t _castingType = 0;
    std::vector<std::string> _bcBaseUrls;
    std::vector<std::string> _ucBaseUrls;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
};

} // namespace ozu
