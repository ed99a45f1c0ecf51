#include "control/service_discovery/database/sd_usd_processor.h"

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/database/sd_service_rules.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/utils/string_constants.h"

namespace ozu {
namespace {

using csw::base::concat;
using csw::base::make_shared;
using csw::base::shared_ptr;
using csw::logging::log_event;

constexpr std::size_t longest_error_summary = 500;

enum mpd_state
{
    mpd_not_named = 0,
    mpd_found = 1,
    mpd_missing = 2
};

bool succeeded(bool result, const char* failure)
{
    if (!result)
        OZU_ERROR(sd_logger(), failure);
    return result;
}

/// One session without an end.
shared_ptr<sd_schedule> permanent_schedule()
{
    const auto service = make_shared<ParsedServiceSchedule>();
    service->sessionScheduleList.push_back(make_shared<ParsedSessionSchedule>());
    auto schedule = make_shared<sd_schedule>();
    schedule->setServiceScheduleList({service});
    return schedule;
}

std::string last_adp_uri(const sd_usdBundle& bundle)
{
    std::string uri;
    for (const usdDeliveryMethod& method : bundle._deliveryMethodList) {
        if (!method._adpUri.empty())
            uri = method._adpUri;
    }
    return uri;
}

void prepend(std::list<std::string>& patterns, const std::list<std::string>& more)
{
    patterns.insert(patterns.begin(), more.begin(), more.end());
}

void log_contents(const ConsumptionReport& report)
{
    OZU_INFO(sd_logger(), "ConsumptionReport Contents");
    OZU_INFO(sd_logger(), "_locationValue - ", report._locationValue);
    OZU_INFO(sd_logger(), "_offsetTime", report._offsetTime);
    OZU_INFO(sd_logger(), "_randomTimePeriod", report._randomTimePeriod);
    OZU_INFO(sd_logger(), "_reportClientId", report._reportClientId);
    OZU_INFO(sd_logger(), "_reportIntervalInSeconds", report._reportIntervalInSeconds);
    OZU_INFO(sd_logger(), "_samplePercentage", report._samplePercentage);
}

} // namespace

sd_usd_processor::sd_usd_processor(sd_announcement& announcement, const sd_usdBundle& bundle,
                                   sd_serviceDescription& record, bool serviceExists)
    : _announcement(announcement), _bundle(bundle), _record(record), _serviceExists(serviceExists)
{}

sd_usd_processor::outcome sd_usd_processor::ProcessUsd(NotificationFlags& flags)
{
    if (is_news(_bundle.getUri(), _record._usdUri == _bundle.getUri()))
        take_description();
    else
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::ProcessUsd() Failed condition - serviceExists == false "
                               "|| CheckForChangesInUri(uriEnvMap, usd->getUri()");

    // Every step runs, so that the report names all that is missing.
    bool complete =
        succeeded(ProcessDeliveryMethod(), "sd_serviceDescriptionDatabase::ProcessUsd() ProcessDeliveryMethod Failed ");
    complete &= process_mpds();
    complete &= succeeded(ProcessSchedule(), "sd_serviceDescriptionDatabase::ProcessUsd() ProcessSchedule Failed ");
    settle_mood();
    logParseAnnouncementError();

    if (_refused) {
        OZU_ERROR(sd_logger(), "Refused service ", _bundle._serviceId,
                  ": the services of one announcement hold at most ", _announcement.allowed_bytes(),
                  " bytes of its fragments, and they hold ", _announcement.held_bytes());
        return outcome::refused;
    }
    if (!complete)
        return outcome::incomplete;
    if (!updateValidityTime(_announcement.uriEnvMap(), _record))
        return outcome::without_validity;
    for (const auto kind : _changes)
        flags.setFlag(kind);
    return outcome::complete;
}

bool sd_usd_processor::is_news(const std::string& uri, bool held)
{
    return !_serviceExists || _announcement.CheckForChangesInUri(uri) || !held;
}

template <typename Fragment>
bool sd_usd_processor::take(shared_ptr<Fragment>& member, const shared_ptr<Fragment>& fragment)
{
    if (!_announcement.admit(*fragment)) {
        _refused = true;
        return false;
    }
    member = fragment;
    _taken.insert(fragment->getUri());
    return true;
}

