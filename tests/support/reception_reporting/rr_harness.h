/*
 * Sets up reception reporting for a test, with a service database that lives in plain maps. The
 * test fills the maps, calls `start`, and then drives the component through the loop, the clock
 * and the fakes. The harness and the fake manager share one database object, so entries set
 * through the harness are what the component reads. The database counts reads of whole tables
 * apart from reads by handle, which lets a test tell whether a change touched more services than
 * it had to.
 */
#pragma once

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
#include "tests/support/reception_reporting/reception_reporting_access.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <memory>

namespace ozu::test {

/// Holds the procedures, QoE metrics and service ids that reception reporting asks for.
class rr_database : public null_sd_database
{
public:
    // Entries are merged into `out`, which is not cleared. They are shared pointers, so a later
    // edit of a procedure also shows in what a caller has already received.
    void get_adp_params(fragment_map<sd_adp>& out) const override
    {
        ++whole_reads;
        for (const auto& [h, adp] : adps)
            out[h] = adp;
    }
    void get_qoeMetric_params(fragment_map<sdpQoeMetrics>& out) const override
    {
        ++whole_reads;
        for (const auto& [h, qoe] : metrics)
            out[h] = qoe;
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        ++whole_reads;
        for (const auto& [h, id] : ids)
            out[h] = id;
    }
    void get_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& out) const override
    {
        named(adps, handles, out);
    }
    void get_qoeMetric_params_of(const handle_set& handles, fragment_map<sdpQoeMetrics>& out) const override
    {
        named(metrics, handles, out);
    }
    void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& out) const override
    {
        named(ids, handles, out);
    }
    // Gives the same answer for every service. An empty `access_point` means false, though
    // `feature` and `apn` are written even then; the two unnamed outputs stay as they were.
    bool get_apn_info(std::int32_t, std::string& feature, std::list<std::int32_t>&, std::string& apn,
                      std::int32_t&) const override
    {
        feature = "internet";
        apn = access_point;
        return !access_point.empty();
    }

    fragment_map<sd_adp> adps;
    fragment_map<sdpQoeMetrics> metrics;
    std::map<std::int32_t, std::string> ids;
    std::string access_point;
    // Counts calls of the three whole-table getters together; mutable because those are const.
    mutable std::size_t whole_reads = 0; ///< of every service's entries

private:
    // Handles without an entry are skipped: with 1 and 2 held, asking for 2 and 3 adds only 2 to
    // `out`.
    template <typename Map>
    static void named(const Map& held, const handle_set& handles, Map& out)
    {
        for (const std::int32_t handle : handles) {
            if (const auto found = held.find(handle); found != held.end())
                out[handle] = found->second;
        }
    }
};

/// Reception reporting on a manual loop and a settable clock, between fakes, in a storage of its own; not yet
/// started. The procedures are the database's to set.
struct rr_harness
{
    rr_harness()
    {
        // As the manager sets them.
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        // The component was already constructed with the address of `access` by the member
        // initialisers, so these fakes are in place for `init`, not for its constructor.
        access.sd_manager = sd;
        access.file_session_scheduler = schedule;
        access.http_client = http;
        access.telephony_component = std::make_shared<telephony>();
        sd->database = database;
    }

    /// The procedure of a service, made on first use.
    PostReceptionReporting* procedure(std::int32_t h)
    {
        // The lookup itself creates the entry, so from here on the service appears in the
        // database's reads. The returned pointer is owned by that entry and lasts only as long as
        // it keeps this procedure.
        auto& adp = database->adps[h];
        if (!adp)
            adp = std::make_shared<sd_adp>();
        if (!adp->_receptionReporting)
            adp->_receptionReporting = std::make_shared<PostReceptionReporting>();
        return adp->_receptionReporting.get();
    }

    // Also runs the loop once, so that work posted during the start has had its turn on return.
    void start()
    {
        rr->init();
        rr->start({});
        run();
    }

    void run() { loop->run(); }

    // Declaration order matters: the storage, loop and fakes are built before the component that
    // uses them, and `inside` needs `rr` to exist. Destruction goes the other way, so the storage
    // goes last.
    temp_storage storage;
    fake_params_manager parameters;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<rr_database> database = std::make_shared<rr_database>();
    const std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    const std::shared_ptr<fake_file_session_scheduler> schedule = std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    fake_component_access access;
    recording_component_callback reports;
    const std::shared_ptr<reception_reporting> rr = std::make_shared<reception_reporting>(&access, loop, &reports);
    reception_reporting_access inside{*rr};
};

} // namespace ozu::test
