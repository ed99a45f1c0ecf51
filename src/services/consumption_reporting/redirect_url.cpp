/*
 * Finds the target of an HTTP redirect, either in the answer's headers or in the first anchor of
 * its HTML body. Both look-ups leave `url` as it was when they return false, so a caller can try
 * one after the other.
 */
#include "services/consumption_reporting/redirect_url.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ozu::redirect {
namespace {

bool equal_without_case(std::string_view a, std::string_view b)
{
    // The casts matter: `std::tolower` is undefined for a negative `char` other than EOF, as bytes
    // above 127 may be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool getRedirectedUrlFromHttpHeaders(const std::vector<std::string>& names, const std::vector<std::string>& values,
                                     std::string& url, const csw::logging::logger_iface* logger)
{
    if (logger)
        OZU_DEBUG(logger, "getRedirectedUrlFromHttpHeaders: hdrNameSize : ", names.size(),
                  " hdrValuesSiize : ", values.size());
    // A name without a value is not looked at: three names and two values give two pairs.
    const std::size_t pairs = std::min(names.size(), values.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (logger)
            OZU_DEBUG(logger, "getRedirectedUrlFromHttpHeaders: Hdr : ", names[i], " hdrValue: ", values[i]);
        if (equal_without_case(names[i], "Location")) {
            url = values[i];
            return true;
        }
    }
    return false;
}

bool getRedirectedUrlFromEntity(const std::string& body, std::string& url)
{
    constexpr std::string_view upper = "<A HREF=";
    constexpr std::string_view lower = "<a href=";
    // An upper-case anchor wins even if a lower-case one stands before it; mixed case matches
    // neither.
    auto start = body.find(upper);
    if (start == std::string::npos)
        start = body.find(lower);
    if (start == std::string::npos)
        return false;
    // Both openings are eight characters long, so the size of one serves for either.
    const std::string_view rest = std::string_view(body).substr(start + upper.size());
    const auto end = rest.find('>');
    if (end == std::string_view::npos)
        return false;
    std::string_view target = rest.substr(0, end);
    if (!target.empty() && target.front() == '"') {
        // A quoted target ends at its closing quote; one without a closing quote loses its last character.
        const auto closing = target.find('"', 1);
        // For example, "a/b" in quotes followed by an attribute gives a/b, and a lone quote gives
        // an empty target.
        target = closing != std::string_view::npos ? target.substr(1, closing - 1)
                                                   : target.substr(1, target.size() > 1 ? target.size() - 2 : 0);
    }
    url = std::string(target);
    return true;
}

} // namespace ozu::redirect
