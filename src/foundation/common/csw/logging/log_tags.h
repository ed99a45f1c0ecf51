#pragma once

/// The module tags that name the loggers. They are the keys of the log-level configuration.
namespace ozu::log_tag {

inline constexpr char ozu_rr[] = "ozu_rr";                                 ///< reception reporting
inline constexpr char ozu_sd[] = "ozu_sd";                                 ///< service discovery
inline constexpr char ozu_mgr[] = "ozu_mgr";                               ///< the manager and the component base
inline constexpr char ozu_embms[] = "ozu_embms";                           ///< the modem link
inline constexpr char ozu_app_authentication[] = "ozu_app_authentication"; ///< application authentication
inline constexpr char ozu_bcdgw[] = "ozu_bcdgw";                           ///< the DASH gateway
inline constexpr char ozu_netgw[] = "ozu_netgw";                           ///< the network gateway
inline constexpr char ozu_fss[] = "ozu_fss";                               ///< the file session scheduler
inline constexpr char ozu_fr[] = "ozu_fr";                                 ///< file repair
inline constexpr char ozu_mcast[] = "ozu_mcast";                           ///< the multicast sources
inline constexpr char ozu_fdm[] = "ozu_fdm";                               ///< the file delivery managers
inline constexpr char ozu_ddf[] = "ozu_ddf";                               ///< the DASH file store
inline constexpr char ozu_http[] = "ozu_http";                             ///< the local HTTP server
inline constexpr char ozu_http_client[] = "ozu_http_client";               ///< the HTTP client manager
inline constexpr char ozu_service_mgr[] = "ozu_service_mgr";               ///< the service manager
inline constexpr char log_events[] = "log_events";                         ///< the text of events without a packet
inline constexpr char kordi_log_events[] = "kordi_log_events";             ///< the text of diagnostic packets
inline constexpr char ozu_kordi[] = "ozu_kordi";                           ///< the binary logger and the events
inline constexpr char ozu_time[] = "ozu_time";                             ///< the coordinated time service
inline constexpr char ozu_fdprg[] = "ozu_fdprg";                           ///< download progress reporting
inline constexpr char ozu_logging[] = "ozu_logging";                       ///< the logging layer itself
inline constexpr char ozu_cr[] = "ozu_cr";                                 ///< consumption reporting
inline constexpr char ozu_gcse[] = "ozu_gcse";                             ///< the group-call gateway
inline constexpr char ozu_fdpm[] = "ozu_fdpm";                             ///< the temporary file pool

// The FLUTE delivery client.
inline constexpr char fdc_ff[] = "fdc_ff";   ///< the capture layer
inline constexpr char fdc_fec[] = "fdc_fec"; ///< FEC decoding
inline constexpr char fdc_se[] = "fdc_se";   ///< the sync engine
inline constexpr char fdc_sm[] = "fdc_sm";   ///< the client's service manager
inline constexpr char fdc_mc[] = "fdc_mc";   ///< multicast reception
inline constexpr char fdc_ddf[] = "fdc_ddf"; ///< the FLUTE receiver and the FDT
inline constexpr char fdc_bsm[] = "fdc_bsm";
inline constexpr char fdc_events[] = "fdc_events";

// The application socket interface.
inline constexpr char ozi_tm[] = "ozi_tm";                 ///< the transport manager
inline constexpr char ozi_pm[] = "ozi_pm";                 ///< the parse manager and the messages
inline constexpr char ozi_intmgr[] = "ozi_intmgr";         ///< the interface manager
inline constexpr char ozi_cltconnmgr[] = "ozi_cltconnmgr"; ///< the client connection manager
inline constexpr char ozi_mgr[] = "ozi_mgr";               ///< the socket-server manager
inline constexpr char ozi_log_string[] = "ozi_log_string";
inline constexpr char msg_handler_log_string[] = "msg_handler_log_string";

// Names no logger: its level sets the mask of the OS layer's debug print.
inline constexpr char ozu_vkosal[] = "ozu_vkosal";

} // namespace ozu::log_tag
