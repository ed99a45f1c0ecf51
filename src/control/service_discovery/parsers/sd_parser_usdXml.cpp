/*
 * Turns a user service description document into one `sd_usdBundle`, trying the r12 schema first
 * and the r9 schema only if the first cannot read the document. For each attempt `parse_with`
 * reads the document and passes its services in order to `map_service`, whose two overloads both
 * start from `map_common`; the r12 one then settles the application service. Both attempts write
 * to the same bundle and each service replaces its whole content, so the last service is what
 * remains. One unusable service discards the document.
 */
#include "control/service_discovery/interface/sd_usdBundle.h"
#include "control/service_discovery/interface/sd_usd_dump_log_event.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "control/service_discovery/schema/user_service_description.h"
#include "foundation/common/csw/logging/generic_dump.h"

namespace ozu {
namespace {

namespace r9 = userServiceDescription;
namespace r12 = userServiceDescription_r12;

/// How reading with one schema ended. The log shows the number.
enum class attempt
{
    mapped = 0,
    // The schema refused the document; from r12 this leads to the r9 attempt.
    unreadable = 1,
    // The document was read but a service in it is unusable. Only the r12 mapping can end this
    // way, as the r9 `map_service` returns true for every service.
    invalid = 2
};

usdDeliveryMethod map_method(const r9::deliveryMethodType& source)
{
    usdDeliveryMethod method;
    method._sdpUri = source.sessionDescriptionURI();
    method._adpUri = source.associatedProcedureDescriptionURI();
    method._apn = source.accessPointName();
    return method;
}

usdDeliveryMethod map_method(const r12::deliveryMethodType& source)
{
    // The cast picks the r9 overload for the shared fields; without it this function would call
    // itself without end.
    usdDeliveryMethod method = map_method(static_cast<const r9::deliveryMethodType&>(source));
    // The patterns of all broadcast entries go into one list, so which entry a pattern came from
    // is not kept.
    for (const auto& broadcast : source.broadcastAppService())
        append_all(broadcast.basePattern(), method._broadcastAppServices);
    if (const auto* unicast = source.unicastAppService())
        append_all(unicast->basePattern(), method._unicastAppServices);
    return method;
}

/// What a service has in both releases.
template <typename Method>
sd_usdBundle map_common(const r9::basic_user_service<Method>& service)
{
    sd_usdBundle bundle;
    bundle._serviceId = service.serviceId();
    bundle._serviceClass = service.serviceClass();
    // The type of `Method` picks the overload, so r12 services get their broadcast and unicast
    // patterns here too.
    for (const Method& method : service.deliveryMethod())
        bundle._deliveryMethodList.push_back(map_method(method));
    for (const r9::nameType& name : service.name())
        bundle._nameLangList.emplace_back(name, name.lang());
    append_all(service.serviceLanguage(), bundle._serviceLangList);

    // Without this element neither field is set here; for r12, `map_app_service` may still set
    // both.
    if (service.mediaPresentationDescription_present()) {
        bundle._mpdUri = service.mediaPresentationDescription().mpdURI();
        bundle._streamingType = STREAMING_TYPE_BC_ONLY;
    }
    bundle._scheduleUri = service.schedule().scheduleDescriptionURI();

    if (const auto* availability = service.availabilityInfo()) {
        for (const r9::infoBinding& source : availability->infoBinding()) {
            InfoBinding& binding = bundle._infoBindingList.emplace_back();
            append_all(source.serviceArea(), binding._serviceAreaList);
            append_all(source.radioFrequency(), binding._radioFrequencyList);
        }
    }
    return bundle;
}

/// Which roads the delivery methods offer to the application service.
struct app_delivery
{
    explicit app_delivery(const r12::userServiceDescriptionType& service)
    {
        // The flags add up over all methods: one method with broadcast and another with unicast
        // give both. The initializers below the constructor run before its body, so both start as
        // false.
        for (const r12::deliveryMethodType& method : service.deliveryMethod()) {
            broadcast = broadcast || !method.broadcastAppService().empty();
            unicast = unicast || method.unicastAppService_present();
            OZU_DEBUG(sd_logger(), "sd_parser_usdXml: hasBroadcastAppService: ", broadcast);
        }
    }

