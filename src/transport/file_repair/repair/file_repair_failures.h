#pragma once

#include <cstdint>

namespace ozu {

/// Why a repair failed: what `FileRepair::sendFileRepairFailureResponse` is given, and the status of the repair's
/// summary packet. Some codes stand for more than one cause.
enum repair_failure_reason : std::uint32_t
{
    REASON_NO_REPAIR_PARAMETERS = 1, ///< the service's ADP holds no file-repair parameters, or they cannot be read
    REASON_WINDOW_PASSED = 2,        ///< no back-off can be set, or the repair window has passed
    REASON_RETRIES_EXHAUSTED = 3,
    REASON_CANCELLED = 4,
    REASON_NO_REQUEST_URLS = 5,
    REASON_NO_RANDOM_URI = 6, ///< the repair server drawn at random has no URI
    REASON_NO_ADP = 7,
    REASON_NO_SERVICE = 8,                ///< no service carries the file's element
    REASON_ENTIRE_FILE_NOT_PROCESSED = 9, ///< the answer with the entire file was not read, copied or decoded
    REASON_BODY_NOT_READ = 10,
    REASON_BODY_MALFORMED = 11, ///< a symbol answer that cannot be parsed, or that lacks symbols asked for
    REASON_NO_LOCATION = 12,    ///< a redirect without a Location header
    REASON_NO_LOCATION_VALUE = 13,
    REASON_SERVERS_EXHAUSTED = 14, ///< a 400 answer, and every repair server has been asked
    REASON_ENTIRE_FILE_BAD_REQUEST = 15,
    REASON_ENTIRE_FILE_NOT_SUPPORTED = 16, ///< also: too many symbols missing while entire-file repair is off
    REASON_SEVERAL_REQUESTS = 17,          ///< a 400 or 501 answer to a repair of more than one request
    REASON_NO_QUERY = 18,                  ///< the query for the entire file cannot be built
    REASON_IMPROPER_BAD_REQUEST = 19,      ///< a 400 answer that names no known error code
    REASON_NO_SERVER = 20,                 ///< a 501 answer without a Server header
    REASON_SERVER_NOT_MBMS = 21,
    REASON_ENTIRE_FILE_NOT_IMPLEMENTED = 22,
    REASON_UNHANDLED_STATUS = 23,
    REASON_INSUFFICIENT_STORAGE = 24,
    REASON_NO_MOUNT_POINT = 25,
};

} // namespace ozu
