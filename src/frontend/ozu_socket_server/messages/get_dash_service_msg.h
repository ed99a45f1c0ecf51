#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"

namespace ozu {
struct ServiceListInfo;
}

namespace adp {

/// An app asks for the broadcast services it may start: the DASH streaming services (typeId 5, answered
/// "StreamingServices", 18) or the file-delivery services (8, answered "FileDeliveryServices", 17).
class get_dash_services_msg : public request_message
{
public:
    get_dash_services_msg();
    ~get_dash_services_msg() override;

    bool unpack(const Json::Value& root) override;
    /// 30 gives the whole list with its service groups; a gateway that filled no list gives empty lists.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// For streaming, also asks whether the app speaks Release 12, which chooses the MPD that it is shown.
    bool process(ozu_interface& gateway) override;

private:
    csw::base::shared_ptr<std::string>
    pack_request_success_for_streaming_services(const ozu::ServiceListInfo& services) const;
    csw::base::shared_ptr<std::string> pack_request_success_for_fd_services(const ozu::ServiceListInfo& services) const;

    void log_sizes(const ozu::ServiceListInfo& services, const char* sai_count_text) const;

    csw::base::shared_ptr<ozu::ServiceListInfo> _result;
    bool _supportR12 = false;
};

} // namespace adp
