#pragma once

#include "control/platform_services/interface/http_client_interface.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/component/ozu_component.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace ozu {

/// Hands requests to the application's HTTP client, and each answer to the callback of its request. It calls neither
/// under its lock. The loop serves only for not-initiated notices; without one there are none.
///
/// The GETs into files that are still out when a manager goes are remembered for the process: the application's
/// client may answer them to a later run's manager, which then deletes the body file, as nothing else would. So are
/// those that the middleware's stop ends (`end_requests`), whose late answers this manager then drops in the same way.
class http_client_manager : public http_client_manager_callback_interface,
                            public http_client_manager_interface,
                            public OZUComponent
{
public:
    using callback_ptr = csw::base::shared_ptr<http_client_callback_interface>;

    http_client_manager(csw::base::shared_ptr<csw::base::io_service> eventLoop,
                        ComponentNotificationCallbackInterface* notificationCallback);
    ~http_client_manager() override;
    http_client_manager(const http_client_manager&) = delete;
    http_client_manager& operator=(const http_client_manager&) = delete;

    /// `service` is not owned: the JNI layer's manager proxy keeps it, and outlives this manager. Until it is set no
    /// request is sent.
    void setHttpClientService(http_client_interface* service) { _http_client_service = service; }

    bool get(const http_request& request, callback_ptr callback) override;
    bool post(const http_request& request, callback_ptr callback) override;
    std::uint32_t getMessageID() override;

    /// Ends every request still out, as the middleware stops: no requester hears of it again, a late answer is dropped
    /// with one line, and that of a GET into a file has its body file deleted. From then on no request leaves: each
    /// is answered as without a client. Any thread; a second call finds nothing more to end.
    void end_requests();

    void get_response(const http_response& response) override;
    void post_response(const http_response& response) override;

protected:
    const csw::base::shared_ptr<csw::base::io_service> _loop;

private:
    callback_ptr take_callback(std::uint32_t messageId);
    bool answered_although_failed(std::uint32_t messageId);
    /// A request after `end_requests`: not sent, and its requester hears nothing of it. False.
    static bool refuse_after_stop(std::uint32_t messageId);

    template <class Notice>
    void post_not_initiated(callback_ptr callback, Notice notice);

    std::atomic<http_client_interface*> _http_client_service{nullptr};
    std::mutex _mutex;
    std::map<std::uint32_t, callback_ptr> _callbacks; ///< by message id
    std::set<std::uint32_t> _into_file;               ///< those of `_callbacks` that are GETs into files
    bool _ended = false;                              ///< by `end_requests`; under `_mutex`
};

} // namespace ozu
