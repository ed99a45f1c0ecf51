/*
 * Writes the SAND status file that tells players which base URLs are usable now, and logs an event
 * for each file written. createSandMsg() drives it: it checks the input, fills an envelope,
 * settles the message id against the lists kept from the call before, then serialises and replaces
 * the file. The event is built from the finished message, not from the arguments, so it reports
 * what the file says. The kept lists, casting type and id make calls depend on their order.
 */
#include "services/bc_dash_gateway/sand/sand_msg.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/time.h"
#include "services/bc_dash_gateway/interface/dash_files.h"
#include "services/bc_dash_gateway/sand/sand_message_document.h"
#include "services/bc_dash_gateway/sand/sand_message_event.h"

#include <algorithm>

namespace ozu {
namespace {

using sandmessage_2016::ResourceStatusTypeStatusType;

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

} // namespace

SandMsg::SandMsg()
    : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _coordinatedTimeService(CoordinatedTimeService::getInstance())
{
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
}

SandMsg::~SandMsg() = default;

// `ucbcBasePattern` holds one or two lists: broadcast URLs first, then unicast URLs if there are
// any. One of them may be empty, but not both. False means that no event was logged.
bool SandMsg::createSandMsg(std::int32_t serviceHandle, const std::string& sandUri,
                            const std::vector<std::vector<std::string>>& ucbcBasePattern,
                            const std::string& fileLocation, std::int32_t castingType)
{
    OZU_TRACE(_logger, "SandMsg::createSandMsg enter.");
    if (fileLocation.empty() || ucbcBasePattern.empty() || ucbcBasePattern.size() > 2) {
        OZU_ERROR(_logger, "SandMsg::createSandMsg: file location or ucbcBasePattern is not valid: ", fileLocation);
        return false;
    }
    const std::vector<std::string>& broadcast = ucbcBasePattern.front();
    // Static, so that `unicast` can refer to an empty list without a copy when just one list was
    // given.
    static const std::vector<std::string> none;
    const std::vector<std::string>& unicast = ucbcBasePattern.size() == 2 ? ucbcBasePattern.back() : none;
    if (broadcast.empty() && unicast.empty()) {
        OZU_ERROR(_logger, "SandMsg::createSandMsg: BC and UC base url list are empty.", fileLocation);
        return false;
    }

    sandmessage_2016::SANDEnvelopeType envelope;
    envelope.senderId(_senderId);
    OZU_DEBUG(_logger, "SandMsg::createSandMsg: Sender ID is:", _senderId);
    setGenerationTime(envelope);

    // The first message carries 0; a later one carries the id of the one before it, raised when the content moved.
    const bool changed = !_written_before || castingType != _castingType ||
                         basePatternListsDiffer(broadcast, _bcBaseUrls) || basePatternListsDiffer(unicast, _ucBaseUrls);
    if (_written_before && changed)
        ++_messageId;
    // Stored after the comparison above, which needs the old values, and before the file is
    // written. Three calls with the same lists, the third with another casting type, carry the ids
    // 0, 0 and 1.
    _written_before = true;
    _bcBaseUrls = broadcast;
    _ucBaseUrls = unicast;
    _castingType = castingType;

    // `message` refers into `item`, so it must be complete before `item` is moved into the
    // envelope; after that the message is reached through the envelope.
    sandmessage_2016::SANDMessageItem item;
    sandmessage_2016::ResourceStatusType& message = item.ResourceStatus();
    item.choice_arm(sandmessage_2016::SANDMessageItem::ResourceStatus_tag);
    message.messageId(static_cast<std::uint32_t>(_messageId));
    OZU_DEBUG(_logger, "SandMsg::createSandMsg: Message id is:", _messageId);

    // The casting type decides the status of a whole list: with casting_broadcast the broadcast
    // URLs are available and the unicast ones unavailable, with casting_unicast the reverse.
    // Broadcast entries come first in the message.
    if (broadcast.empty())
        OZU_DEBUG(_logger, "SandMsg::createSandMsg: BC list is empty", _messageId);
    else
        addBaseUrls(message, broadcast, castingType == casting_broadcast, "Bacse URL BC is:");
    if (unicast.empty())
        OZU_DEBUG(_logger, "SandMsg::createSandMsg: UC list is empty", _messageId);
    else
        addBaseUrls(message, unicast, castingType == casting_unicast, "Bacse URL UC is:");
    envelope.message().push_back(std::move(item));

    if (!generateSandMsg(envelope, fileLocation))
        return false;
    // The event has its own coding of the type: 0 for broadcast, 1 for anything else.
    const std::int32_t sandType = castingType == casting_broadcast ? 0 : 1;
    logSandMessageEvent(envelope.message().front().ResourceStatus(), serviceHandle, sandType, sandUri);
    return true;
}

// Appends one entry per URL in the order of the list, duplicates included, all with the same
// status.
void SandMsg::addBaseUrls(sandmessage_2016::ResourceStatusType& message, const std::vector<std::string>& urls,
                          bool available, const char* label) const
{
    const auto status = available ? ResourceStatusTypeStatusType::available : ResourceStatusTypeStatusType::unavailable;
    for (const std::string& url : urls) {
        OZU_TRACE(_logger, "SandMsg::addResourceURLInfoType enter.");
        sandmessage_2016::ResourceStatusEntry entry;
        entry.ResourceURLInfo().baseUrl(url);
        entry.ResourceURLInfo().status(status);
        // Marks which arm of the choice the entry carries; logSandMessageEvent() checks this mark
        // before it reads the URL.
        entry.choice_arm(sandmessage_2016::ResourceStatusEntry::ResourceURLInfo_tag);
        OZU_DEBUG(_logger, label, url, "and Status is", static_cast<std::uint32_t>(status));
        message.entry().push_back(std::move(entry));
    }
}

// Order does not count: {"b", "a"} and {"a", "b"} do not differ, so a mere reordering keeps the
// message id. Two empty lists do not differ either.
bool SandMsg::basePatternListsDiffer(const std::vector<std::string>& given,
                                     const std::vector<std::string>& stored) const
{
    if (given.size() != stored.size()) {
        OZU_DEBUG(_logger, " list size not matching list 1 size ", given.size(), " list 2 size ", stored.size());
        return true;
    }
    // Each given entry needs an equal one among the stored; two may find the same.
    const bool all_found = std::all_of(given.begin(), given.end(), [&](const std::string& entry) {
        const bool found = std::find(stored.begin(), stored.end(), entry) != stored.end();
        if (found)
            OZU_DEBUG(_logger, " found match for entry ", entry);
        return found;
    });
    OZU_DEBUG(_logger, all_found ? " Patterns are matching" : " Patterns are not matching");
    return !all_found;
}

void SandMsg::setGenerationTime(sandmessage_2016::SANDEnvelopeType& envelope) const
{
    vkosal_tm local{};
    vkosal_time_localtime(_coordinatedTimeService->getCurrentTime().seconds, &local);
    // The broken-down time counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
    // The time is taken in whole seconds.
    const xml::date_time when(local.year + 1900, static_cast<std::uint16_t>(local.month + 1), local.day_of_month,
                              local.hour, local.minute, local.second);
    envelope.generationTime(when);
    OZU_DEBUG(_logger, "Generation time is:", when.year(), '-', when.month(), '-', when.day(), 'T', when.hours(), ':',
              when.minutes(), ':', local.second);
}

bool SandMsg::generateSandMsg(const sandmessage_2016::SANDEnvelopeType& envelope, const std::string& fileLocation) const
{
    std::string text;
    // The whole document is built in memory first, so a value the serialiser refuses leaves the
    // file at `fileLocation` untouched.
    try {
        text = sandmessage_2016::serialize(envelope);
    } catch (const xml::serializer::exception& fault) {
        OZU_ERROR(_logger, "SandMsg::generateSandMsg Error in packing - ", fault.text());
        return false;
    }
    OZU_DEBUG(_logger, "Sand Message is:", text);
    return writeSandMessage(fileLocation, text);
}

bool SandMsg::writeSandMessage(const std::string& fileLocation, const std::string& text) const
{
    OZU_DEBUG(_logger, "Enter SandMsg::writeSandMessage: sand message is", text);
    OZU_DEBUG(_logger, "Enter SandMsg::writeSandMessage: File location is", fileLocation);
    std::string parent;
    // The file is replaced only if its directory could be created. The declaration is added here
    // because serialize() leaves it out.
    const bool written = csw::base::file::create_parent_directory(fileLocation, parent) &&
                         dash_replace_file(fileLocation, std::string(xml_declaration) + text);
    if (!written) {
        OZU_ERROR(_logger, "failed to write sand.xml file. ");
        return false;
    }
    OZU_INFO(_logger, "sand.xml file successfully written.");
    return true;
}

void SandMsg::logSandMessageEvent(const sandmessage_2016::ResourceStatusType& message, std::int32_t serviceHandle,
                                  std::int32_t sandType, const std::string& sandUri) const
{
    // The clock is read again, so the event can bear a slightly later time than the generation
    // time in the file.
    const csw::base::time_spec now = _coordinatedTimeService->getCurrentTime();
    std::vector<std::string> available;
    std::vector<std::string> unavailable;
    for (const sandmessage_2016::ResourceStatusEntry& entry : message.entry()) {
        // Entries of the other arm have no base URL to report. Among the rest, a status of
        // `cached` goes into neither list.
        if (entry.choice_arm() != sandmessage_2016::ResourceStatusEntry::ResourceURLInfo_tag)
            continue;
        const auto& info = entry.ResourceURLInfo();
        if (info.status() == ResourceStatusTypeStatusType::available)
            available.push_back(info.baseUrl());
        else if (info.status() == ResourceStatusTypeStatusType::unavailable)
            unavailable.push_back(info.baseUrl());
    }
    csw::logging::log_event(
        SANDMessageEvent(now.seconds, now.microseconds(), serviceHandle, sandType, sandUri, available, unavailable));
}

} // namespace ozu