    bool broadcast = false;
    bool unicast = false;
};

/// Only a DASH application service that is broadcast counts. Any other is ignored where there is a Rel-9 MPD to fall
/// back on, and otherwise makes the service unusable.
bool map_app_service(const r12::userServiceDescriptionType& service, sd_usdBundle& bundle)
{
    const app_delivery delivery(service);
    const r9::appServiceType* app = service.appService();
    if (!app)
        return true;

    const bool has_mpd = service.mediaPresentationDescription_present();
    if (app->mimeType() != sd_content_type::mpd) {
        if (!has_mpd)
            OZU_ERROR(sd_logger(), "sd_parser_usdXml: parse_r12 XML parsing failed. Invalid mimeType(", app->mimeType(),
                      ") for appService.");
        // With an MPD the service stays usable on the address and streaming type that `map_common`
        // set; without one, false ends the whole attempt as `invalid`.
        return has_mpd;
    }
    // An empty address counts as no application service, so the service is usable even without an
    // MPD.
    if (app->appServiceDescriptionURI().empty())
        return true;
    // A service offered by unicast alone ends here too.
    if (!delivery.broadcast) {
        if (!has_mpd)
            OZU_ERROR(sd_logger(), "sd_parser_usdXml: parse_r12 XML parsing failed. No broadcast service");
        return has_mpd;
    }

    bundle._mpdUriR12 = app->appServiceDescriptionURI();
    bundle._streamingType = delivery.unicast ? STREAMING_TYPE_BC_UC_CONTINUITY : STREAMING_TYPE_BC_ONLY;
    // `_mpdUri` takes the r12 address only for broadcast alone without an MPD of its own. With an
    // MPD the bundle keeps both addresses; with unicast as well, `_mpdUri` stays as `map_common`
    // left it.
    if (!delivery.unicast && !has_mpd)
        bundle._mpdUri = bundle._mpdUriR12;
    return true;
}

// Each replaces all of `bundle`, and returns whether the service is usable.

bool map_service(const r9::userServiceDescriptionType& service, sd_usdBundle& bundle)
{
    bundle = map_common(service);
    bundle._usdVersion = USD_VERSION_R9;
    return true;
}

bool map_service(const r12::userServiceDescriptionType& service, sd_usdBundle& bundle)
{
    // Must come first: the assignment wipes the whole bundle, so fields set before it would be
    // lost.
    bundle = map_common(service);
    bundle._usdVersion = USD_VERSION_R12;
    bundle._crepURIR12 = service.consumptionReporting().consumptionReportingURI();
    return map_app_service(service, bundle);
}

std::uint64_t getCurrentTimeFromCTS()
{
    const auto time = csw::logging::coordinated_time();
    if (!time)
        OZU_ERROR(sd_logger(), "getCurrentTimeFromCTS() _coordinatedTimeService pointer is nil");
    // Without a coordinated time the dump is still made, with 0 as its time.
    const std::uint64_t seconds = time ? time->seconds : 0;
    OZU_INFO(sd_logger(), "getCurrentTimeFromCTS myCurrentTime is  ", seconds);
    return seconds;
}

void logUSDDump(const sd_mimeEntity& entity)
{
    log_usd_dump(sd_logger(), getCurrentTimeFromCTS(), entity._body);
}

/// How many times one document's text goes to the diagnostic channel, once for each service read, and how many
/// dropped services are named each in a line of its own.
constexpr std::size_t usd_dumps_per_document = 8;

// `bundle` is fit for use only after `mapped`; after `invalid` it holds the refused service, and
// after `unreadable` it is untouched.
template <typename Root>
attempt parse_with(const char* name, const xml::document<Root>& schema, const sd_mimeEntity& entity,
                   sd_usdBundle& bundle)
{
    OZU_SCOPE_TRACE(sd_logger(), name);
    // A refusal gets the short report, without the extra position line. A document that both
    // schemas refuse counts as two faults.
    const auto document = read_document(schema, entity, report_to::log);
    if (!document)
        return attempt::unreadable;
    OZU_DEBUG(sd_logger(), "sd_parser_usdXml: USD bundle schema version is  ", document->schemaVersion());

    const auto& services = document->userServiceDescription();
    std::size_t dumps = 0;
    std::size_t dropped = 0;
    for (const auto& service : services) {
        // If the second of three services is unusable, the first has already been dumped and named
        // as dropped, and the third is not looked at.
        if (!map_service(service, bundle))
            return attempt::invalid;
        // The same text for each service: past a few, copying it again would cost in proportion to the services
        // times the text.
        if (dumps < usd_dumps_per_document) {
            logUSDDump(entity);
            // Told once, when the eighth dump is made and more services exist; a document of
            // exactly 8 services says nothing.
            if (++dumps == usd_dumps_per_document && services.size() > usd_dumps_per_document)
                OZU_ERROR(sd_logger(), "sd_parser_usdXml: ", csw::logging::excerpt(entity._contentLocation),
                          " describes ", services.size(),
                          " services; its text goes to the diagnostic channel for the first ", usd_dumps_per_document,
                          " only");
        }
        // Compares addresses to find the last service. `dropped` goes up for each service before
        // it, named or not: of 10 services 9 are dropped, 8 are named, and the line after the loop
        // counts 1 more. `_serviceId` is still that of the dropped service, since the next one has
        // not yet replaced the bundle.
        if (&service != &services.back() && ++dropped <= usd_dumps_per_document)
            OZU_ERROR(sd_logger(), "sd_parser_usdXml: only the last service of ",
                      csw::logging::excerpt(entity._contentLocation), " is used. Dropping ", bundle._serviceId);
    }
    if (dropped > usd_dumps_per_document)
        OZU_ERROR(sd_logger(), "sd_parser_usdXml: only the last service of ",
                  csw::logging::excerpt(entity._contentLocation), " is used. Dropping ",
                  dropped - usd_dumps_per_document, " more services");
    // Set after the loop, because each `map_service` replaces the bundle and would wipe the URI.
    bundle.setUri(entity._contentLocation);
    OZU_DEBUG(sd_logger(), describe_entity(entity), '\n', bundle);
    return attempt::mapped;
}

} // namespace

sd_parsed_ptr sd_parser_usdXml::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    const auto bundle = csw::base::make_shared<sd_usdBundle>();
    attempt result = parse_with("parse_r12", r12::bundleDescription_paggr, entity, *bundle);
    OZU_DEBUG(sd_logger(), "sd_parser_usdXml: parse_r12 result: ", result);

    // Only an unreadable document is tried again. One that r12 can read but finds unusable is not
    // handed to r9, which does not look at the application service and would accept it.
    if (result == attempt::unreadable) {
        OZU_DEBUG(sd_logger(), "sd_parser_usdXml: usdXml parsing failed against R12, Parsing it against old schema");
        result = parse_with("parse_r9", r9::bundleDescription_paggr, entity, *bundle);
        OZU_DEBUG(sd_logger(), "sd_parser_usdXml: parse_r9 result: ", result);
    } else if (result == attempt::invalid) {
        OZU_ERROR(sd_logger(), "sd_parser_usdXml: parse_r12 invalid USD. Discard");
    }
    return result == attempt::mapped ? bundle : nullptr;
}

} // namespace ozu
