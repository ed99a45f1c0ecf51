/*
 * Turns a service description, with its MPDs, info bindings and delivery methods, into stored
 * document objects and back. The two functions for `UserServiceDescriptionType` drive the rest:
 * they copy plain fields themselves and hand nested records to the other overloads, directly or
 * through `packed`, `pack_each` and `unpack_each`. Those templates find overloads by ordinary
 * lookup where they are defined, so a new pair has to be declared above them in the header.
 * Reading adds to lists without clearing them, and leaves a field alone when its optional element
 * is absent, so it relies on being given a new record.
 */
#include "control/service_discovery/persistence/record_mapping.h"

namespace ozu::sd_persistence {
namespace {

// The level given for a delivery method that has no SDP to read one from.
constexpr std::int32_t no_redundancy_level = -1;

// Fills the nested object in place through the reference its parent returns, so the caller needs
// no setter afterwards.
void pack_internal_data(stored::UserServiceDescriptionInternalDataType& out, const sd_serviceDescription& service)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack UserServiceDescriptionInternalData Type entering ");
    copy_values(service._SAIdSet, out.ServiceAreaID());
    copy_values(service._TMGISet, out.TMGI());
    copy_values(service._radioFrequencySet, out.RadioFrequency());
}

// Values are added to what the three containers already hold; nothing is cleared first.
void unpack_internal_data(const stored::UserServiceDescriptionInternalDataType& in, sd_serviceDescription& service)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unack UserServiceDescriptionInternalData Type entering ");
    copy_values(in.ServiceAreaID(), service._SAIdSet);
    copy_values(in.TMGI(), service._TMGISet);
    copy_values(in.RadioFrequency(), service._radioFrequencySet);
}

/// The ADP's URI goes with the report, as it is by this that an in-band update finds it.
void pack_consumption_report(stored::UserServiceDescriptionType& out, const sd_adp* adp)
{
    OZU_DEBUG(sd_logger(), "aServiceDescription._consumptionReportAdp -", adp ? "set" : "nil");
    // An ADP without a consumption report is not stored at all, so its URI is dropped too and the
    // service comes back with no ADP.
    if (!adp || !adp->_consumptionReport)
        return;
    OZU_DEBUG(sd_logger(), "Inside Consumptionreport Pack from USD Pack");
    stored::ADPType procedures;
    procedures.ADPURI(adp->getUri());
    procedures.ConsumptionReport(packed<stored::ConsumptionReportType>(*adp->_consumptionReport));
    OZU_DEBUG(sd_logger(), "ConsuptionReport Pack Successfull");
    out.ConsumptionReport(std::move(procedures));
}

void unpack_consumption_report(const stored::UserServiceDescriptionType& in, csw::base::shared_ptr<sd_adp>& adp)
{
    OZU_DEBUG(sd_logger(), "sd_persistanceVisitorImpl::unpack ConsumptionReport Type entering ");
    const stored::ADPType& procedures = in.ConsumptionReport();
    // Both levels are optional. An ADP element without a report counts as no element, and `adp`
    // then keeps what it held.
    if (!in.ConsumptionReport_present() || !procedures.ConsumptionReport_present()) {
        OZU_DEBUG(sd_logger(), " ConsumptionReport is NOT present");
        return;
    }
    adp = csw::base::make_shared<sd_adp>();
    adp->setUri(procedures.ADPURI());
    // `_consumptionReport` is still empty in the new ADP, so this takes the pointer overload,
    // which makes the report before filling it.
    unpack(procedures.ConsumptionReport(), adp->_consumptionReport);
    OZU_DEBUG(sd_logger(), " ConsumptionReport UnPack Successfull");
}

std::int32_t redundancy_level_of(const deliveryMethodType& method)
{
    if (!method._sdp) {
        OZU_DEBUG(sd_logger(), "sd_persistanceVisitorImpl::unpack UserServiceDescriptionType _sdp is nil. Hence "
                               "setting  _FECRedundancyLevel to -1");
        return no_redundancy_level;
    }
    // The level has no element of its own in the service entry; it is derived again from the FEC
    // data of the SDP at each read.
    const std::int32_t level = method._sdp->_fecData._redundancyLevel;
    OZU_DEBUG(sd_logger(),
              "sd_persistanceVisitorImpl::unpack UserServiceDescriptionType aServiceDescription._FECRedundancyLevel "
              "value set as ",
              level);
    return level;
}

// A file from before Release 12 has neither a USD version nor a streaming type.

sd_usd_version usd_version_of(const stored::UserServiceDescriptionType& in)
{
    // Without a stored version the result is R9 whatever the record held, unlike the streaming
    // type, which can fall back to the held value.
    return in.usdVersion_present() ? static_cast<sd_usd_version>(in.usdVersion()) : USD_VERSION_R9;
}

/// An entry of a file from before release 12 has none: one with an MPD streams over broadcast alone, and one without
/// keeps what the record holds.
sd_streaming_type streaming_type_of(const stored::UserServiceDescriptionType& in, sd_streaming_type held)
{
    if (in.streamingType_present())
        return static_cast<sd_streaming_type>(in.streamingType());
    // Only `MPD` is looked at: an entry that has just an `MPDR12` keeps `held`.
    return in.MPD_present() ? STREAMING_TYPE_BC_ONLY : held;
}

} // namespace

void pack(stored::MPDType& out, const sd_mpd& mpd)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack MPDType  entering ");
    out.MPDURI(mpd.getUri());
    out.PhysicalLocation(mpd._physical_location);
}

void unpack(const stored::MPDType& in, sd_mpd& mpd)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack MPDType  entering ");
    mpd.setUri(in.MPDURI());
    mpd._physical_location = in.PhysicalLocation();
}

