#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/database/sd_service_rules.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/interface/sd_text_events.h"

namespace ozu {
namespace {

using csw::base::shared_ptr;
using csw::logging::log_event;
using fragment_ptr = shared_ptr<sd_parsedObject_interface>;

/// `mismatch` is the error for a fragment that is not of the class that its type promises.
template <typename Fragment>
shared_ptr<Fragment> as(const fragment_ptr& fragment, const char* mismatch)
{
    auto typed = std::dynamic_pointer_cast<Fragment>(fragment);
    if (!typed)
        OZU_ERROR(sd_logger(), mismatch);
    return typed;
}

bool update_schedule_inband(const fragment_ptr& fragment, sd_serviceDescription& service)
{
    const auto schedule =
        as<sd_schedule>(fragment, "update_schedule_inband(): The parsedObj is not a sd_schedule object");
    if (!schedule)
        return false;
    if (!has_uri(service._schedule, schedule->getUri())) {
        OZU_ERROR(sd_logger(),
                  "update_schedule_inband() Inband schedule uri does not match with schedule uri in existing service. "
                  "serviceId ",
                  service._serviceId);
        return false;
    }
    service._schedule = schedule;
    return true;
}

bool update_mpd_inband(const fragment_ptr& fragment, sd_serviceDescription& service)
{
    const auto mpd = as<sd_mpd>(fragment, "update_mpd_inband(): The parsedObj is not a sd_mpd object");
    if (!mpd)
        return false;

    bool replaced = false;
    for (const auto& [absence, member] :
         {std::pair("update_mpd_inband(): svcDescRecord.second._mpd is nil", &service._mpd),
          std::pair("update_mpd_inband(): svcDescRecord.second._mpdR12 is nil", &service._mpdR12)}) {
        if (has_uri(*member, mpd->getUri())) {
            *member = mpd;
            replaced = true;
        } else if (!replaced && *member) {
            OZU_ERROR(sd_logger(),
                      "update_mpd_inband(): Inband MPD uri does not match with MPD uri in existing service ",
                      service._serviceId);
        } else if (!replaced) {
            OZU_ERROR(sd_logger(), absence);
        }
    }
    return replaced;
}

/// The last delivery method decides.
bool update_dm_adp(const shared_ptr<sd_adp>& adp, sd_serviceDescription& service)
{
    bool replaced = false;
    for (deliveryMethodType& method : service._deliveryMethodList) {
        replaced = has_uri(method._adp, adp->getUri());
        if (replaced)
            method._adp = adp;
        else
            OZU_ERROR(sd_logger(), "update_dm_adp(): Rejecting ADP In-band because the ADP URI of In-band does not "
                                   "match with the ADP URI present in the Service");
    }
    if (!adp->_fileRepair && !adp->_receptionReporting)
        OZU_ERROR(
            sd_logger(),
            "In-Band update sent by Network to CANCEL the RR/FR with empty postRR/postFR elements result: ", replaced);
    return replaced;
}

void update_consumption_report(const shared_ptr<sd_adp>& adp, sd_serviceDescription& service)
{
    if (adp->_consumptionReport) {
        service._consumptionReportAdp = with_report_interval(adp);
    } else {
        OZU_ERROR(sd_logger(), "update_adp_inband(): Consumption Report does not exist in Adp Update, Service will no "
                               "longer be a MooD service");
        drop_consumption_report(service);
    }

    // One document may describe the delivery method's procedures as well.
    for (deliveryMethodType& method : service._deliveryMethodList) {
        if (has_uri(method._adp, adp->getUri()))
            method._adp = adp;
    }
}

bool process_adp_inband(const fragment_ptr& fragment, sd_serviceDescription& service)
{
    const auto adp = as<sd_adp>(fragment, "process_adp_inband(): The parsedObj is not a sd_adp object");
    if (!adp)
        return false;

    if (!service._consumptionReportAdp || service._streamingType != STREAMING_TYPE_MOOD) {
        OZU_INFO(sd_logger(), "Not a Mood Service, Update Delivery Method ADP");
        return update_dm_adp(adp, service);
    }
    if (!has_uri(service._consumptionReportAdp, adp->getUri())) {
        OZU_ERROR(sd_logger(), "NW sent DM ADP as part of In-band update for MooD service");
        return update_dm_adp(adp, service);
    }
    OZU_INFO(sd_logger(), "URI Same");
    update_consumption_report(adp, service);
    return true;
}

/// A kind of fragment that may come in-band.
struct inband_kind
{
    CONTENT_TYPE_ENUM type;
    bool (*apply)(const fragment_ptr&, sd_serviceDescription&);
    sd_inband_content content;
    NotificationFlags::change_kind change;
};

constexpr inband_kind inband_kinds[] = {
    {MBMS_SCHEDULE, update_schedule_inband, INBAND_SCHEDULE, NotificationFlags::SCHEDULE},
    {MBMS_MPD, update_mpd_inband, INBAND_MPD, NotificationFlags::INBAND_MPD},
    {MBMS_ADPD, process_adp_inband, INBAND_ADP, NotificationFlags::ADP},
};

const inband_kind* kind_of(const sd_parsedObject_interface& fragment)
{
    for (const inband_kind& kind : inband_kinds) {
        if (kind.type == fragment.getType())
            return &kind;
    }
    OZU_ERROR(sd_logger(), "update_inband(): unknown type of the inband object");
    return nullptr;
}

/// Only an ADP can be new to the map: a service is stored even if its ADP has not been announced.
void record_item(const sd_parsedObject_interface& fragment, const shared_ptr<sd_envelopeItem>& item,
                 sd_envelope_map& items)
{
    const std::string& uri = fragment.getUri();
    if (!items.count(uri)) {
        if (fragment.getType() != MBMS_ADPD)
            return;
        OZU_DEBUG(sd_logger(), "update_adp_inband() The URI of the inband adp is not in the existing envelope list ",
                  uri);
    }
    items[uri] = item;
}

/// What applying one in-band fragment may change in a service, to be put back when the fragment is refused: so that
/// the fragments of one envelope share one working copy of the service, whatever its size.
struct inband_touched
{
    explicit inband_touched(const sd_serviceDescription& service)
        : schedule(service._schedule),
          mpd(service._mpd),
          mpdR12(service._mpdR12),
          consumption_report(service._consumptionReportAdp),
          streaming_type(service._streamingType),
          valid_from(service._validFrom),
          valid_until(service._validUntil)
    {
        for (const deliveryMethodType& method : service._deliveryMethodList)
            adps.push_back(method._adp);
    }

