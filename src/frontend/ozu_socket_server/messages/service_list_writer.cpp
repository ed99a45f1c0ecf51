#include "frontend/ozu_socket_server/messages/service_list_writer.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/list_reply_text.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <algorithm>

namespace adp::service_list {
namespace {

using namespace list_text;

csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::ozi_pm);

/// The fields after the language list, up to and without the SAIs. A DASH entry adds its type and MPD.
void append_service_fields(std::string& out, std::uint32_t handle, const ozu::UserServiceInfo& service,
                           std::uint32_t availability, const std::string* mpdUri)
{
    const ozu::sd_serviceDescription& description = service.description;
    append_member(out, "serviceClass", description._serviceClass);
    out += ',';
    append_member(out, "serviceId", description._serviceId);
    out += ',';
    append_number_member(out, "serviceHandle", handle);
    out += ',';
    append_number_member(out, "serviceAvailability", availability);
    if (mpdUri) {
        out += ",\"streamingType\":\"";
        out += streaming_type_name(description._streamingType);
        out += "\",";
        append_member(out, "mpdUri", *mpdUri);
    }
    if (description._startTime != 0 || description._stopTime != 0) {
        out += ',';
        append_number_member(out, "sessionStartTime", description._startTime);
        out += ',';
        append_number_member(out, "sessionEndTime", description._stopTime);
    }
}

void append_names_and_languages(std::string& out, const ozu::sd_serviceDescription& description)
{
    out += "{\"serviceName\":[";
    populate_name_lang_list(out, description._nameLangList);
    populate_service_language_list(out, description._serviceLangList);
}

/// The MPD that an app is shown, or null when the service has none to show.
const std::string* chosen_mpd(const ozu::sd_serviceDescription& description, bool supportR12)
{
    if (supportR12 && description._mpdR12) {
        OZU_ERROR(logger, "_supportR12=", supportR12 ? 1 : 0, ", mapItr->second.svcDesc._mpdR12: ", "1");
        return &description._mpdR12->_physical_location;
    }
    if (description._mpd) {
        OZU_ERROR(logger, "_supportR12=", supportR12 ? 1 : 0, "mapItr->second.svcDesc._mpd: ", "1");
        return &description._mpd->_physical_location;
    }
    return nullptr;
}

std::uint32_t exchanged_availability(std::uint32_t stored)
{
    if (stored == ozu::VALID)
        return ozu::AVAILABLE_UC;
    if (stored == ozu::AVAILABLE_UC)
        return ozu::VALID;
    return stored;
}

sai_group_entry write_group(std::string& out, const ozu::ServiceGroup& group, const std::string* name)
{
    sai_group_entry entry;
    entry.sais = group.serviceAreaIds;
    entry.groupName = make_group_name(entry.sais);
    if (name)
        entry.groupName = *name;
    out += "{\"groupName\" : ";
    append_quoted(out, entry.groupName);
    out += ",\"serviceAreaIdList\" : [";
    populate_int_list(out, entry.sais);
    out += ",\"serviceHandleList\": [";
    populate_int_list(out, group.serviceIds);
    out += '}';
    return entry;
}

} // namespace

void populate_name_lang_list(std::string& reply, const std::list<std::pair<std::string, std::string>>& names)
{
    if (names.empty())
        return;
    OZU_INFO(logger, "OZI::Name and Language list ");
    separator comma;
    for (const auto& [name, language] : names) {
        comma.append_to(reply);
        reply += '{';
        append_member(reply, "lang", language);
        reply += ',';
        append_member(reply, "name", name);
        reply += '}';
    }
}

void populate_service_language_list(std::string& reply, const std::list<std::string>& languages)
{
    std::string text = "],\"serviceLanguageList\":[ ";
    separator comma;
    for (const std::string& language : languages) {
        comma.append_to(text);
        text += '{';
        append_member(text, "lang", language);
        text += '}';
    }
    text += "],";
    OZU_DEBUG(logger, "ServiceLanguageList string is ", excerpt(text));
    reply += text;
}

void populate_file_uri_list(std::string& reply, const std::list<std::string>& uris)
{
    reply += ",\"fileUriList\":[";
    separator comma;
    for (const std::string& uri : uris) {
        OZU_DEBUG(logger, "fileuri received from gateway", excerpt(uri));
        comma.append_to(reply);
        reply += '{';
        append_member(reply, "fileUri", uri);
        reply += '}';
    }
    reply += ']';
}

void populate_sai_list(std::string& reply, const std::list<ozu::InfoBinding>& bindings)
{
    reply += ",\"serviceAnnouncementServiceAreaIdList\":[";
    separator comma;
    for (const ozu::InfoBinding& binding : bindings)
        for (const std::uint32_t sai : binding._serviceAreaList) {
            comma.append_to(reply);
            append_signed(reply, sai);
        }
    reply += "]}";
}

