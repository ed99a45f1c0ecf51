#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// Reads a TMGI: a number whose fraction is cut off. False for a negative or too large number or any other value,
/// whose conversion would be undefined.
bool read_tmgi(const Json::Value& value, std::uint64_t& tmgi);

/// typeId 58 starts a group call by its TMGI, 60 gives a running one new SAI and frequency lists. Both are carried
/// out only with the header's "serviceType" 3.
class OzuStartServiceMsg : public base_message
{
public:
    OzuStartServiceMsg();

    /// A missing body or list reads as 0 and empty; only a member that does not convert makes it false.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

private:
    std::uint64_t _tmgi = 0;
    ozu::FrequencyList _frequencies;
    ozu::SaiList _sais;
};

} // namespace adp