void sd_usd_processor::take_description()
{
    _changes.insert(NotificationFlags::USD);
    _taken.insert(_bundle.getUri());
    if (!is_announcement_service(_record)) {
        _record._serviceId = _bundle._serviceId;
        _record._serviceClass = _bundle._serviceClass;
    }
    _record._usdUri = _bundle.getUri();
    _record._streamingType = _bundle._streamingType;
    _record._usdVersion = _bundle._usdVersion;
    _record._nameLangList = _bundle._nameLangList;
    _record._serviceLangList = _bundle._serviceLangList;

    _record._infoBindingList = _bundle._infoBindingList;
    _record._SAIdSet.clear();
    _record._radioFrequencySet.clear();
    for (const InfoBinding& binding : _bundle._infoBindingList) {
        _record._SAIdSet.insert(binding._serviceAreaList.begin(), binding._serviceAreaList.end());
        _record._radioFrequencySet.insert(binding._radioFrequencyList.begin(), binding._radioFrequencyList.end());
    }
}

bool sd_usd_processor::ProcessDeliveryMethod()
{
    if (_record._deliveryMethodList.empty())
        _record._deliveryMethodList.emplace_back();
    deliveryMethodType& method = _record._deliveryMethodList.front();
    method._broadcastAppServices.clear();
    method._unicastAppServices.clear();
    if (_bundle._deliveryMethodList.empty())
        return true;

    // All of the bundle's methods go into this one. The last SDP and ADP are those that stay, so theirs are the changes
    // that count, and only what stays is copied: many methods may name one large SDP.
    const std::string& sdp_uri = _bundle._deliveryMethodList.back()._sdpUri;
    const std::string adp_uri = last_adp_uri(_bundle);
    const bool sdp_changed = is_news(sdp_uri, has_uri(method._sdp, sdp_uri));
    const bool adp_changed = !adp_uri.empty() && is_news(adp_uri, has_uri(method._adp, adp_uri));

    shared_ptr<sd_sdp> sdp;
    adp_choice adp{method._adp, std::nullopt, false};
    const auto settle = [&] {
        if (sdp)
            take_sdp(method, sdp);
        settle_adp(method, adp);
    };
    for (const usdDeliveryMethod& named : _bundle._deliveryMethodList) {
        method._apn = named._apn;
        prepend(method._broadcastAppServices, named._broadcastAppServices);
        prepend(method._unicastAppServices, named._unicastAppServices);

        if (!sdp_changed) {
            OZU_DEBUG(sd_logger(), "There is no change in SDP ", named._sdpUri);
        } else if (auto found = find_sdp(named._sdpUri)) {
            sdp = std::move(found);
        } else {
            settle();
            return false;
        }

        if (named._adpUri.empty())
            continue;
        if (adp_changed)
            choose_adp(adp, named._adpUri);
        else
            OZU_DEBUG(sd_logger(), "There is no change in ADP ", named._adpUri);
    }
    settle();
    return true;
}

shared_ptr<sd_sdp> sd_usd_processor::find_sdp(const std::string& uri)
{
    auto sdp = _announcement.find<sd_sdp>(uri);
    if (!sdp) {
        OZU_ERROR(sd_logger(), "INCOMPLETE SERVICE Object not found for SDP URI ", uri);
        _parseErrorRecord.sdpError = uri;
        return nullptr;
    }
    _changes.insert(NotificationFlags::SDP);
    _taken.insert(uri);
    OZU_INFO(sd_logger(), "Added sdp object to Service ", _record._serviceId);
    return sdp;
}

void sd_usd_processor::take_sdp(deliveryMethodType& method, const shared_ptr<sd_sdp>& sdp)
{
    if (!take(method._sdp, sdp))
        return;
    _record._TMGISet = sdp->_tmgi_list;
    _record._FECRedundancyLevel = sdp->_fecData._redundancyLevel;
}

void sd_usd_processor::choose_adp(adp_choice& choice, const std::string& uri)
{
    // Should the ADP be missing, its URI lets an in-band update bring it.
    if (choice.current)
        choice.renamed = uri;
    else
        OZU_ERROR(sd_logger(),
                  "ProcessDeliveryMethod() The ADP pointer in deliveryMethod is Null- Not setting the ADP URI");

    auto adp = _announcement.find<sd_adp>(uri);
    if (!adp) {
        OZU_INFO(sd_logger(), "Object not found for ADP URI ", uri);
        _parseErrorRecord.adpError = uri;
        return;
    }
    _changes.insert(NotificationFlags::ADP);
    _taken.insert(uri);
    choice = {std::move(adp), std::nullopt, true};
    OZU_INFO(sd_logger(), "Added adp object to Service", _record._serviceId);
}

