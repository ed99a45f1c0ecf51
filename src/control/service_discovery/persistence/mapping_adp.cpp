/*
 * Copies delivery-procedure settings between the structs in memory and the `stored` records, with
 * one `pack` and one `unpack` for each pair of types. The pair for `sd_adp` is the outer one: it
 * maps the URI itself and passes the repair and reception settings on. Those two parts are
 * optional, and whether the record has them mirrors whether their pointers are set. No value is
 * range-checked in either direction.
 */
#include "control/service_discovery/persistence/record_mapping.h"

namespace ozu::sd_persistence {

// A field added to `postFileRepair` has to be added here and in `unpack` below. If either is
// forgotten, the value is lost between saving and loading without an error.
void pack(stored::PostFileRepairType& out, const postFileRepair& repair)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack PostFileRepairType  entering ");
    out.RandomTimePeriod(repair._randomTimePeriod);
    out.OffSetTime(repair._offsetTime);
    copy_values(repair._serviceUriList, out.ServiceURI());
}

void unpack(const stored::PostFileRepairType& in, postFileRepair& repair)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack PostFileRepairType  entering ");
    repair._randomTimePeriod = in.RandomTimePeriod();
    repair._offsetTime = in.OffSetTime();
    copy_values(in.ServiceURI(), repair._serviceUriList);
}

void pack(stored::PostReceptionReportingType& out, const PostReceptionReporting& reporting)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack PostReceptionReportingType  entering ");
    out.ReportType(reporting._reportType);
    out.ForceTimeIndependence(reporting._forceTimeIndependence);
    // The share goes through a float. Whole percentages from 0 to 100 come back unchanged, while
    // 33.3 comes back as the nearest float, about 33.2999992.
    out.SamplePercentage(static_cast<float>(reporting._samplePercentage));
    out.RandomTimePeriod(reporting._randomTimePeriod);
    out.OffsetTime(reporting._offsetTime);
    copy_values(reporting._serviceUriList, out.ServiceURI());
}

void unpack(const stored::PostReceptionReportingType& in, PostReceptionReporting& reporting)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack PostReceptionReportingType  entering ");
    reporting._reportType = in.ReportType();
    reporting._forceTimeIndependence = in.ForceTimeIndependence();
    reporting._samplePercentage = in.SamplePercentage();
    reporting._randomTimePeriod = in.RandomTimePeriod();
    reporting._offsetTime = in.OffsetTime();
    copy_values(in.ServiceURI(), reporting._serviceUriList);
}

void pack(stored::ConsumptionReportType& out, const ConsumptionReport& report)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ConsumptionReportType  entering ");
    OZU_INFO(sd_logger(), " sd_persistanceVisitorImpl::pack ConsumptionReportType  entering ");
    out.LocationValue(report._locationValue);
    out.SamplePercentage(report._samplePercentage);
    out.ReportIntervalInSeconds(report._reportIntervalInSeconds);
    out.OffsetTime(report._offsetTime);
    out.RandomTimePeriod(report._randomTimePeriod);
    out.ReportClientId(report._reportClientId);
    copy_values(report._serviceUriList, out.ServiceURI());
    OZU_INFO(sd_logger(), " sd_persistanceVisitorImpl::pack ConsumptionReportType  Exit ");
}

void unpack(const stored::ConsumptionReportType& in, ConsumptionReport& report)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ConsumptionReportType  entering ");
    OZU_INFO(sd_logger(), " sd_persistanceVisitorImpl::unpack ConsumptionReportType  entering ");
    // An absent attribute reads as zero, which is its field's default but for the interval.
    report._locationValue = in.LocationValue();
    report._samplePercentage = in.SamplePercentage();
    // An absent interval leaves the one that `report` came in with. A stored 600 replaces it, and
    // so does a stored 0, since only presence is tested.
    if (in.ReportIntervalInSeconds_present())
        report._reportIntervalInSeconds = in.ReportIntervalInSeconds();
    report._offsetTime = in.OffsetTime();
    report._randomTimePeriod = in.RandomTimePeriod();
    report._reportClientId = in.ReportClientId();
    copy_values(in.ServiceURI(), report._serviceUriList);
    OZU_INFO(sd_logger(), " sd_persistanceVisitorImpl::unpack ConsumptionReportType  Exit ");
}

void pack(stored::ADPType& out, const sd_adp& adp)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ADPType  entering ");
    out.ADPURI(adp.getUri());
    // With an empty pointer the setter is not called, so a fresh record has no repair element and
    // `PostFileRepair_present()` is false on loading. That keeps "no repair procedure" apart from
    // a procedure whose times are all 0.
    if (adp._fileRepair)
        out.PostFileRepair(packed<stored::PostFileRepairType>(*adp._fileRepair));
    if (adp._receptionReporting)
        out.PostReceptionReporting(packed<stored::PostReceptionReportingType>(*adp._receptionReporting));
}

void unpack(const stored::ADPType& in, sd_adp& adp)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ADPType  entering ");
    adp.setUri(in.ADPURI());
    // The pointer itself is passed, not the struct behind it, because a fresh `sd_adp` has no
    // struct there yet. If the element is absent, the pointer is left as it was.
    if (in.PostFileRepair_present())
        unpack(in.PostFileRepair(), adp._fileRepair);
    if (in.PostReceptionReporting_present())
        unpack(in.PostReceptionReporting(), adp._receptionReporting);
}

} // namespace ozu::sd_persistence