void populate_int_list(std::string& reply, const std::vector<std::uint32_t>& values)
{
    separator comma;
    for (const std::uint32_t value : values) {
        comma.append_to(reply);
        append_signed(reply, value);
    }
    reply += ']';
}

std::string make_group_name(std::vector<std::uint32_t>& sais)
{
    std::sort(sais.begin(), sais.end());
    std::string name;
    for (const std::uint32_t sai : sais) {
        if (!name.empty())
            name += ':';
        name += std::to_string(sai);
    }
    return name;
}

const char* streaming_type_name(std::int32_t type)
{
    switch (type) {
    case ozu::STREAMING_TYPE_BC_ONLY:
        return "BC_ONLY";
    case ozu::STREAMING_TYPE_BC_UC_CONTINUITY:
        return "BC_UC_CONTINUITY";
    case ozu::STREAMING_TYPE_MOOD:
        return "MOOD";
    default:
        return "UNKNOWN";
    }
}

void populate_map_dash(std::string& reply, const ozu::ServiceListInfo& info, bool supportR12,
                       std::vector<streaming_service_list_entry>& records)
{
    OZU_ERROR(logger, " populate_map_dash() Count is  :", info.services.size());
    for (const auto& [handle, service] : info.services) {
        const ozu::sd_serviceDescription& description = service.description;
        if (handle == ozu::announcement_service_handle) {
            OZU_DEBUG(logger, "Skip service 0 for Service Discovery: ", handle);
            continue;
        }
        const std::string* mpd = chosen_mpd(description, supportR12);
        if (!mpd)
            continue;
        OZU_ERROR(logger, "mpd=", *mpd, ", streamType=", description._streamingType);

        if (!records.empty())
            reply += ',';
        append_names_and_languages(reply, description);
        append_service_fields(reply, handle, service, exchanged_availability(service.availabilityState), mpd);
        populate_sai_list(reply, description._infoBindingList);

        OZU_ERROR(logger, "mapItr->first :", handle, "  _serviceId : ", description._serviceId,
                  "  availabilityState: ", service.availabilityState, "  _mpd->_physical_location : ", *mpd,
                  "  startSessionTime :", description._startTime, "  stopSessionTime :", description._stopTime);
        records.push_back({handle, description._serviceId, service.availabilityState, *mpd, description._startTime,
                           description._stopTime});
    }
}

void populate_map_fd(std::string& reply, const ozu::ServiceListInfo& info, std::vector<fd_service_list_entry>& records)
{
    for (const auto& [handle, service] : info.services) {
        const ozu::sd_serviceDescription& description = service.description;
        if (handle == ozu::announcement_service_handle) {
            OZU_DEBUG(logger, "Skip service 0 for Service Discovery: ", handle);
            continue;
        }
        if (!records.empty())
            reply += ',';
        append_names_and_languages(reply, description);
        append_service_fields(reply, handle, service, service.availabilityState, nullptr);
        populate_file_uri_list(reply, description._fileUriList);
        populate_sai_list(reply, description._infoBindingList);

        records.push_back({handle,
                           description._serviceId,
                           service.availabilityState,
                           {description._fileUriList.begin(), description._fileUriList.end()},
                           description._startTime,
                           description._stopTime});
    }
}

group_records populate_group_info(std::string& reply, const ozu::ServiceListInfo& info, bool release9Name)
{
    group_records records;
    std::vector<std::uint32_t> current = info.currentGroup.serviceAreaIds;
    std::string name = make_group_name(current);
    if (name.empty() && info.groups.empty() && release9Name)
        name = "RELEASE_9";

    reply += "],\"groupInfo\":{\"currentGroup\": ";
    records.current = write_group(reply, info.currentGroup, &name);
    reply += ",\"groupList\": [";
    separator comma;
    for (const ozu::ServiceGroup& group : info.groups) {
        comma.append_to(reply);
        records.all.push_back(write_group(reply, group, nullptr));
    }
    reply += "]}}}}";
    return records;
}

streaming_reply write_streaming_services(const std::string& appInstanceId, const std::string& version,
                                         const ozu::ServiceListInfo& info, bool supportR12, bool release9Name)
{
    streaming_reply reply;
    append_head(reply.text, appInstanceId, version, 18, "StreamingServices", "serviceInfoList");
    populate_map_dash(reply.text, info, supportR12, reply.services);
    reply.groups = populate_group_info(reply.text, info, release9Name);
    return reply;
}

fd_reply write_fd_services(const std::string& appInstanceId, const std::string& version,
                           const ozu::ServiceListInfo& info, bool release9Name)
{
    fd_reply reply;
    append_head(reply.text, appInstanceId, version, 17, "FileDeliveryServices", "serviceInfoList");
    populate_map_fd(reply.text, info, reply.services);
    reply.groups = populate_group_info(reply.text, info, release9Name);
    return reply;
}

} // namespace adp::service_list