void sd_usd_processor::settle_adp(deliveryMethodType& method, const adp_choice& choice)
{
    if (choice.announced && !take(method._adp, choice.current))
        return;
    if (!choice.renamed)
        return;
    method._adp = make_shared<sd_adp>(*choice.current);
    method._adp->setUri(*choice.renamed);
}

bool sd_usd_processor::process_mpds()
{
    if (_bundle._mpdUri.empty() && _bundle._mpdUriR12.empty())
        return true;

    const auto process = [this](const std::string& uri, sd_mpd_version version, const char* failure) {
        if (uri.empty())
            return mpd_not_named;
        return succeeded(ProcessMpd(version), failure) ? mpd_found : mpd_missing;
    };
    const mpd_state r9 = process(_bundle._mpdUri, MPD_VERSION_R9,
                                 "sd_serviceDescriptionDatabase::ProcessUsd() ProcessMpd for R9 Failed ");
    const mpd_state r12 = process(_bundle._mpdUriR12, MPD_VERSION_R12,
                                  "sd_serviceDescriptionDatabase::ProcessUsd() ProcessMpd for R12 Failed ");
    OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::ProcessUsd() R9_MPD_STATE: ", r9, ", R12_MPD_STATE: ", r12);

    if (r9 == mpd_missing && r12 == mpd_found && _record._streamingType == STREAMING_TYPE_BC_ONLY) {
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::ProcessUsd() use R12 mpd");
        _record._mpd = _record._mpdR12;
        return true;
    }
    if (r12 == mpd_missing && r9 == mpd_found) {
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::ProcessUsd() set streaming type to BC_ONLY");
        _record._streamingType = STREAMING_TYPE_BC_ONLY;
        return true;
    }
    return r9 != mpd_missing && r12 != mpd_missing;
}

bool sd_usd_processor::ProcessMpd(sd_mpd_version version)
{
    const bool r9 = version == MPD_VERSION_R9;
    const std::string& uri = r9 ? _bundle._mpdUri : _bundle._mpdUriR12;
    shared_ptr<sd_mpd>& member = r9 ? _record._mpd : _record._mpdR12;

    const auto mpd = _announcement.find<sd_mpd>(uri);
    if (!mpd) {
        OZU_ERROR(sd_logger(), "ProcessMpd: Object not found for URI ", uri);
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::ProcessMpd() failed");
        (r9 ? _parseErrorRecord.mpdR9Error : _parseErrorRecord.mpdR12Error) = uri;
        return false;
    }

    // One of the two files is of no more use to this service. The database queues it once no other needs it either.
    if (member && member->_physical_location != mpd->_physical_location)
        OZU_INFO(sd_logger(),
                 r9 ? "_unusedFileList.push_back() becuase serviceDescRecord._mpd->_physical_location != "
                      "mpd->_physical_location"
                    : "_unusedFileList.push_back() becuase serviceDescRecord._mpdR12->_physical_location != "
                      "mpd->_physical_location");

    if (is_news(uri, has_uri(member, uri))) {
        _changes.insert(NotificationFlags::MPD);
        take(member, mpd);
        OZU_INFO(sd_logger(), r9 ? "Added R9 MPD object to Service" : "Added R12 MPD object to Service",
                 _record._serviceId, ". url: ", uri);
    }
    return true;
}

bool sd_usd_processor::ProcessSchedule()
{
    const std::string& uri = _bundle._scheduleUri;
    if (!is_news(uri, has_uri(_record._schedule, uri))) {
        OZU_DEBUG(sd_logger(), "No Change in the schedule ", uri);
        return true;
    }

    _changes.insert(NotificationFlags::SCHEDULE);
    if (is_announcement_service(_record)) {
        OZU_DEBUG(sd_logger(), "Creating a default schedule for service announcement service.");
        _record._schedule = permanent_schedule();
        return true;
    }

    const auto schedule = _announcement.find<sd_schedule>(uri);
    if (!schedule) {
        OZU_ERROR(sd_logger(), "ProcessSchedule: Object not found for URI ", uri,
                  ". Service is invalid with no schedule fragment.");
        _parseErrorRecord.scheduleError = uri;
        return false;
    }
    take(_record._schedule, schedule);
    OZU_INFO(sd_logger(), "Added schedule object to Service", _record._serviceId);
    return true;
}

