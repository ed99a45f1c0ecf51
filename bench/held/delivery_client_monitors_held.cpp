// The delivery client's API over the real sync engine, holding the monitors of many sessions (one for each app,
// service and path) beside one monitor of the session whose file the notices name: 1,000 notices of a file's arrival,
// of its FDT's expiry and of its session's error, and one monitor made and cancelled, against every monitor held. At
// 64 FDT instances a second of 15 files each, the sync engine sends some 960 notices a second on the loop that also
// takes the packets in; a second's worth of them also goes the way that the loop takes them, from the receiver's read
// instances posted to the engine, which tells the API of each new file. Its bound is 4,096 monitors.
#include "bench/held/held.h"
#include "tests/support/flute_client/fake_capture_layer.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_main.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

struct quiet_user final : fdc::fdc_notification_interface
{
    void monitor_callback(const std::string&, std::uint64_t, std::uint32_t, const std::string&, const fdc::el_id&,
                          std::uint32_t) override
    {
        ++told;
    }
    void capture_complete(const std::string&, std::uint64_t, const std::string&, const std::string&, const std::string&,
                          const fdc::el_id&, std::uint32_t, bool, std::uint32_t) override
    {
        ++told;
    }
    void content_description_update(const fdc::el_id&, std::uint64_t, std::uint64_t, std::uint32_t) override { ++told; }
    void error(std::uint32_t, std::uint32_t, bool, std::uint32_t, std::uint32_t) override { ++told; }
    void decoding_started(std::uint32_t) override { ++told; }
    void fdt_expired(std::uint32_t, const fdc::el_id&) override { ++told; }
    std::size_t told = 0;
};

constexpr std::size_t notices = 1'000;
constexpr char location[] = "news/a.txt";

/// A second at the documented rate: 64 FDT instances of 15 new files each.
constexpr std::size_t instances_a_second = 64;
constexpr std::size_t files_an_instance = 15;
constexpr std::int64_t ntp_offset = 2'208'988'800;

struct delivery_client_held
{
    delivery_client_held()
    {
        file._handle = 1;
        file._session_address = channel;
        file._tsi = 0;
        file.toi_list = {10};
        monitor(file.session(), "news");
    }

    /// Monitors of sessions of TSI 1 and up on one channel, each an app's whole service.
    fdc::session_id session(std::size_t n) const { return {channel, n + 1}; }

    std::uint32_t monitor(const fdc::session_id& of, const std::string& node = "")
    {
        const std::uint32_t handle = api->monitor(of, {channel}, node, user, false, 0);
        loop->run();
        return handle;
    }

    /// The receiver's reading of instance `id`, of 15 files new to the session of the monitored file, that live a day.
    csw::base::shared_ptr<FDT::FDT_InstanceType> instance(std::size_t id) const
    {
        std::string document = R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion" Expires=")" +
                               std::to_string(clock.now().seconds + 86'400 + ntp_offset) +
                               R"(" Complete="true" FEC-OTI-FEC-Encoding-ID="0" FEC-OTI-Encoding-Symbol-Length="1400"
    FEC-OTI-Maximum-Source-Block-Length="64">)";
        for (std::size_t f = 0; f < files_an_instance; ++f) {
            const std::string n = std::to_string(id * files_an_instance + f);
            document +=
                R"(<File Content-Location="news/f)" + n + R"(.txt" TOI=")" +
                std::to_string(100 + id * files_an_instance + f) +
                R"(" Content-Length="1000" Transfer-Length="1000" Content-Type="text/plain"><sv:delimiter>0</sv:delimiter></File>)";
        }
        document += "<sv:schemaVersion>1</sv:schemaVersion></FDT-Instance>";
        return FDT::FDT_Instance_paggr.parse(document);
    }

    void notify(const std::function<void()>& notice)
    {
        for (std::size_t n = 0; n < notices; ++n)
            notice();
        layer->calls.clear();
    }

    test::temp_storage storage;
    test::manual_clock clock;
    test::fake_params_manager params;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<test::fake_flute_manager> flute = std::make_shared<test::fake_flute_manager>();
    const std::shared_ptr<test::fake_capture_layer> layer = std::make_shared<test::fake_capture_layer>();
    const std::shared_ptr<fdc::se::FDSyncEngineImpl> engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
    const std::shared_ptr<quiet_user> user = std::make_shared<quiet_user>();
    /// The receiver's handler of the monitored file's session, which posts each instance read to the engine's loop.
    const std::shared_ptr<fdc::se::SessionMgr> receiver = fdc::se::SessionMgr::make(engine, loop);
    const ipaddressport channel = test::address_of("239.1.1.1", 4000);
    fdc::el_id file;
};

subject delivery_client_subject()
{
    subject s;
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<delivery_client_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->monitor(held->session(n));
        held->flute->calls.clear();
        /// The instances of the next second, read beforehand, by their ids.
        auto read =
            std::make_shared<std::vector<std::pair<std::uint32_t, csw::base::shared_ptr<FDT::FDT_InstanceType>>>>();
        return std::vector<event>{
            {"file_available_notices", false,
             [held](std::size_t) {
                 held->notify([&] { held->api->handle_file_available(location, 1000, 0, "text/plain", held->file); });
             }},
            {"fdt_expiry_notices", false,
             [held](std::size_t) { held->notify([&] { held->api->handle_fdt_expiry(location, held->file); }); }},
            {"session_error_notices", false,
             [held](std::size_t) {
                 held->notify([&] {
                     held->flute->notification->flute_error(fdc::flute::MISSING_FDT, held->file.session(), 10);
                 });
             }},
            // What the receiver reads in a second, posted as it is to the engine, which tells the API of each new file.
            {"fdt_instances_of_a_second", false,
             [held, read](std::size_t) {
                 for (const auto& [id, instance] : *read)
                     held->receiver->fdt_callback_main(held->file.session(), held->channel, instance, id);
                 held->loop->run();
                 held->layer->calls.clear();
             },
             [held, read](std::size_t i) {
                 read->clear();
                 for (std::size_t n = 0; n < instances_a_second; ++n) {
                     const std::size_t id = i * instances_a_second + n;
                     read->emplace_back(static_cast<std::uint32_t>(1 + id), held->instance(id));
                 }
             }},
            {"monitor_and_cancel_one", false,
             [held, entries](std::size_t i) {
                 const std::uint32_t handle = held->monitor(held->session(entries + i));
                 held->api->cancel(handle);
                 held->loop->run();
                 held->flute->calls.clear();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(delivery_client_monitors, delivery_client_subject);

} // namespace
} // namespace ozu::bench::held
