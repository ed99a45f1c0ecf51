#pragma once

#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "tests/support/fec/fake_repair_agent.h"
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
#include "transport/file_repair/interface/file_repair_interface.h"

#include <mutex>
#include <vector>

namespace ozu::test {

/// The procedures, sessions and ids that file repair asks the database for.
class repair_database : public null_sd_database
{
public:
    void get_adp_params(fragment_map<sd_adp>& out) const override
    {
        ++whole_adp_reads;
        out.insert(adps.begin(), adps.end());
    }
    void get_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& out) const override
    {
        copy_named(adps, handles, out);
    }
    void get_sdp_params(fragment_map<sd_sdp>& out) const override
    {
        ++whole_sdp_reads;
        out.insert(sdps.begin(), sdps.end());
    }
    void get_sdp_params_of(const handle_set& handles, fragment_map<sd_sdp>& out) const override
    {
        copy_named(sdps, handles, out);
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        out.insert(ids.begin(), ids.end());
    }
    bool get_apn_info(std::int32_t, std::string& feature, std::list<std::int32_t>& capabilities, std::string& apn,
                      std::int32_t& profile) const override
    {
        feature = "ims";
        capabilities = {12};
        apn = "repair.apn";
        profile = 3;
        return true;
    }

    fragment_map<sd_adp> adps;
    fragment_map<sd_sdp> sdps;
    std::map<std::int32_t, std::string> ids;
    mutable std::size_t whole_sdp_reads = 0; ///< of every service's SDPs
    mutable std::size_t whole_adp_reads = 0; ///< of every service's ADPs

private:
    template <class Fragment>
    static void copy_named(const fragment_map<Fragment>& held, const handle_set& handles, fragment_map<Fragment>& out)
    {
        for (const std::int32_t handle : handles) {
            if (const auto found = held.find(handle); found != held.end())
                out[handle] = found->second;
        }
    }
};

/// Keeps every result that the delivery client is given.
class recording_repair_callback : public FileRepairCallbackIntf
{
public:
    void fileRepairResponse(const FileRepairResponseMessage& response) override
    {
        const std::lock_guard lock(_mutex);
        _responses.push_back(response);
    }

    std::vector<FileRepairResponseMessage> responses() const
    {
        const std::lock_guard lock(_mutex);
        return _responses;
    }

private:
    mutable std::mutex _mutex;
    std::vector<FileRepairResponseMessage> _responses;
};

/// What file repair runs between: fakes of the service discovery, the HTTP client and the parameters, a manual loop
/// and clock over fresh storage. Service 5 carries its files in its session 10.0.0.1/TSI 9 on 239.1.1.1:4000; its
/// procedure waits 60 s plus 1 to 30 s and names one repair server.
struct repair_neighbours
{
    static constexpr std::int32_t service = 5;

    repair_neighbours();

    /// The procedure of a service, made on first use.
    postFileRepair& procedure(std::int32_t handle = service);
    /// An SDP for the session of `element`.
    static csw::base::shared_ptr<sd_sdp> sdp_of(const fdc::el_id& element);
    /// An agent of an element of the service's session, whose FDT entry expires at `fdt_expiry`.
    static csw::base::shared_ptr<fake_repair_agent> make_agent(std::uint32_t handle, std::uint64_t fdt_expiry);

    std::uint64_t now() const { return static_cast<std::uint64_t>(clock.now().seconds); }

    temp_storage storage;
    fake_params_manager parameters;
    capturing_binary_logger packets;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<repair_database> database = std::make_shared<repair_database>();
    const std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    const std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    fake_component_access access;
    recording_component_callback reports;
};

} // namespace ozu::test
