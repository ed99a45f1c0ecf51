/*
 * Turns each notice of the gateway into one text line in the inherited log, which a test then
 * compares with what it expects. A line starts with a word for the notice, then the app, and then
 * the service and details where the notice has them, parted by single spaces. Nothing is answered
 * back to the gateway except a fixed client name.
 */
#pragma once

#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "tests/support/foundation/call_log.h"

namespace ozu::test {

/// An app of the DASH gateway that writes down what it is told, one line a notice: "started app 7",
/// "stalled app 7 1010 ", "method app 7 AVAILABLE_BC".
class recording_dash_callback : public bc_dash_callback_interface, public call_log
{
public:
    void service_started(const std::string& app, const std::int32_t& service) override
    {
        add("started ", app, ' ', service);
    }
    void service_stopped(const std::string& app, const std::int32_t& service) override
    {
        add("stopped ", app, ' ', service);
    }
    void loop_back_detected(const std::string& app, const std::int32_t& service) override
    {
        // The word in the log differs from the method's name: a test must look for "mpd_updated
        // app 7".
        add("mpd_updated ", app, ' ', service);
    }
    // The notice carries no service, so the line ends with the app.
    void service_update_available(const std::string& app) override { add("updates_available ", app); }
    void service_error(const std::string& app, const std::int32_t& service, const std::uint32_t& code,
                       const std::string& text) override
    {
        // Service 7 with code 404 and text "gone" gives "error app 7 404 gone". The text comes
        // last because it may hold spaces itself; when it is empty, the line still ends with the
        // space before it.
        add("error ", app, ' ', service, ' ', code, ' ', text);
    }
    void service_initiated(const std::string& app, const std::int32_t& service) override
    {
        add("initiated ", app, ' ', service);
    }
    void service_stalled(const std::string& app, const std::int32_t& service, const std::uint32_t& code,
                         const std::string& text) override
    {
        add("stalled ", app, ' ', service, ' ', code, ' ', text);
    }
    void streaming_method_update(const std::string& app, const std::int32_t& service,
                                 const std::string& method) override
    {
        add("method ", app, ' ', service, ' ', method);
    }
    void dash_signal_level(const std::string& app, const std::int32_t& service, const std::uint32_t& level) override
    {
        add("signal ", app, ' ', service, ' ', level);
    }
    // Fixed for every instance and not logged, so asking for the name does not disturb the
    // expected lines.
    std::string get_client_name() override { return "player"; }
};

} // namespace ozu::test
