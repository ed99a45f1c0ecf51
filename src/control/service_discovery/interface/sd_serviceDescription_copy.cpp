/*
 * Makes a deep copy in two steps: a plain copy that still shares every fragment with its source,
 * then a walk that points each shared pointer at a new object. The walk goes from the outside in,
 * since a copied fragment still shares whatever it points to itself. All of it happens in a local
 * record that is moved into the destination last, so the destination can be read for what it keeps
 * until then.
 */
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_serviceDescription.h"
#include "foundation/common/utils/uri_utils.h"

namespace ozu {
namespace {

using csw::base::shared_ptr;

/// Points `shared` at a copy of its object, if it has one, and says whether it has.
template <typename Record>
bool unshare(shared_ptr<Record>& shared)
{
    if (shared)
        shared = csw::base::make_shared<Record>(*shared);
    return shared != nullptr;
}

template <typename Record>
void unshare_each(std::list<shared_ptr<Record>>& records)
{
    for (auto& record : records)
        unshare(record);
}

void unshare_method(deliveryMethodType& method)
{
    // The nested pointer is reached through the new SDP. Taken before the SDP is copied, this step
    // would change the source's own fragment.
    if (unshare(method._sdp))
        unshare(method._sdp->_qoeMetrics);
    if (unshare(method._adp)) {
        unshare(method._adp->_fileRepair);
        unshare(method._adp->_receptionReporting);
        unshare(method._adp->_consumptionReport);
    }
}

void unshare_schedule(shared_ptr<sd_schedule>& schedule)
{
    // Without a schedule there is nothing below it to walk.
    if (!unshare(schedule))
        return;
    unshare_each(schedule->_serviceScheduleList);
    // The list now holds this copy's own services, but their three inner lists still point at the
    // source's entries.
    for (const auto& service : schedule->_serviceScheduleList) {
        unshare_each(service->sessionScheduleList);
        unshare_each(service->sessionScheduleOverrideList);
        unshare_each(service->fileScheduleList);
    }
}

void unshare_mpd(shared_ptr<sd_mpd>& mpd)
{
    // Only the folder changes, the file name stays: a path ending in `/a.mpd` becomes the current
    // folder path followed by `a.mpd`. No file is moved or copied here.
    if (unshare(mpd))
        mpd->_physical_location = getServiceDiscoveryFolderPath() +
                                  ozu_utils::get_filename_fromGivenCompleteFilePath(mpd->_physical_location);
}

// Builds a reduced ADP with the URI and a consumption report of its own. File repair and reception
// reporting are not carried over.
shared_ptr<sd_adp> consumption_report_of(const sd_adp& adp)
{
    auto report = csw::base::make_shared<sd_adp>();
    report->setUri(adp.getUri());
    report->_consumptionReport = adp._consumptionReport;
    unshare(report->_consumptionReport);
    return report;
}

} // namespace

bool sd_serviceDescription::copyServiceDescription(const sd_serviceDescription& source,
                                                   sd_serviceDescription& destination)
{
    sd_serviceDescription copy = source;
    copy._initSegList = destination._initSegList;
    copy._FECRedundancyLevel = destination._FECRedundancyLevel;
    // The last method decides the redundancy level: if the first has an SDP and the second has
    // none, the result is -1. With no methods at all, the destination's level stays.
    for (deliveryMethodType& method : copy._deliveryMethodList) {
        unshare_method(method);
        copy._FECRedundancyLevel = method._sdp ? method._sdp->_fecData._redundancyLevel : -1;
    }
    unshare_mpd(copy._mpd);
    unshare_mpd(copy._mpdR12);
    unshare_schedule(copy._schedule);

    const auto& report = source._consumptionReportAdp;
    copy._consumptionReportAdp =
        report && report->_consumptionReport ? consumption_report_of(*report) : destination._consumptionReportAdp;

    destination = std::move(copy);
    return true;
}

} // namespace ozu
