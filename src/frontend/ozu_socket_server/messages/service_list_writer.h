#pragma once

#include "control/service_manager/interface/service_list_info.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/log_events/service_group_info_log_event.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

// The pieces of the two service list replies, "StreamingServices" and "FileDeliveryServices". Each writer appends
// to the reply text and writes its list whole; every text from the broadcast is escaped. Numbers are written as the
// apps have always read them: handles, SAIs and session times as signed 32-bit decimals.

namespace adp::service_list {

/// After "{"serviceName":[": each name as {"lang","name"}, separated by commas; the array stays open.
void populate_name_lang_list(std::string& reply, const std::list<std::pair<std::string, std::string>>& names);

/// Closes the names with "],", then "serviceLanguageList" with one {"lang"} a language, and ends with "],".
void populate_service_language_list(std::string& reply, const std::list<std::string>& languages);

/// After a value: ,"fileUriList":[...], each URI as {"fileUri"}.
void populate_file_uri_list(std::string& reply, const std::list<std::string>& uris);

/// After a value: ,"serviceAnnouncementServiceAreaIdList":[...]} with the SAIs of all bindings in one array. The
/// closing brace ends the service's object.
void populate_sai_list(std::string& reply, const std::list<ozu::InfoBinding>& bindings);

/// After an opening "[": the values separated by commas, then "]".
void populate_int_list(std::string& reply, const std::vector<std::uint32_t>& values);

/// Sorts `sais` and joins them with ":"; empty for no SAI.
std::string make_group_name(std::vector<std::uint32_t>& sais);

/// "BC_ONLY", "BC_UC_CONTINUITY", "MOOD", otherwise "UNKNOWN".
const char* streaming_type_name(std::int32_t type);

/// The entries of "serviceInfoList" for streaming, in ascending handle order, separated by commas. Handle 0 and a
/// service without an MPD are left out; `supportR12` prefers the Release-12 MPD. Availability 1 and 2 are written
/// exchanged. Adds a record a listed service, with the availability as stored.
void populate_map_dash(std::string& reply, const ozu::ServiceListInfo& info, bool supportR12,
                       std::vector<streaming_service_list_entry>& records);

/// The same for file delivery: each entry with its file URIs, its availability as stored.
void populate_map_fd(std::string& reply, const ozu::ServiceListInfo& info, std::vector<fd_service_list_entry>& records);

/// The groups of a list reply, as written and as the diagnostic event records them.
struct group_records
{
    sai_group_entry current;
    std::vector<sai_group_entry> all;
};

/// After the service entries: closes "serviceInfoList" and writes "groupInfo" with "currentGroup" and "groupList",
/// closing the body and the message. SAIs are written sorted. Without SAIs and groups the current group is named
/// "RELEASE_9" when `release9Name` is set.
group_records populate_group_info(std::string& reply, const ozu::ServiceListInfo& info, bool release9Name);

/// A whole "StreamingServices" (18) reply, with what its diagnostic events record.
struct streaming_reply
{
    std::string text;
    std::vector<streaming_service_list_entry> services;
    group_records groups;
};

streaming_reply write_streaming_services(const std::string& appInstanceId, const std::string& version,
                                         const ozu::ServiceListInfo& info, bool supportR12, bool release9Name);

/// A whole "FileDeliveryServices" (17) reply, with what its diagnostic events record.
struct fd_reply
{
    std::string text;
    std::vector<fd_service_list_entry> services;
    group_records groups;
};

fd_reply write_fd_services(const std::string& appInstanceId, const std::string& version,
                           const ozu::ServiceListInfo& info, bool release9Name);

} // namespace adp::service_list
