// Reception reporting, holding one service's reports of a day-long reporting window up to what its stored file may
// take: a session's start, a QoE sampling of it and its stop, each stored when its call returns, against every report
// that waits for the window's end. The reports are of one file each, of a URI of 400 bytes, so that the whole
// fill takes about 14.6 MiB of the 16 MiB that the stored file may.
#include "bench/held/held.h"
#include "control/platform_services/interface/telephony.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/reception_reporting/reception_reporting.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <chrono>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

constexpr std::int32_t service = 7;
constexpr std::uint32_t sampling_seconds = 10;
constexpr std::size_t uri_bytes = 400;
constexpr std::size_t most_reports = 16'384;

class rr_database : public test::null_sd_database
{
public:
    void get_adp_params(fragment_map<sd_adp>& out) const override { out[service] = adp; }
    void get_qoeMetric_params(fragment_map<sdpQoeMetrics>& out) const override { out[service] = qoe; }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override { out[service] = "urn:svc:7"; }

    std::shared_ptr<sd_adp> adp = std::make_shared<sd_adp>();
    std::shared_ptr<sdpQoeMetrics> qoe = std::make_shared<sdpQoeMetrics>();
};

/// Service 7 reports STAR-ALL to one server, always, a day after its window's first stop; its sessions are sampled
/// every 10 s.
struct rr_held
{
    rr_held()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        access.sd_manager = sd;
        access.file_session_scheduler = schedule;
        access.http_client = http;
        access.telephony_component = std::make_shared<telephony>();
        sd->database = database;
        auto procedure = std::make_shared<PostReceptionReporting>();
        procedure->_serviceUriList = {"http://a.example/rr"};
        procedure->_samplePercentage = 100;
        procedure->_offsetTime = 86'400;
        procedure->_reportType = "STAR-ALL";
        database->adp->_receptionReporting = procedure;
        database->qoe->metricList = {"OBJECT_LOSS"};
        database->qoe->resolution = sampling_seconds;
        rr->init();
        rr->start({});
        loop->run();
    }

    void start_session(std::size_t index)
    {
        rr->startSession(service, static_cast<std::uint32_t>(index));
        active = true;
    }
    void stop_session()
    {
        rr->stopSession(service, true);
        active = false;
    }

    /// One session of one received file.
    void session(std::size_t index)
    {
        start_session(index);
        std::string uri = "http://f/" + std::to_string(index) + '/';
        uri.resize(uri_bytes, 'u');
        rr->fileReceivedEvent(service, uri, true, false, false, "", static_cast<std::uint32_t>(index));
        loop->run();
        stop_session();
    }

    test::temp_storage storage;
    test::fake_params_manager parameters;
    test::manual_clock clock;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<rr_database> database = std::make_shared<rr_database>();
    const std::shared_ptr<test::fake_sd_manager> sd = std::make_shared<test::fake_sd_manager>();
    const std::shared_ptr<test::fake_file_session_scheduler> schedule =
        std::make_shared<test::fake_file_session_scheduler>();
    const std::shared_ptr<test::fake_http_client> http = std::make_shared<test::fake_http_client>();
    test::fake_component_access access;
    test::recording_component_callback reports;
    const std::shared_ptr<reception_reporting> rr = std::make_shared<reception_reporting>(&access, loop, &reports);
    bool active = false;
};

subject reception_reporting_subject()
{
    subject s;
    s.bound = most_reports;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<rr_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->session(n);
        // Each run's session has a number of its own, past the fill's.
        const auto index = [entries](std::size_t i) { return entries + 1 + i; };
        const auto running = [held, index](std::size_t i) {
            if (!held->active)
                held->start_session(index(i));
        };
        return std::vector<event>{
            {"session_start", false, [held, index](std::size_t i) { held->start_session(index(i)); },
             [held](std::size_t) {
                 if (held->active)
                     held->stop_session();
             }},
            {"sampling", false,
             [held](std::size_t) {
                 held->clock.advance(std::chrono::seconds(sampling_seconds));
                 held->loop->run();
             },
             running},
            {"session_stop", false, [held](std::size_t) { held->stop_session(); }, running},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(reception_reporting_window, reception_reporting_subject);

} // namespace
} // namespace ozu::bench::held