void sd_usd_processor::settle_mood()
{
    if (_record._streamingType != STREAMING_TYPE_BC_UC_CONTINUITY && _record._streamingType != STREAMING_TYPE_MOOD)
        return;

    const std::string& uri = _bundle._crepURIR12;
    OZU_INFO(sd_logger(), "usd->_crepURIR12 - ", uri);
    const bool withdrawn_inband = _serviceExists && !_record._consumptionReportAdp && _announcement.is_outdated(uri);
    if (withdrawn_inband) {
        OZU_DEBUG(sd_logger(), "No Change in the Consumption reporting ", uri);
        return;
    }

    if (uri.empty()) {
        if (_serviceExists)
            OZU_ERROR(
                sd_logger(),
                "sd_serviceDescriptionDatabase::ProcessUsd() Consumption Report Uri of existing service is empty");
    } else if (succeeded(ProcessConsumptionReport(),
                         "sd_serviceDescriptionDatabase::ProcessUsd() ProcessConsumptionReport Failed ")) {
        OZU_INFO(sd_logger(), "Current Service ID: ", _record._serviceId,
                 " is a MooD Service, r12:ConsumptionReport is parsed successfully ");
        _record._streamingType = STREAMING_TYPE_MOOD;
        return;
    }
    if (_record._consumptionReportAdp && _record._consumptionReportAdp->_consumptionReport)
        changeServiceFromMoodToSvcContinuity();
}

bool sd_usd_processor::ProcessConsumptionReport()
{
    const std::string& uri = _bundle._crepURIR12;
    if (!is_news(uri, has_uri(_record._consumptionReportAdp, uri))) {
        OZU_DEBUG(sd_logger(), "No Change in the Consumption reporting ", uri);
        return true;
    }

    // A service that holds no report looks again at each announcement; only a report that it takes is news.
    const auto adp = _announcement.find<sd_adp>(uri);
    if (!adp) {
        OZU_ERROR(sd_logger(), "ProcessConsumptionReport: Object not found for R12 URI ", uri,
                  ". Service is invalid with no Cons.Report fragment.");
        return false;
    }
    if (!adp->_consumptionReport) {
        OZU_ERROR(sd_logger(), "No Consumption Report in Parsed ADP");
        return false;
    }

    _changes.insert(NotificationFlags::ADP);
    OZU_INFO(sd_logger(), "Added ConsumptionReport object to Service", _record._serviceId);
    log_contents(*adp->_consumptionReport);
    take(_record._consumptionReportAdp, with_report_interval(adp));
    return true;
}

void sd_usd_processor::changeServiceFromMoodToSvcContinuity()
{
    OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::changeServiceFromMoodToSvcContinuity():",
              "Service is No longer MooD service, reverting it ", "to a service Continuity service");
    drop_consumption_report(_record);
    _changes.insert(NotificationFlags::ADP);
}

void sd_usd_processor::logParseAnnouncementError() const
{
    std::string summary;
    const auto report = [&](const char* label, const std::optional<std::string>& missing_uri) {
        if (!missing_uri)
            return;
        log_event(sd_announcement_parsing_event(
            concat("Parse Error in ServiceID -  ", _bundle._serviceId, " ;", " ", label, *missing_uri)));
        summary += label + *missing_uri;
    };
    report("Error in SDP Fragment - ", _parseErrorRecord.sdpError);
    report("Error in ADP Fragment - ", _parseErrorRecord.adpError);
    report("Error in SCHEDULE Fragment - ", _parseErrorRecord.scheduleError);
    report("Error in MPD Fragment - ", _parseErrorRecord.mpdR9Error);
    report("Error in MPD Fragment - ", _parseErrorRecord.mpdR12Error);
    if (summary.empty())
        return;

    const std::uint64_t now = sd_serviceDescriptionDatabase::getCurrentTime();
    summary = summary.substr(0, longest_error_summary);
    if (_bundle._serviceId == ServiceAnnouncementService)
        log_event(BootstrapFailedParsingLogEvent(now, 0, getServiceDiscoveryBootStrapURI(), summary));
    else
        log_event(SDFailedParsingLogEvent(now, 0, persisted::announcement_file, summary));
}

} // namespace ozu
