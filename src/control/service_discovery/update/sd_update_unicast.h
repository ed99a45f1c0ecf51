#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/update/sd_update_types.h"
#include "foundation/common/csw/inbox.h"

#include <functional>

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_unicast_fileDownload_interface;
class sd_updateManager;

/// Fetches the service announcement over unicast, conditionally on the validators of the last answer that was
/// accepted. The broadcast and the unicast handler share one, and with it those validators, which only live in memory.
class HttpClient_Unicast_ServiceDiscovery_interface
{
public:
    virtual ~HttpClient_Unicast_ServiceDiscovery_interface() = default;

    /// Any thread: the request is made later, on the update manager's loop.
    virtual void captureOnce(const std::uint64_t& requestTime, const std::string& requestUrl) = 0;
    virtual void setLastModified(const std::string& value) = 0;
    virtual void setETag(const std::string& value) = 0;
    virtual std::uint64_t theSARequestTime() const = 0;
    virtual std::string theSAHttpRequestURI() const = 0;
};

/// Hears the answers of the announcement fetches on the download component's thread and hands them to the client's
/// loop. It may outlive the client; what it hands over is then dropped.
class HttpClientCallbackImpl_Unitcast_ServiceDiscovery : public http_client_callback_interface
{
public:
    using handler = std::function<void(const HttpClientCallbackData&)>;

    HttpClientCallbackImpl_Unitcast_ServiceDiscovery(handler onAnswer, handler onFailure);

    void http_get_response(const http_response& response, std::uint32_t trials) override;
    void http_post_response(const http_response& response) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t trials) override;
    void http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text, std::uint32_t status) override;

private:
    const handler _onAnswer;
    const handler _onFailure;
};

/// The value stored under `name`, whose letter case does not matter; empty when there is none.
std::string getHeaderValue(const std::string& name, const std::map<std::string, std::string>& headers);
/// Its leading decimal number; 0 when there is none, or when it is negative or too large.
std::int64_t getHeaderValueAsInteger(const std::string& name, const std::map<std::string, std::string>& headers);

/// The unicast client. Its work runs on the update manager's loop; the update manager holds it and outlives it.
class HttpClient_Unicast_ServiceDiscoveryImpl : public HttpClient_Unicast_ServiceDiscovery_interface
{
public:
    /// `mgr` may be null; the client then sends nothing.
    HttpClient_Unicast_ServiceDiscoveryImpl(ozu_manager_component_interface* mgr,
                                            csw::base::shared_ptr<csw::base::io_service> loop,
                                            sd_updateManager* manager);

    void captureOnce(const std::uint64_t& requestTime, const std::string& requestUrl) override;
    void setLastModified(const std::string& value) override;
    void setETag(const std::string& value) override;
    std::uint64_t theSARequestTime() const override { return _theSARequestTime; }
    std::string theSAHttpRequestURI() const override { return _theSAHttpRequestURI; }

    /// The answer, or a request that was not sent, on the loop. Only that of the last request sent is taken.
    void handle_get_response(const HttpClientCallbackData& answer);
    void handle_download_failure(const HttpClientCallbackData& outcome);

private:
    bool answers_the_awaited_request(const HttpClientCallbackData& outcome) const;
    void handleCaptureOnce(const std::string& requestUrl, const std::uint64_t& requestTime);
    void handleAnnouncement(const HttpClientCallbackData& answer);

    csw::base::shared_ptr<ozu_ucbc_unicast_fileDownload_interface> _theUnicastFileDownloadInterfaceSharedPointer;
    csw::base::shared_ptr<HttpClientCallbackImpl_Unitcast_ServiceDiscovery> _httpClientCallback;
    sd_updateManager* const _sdUpdateManager;
    std::uint32_t _theSAUnicastRequestMsgId = 0;
    std::uint32_t _awaitedRequestMsgId = 0; ///< that of the last request that the download component took
    std::string _theSAHttpRequestURI;
    std::uint64_t _theSARequestTime = 0;
    std::string _theLastModified;
    std::string _theETag;
    sd_announcement_event _announcementEvent;

    csw::base::inbox<HttpClient_Unicast_ServiceDiscoveryImpl> _inbox;
};

/// Captures the announcement over unicast: one fetch per request, none while its wake-up duration is 0.
class sd_update_unicast : public sd_announcementFileCapture_interface
{
public:
    sd_update_unicast(csw::base::shared_ptr<csw::base::io_service> loop, sd_updateManager* manager,
                      csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> client);

    void initiateCaptureOfAnnouncementFile() override;
    /// A fetch in flight is not stopped.
    void stopCaptureOfAnnouncementFile() override;
    std::uint32_t getWakeupDuration() override;
    const std::string& getName() const override { return _name; }

private:
    void handleInitiateCaptureOfAnnouncementFile();

    sd_updateManager* const _sdUpdateManager;
    const csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> _httpClientUnicastServiceDiscovery;
    const std::string _name = "UC";

    csw::base::inbox<sd_update_unicast> _inbox;
};

} // namespace ozu
