/*
 * Takes in one posted repair request and decides when the repair starts: after a back-off, at
 * once, or not at all because its window has passed. A request that passes the first checks gets a
 * repair id, under which its callback, message, held descriptors and working record are stored.
 * The steps after that look the repair up by this id. The back-off deadline belongs to the element
 * rather than to the repair, so a deadline already stored for the element is used again. A repair
 * that starts leaves here with a timer tied to its id, and one that cannot start is answered with
 * a failure.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/logging/base_event.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/responses/file_repair_binary_log_events.h"
#include "transport/file_repair/responses/file_repair_log_events.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <sstream>

namespace ozu {
namespace {

/// "(SBN: ESI ESI ...) ..." for the log.
std::string describeSymbols(const FileRepairReformedMessage& record)
{
    // Each group ends in a blank, so {3: [0, 5]} gives "(3: 0 5) "; no elements give an empty
    // text.
    std::ostringstream text;
    for (const auto& [sbn, esis] : record.symbolElements) {
        text << '(' << sbn << ':';
        for (const std::int32_t esi : esis) {
            text << ' ' << esi;
        }
        text << ") ";
    }
    return text.str();
}

} // namespace

void FileRepair::handleFileRepairRequest(const ArgumentsRequestFileRepair& arguments)
{
    OZU_DEBUG(_logger, "File repair handling posted request");
    // The three checks come before an id is drawn: a request refused here is only logged, leaves
    // nothing in the maps and gets no failure response.
    if (!arguments.request) {
        OZU_ERROR(_logger, "The FileRepairRequestMessage sent from DDF is uninitialized");
        return;
    }
    if (!arguments.request->fec_agent) {
        OZU_ERROR(_logger, "The Fec Agent sent from DDF is uninitialized");
        return;
    }
    if (!arguments.callback) {
        OZU_ERROR(_logger, "The FileRepairCallbackIntf sent from DDF is uninitialized");
        return;
    }
    // The id is raised before use, so an id equal to the counter's old value is not handed out.
    // Callback and message go into their maps ahead of the reform below, and are in place on each
    // path that answers with a failure.
    const std::uint64_t repairId = ++_lastRepairId;
    _mapRepairIdCallback[repairKey(repairId)] = arguments.callback;
    _mapRepairIdRequestMessage[repairKey(repairId)] = arguments.request;
    const auto& agent = arguments.request->fec_agent;
    // The lent numbers are the capture's now; from here on the repair writes only through its own duplicates, or
    // through the capture's, which the request's keeper holds open.
    if (const fdc::el_id element = agent->get_el_id(); element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR) {
        // A keeper comes with the numbers it keeps open, which the element may no longer name.
        FileRepairRequestMessage& request = *arguments.request;
        // Read before the keeper is moved out of the request below; after that move the pointer no
        // longer tells which pair of numbers applies.
        const bool kept = request.descriptors != nullptr;
        const std::int32_t temp_fd = kept ? request.temp_fd : element._temp_fd;
        const std::int32_t final_fd = kept ? request.final_fd : element._final_fd;
        repair_files::held_descriptors held =
            kept ? repair_files::held_descriptors(temp_fd, final_fd, std::move(request.descriptors))
                 : repair_files::held_descriptors(temp_fd, final_fd);
        held.guarded_by(element._pair_guard);
        // The lender's take-back ends the repair at once on this loop, not at whatever step it waits for. Where it is
        // not heard (a pair gone already, a lender that tells no one), the next step finds the pair gone.
        if (element._pair_guard) {
            // The callback goes through the inbox and carries the repair id by value, so the
            // take-back does not run the end of the repair inside the lender's call, and needs no
            // reference to this function's locals.
            auto hearing = element._pair_guard->hear_take_back(
                [end = _inbox.callback(&FileRepair::endAtTakeBack), repairId] { end(repairId); });
            // The hearing is stored with the held pair and so lasts as long as that does. Without
            // one, the end is posted instead of called, as the code below still has to store and
            // use this repair's record.
            if (hearing)
                held.keep_hearing(std::move(hearing));
            else
                _inbox.post(&FileRepair::endAtTakeBack, repairId);
        }
        // Only logged here: the pair is stored with its negative number, and intake goes on.
        if (held.temp_fd() < 0 || held.final_fd() < 0)
            OZU_ERROR(_logger, "File repair cannot hold the descriptors ", temp_fd, " and ", final_fd, " of repair id ",
                      repairId);
        _mapRepairIdDescriptors.insert_or_assign(repairKey(repairId), std::move(held));
    }

    // The record is stored whether or not the reform succeeded, and only then is the result
    // tested, so the failure response is sent for a repair that has a record. The element's handle
    // is set here in both cases, as it is the key for the back-off lookup further down.
    FileRepairReformedMessage fresh;
    std::uint32_t reason = 0;
    const bool reformed = reformFileRepairRequestMessage(arguments.request, fresh, reason);
    fresh.elementId = agent->get_el_id()._handle;
    storeReformedMessage(repairId, fresh);
    if (!reformed) {
        OZU_ERROR(_logger, "File Repair Request Message is not reformed successfully");
        sendFileRepairFailureResponse(repairId, reason);
        return;
    }
    // Cannot be null, as the record was stored just above. From here on the stored record is
    // changed, not the local `fresh`.
    FileRepairReformedMessage& record = *findReformedMessage(repairId);
    csw::logging::log_event(request_file_repair_event(repairKey(repairId), record.entireFile, record.fileUri,
                                                      record.contentMD5, static_cast<std::int32_t>(record.serviceId),
                                                      static_cast<std::int32_t>(record.sizeEncodingSymbol)));
    OZU_DEBUG(_logger, "Repair id ", repairId, " is generated for a file repair request");
    OZU_DEBUG(_logger, "entireFile =", record.entireFile ? 1 : 0);
    OZU_DEBUG(_logger, "fileUri =", record.fileUri);
    OZU_DEBUG(_logger, "contentMD5 =", record.contentMD5);
    OZU_DEBUG(_logger, "file Etag =", record.fileEtag);
    OZU_DEBUG(_logger, "sizeEncodingSymbol =", record.sizeEncodingSymbol);
    OZU_DEBUG(_logger, "serviceId =", static_cast<std::int32_t>(record.serviceId));
    OZU_DEBUG(_logger, "Symbol elements =", describeSymbols(record));

    // Seconds since 1970, from which the back-off and the whole window are counted.
    const std::uint64_t start = agent->get_repair_attribute();
    const std::int32_t serviceId = static_cast<std::int32_t>(record.serviceId);
    record.fdtExpiryTime = start;
    record.backoffStartTime = start;
    std::uint64_t offsetTime = 0;
    std::uint64_t randomTimePeriod = 0;
    std::uint64_t backoffTime = 0;
    // The map holds absolute deadlines, while the record wants seconds after `start`: with start
    // 1000 and a stored deadline of 1045, the back-off is 45.
    if (const auto deadline = _mapBackoffTime.find(record.elementId); deadline != _mapBackoffTime.end()) {
        backoffTime = deadline->second - start;
        OZU_INFO(_logger, "Backoff time is already created for service id ", serviceId);
        // The deadline alone is not enough: offset and random period are still needed for the end
        // of the window, which is tested below.
        if (!getTimeParametersFromADP(record.serviceId, offsetTime, randomTimePeriod)) {
            OZU_ERROR(_logger, "Time parameters from ADP is not retrieved for service id ", serviceId);
            sendFileRepairFailureResponse(repairId, REASON_WINDOW_PASSED);
            return;
        }
        OZU_INFO(_logger, "off set time", offsetTime, " random time ", randomTimePeriod);
    } else {
        if (!createBackoffTime(record.serviceId, offsetTime, randomTimePeriod, backoffTime)) {
            OZU_ERROR(_logger, "Backoff time is not created for service id ", serviceId);
            sendFileRepairFailureResponse(repairId, REASON_WINDOW_PASSED);
            return;
        }
        // Stored as an absolute time, so that it still holds for a request that comes later or
        // after a restart, when the seconds left would differ.
        setBackoffDeadline(record.elementId, start + backoffTime);
        OZU_INFO(_logger, "Backoff time is created newly ", backoffTime, "start time ", start);
    }
    record.offsetTime = offsetTime;
    record.randomTimePeriod = randomTimePeriod;
    record.backoffTime = backoffTime;
    OZU_TRACE(_logger, "FDT expiry time  =", agent->get_repair_attribute());

    // Without a time service the static clock is used, so the schedule can still be decided.
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : CoordinatedTimeService::now();
    const std::uint64_t nowSec = static_cast<std::uint64_t>(now.seconds);
    std::string serviceIdText;
    getServiceIdString(record.serviceId, serviceIdText);
    const std::int32_t receivedPercent = 100 - static_cast<std::int32_t>(record.missingPercent);
    csw::logging::log_event(FileRepairScheduleDecision(
        now, serviceIdText, static_cast<std::uint64_t>(static_cast<std::int64_t>(serviceId)), record.fileUri,
        record.contentMD5, static_cast<std::uint64_t>(static_cast<std::int64_t>(receivedPercent)),
        _paramsManager->getFileRepairThreshold(), agent->get_repair_attribute(), offsetTime, randomTimePeriod,
        backoffTime));

    // Example with start 1000, back-off 45, offset 30 and random period 60: due is 1046 and the
    // window ends at 1090. At 1040 the timer gets 6 seconds, and at 1046 it gets 0 by this same
    // branch. From 1047 to 1090 the repair starts at once, and from 1091 it fails. Testing `nowSec
    // <= due` first also keeps the unsigned subtraction from wrapping.
    const std::uint64_t due = start + backoffTime + 1;
    if (nowSec <= due) {
        const std::uint64_t delay = due - nowSec;
        OZU_DEBUG(_logger, "current time is less than backofftime  ", serviceId, "scheduling timer for : ", delay);
        scheduleBackoffTimer(repairId, delay);
        // A second timer, of one second, whose id is kept in a set of its own and not tied to a
        // repair as the back-off timer's is. If it cannot be scheduled, the repair's own timer
        // still stands.
        csw::base::timer_id idleCheck = 0;
        if (scheduleTimer(1, idleCheck)) {
            _idleCheckTimerIds.insert(idleCheck);
        }
    } else if (nowSec <= start + offsetTime + randomTimePeriod) {
        OZU_DEBUG(_logger,
                  "currentime is greater than backofftime but less than MAX random period so start "
                  "immediately ",
                  serviceId);
        // Even an immediate start goes through a timer, of 0 seconds, so both starts take the same
        // path.
        scheduleBackoffTimer(repairId, 0);
        sendActiveNotification();
    } else {
        OZU_ERROR(_logger, "Current time has passed the max Random Period so file repair failed for service id ",
                  serviceId);
        sendFileRepairFailureResponse(repairId, REASON_WINDOW_PASSED);
    }
}

// Ties a new timer to a repair that still has a record. The record is looked up first, so no timer
// is started for a repair that has already been answered.
void FileRepair::scheduleBackoffTimer(const std::uint64_t& repairId, const std::uint64_t& seconds)
{
    OZU_TRACE(_logger, "File repair timer scheduling");
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return;
    }
    csw::base::timer_id id = 0;
    if (!scheduleTimer(seconds, id)) {
        OZU_ERROR(_logger, "No timer could be scheduled for repair id ", repairId);
        return;
    }
    // The timer's id is known only once scheduling has succeeded, so the tie to the repair comes
    // last.
    addBackoffTimer(id, repairId, record->serviceId);
    OZU_DEBUG(_logger, "Timer is scheduled for repair id ", repairId, " with timer id ", id);
}

} // namespace ozu
