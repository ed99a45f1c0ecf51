#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ozu {

/// Temporary mobile group identities, each of which names a broadcast bearer.
using TmgiList = std::vector<std::uint64_t>;

/// Service area identities.
using SaiList = std::vector<std::uint32_t>;
using SaiGroups = std::vector<SaiList>;

/// Radio channels, as EARFCNs.
using FrequencyList = std::vector<std::uint32_t>;

/// The modem may report further values; each means out of coverage.
enum bc_coverage_state_enum : std::uint32_t
{
    IN_COVERAGE = 0,
    OUT_OF_COVERAGE = 1,
    UNKNOWN_COVERAGE = 4 ///< what a component holds until the first notice
};

/// Only the modem's three states without coverage count, so one that is still unknown does not.
constexpr bool is_out_of_coverage(bc_coverage_state_enum state)
{
    return state >= OUT_OF_COVERAGE && state < UNKNOWN_COVERAGE;
}

/// The modem has two numbers for each state.
enum radio_state_enum : std::int32_t
{
    RADIO_AVAILABLE = 0,
    RADIO_UNAVAILABLE = 1,
    RADIO_AVAILABLE_ALIAS = 2,
    RADIO_UNAVAILABLE_ALIAS = 3
};

/// Any other value is an error of the modem's.
enum embms_response_code_enum : std::int32_t
{
    EMBMS_SUCCESS = 0
};

/// The service types that an activation tells apart.
namespace tmgi_service_type {
inline constexpr std::uint32_t streaming = 0;
inline constexpr std::uint32_t file_delivery = 1;
inline constexpr std::uint32_t group_call = 3;
} // namespace tmgi_service_type

/// The service id of the service announcement channel.
inline constexpr std::uint32_t sdch_service_id = 0;

/// Where one flow of a bearer is addressed to.
struct SessionAddress
{
    std::uint32_t kind = 0; ///< 4 or 6
    std::uint16_t port = 0; ///< in host order
    /// The 16 bytes of an IPv6 address, or in the first four the value of an IPv4 address in host order.
    std::array<std::uint8_t, 16> address = {};
    std::array<std::uint8_t, 18> unused = {};
    std::uint64_t length = 0; ///< of the address: 4 or 16
};

/// The first four lists run in parallel, one entry for each MBSFN area, but nothing has checked their lengths.
struct SignalStrengthResponseParams
{
    std::int32_t responseCode = 0;
    std::vector<std::int32_t> MBSFN_Area_IDs;
    std::vector<float> SNRs;
    std::vector<float> excessSNRs;
    std::vector<std::int32_t> numberOfTMGIperMBSFN;
    TmgiList tmgiList; ///< area after area
};

struct TimeResponseParams
{
    std::uint32_t responseCode = 0; ///< 0 for success
    std::int64_t milliseconds = 0;  ///< since the Unix epoch
    bool additionalInfo = false;
    bool dayLightSaving = false;
    std::int32_t leapSeconds = 0;
    std::int64_t localTimeOffset = 0;
};

/// What a content description reports on.
enum content_description_type : std::int32_t
{
    CONTENT_DESCRIPTION_SESSION = 0,
    CONTENT_DESCRIPTION_OBJECT = 1,
    CONTENT_DESCRIPTION_OBJECT_STATUS = 2
};

enum content_description_key : std::int32_t
{
    EMBMS_CONTENT_DESC_OBJ_DELIVERY_DURATION = 0,
    EMBMS_CONTENT_DESC_SESSION_REDUNDANCY_LEVEL = 1,
    EMBMS_CONTENT_DESC_SERVICE_TYPE = 2,
    EMBMS_CONTENT_DESC_PRIORITY = 3,
    EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_1 = 4,
    EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_2 = 5,
    EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_3 = 6,
    EMBMS_CONTENT_DESC_MEDIA_DATA_RATE_4 = 7,
    EMBMS_CONTENT_DESC_TSI = 20,
    EMBMS_CONTENT_DESC_TOI = 21,
    EMBMS_CONTENT_DESC_OBJECT_SIZE = 22,
    EMBMS_CONTENT_DESC_SYMBOL_SIZE = 23,
    EMBMS_CONTENT_DESC_STATUS_TSI = 25,
    EMBMS_CONTENT_DESC_STATUS_TOI = 26,
    EMBMS_CONTENT_DESC_STATUS_STATUS = 27,
    EMBMS_CONTENT_DESC_STATUS_LAST_ESI = 28
};

/// Pairs of a `content_description_key` and its value.
using ContentDescriptionParameters = std::vector<std::pair<std::int32_t, std::int32_t>>;

} // namespace ozu