    void restore(sd_serviceDescription& service) const
    {
        service._schedule = schedule;
        service._mpd = mpd;
        service._mpdR12 = mpdR12;
        service._consumptionReportAdp = consumption_report;
        service._streamingType = streaming_type;
        service._validFrom = valid_from;
        service._validUntil = valid_until;
        auto adp = adps.begin();
        for (deliveryMethodType& method : service._deliveryMethodList)
            method._adp = *adp++;
    }

    shared_ptr<sd_schedule> schedule;
    shared_ptr<sd_mpd> mpd;
    shared_ptr<sd_mpd> mpdR12;
    shared_ptr<sd_adp> consumption_report;
    sd_streaming_type streaming_type;
    std::uint64_t valid_from;
    std::uint64_t valid_until;
    std::vector<shared_ptr<sd_adp>> adps;
};

/// The entry of `uri`, which `record_item` may replace, to be put back.
struct envelope_entry
{
    envelope_entry(sd_envelope_map& items, const std::string& uri) : items(items), uri(uri)
    {
        if (const auto found = items.find(uri); found != items.end())
            former = found->second;
    }

    void restore() const
    {
        if (former)
            items[uri] = *former;
        else
            items.erase(uri);
    }

    sd_envelope_map& items;
    const std::string& uri;
    std::optional<shared_ptr<sd_envelopeItem>> former;
};

} // namespace

bool sd_serviceDescriptionDatabase::update_Inband(std::int32_t handle, const fragment_ptr& fragment,
                                                  const sd_parsedEnvelope::item_list& items, NotificationFlags& flags)
{
    return update_Inband(handle, {{items, fragment}}, flags) == 1;
}

std::size_t sd_serviceDescriptionDatabase::update_Inband(std::int32_t handle, const std::vector<inband_update>& updates,
                                                         NotificationFlags& flags)
{
    // An update of one service touches that service alone: its files before and after, and the items of its fragments.
    std::set<std::string> former_files;
    std::vector<std::string> item_uris;
    sd_fragment_list given;
    std::optional<sd_serviceDescription> service;
    bool looked_up = false;
    std::size_t applied = 0;
    for (const auto& [items, fragment] : updates) {
        log_event(sd_announcement_event(csw::base::concat("UPDATE INBAND Received for Service - ", handle)));
        if (!fragment) {
            OZU_ERROR(sd_logger(), "update_Inband: parsedObj in null. Invalid inband update.");
            continue;
        }
        given.push_back(fragment);
        if (!std::exchange(looked_up, true)) {
            if (const auto found = findService(handle, "update_Inband: Couldn't find service Id : ")) {
                service = *found;
                former_files = mpd_files_of(*service);
            }
        }
        if (service && is_offered_at(*service, getCurrentTime(), "update_Inband: Service ") &&
            applyInband(handle, fragment, items, *service, flags)) {
            ++applied;
            item_uris.push_back(fragment->getUri());
        }
    }
    if (applied > 0)
        _serviceDescMap.putServiceDescription(handle, *service);
    std::vector<std::string> unused;
    if (!given.empty())
        unused = queueFilesLeftBy(former_files, service ? mpd_files_of(*service) : former_files, given);
    if (applied > 0 && !persistChangeOfService(handle, *service, item_uris, unused))
        OZU_ERROR(sd_logger(), "update_inband() persistToServiceDescriptionDatabasePersistFile() FAILED");
    return applied;
}

bool sd_serviceDescriptionDatabase::applyInband(std::int32_t handle, const fragment_ptr& fragment,
                                                const sd_parsedEnvelope::item_list& items,
                                                sd_serviceDescription& service, NotificationFlags& flags)
{
    if (items.empty()) {
        OZU_ERROR(sd_logger(), "update_Inband: The inband Envelope List is empty");
        return false;
    }

    const shared_ptr<sd_envelopeItem>& item = items.front();
    const inband_kind* kind = kind_of(*fragment);
    const inband_touched touched(service);
    const envelope_entry entry(_currentURIEnvelopeItemMap, fragment->getUri());
    bool applied = kind && kind->apply(fragment, service);
    if (applied) {
        record_item(*fragment, item, _currentURIEnvelopeItemMap);
        _envelopeUrisToLookAt.insert(fragment->getUri());
        applied = updateValidityTime(_currentURIEnvelopeItemMap, service);
    }
    log_event(SDSuccessfulParsingInbandLogEvent(getCurrentTime(), 0, kind ? kind->content : INBAND_OTHER,
                                                item->_metadata_uri, item->_version, handle, service._serviceId));
    if (!applied) {
        touched.restore(service);
        entry.restore();
        return false;
    }
    flags.setFlag(kind->change);
    return true;
}

} // namespace ozu
