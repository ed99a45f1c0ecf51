#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace ozu {

/// A GET or a POST, which the application's HTTP client carries out.
struct http_request
{
    static constexpr std::uint32_t no_profile_index = 0xFFFFFFFF;

    std::string url;
    std::map<std::string, std::string> headers;
    std::map<std::string, std::string> parameters;

    /// Whether the content travels in a file. A GET is then answered with the path of a new file, which the requester
    /// deletes, and the `body` of a POST is the name of a file below the storage root.
    bool storeInFile = true;

    std::string body;                    ///< POST only
    std::uint32_t messageId = 0;         ///< from `getMessageID`
    std::uint32_t connectionTimeout = 0; ///< milliseconds
    std::uint32_t dataTimeout = 0;       ///< milliseconds
    /// Of a GET, the most content that answers it: a longer one is no answer, and is dropped as it arrives. 0 leaves
    /// the bound to the client.
    std::uint64_t maxContentLength = 0;

    // The network to use.
    std::string apnName;
    std::list<std::int32_t> networkCapabilities;
    std::uint32_t profileIndex = no_profile_index;
    std::string apnFeatureName;
    std::string networkConstraint; ///< such as "ANY"
};

/// The answer to a request. Redirects are not followed, and a failed connection or a time-out has the status 408.
struct http_response
{
    static constexpr std::uint32_t ok = 200;
    static constexpr std::uint32_t not_modified = 304;
    static constexpr std::uint32_t bad_request = 400;
    static constexpr std::uint32_t not_found = 404;

    std::uint32_t statusCode = 0;

    /// Of a GET, the path of the file that holds the content or, without `storeInFile`, the length of `bytes`.
    /// Of a POST, the content.
    std::string text;

    std::string bytes; ///< the content of a GET without `storeInFile`

    // Of equal length.
    std::vector<std::string> headerNames;
    std::vector<std::string> headerValues;

    std::uint32_t messageId = 0;
};

} // namespace ozu
