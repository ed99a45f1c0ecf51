#pragma once

#include "foundation/common/csw/locked_map.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/component/ozu_component.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "frontend/ozu_socket_server/messages/ozs_helper.h"
#include "frontend/ozu_socket_server/server/app_registry.h"
#include "frontend/ozu_socket_server/server/notification_templates.h"
#include "frontend/ozu_socket_server/server/ping_pong_interface.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <atomic>
#include <functional>

namespace Json {
class Value;
}

namespace ozu {
class CoordinatedTimeServiceInterface;
class ozu_manager_component_interface;
} // namespace ozu

namespace adp {

class base_message;
struct event_time;
class client_conn;
class interface_mgr_callback_impl;
class json_parse_mgr;
class JsonBaseMsg;
class msg_handler;
class ozu_interface_impl;
class pryl_server_socket_interface;
class pryl_socket_server_callback_impl;

/// The app socket server as a middleware component: it listens on 127.0.0.1 at the first free port of its range,
/// admits each client's requests to the message classes, and delivers the gateways' events to the app instances'
/// connections, or to the Java side.
///
/// It has no loop of its own: each operation runs on its caller's thread (the transport's for socket events, a Java
/// thread, a gateway's loop, the timer manager's loop). Its tables each hold a leaf lock for one step; none is held
/// while a message is sent or a gateway is called. Sends only queue, so a gateway may call it under its own lock;
/// nothing called from a send enters a gateway.
class ozs_manager : public ozs_manager_interface,
                    public ozu::OZUComponent,
                    public ping_pong_callback_interface,
                    public client_address_source
{
public:
    /// `manager` is not owned and must outlive the component.
    ozs_manager(ozu::ozu_manager_component_interface* manager, ozu::ComponentNotificationCallbackInterface* reports);
    /// Drops what the gateways and the transport still report.
    ~ozs_manager() override;

    // The component. `init` builds the owned objects, `start` binds a port, `shutdown` closes every connection.
    void init() override;
    void start(const ozu::corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override {}

    // What the middleware manager and the file-delivery gateway ask.
    std::uint16_t getPortNumber() override { return _port; }
    void jniJsonMessageToOzu(const std::string& json) override;
    void file_available_to_app(const ozu::fd_params& params) override;
    void download_failure_to_app(const std::string& appInstanceId,
                                 const ozu::file_download_failure_params& failure) override;
    void tempFileRequest(const std::string& appInstanceId, const ozu::TempFileRequestParams& request) override;
    void cleanupRequest(const std::string& appInstanceId, const ozu::CleanupRequestParams& request) override;
    std::string getLocalAddressForConnection(const std::string& appInstanceId) override;

    // The keep-alive's requests, on the timer manager's loop or the transport's thread.
    void handle_ping_pong_teardown(std::uint32_t client_id) override;
    void send_ping(std::uint32_t client_id, const std::string& app_instance_id) override;

    /// "0.0.0.0" for an app instance without a connection.
    ipaddress getClientIPAddressForGivenAppInstanceID(const std::string& appInstanceId) override;

    // Socket events, on the transport's thread; teardowns too, so that registrations and teardowns never race.
    void add_client_connection(std::uint32_t client_id, const ipaddress& remote);
    void handle_message(const Json::Value& value, std::uint32_t client_id);
    /// A text of the connection that the reader refused and that may name descriptors (the transport asks nothing for
    /// one that cannot). A peer of this process is answered "not read", so that it closes what the text lent; any
    /// other gets no answer, as its numbers name nothing here.
    void refuse_unread(std::uint32_t client_id);
    /// Deregisters each app instance of the connection from each gateway it joined, then forgets the connection.
    void teardown_client(std::uint32_t client_id);

    // Delivery. Nothing here reports a failure; every outcome is logged.
    /// 0 when the app instance has no connection.
    std::uint32_t getClientIdForAppInstanceId(const std::string& appInstanceId) const;
    /// The connections that have been established and not yet torn down.
    std::size_t connection_count() const { return _client_map.size(); }
    void handleSendGivenJSONDataToGivenClient(const Json::Value& message, std::uint32_t client_id);
    void sendGivenJSONDataToGivenAppInstance(const Json::Value& message, const std::string& appInstanceId);
    /// Sends the text to the app instance's connection, or to the Java side when it has none.
    void sendJsonToAppInstanceOrJava(const std::string& appInstanceId, const std::string& json);
    void sendJsonMsgToJava(const JsonBaseMsg& message);
    void sendRoamingStateNotification(const std::string& appInstanceId, std::uint32_t state);
    void sendDownloadStatusNotification(const std::string& appInstanceId, const ozu::DwnldStatusRspParams& status);
    void sendListPendingDownloadsRsp(const std::string& appInstanceId,
                                     const std::vector<ozu::PendingDownload>& downloads);
    void sendStreamingMethodUpdate(const notification_params& params);

    // Notifications; only an app instance with a connection gets them.
    void send_notification(notification_params& params);
    void send_file_event(const std::string& appInstanceId, std::int32_t serviceHandle, const std::string& uri);
    void fileDownloadProgressNotification(const std::string& appInstanceId, std::uint32_t serviceId,
                                          const std::string& path, const std::string& md5, std::uint32_t receivedBytes,
                                          std::uint32_t neededBytes, std::uint32_t decodedBytes,
                                          std::uint32_t totalBytes, bool unicast, const std::string& sourceUri,
                                          const std::string& opaqueData, std::int32_t subscriptionId);
    void fileDownloadProgressSuspendedNotification(const std::string& appInstanceId, std::uint32_t serviceId,
                                                   const std::string& path, const std::string& md5);
    Json::Value createRoamingNotificationMessage(const std::string& appInstanceId, std::uint32_t state) const;
    void interfaceIndication(const std::string& appInstanceId, const std::string& name, std::uint32_t index);
    void updateServiceHandle(const std::string& appInstanceId, std::uint64_t tmgi, std::uint32_t handle);
    void saiListUpdate(const std::string& appInstanceId, const ozu::SaiList& current, const ozu::SaiGroups& all);

    /// The coordinated time in seconds and microseconds; zeros without a time service.
    event_time getCurrentTimeInUnixFormatSeconds() const;

    /// The service type that a registration of `typeId` asks for; `service_type::unknown` for any other typeId.
    static service_type get_service_type(std::int32_t typeId);

private:
    bool create_members();
    /// Whether `init` has made the owned objects. Java, and components that hold this one, may call in on their own
    /// threads before it has: such a call is logged under `operation` and dropped.
    bool initialised(const char* operation) const;
    bool start_server();
    void stop_server();

    /// Sends the message's reply for `code` to the client: one written in the styled form as it is, any other parsed
    /// and styled on its way; a reply that does not parse is dropped. False when the reply was not sent: there is
    /// none, it does not parse, or the connection failed or refused it. A reply that was taken and then never reaches
    /// the peer whole, as the connection closes first, calls `on_dropped` once, before the connection's teardown.
    bool send_packed_message(std::uint32_t client_id, base_message& message, std::int32_t code,
                             std::function<void()> on_dropped = {});
    /// Queues a reply written already in the styled form, as it is; false when the connection did not take it.
    bool send_styled(std::uint32_t client_id, const csw::base::shared_ptr<std::string>& text,
                     std::function<void()> on_dropped = {});
    /// Parses the text and sends it to the client; false when it does not parse or the connection did not take it.
    bool send_text(std::uint32_t client_id, const std::string& text, std::function<void()> on_dropped = {});
    /// Sends the text, parsed, to the app instance's connection; false when it has none or it does not parse.
    bool send_text_to_app(const std::string& appInstanceId, const std::string& text);

    /// Logs and parses a notification's request text and lets the message handler read it; false when it does not
    /// parse. `read` is the handler's result.
    bool read_request_text(const std::string& text, csw::base::shared_ptr<base_message>& message, bool& read);

    /// False, with the replies sent, when the request must not be carried out.
    bool admit(std::uint32_t client_id, base_message& message);
    /// Whether the message lends descriptors of this process: a temporary-file response over a connection of it.
    bool lends_descriptors_here(std::uint32_t client_id, const base_message& message) const;
    /// Whether the connection's peer is a socket of this process: asked of the connection, which finds out the first
    /// time alone (`client_conn::is_in_this_process`).
    bool from_this_process(std::uint32_t client_id) const;
    void handle_register_message(std::uint32_t client_id, const base_message& message);
    void handle_deregister_message(std::uint32_t client_id, const base_message& message);
    /// Tells the transport whether the connection holds a registration, which keeps it from being closed as idle.
    void tell_registration(std::uint32_t client_id);
    void log_register_request(const base_message& message) const;
    void handle_get_pryl_info(std::uint32_t client_id, const base_message& message);

    std::atomic<std::uint16_t> _port{0};
    std::atomic<bool> _initialised{false}; ///< set once `create_members` has made every owned object
    csw::logging::logger_iface* const _logger;
    ozu::ozu_manager_component_interface* const _componentInterface;

    csw::base::shared_ptr<pryl_server_socket_interface> _ozi_server_ptr;
    csw::base::shared_ptr<msg_handler> _msg_handler;
    csw::base::shared_ptr<ozu_interface_impl> _ozu_interface_ptr;
    csw::base::shared_ptr<pryl_socket_server_callback_impl> _socketServerCallback;
    csw::base::shared_ptr<interface_mgr_callback_impl> _interfaceMgrCallback;
    csw::base::shared_ptr<json_parse_mgr> _jsonParseMgr;
    csw::base::shared_ptr<ozu::CoordinatedTimeServiceInterface> _coordinatedTimeService;

    csw::base::locked_map<std::uint32_t, csw::base::shared_ptr<client_conn>> _client_map;
    app_registry _registry;
    /// Registrations are refused on the transport's thread alone: the teardown only deregisters.
    fdc::flute::line_budget _refused_lines;

    csw::base::shared_ptr<ping_pong_interface> _pingPongHandler; ///< last, so that its expiries end first
};

} // namespace adp
