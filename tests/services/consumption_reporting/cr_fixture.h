/*
 * Runs consumption reporting against fakes on a loop that the test turns by hand. A test first
 * adjusts the shared maps and procedures, then calls start(), then raises events such as a session
 * start or an activation and feeds in HTTP answers. The helpers that raise events turn the loop
 * before they return, so their effects can be checked on the next line. The fakes read the same
 * database and availability maps that the test writes, so a change made between two steps is seen
 * by the next read.
 */
#pragma once

#include "control/platform_services/interface/telephony.h"
#include "control/service_manager/interface/service_list_info.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ozu::test {

/// Holds the procedures and service ids that consumption reporting asks for.
class cr_database : public null_sd_database
{
public:
    void get_CR_adp_params(fragment_map<sd_adp>& out) const override
    {
        // Counted only here, not in get_CR_adp_params_of, so a test can tell a reload of
        // everything from a read of chosen services.
        ++whole_reads;
        for (const auto& [h, adp] : adps)
            out[h] = adp;
    }
    void get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& out) const override
    {
        // A handle without a procedure is skipped and gets no entry in out, not a null one.
        for (const std::int32_t h : handles) {
            if (const auto found = adps.find(h); found != adps.end())
                out[h] = found->second;
        }
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        // insert keeps an entry that out already holds for a handle, whereas the procedure reads
        // above overwrite it.
        out.insert(ids.begin(), ids.end());
    }
    void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& out) const override
    {
        for (const std::int32_t h : handles) {
            if (const auto found = ids.find(h); found != ids.end())
                out.insert(*found);
        }
    }

    fragment_map<sd_adp> adps;
    std::map<std::int32_t, std::string> ids;
    mutable std::size_t whole_reads = 0; ///< of every service's procedures
};

/// Consumption reporting on a manual loop between fakes. Service 7 is a MooD service, available over broadcast, in
/// area 5, whose procedure reports to A or B every 300 s with no delay.
class cr_fixture : public ::testing::Test
{
protected:
    static constexpr std::uint32_t service = 7;

    // The body runs after the members are built, so cr already holds the address of access while
    // these pointers are still being filled in. They must all be set before start() calls init().
    cr_fixture()
    {
        access.sd_manager = sd;
        access.service_manager = services;
        access.file_session_scheduler = schedule;
        access.http_client = http;
        access.telephony_component = std::make_shared<telephony>();
        sd->database = database;
        database->ids[service] = "urn:svc:7";
        params()->_serviceUriList = {"http://a.example/cr", "http://b.example/cr"};
        params()->_samplePercentage = 100;
        // Both lambdas look at availability when they are called, not now. A test can therefore
        // change or erase an entry at any point; an erased service is missing from the whole list
        // and gives nullopt when asked for alone.
        services->fill_mood_services = [this](std::map<std::uint32_t, UserServiceInfo>& mood) {
            for (const auto& [h, state] : availability)
                mood[h].availabilityState = state;
        };
        services->mood_state_of = [this](std::uint32_t h) -> std::optional<ServiceAvailabilityState> {
            const auto found = availability.find(h);
            return found == availability.end() ? std::nullopt : std::optional(found->second);
        };
        services->areas.serviceSaiMap[service] = {5};
        services->areas.currentSAIGroup = {5};
        services->areas.allSAIGroups = {{5}, {6}};
    }

    /// The procedure of service 7, made on first use.
    ConsumptionReport* params(std::uint32_t h = service)
    {
        // operator[] makes a null entry for a new handle, which is then filled. Later calls return
        // the same report, so a test can set its fields one at a time. Only the procedure is made:
        // a service other than 7 also needs its own entries in ids and availability if it is to
        // have them.
        auto& adp = database->adps[static_cast<std::int32_t>(h)];
        if (!adp) {
            adp = std::make_shared<sd_adp>();
            adp->_consumptionReport = std::make_shared<ConsumptionReport>();
        }
        return adp->_consumptionReport.get();
    }

    // Call it after the procedures are set up; it also runs the work that init and start have
    // queued on the loop.
    void start()
    {
        cr->init();
        cr->start({});
        run();
    }

    void run() { loop->run(); }

    // Tells only the subscribers registered for h, so if nothing has subscribed to that service
    // this just turns the loop. The loop runs after the walk, so work queued on it by a subscriber
    // does not run while the subscriber list is being iterated.
    void session_starts(std::uint32_t h = service)
    {
        for (const auto& [handle, subscription] : schedule->session_subscribers) {
            if (subscription.service == h)
                subscription.subscriber->startSession(static_cast<std::int32_t>(h), false, 0);
        }
        run();
    }

    // Plays the service manager confirming an activation to its listeners.
    void activated(std::uint32_t h = service)
    {
        services->tell(&ServiceManagerListenerInterface::activationConfirmation, h);
        run();
    }

    /// The consumption type of the last post.
    std::string last_type() const
    {
        // The body of a post is the path of a file, so the file must still exist when this is
        // called.
        const std::string body = file_text(http->last().body);
        const auto at = body.find("consumptionType=\"");
        // 17 is the length of the searched text with its opening quote, so at + 17 is where the
        // value begins. For consumptionType="10" the next quote stands at + 19, and 19 - 17 gives
        // the two characters "10". A body without the attribute gives "".
        return at == std::string::npos ? "" : body.substr(at + 17, body.find('"', at + 17) - at - 17);
    }

    /// The text of a posted file, while it exists.
    std::string file_text(const std::string& relative) const;

    void answer(std::uint32_t status, const fake_http_client::header_list& headers = {}, const std::string& body = "")
    {
        http->answer(status, body, headers);
        run();
    }

    // Handles missing here are unknown to the fake service manager.
    std::map<std::uint32_t, ServiceAvailabilityState> availability{{service, AVAILABLE}};
    temp_storage storage;
    fake_params_manager parameters;
    capturing_binary_logger packets;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<cr_database> database = std::make_shared<cr_database>();
    const std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    const std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    const std::shared_ptr<fake_file_session_scheduler> schedule = std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    fake_component_access access;
    recording_component_callback reports;
    // Declared last because its initialiser uses access, loop and reports, which must be built
    // before it. Members are destroyed in reverse, so the fixture lets go of cr before those
    // three.
    const std::shared_ptr<ConsumptionReporting> cr = std::make_shared<ConsumptionReporting>(&access, loop, &reports);
};

} // namespace ozu::test
