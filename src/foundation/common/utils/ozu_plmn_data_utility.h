#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Network identities as text. A PLMN text is three digits of MCC and two or three of MNC. An MNC always comes out
// with three digits, so "31026" and "310026" name one network. A failure writes an ERROR line and leaves the outputs
// empty or 0.

namespace ozu {

/// Both ends are included.
struct ValueRange
{
    std::uint64_t lowest;
    std::uint64_t highest;
};

bool isGivenPLMNStringValid(const std::string& plmn);

bool getMCCStringFromGivenPLMNString(const std::string& plmn, std::string& mcc);
bool getMNCStringFromGivenPLMNString(const std::string& plmn, std::string& mnc);
bool getMCCvalueFromGivenPLMNString(const std::string& plmn, std::uint64_t& mcc);
bool getMNCvalueFromGivenPLMNString(const std::string& plmn, std::uint64_t& mnc);
bool convertGivenPLMNStringtoMCCandMNCValues(const std::string& plmn, std::uint64_t& mcc, std::uint64_t& mnc);
bool convertGivenPLMNStringtoMCCandMNCStrings(const std::string& plmn, std::string& mcc, std::string& mnc);

/// The text must be three digits.
bool getMCCvalueFromGivenMCCString(const std::string& text, std::uint64_t& mcc);

/// The text must be two or three digits.
bool getMNCvalueFromGivenMNCString(const std::string& text, std::uint64_t& mnc);

bool checkIfGivenMCCValueIsValid(std::uint64_t mcc);
bool checkIfGivenMNCValueIsvalid(std::uint64_t mnc);

/// Three digits, or the empty text above 999.
std::string getMCCStringForGivenMCCValue(std::uint64_t mcc);
std::string getMNCStringForGivenMNCValue(std::uint64_t mnc);

bool isGivenValueInGivenRangeList(const std::vector<ValueRange>& ranges, std::uint64_t value);

} // namespace ozu