void pack(stored::InfoBindingType& out, const InfoBinding& binding)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack InfoBindingType Type entering ");
    copy_values(binding._radioFrequencyList, out.RadioFrequency());
    copy_values(binding._serviceAreaList, out.ServiceAreaID());
}

void unpack(const stored::InfoBindingType& in, InfoBinding& binding)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack InfoBindingType  entering ");
    copy_values(in.RadioFrequency(), binding._radioFrequencyList);
    copy_values(in.ServiceAreaID(), binding._serviceAreaList);
}

void pack(stored::DeliveryMethodType& out, const deliveryMethodType& method)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack deliveryMethod Type entering ");
    // The setter is what makes the element present, so it is called only for a pointer that is
    // set; the reader tests that presence to decide whether to make the object.
    if (method._sdp)
        out.SDP(packed<stored::SDPType>(*method._sdp));
    if (method._adp)
        out.ADP(packed<stored::ADPType>(*method._adp));
    out.APN(method._apn);
    copy_values(method._broadcastAppServices, out.broadcastAppServices());
    copy_values(method._unicastAppServices, out.unicastAppServices());
}

void unpack(const stored::DeliveryMethodType& in, deliveryMethodType& method)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack aDeliveryMethodType entering ");
    // With no SDP element `_sdp` stays empty in a new method, the case that `redundancy_level_of`
    // answers with -1.
    if (in.SDP_present())
        unpack(in.SDP(), method._sdp);
    if (in.ADP_present())
        unpack(in.ADP(), method._adp);
    method._apn = in.APN();
    copy_values(in.broadcastAppServices(), method._broadcastAppServices);
    copy_values(in.unicastAppServices(), method._unicastAppServices);
}

// The handle is a separate argument because callers keep it as the key of the service, not in the
// description. `stored_form` passes 0.
void pack(stored::UserServiceDescriptionType& out, const sd_serviceDescription& service, std::int32_t handle)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack UserServiceDescriptionType Type entering ");
    out.ServiceHandleID(static_cast<std::uint32_t>(handle));
    out.ServiceID(service._serviceId);
    out.ServiceClass(service._serviceClass);
    out.USDURI(service._usdUri);
    // Both enumerations are stored as bare numbers, so renumbering their values would change the
    // meaning of files already written.
    out.usdVersion(static_cast<std::uint32_t>(service._usdVersion));
    out.streamingType(static_cast<std::uint32_t>(service._streamingType));
    pack(out.ValidFrom(), service._validFrom);
    pack(out.ValidUntil(), service._validUntil);
    // List order is kept, and it matters: the redundancy level is taken from the last method when
    // the entry is read.
    pack_each(out.DeliveryMethodType(), service._deliveryMethodList);
    pack_each(out.InfoBinding(), service._infoBindingList);
    for (const auto& [name, language] : service._nameLangList) {
        stored::NameLangType& entry = out.NameLang().emplace_back();
        entry.Name(name);
        entry.Lang(language);
    }
    if (service._mpd)
        out.MPD(packed<stored::MPDType>(*service._mpd));
    if (service._mpdR12)
        out.MPDR12(packed<stored::MPDType>(*service._mpdR12));
    // The schedule is filled in place, without a setter or a presence flag to test, which is why
    // `unpack` reads it unconditionally.
    if (service._schedule)
        pack(out.Schedule(), *service._schedule);
    pack_consumption_report(out, service._consumptionReportAdp.get());
    pack_internal_data(out.UserServiceDescriptionInternalData(), service);
    copy_values(service._serviceLangList, out.ServiceLanguage());
}

void unpack(const stored::UserServiceDescriptionType& in, sd_serviceDescription& service, std::int32_t& handle)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack UserServiceDescriptionType entering ");
    // The cast keeps the value, as `sd_persistanceVisitorImpl` runs `numbers_in_range` before it
    // calls this: a handle past 2147483646 has already caused the whole text to be refused.
    handle = static_cast<std::int32_t>(in.ServiceHandleID());
    service._serviceId = in.ServiceID();
    service._serviceClass = in.ServiceClass();
    service._usdUri = in.USDURI();
    service._usdVersion = usd_version_of(in);
    // The current value goes in as the fallback, so a new record's own default survives when the
    // entry gives no hint.
    service._streamingType = streaming_type_of(in, service._streamingType);
    unpack(in.ValidFrom(), service._validFrom);
    unpack(in.ValidUntil(), service._validUntil);
    unpack_each(in.DeliveryMethodType(), service._deliveryMethodList);
    // Has to follow the filling of the list. Each method overwrites the level of the one before:
    // with a first method of level 10 and a second without an SDP, the service ends at -1. An
    // empty list leaves the level untouched.
    for (const deliveryMethodType& method : service._deliveryMethodList)
        service._FECRedundancyLevel = redundancy_level_of(method);
    unpack_each(in.InfoBinding(), service._infoBindingList);
    for (const stored::NameLangType& entry : in.NameLang())
        service._nameLangList.emplace_back(entry.Name(), entry.Lang());
    // The two MPDs share a stored type but are independent; either may be present without the
    // other, and an absent one leaves its pointer empty in a new record.
    if (in.MPD_present())
        unpack(in.MPD(), service._mpd);
    if (in.MPDR12_present())
        unpack(in.MPDR12(), service._mpdR12);
    unpack(in.Schedule(), service._schedule);
    unpack_consumption_report(in, service._consumptionReportAdp);
    unpack_internal_data(in.UserServiceDescriptionInternalData(), service);
    copy_values(in.ServiceLanguage(), service._serviceLangList);
}

} // namespace ozu::sd_persistence
