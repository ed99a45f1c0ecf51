#pragma once

// The fixed texts of the parameter files.

namespace ozu {

/// The files that parameters are read from and kept in.
namespace parameter_file {
inline constexpr char configuration[] = "config_params.xml";
inline constexpr char provisioning[] = "provisioning_params.xml";
inline constexpr char debug[] = "debug_params.xml";
inline constexpr char log_levels[] = "loglevels.xml";
inline constexpr char rfs_provisioning[] = "rfs_provis.xml";
inline constexpr char stored_provisioning[] = "Provisioning_params.xml";
inline constexpr char plmn_list[] = "ozu_plmn.xml";
inline constexpr char plmn_list_schema[] = "OZU_PLMN.xsd";
} // namespace parameter_file

/// The service classes that mark the middleware's own services.
namespace service_class_name {
inline constexpr char service_discovery[] = "Service Discovery";
inline constexpr char configuration[] = "Configuration";
inline constexpr char carrier_configuration[] = "Carrier-Specific-Configuration";
} // namespace service_class_name

/// What a file delivered over broadcast may be for.
namespace file_purpose {
inline constexpr char configuration[] = "Configuration";
inline constexpr char config[] = "Config";
inline constexpr char bootstrap[] = "Bootstrap";
} // namespace file_purpose

/// The defaults of the text parameters. The hosts are placeholders for those of a deployment.
namespace parameter_default {
inline constexpr char cycle_times[] = "980:10";
inline constexpr char configuration_url[] = "http://config.operator.invalid/configuration/prylconfig.xml";
inline constexpr char host[] = "operator.invalid";
inline constexpr char wildcard[] = "*";
inline constexpr char apn_feature[] = "enableHIPRI";
inline constexpr char network[] = "LTE";
inline constexpr char scratch_folder[] = "sd/scratch1";
inline constexpr char device_type[] = "SmartPhone";
inline constexpr char storage[] = "memory";
inline constexpr char bootstrap_path[] = "/bootstrap.multipart";
inline constexpr char unicast_usd_path[] = "/unicastUSD";
inline constexpr char network_interface[] = "lo";
inline constexpr char log_levels[] =
    "ozu_http=0;ozu_http_client=0;ozu_service_mgr=0;ozu_rr=0;ozu_fr=0;ozu_sd=0;ozu_embms=0;ozu_bcdgw=0;ozu_mcast=0;"
    "ozu_fdm=0;fdc_ff=0;fdc_fec=0;fdc_se=0;fdc_bsm=0;fdc_sm=0;fdc_mc=0;fdc_events=0;log_events=0;ozu_netgw=0;"
    "ozu_mgr=0;ozu_fss=0;ozi_cltconnmgr=0;ozi_intmgr=0;ozi_mgr=0;ozi_tm=0;ozi_pm=0;kordi_log_events=0;ozu_kordi=0;"
    "ozu_time=0;fdc_ddf=0;ozu_ddf=0;ozu_vkosal=0;ozu_fdprg=0;ozu_logging=0";
} // namespace parameter_default

inline constexpr char middleware_configuration_namespace[] = "urn:oma:bcast:ext_bsc_3gpp:middleware_configuration:1.0";

} // namespace ozu
