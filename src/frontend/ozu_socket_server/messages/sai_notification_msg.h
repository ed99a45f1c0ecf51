#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 62 "saiListUpdate": the SAIs of the current group and of every group known, for an app registered for
/// group calls. Only the server makes one: it sets the lists, reads its own envelope and writes the notice.
class SaiNotificationMsg : public base_message
{
public:
    SaiNotificationMsg();

    /// True for typeId 62 alone.
    bool unpack(const Json::Value& root) override;
    /// The notice, whatever the code; every group is named "RELEASE_9".
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

    ozu::SaiList _currentSAIGroup;
    ozu::SaiGroups _allSAIGroups;
};

} // namespace adp
