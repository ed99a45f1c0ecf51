// Content descriptions for the modem side: per session, per object, and each object's outcome.

#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "transport/flute_client/interface/flute_manager_interface.h"

namespace ozu {
namespace {

namespace code {
// These codes tell the receiver which parameter each number in a list stands for. Codes 4 to 7
// belong to the data rates, counted up from first_data_rate, so no other parameter may take 5, 6
// or 7. The status report has its own pair of codes for TSI and TOI, 25 and 26, apart from 20 and
// 21 of the plain per-object report.
constexpr std::int32_t delivery_duration = 0;
constexpr std::int32_t redundancy_level = 1;
constexpr std::int32_t service_type = 2;
constexpr std::int32_t priority = 3;
constexpr std::int32_t first_data_rate = 4;
constexpr std::int32_t tsi = 20;
constexpr std::int32_t toi = 21;
constexpr std::int32_t object_size = 22;
constexpr std::int32_t symbol_size = 23;
constexpr std::int32_t status_tsi = 25;
constexpr std::int32_t status_toi = 26;
constexpr std::int32_t status = 27;
constexpr std::int32_t last_esi = 28;
} // namespace code

constexpr std::size_t sent_data_rates = 4;

// Keeps the low 32 bits and reads them as signed, since the list carries 32-bit signed values:
// 1400 stays 1400, and 4294967295 arrives as -1.
std::int32_t value(std::uint64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// The statuses that take the failure branch of process_content_description. Success has its own
// branch there, and a status in neither group is logged and not sent.
bool is_failure(std::uint32_t status)
{
    return status == object_status::generic_failure || status == object_status::missing_fdt ||
           status == object_status::reported;
}

} // namespace

// Finds the services behind a capture in one of two ways. A missing FDT is looked up straight in
// the request table and gives at most one report; any other error goes through the pending files
// of the capture and may give one report per file.
void mgmnt_pimpl::send_object_status_indication(std::uint32_t error, std::uint32_t capture_handle, std::uint32_t tsi,
                                                std::uint32_t toi)
{
    // Captures by reference, which holds because the lambda is called within this method and is
    // never stored.
    const auto report_for = [&](std::uint32_t service_id, std::uint32_t status) {
        if (!is_streaming(service_id)) {
            OZU_ERROR(_logger, "Not a streaming service, not sending per-object status report failure");
            return;
        }
        // The error chooses the log text alone. What is sent depends on the status that the caller
        // passed in.
        if (status == object_status::missing_fdt)
            OZU_ERROR(_logger, "Sending MISSING_FDT indication for TOI = ", toi, ", TSI = ", tsi);
        else if (error == fdc::error_code::repair_pending)
            OZU_ERROR(_logger, "Sending GENERIC_FAILURE indication for TOI = ", toi, ", TSI = ", tsi);
        else if (error == file_not_available)
            OZU_ERROR(_logger, "err == FILE_NOT_AVAILABLE. Sending GENERIC_FAILURE indication for TOI = ", toi,
                      ", TSI = ", tsi);
        else
            OZU_ERROR(_logger, "Unknown error. Sending GENERIC_FAILURE indication for TOI = ", toi, ", TSI = ", tsi);
        // The failure branch reads TSI and TOI from the report's own fields, not from its element,
        // so they are set here. The TMGI is settled here too, as that branch looks up no request.
        content_description_callback_data report;
        report.tsi = tsi;
        report.toi = toi;
        report.tmgi = get_active_tmgi(service_id);
        report.kind = report_kind::per_object_status;
        report.status = status;
        post_content_description(report);
    };
    // This case ends here with or without a match, so the generic failure below is never sent on
    // top of it.
    if (error == fdc::flute::MISSING_FDT) {
        request_type request;
        if (!_request_table.findByCaptureHandle(capture_handle, request)) {
            OZU_INFO(_logger, "No Matching requests found");
            return;
        }
        report_for(request.service_id, object_status::missing_fdt);
        return;
    }
    std::vector<pending_file_entry> files;
    _pending_file_list.getFilesByCaptureHandle(capture_handle, files);
    for (const pending_file_entry& file : files) {
        request_type request;
        // The first request speaks for the whole file. A file with no request, or whose first
        // request has left the table, is passed over and the others still get their reports.
        if (file.request_ids.empty() || !_request_table.findByRequestId(file.request_ids.front(), request))
            continue;
        report_for(request.service_id, object_status::generic_failure);
    }
}

// Turns one queued report into a list of code and value pairs and passes it to the service
// manager. It takes _api_lock itself, and an unknown kind or status leaves without sending
// anything.
void mgmnt_pimpl::process_content_description(content_description_callback_data report)
{
    const csw::base::scope_lock lock(_api_lock);
    ContentDescriptionParameters list;
    const element_info& element = report.element;
    switch (report.kind) {
    case report_kind::per_object:
        list = {{code::tsi, value(element._tsi)},
                {code::toi, value(element.first_toi())},
                {code::object_size, value(report.object_size)},
                {code::symbol_size, value(report.symbol_size)}};
        send_per_object(report, list, "content description update for per-object report",
                        "Not a streaming service. Not sending per-object report");
        return;
    case report_kind::per_session:
        list.emplace_back(code::delivery_duration, report.segment_duration);
        // A negative level is left out, and the rest of the list still goes. With level -1 and two
        // data rates, the codes sent are 0, 2, 3, 4 and 5.
        if (report.fec_redundancy_level < 0)
            OZU_ERROR(_logger, "FEC redundancy level. Either not specified in announcement (-1) Or invalid: ",
                      report.fec_redundancy_level);
        else
            list.emplace_back(code::redundancy_level, report.fec_redundancy_level);
        list.emplace_back(code::service_type, value(report.service_type));
        list.emplace_back(code::priority, value(report.priority));
        // Rate i goes under code 4 + i: three rates take 4, 5 and 6, while six rates fill 4 to 7
        // and the last two are dropped.
        for (std::size_t i = 0; i < report.data_rates.size() && i < sent_data_rates; ++i)
            list.emplace_back(code::first_data_rate + static_cast<std::int32_t>(i), value(report.data_rates[i]));
        if (report.data_rates.size() > sent_data_rates)
            OZU_ERROR(_logger, "There are ", report.data_rates.size(),
                      " data rates. We are taking only the first four and ignoring the rest");
        OZU_DEBUG(_logger, "content description update for per-session report");
        // A session report goes once, under the TMGI it carries, with no look at pending files or
        // at the service's type.
        if (_service_manager)
            _service_manager->contentDescriptionUpdate(report.tmgi, list, report_kind::per_session);
        return;
    case report_kind::per_object_status:
        OZU_DEBUG(_logger, "content description update for per-object status report");
        if (report.status == object_status::success) {
            // A success describes a received object, so TSI and TOI come from the element, and the
            // last ESI is added, which a failure does not have.
            list = {{code::object_size, value(report.object_size)},
                    {code::status_tsi, value(element._tsi)},
                    {code::status_toi, value(element.first_toi())},
                    {code::status, value(report.status)},
                    {code::last_esi, value(report.last_esi)}};
            send_per_object(report, list, "content description update for per-object status report for success",
                            "Not a streaming service, not sending per-object status report");
        } else if (is_failure(report.status)) {
            // Here TSI and TOI come from the report itself. It goes under the report's own TMGI,
            // and the streaming check is left to whoever built the report.
            list = {{code::object_size, value(report.object_size)},
                    {code::status_tsi, value(report.tsi)},
                    {code::status_toi, value(report.toi)},
                    {code::status, value(report.status)}};
            OZU_DEBUG(_logger, "content description update for per-object status report for failure");
            if (_service_manager)
                _service_manager->contentDescriptionUpdate(report.tmgi, list, report_kind::per_object_status);
        } else {
            OZU_ERROR(_logger, "Invalid value for status");
            OZU_ERROR(_logger, "Unknown status!");
        }
        return;
    default:
        OZU_ERROR(_logger, "Invalid value for type");
        OZU_ERROR(_logger, "Invalid type!");
    }
}

// Sends the same list once for each pending file of the capture whose first request is still known
// and belongs to a streaming service. The TMGI is looked up for each request, so report.tmgi plays
// no part here.
void mgmnt_pimpl::send_per_object(const content_description_callback_data& report,
                                  const ContentDescriptionParameters& list, const char* sending, const char* refusal)
{
    std::vector<pending_file_entry> files;
    _pending_file_list.getFilesByCaptureHandle(report.capture_handle, files);
    for (const pending_file_entry& file : files) {
        request_type request;
        if (file.request_ids.empty() || !_request_table.findByRequestId(file.request_ids.front(), request))
            continue;
        if (!is_streaming(request.service_id)) {
            OZU_ERROR(_logger, refusal);
            // A refusal ends this file alone, since another file of the same capture may belong to
            // a streaming service.
            continue;
        }
        OZU_DEBUG(_logger, sending);
        if (_service_manager)
            _service_manager->contentDescriptionUpdate(get_active_tmgi(request.service_id), list,
                                                       static_cast<std::int32_t>(report.kind));
    }
}

} // namespace ozu
