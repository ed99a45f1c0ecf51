/*
 * Answers each query shown here as if no service existed: outputs are left untouched, the bool
 * lookups return false, and the handle lookup returns `no_service_handle`. A derived class
 * replaces just the queries its test depends on.
 */
#pragma once

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"

namespace ozu::test {

/// A database that knows nothing; a test overrides what it needs.
class null_sd_database : public sd_serviceDescription_database_interface
{
public:
    // clang-format off
    bool get_download_service_description(std::int32_t, download_service_description_type&) const override
    { return false; }
    // Nothing is cleared here or in the getters below, so a caller sees whatever its container
    // held before the call.
    void get_schedule_params(fragment_map<sd_schedule>&) const override {}
    void get_service_ids(std::map<std::int32_t, std::string>&) const override {}
    void get_dash_services(sd_service_list&) const override {}
    void get_fd_services(sd_service_list&) const override {}
    // Overriding only one overload of a name hides the others for calls made through the derived
    // type; calls through the interface still reach them. The same goes for
    // `getRadioFrequencySet`.
    void get_fd_services(std::vector<std::uint32_t>&, std::vector<shared_service_id>&) const override {}
    bool get_mpd(std::int32_t, std::string&, std::string&, sd_mpd_version) const override { return false; }
    bool get_apn_info(std::int32_t, std::string&, std::list<std::int32_t>&, std::string&, std::int32_t&) const override
    { return false; }
    bool get_init_seg(std::int32_t, const std::set<std::string>&, std::list<std::string>&,
                      std::list<std::string>&) const override
    { return false; }
    // Zero has to serve as the answer here, since this signature has no way to report an unknown
    // service.
    std::uint32_t get_mpd_availability_delay(std::int32_t) const override { return 0; }
    void get_adp_params(fragment_map<sd_adp>&) const override {}
    void get_CR_adp_params(fragment_map<sd_adp>&) const override {}
    void get_sdp_params(fragment_map<sd_sdp>&) const override {}
    void get_qoeMetric_params(fragment_map<sdpQoeMetrics>&) const override {}
    void getTMGISet(const std::list<std::uint32_t>&, std::set<std::uint64_t>&) const override {}
    void getRadioFrequencySet(const std::list<std::uint32_t>&, std::set<std::uint32_t>&) const override {}
    void getServiceHandleSet(const std::list<std::uint32_t>&, std::set<std::uint32_t>&, std::int32_t) const override {}
    void getServiceAreaIdSet(std::int32_t, std::set<std::uint32_t>&) const override {}
    void getRadioFrequencySet(std::int32_t, std::set<std::uint32_t>&) const override {}
    void getServiceIdString(std::int32_t, std::string&) const override {}
    // Every id string gets this value, the empty one included.
    std::int32_t getServiceHandle(const std::string&) const override { return no_service_handle; }
    // clang-format on
};

} // namespace ozu::test
