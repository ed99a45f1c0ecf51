#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"

#include <algorithm>

namespace ozu {
namespace {

constexpr std::size_t code_length = 3;
constexpr std::size_t short_mnc_length = 2;
constexpr std::size_t short_plmn_length = code_length + short_mnc_length;
constexpr std::size_t long_plmn_length = code_length + code_length;

const std::vector<ValueRange> mccValueRangeList{{0, 999}};
const std::vector<ValueRange> mncValueRangeList{{0, 999}};

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

bool all_digits(const std::string& text)
{
    return text.find_first_not_of("0123456789") == std::string::npos;
}

std::string padded_code(const std::string& digits)
{
    return std::string(code_length - digits.size(), '0') + digits;
}

/// What a failure to read a code out of a PLMN text says.
struct code_failure_lines
{
    const char* invalid;
    const char* not_numeric;
};

/// The number of a code that was `taken` out of a PLMN text, or false and the line of the failure.
bool code_value(bool taken, const std::string& code, std::uint64_t& value, const std::string& plmn,
                const code_failure_lines& lines)
{
    if (!taken) {
        OZU_ERROR(_logger, lines.invalid, plmn);
        return false;
    }
    if (!ozu_utils::convertStringToLong(code, value)) {
        OZU_ERROR(_logger, lines.not_numeric, plmn);
        return false;
    }
    return true;
}

} // namespace

bool isGivenPLMNStringValid(const std::string& plmn)
{
    if (plmn.size() != long_plmn_length && plmn.size() != short_plmn_length) {
        OZU_ERROR(_logger, "isGivenPLMNStringValid() The Given String length is neither ", long_plmn_length, " nor ",
                  short_plmn_length, " characters ");
        return false;
    }
    if (!all_digits(plmn)) {
        OZU_ERROR(_logger, "isGivenPLMNStringValid() The Given String contains non-numeral characters");
        return false;
    }
    return true;
}

bool getMCCStringFromGivenPLMNString(const std::string& plmn, std::string& mcc)
{
    mcc.clear();
    if (!isGivenPLMNStringValid(plmn)) {
        OZU_ERROR(_logger, "getMCCStringFromGivenPLMNString() Given PLMNString is invalid ", plmn);
        return false;
    }
    mcc = plmn.substr(0, code_length);
    return true;
}

bool getMNCStringFromGivenPLMNString(const std::string& plmn, std::string& mnc)
{
    mnc.clear();
    if (!isGivenPLMNStringValid(plmn))
        return false;
    OZU_DEBUG(_logger, "getMNCStringFromGivenPLMNString() MNC part has ", plmn.size() - code_length, " characters");
    mnc = padded_code(plmn.substr(code_length));
    return true;
}

bool getMCCvalueFromGivenPLMNString(const std::string& plmn, std::uint64_t& mcc)
{
    mcc = 0;
    std::string text;
    const bool taken = getMCCStringFromGivenPLMNString(plmn, text);
    return code_value(taken, text, mcc, plmn,
                      {"getMCCvalueFromGivenPLMNString() Given PLMNString is invalid ",
                       "getMCCvalueFromGivenPLMNString() Given PLMNString has nonnumerical characters in MCC part "});
}

bool getMNCvalueFromGivenPLMNString(const std::string& plmn, std::uint64_t& mnc)
{
    mnc = 0;
    std::string text;
    const bool taken = getMNCStringFromGivenPLMNString(plmn, text);
    return code_value(taken, text, mnc, plmn,
                      {"getMNCvalueFromGivenPLMNString() Given PLMNString is invalid ",
                       "getMNCvalueFromGivenPLMNString() Given PLMNString has nonnumerical characters in MNC part "});
}

bool convertGivenPLMNStringtoMCCandMNCValues(const std::string& plmn, std::uint64_t& mcc, std::uint64_t& mnc)
{
    const bool has_mcc = getMCCvalueFromGivenPLMNString(plmn, mcc);
    const bool has_mnc = getMNCvalueFromGivenPLMNString(plmn, mnc);
    OZU_DEBUG(_logger, "convertGivenPLMNStringtoMCCandMNCValues() PLMN ", plmn, " MCC ", mcc, " MNC ", mnc);
    return has_mcc && has_mnc;
}

bool convertGivenPLMNStringtoMCCandMNCStrings(const std::string& plmn, std::string& mcc, std::string& mnc)
{
    const bool has_mcc = getMCCStringFromGivenPLMNString(plmn, mcc);
    const bool has_mnc = getMNCStringFromGivenPLMNString(plmn, mnc);
    OZU_DEBUG(_logger, "convertGivenPLMNStringtoMCCandMNCStrings() PLMN ", plmn, " MCC ", mcc, " MNC ", mnc);
    return has_mcc && has_mnc;
}

bool getMCCvalueFromGivenMCCString(const std::string& text, std::uint64_t& mcc)
{
    mcc = 0;
    if (text.size() != code_length) {
        OZU_ERROR(_logger, "getMCCvalueFromGivenMCCString() Given MCCString is invalid ", text);
        return false;
    }
    if (!all_digits(text)) {
        OZU_ERROR(_logger, "getMCCvalueFromGivenMCCString() Given MCCString has nonnumerical characters ", text);
        return false;
    }
    return ozu_utils::convertStringToLong(text, mcc);
}

bool getMNCvalueFromGivenMNCString(const std::string& text, std::uint64_t& mnc)
{
    mnc = 0;
    if (text.size() != code_length && text.size() != short_mnc_length) {
        OZU_ERROR(_logger, "getMNCvalueFromGivenMNCString() Given MNCString is invalid ", text);
        return false;
    }
    if (!all_digits(text)) {
        OZU_ERROR(_logger, "getMNCvalueFromGivenMNCString() Given MNCString has nonnumerical characters ", text);
        return false;
    }
    return ozu_utils::convertStringToLong(text, mnc);
}

bool checkIfGivenMCCValueIsValid(std::uint64_t mcc)
{
    OZU_DEBUG(_logger, "checkIfGivenMCCValueIsValid() MCC value ", mcc);
    return isGivenValueInGivenRangeList(mccValueRangeList, mcc);
}

bool checkIfGivenMNCValueIsvalid(std::uint64_t mnc)
{
    OZU_DEBUG(_logger, "checkIfGivenMNCValueIsvalid() MNC value ", mnc);
    return isGivenValueInGivenRangeList(mncValueRangeList, mnc);
}

std::string getMCCStringForGivenMCCValue(std::uint64_t mcc)
{
    std::string text;
    if (checkIfGivenMCCValueIsValid(mcc))
        text = padded_code(std::to_string(mcc));
    else
        OZU_ERROR(_logger, "getMCCStringForGivenMCCValue() - InValid MCC value");
    OZU_DEBUG(_logger, "getMCCStringForGivenMCCValue() returns ", text);
    return text;
}

std::string getMNCStringForGivenMNCValue(std::uint64_t mnc)
{
    std::string text;
    if (checkIfGivenMNCValueIsvalid(mnc))
        text = padded_code(std::to_string(mnc));
    else
        OZU_ERROR(_logger, "getMNCStringForGivenMNCValue() - InValid MNC value");
    OZU_DEBUG(_logger, "getMNCStringForGivenMNCValue() returns ", text);
    return text;
}

bool isGivenValueInGivenRangeList(const std::vector<ValueRange>& ranges, std::uint64_t value)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [value](const ValueRange& range) { return range.lowest <= value && value <= range.highest; });
}

} // namespace ozu
