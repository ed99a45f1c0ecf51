/*
 * Turns the outcome of adding or deleting a stored file into a log event. Each of the three free
 * functions at the end reads the clock, cuts the amounts to whole bytes, builds one event and
 * hands it to the logger. The events share a base that writes the time stamp, and `add_file` then
 * appends the quota, size and URI they have in common.
 */
#include "services/file_delivery/store/fd_store_log_events.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/utils/time_utils.h"

namespace ozu {
namespace {

// Shared by the three events, which differ in the second number of their id: a deletion goes out
// as {16, 2, 0}.
constexpr std::uint16_t fd_store_packet_id = 16;

std::uint64_t whole_bytes(double bytes)
{
    return ozu_utils::whole_uint64(bytes);
}

// The same clock by which the cleanup job judges expiry, so event times compare directly with its
// deadlines.
std::uint64_t now_seconds()
{
    return static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
}

} // namespace

// The base is constructed before a derived body runs, so the time stamp precedes the fields added
// there.
FDStoreLogEvent::FDStoreLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet_id,
                                 std::uint64_t seconds)
    : packet_event(class_name, tag, {fd_store_packet_id, sub_packet_id, 0})
{
    _fields.u64("Time stamp: <", seconds, " seconds > ");
}

// The URI's length is written before its text. Fields appear in call order, so reordering these
// calls changes the logged layout.
void FDStoreLogEvent::add_file(std::uint64_t available_quota, std::uint64_t file_size, std::string_view uri)
{
    _fields.u64("Available quota: <", available_quota)
        .u64("File size: <", file_size, " > ")
        .print({"File URI length: <", uri.size(), "> "})
        .text("File URI: < ", uri, " > ");
}

FDStoreSuccessfulAddingLogEvent::FDStoreSuccessfulAddingLogEvent(std::uint64_t seconds, std::uint64_t available_quota,
                                                                 std::uint64_t file_size, std::string_view uri,
                                                                 std::string_view location)
    : FDStoreLogEvent("FDStoreSuccessfulAddingLogEvent", "[FD_STORE_SUCCESSFUL_ADDING_EVENT]", 0, seconds)
{
    add_file(available_quota, file_size, uri);
    // The location follows the common fields, again with its length first.
    _fields.print({"File location length: <", location.size(), "> "}).text("File location: <", location, " >");
}

FDStoreFailedAddingLogEvent::FDStoreFailedAddingLogEvent(std::uint64_t seconds, std::uint64_t available_quota,
                                                         std::uint64_t file_size, std::string_view uri)
    : FDStoreLogEvent("FDStoreFailedAddingLogEvent", "[FD_STORE_FAILED_ADDING_EVENT]", 1, seconds)
{
    add_file(available_quota, file_size, uri);
}

FDStoreDeleteLogEvent::FDStoreDeleteLogEvent(std::uint64_t seconds, std::uint32_t type, std::uint64_t available_quota,
                                             std::uint64_t file_size, std::string_view uri)
    : FDStoreLogEvent("FDStoreDeleteLogEvent", "[FD_STORE_DELETE_EVENT]", 2, seconds)
{
    // Has to stay ahead of `add_file`: the type, 0 for `BY_CLEANUP` or 1 for `BY_STORE`, stands
    // between time stamp and quota.
    _fields.u8("Type: <", type);
    add_file(available_quota, file_size, uri);
}

void log_fd_store_added(double available_quota, double file_size, std::string_view uri, std::string_view location)
{
    csw::logging::log_event(FDStoreSuccessfulAddingLogEvent(now_seconds(), whole_bytes(available_quota),
                                                            whole_bytes(file_size), uri, location));
}

void log_fd_store_refused(double available_quota, double file_size, std::string_view uri)
{
    csw::logging::log_event(
        FDStoreFailedAddingLogEvent(now_seconds(), whole_bytes(available_quota), whole_bytes(file_size), uri));
}

void log_fd_store_deleted(std::uint32_t type, double available_quota, double file_size, std::string_view uri)
{
    csw::logging::log_event(
        FDStoreDeleteLogEvent(now_seconds(), type, whole_bytes(available_quota), whole_bytes(file_size), uri));
}

} // namespace ozu
