#include "control/modem_link/embms_version.h"

#include "control/modem_link/interface/embms_service_interface.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"

#include <cstdlib>
#include <optional>

namespace ozu {
namespace {

/// The middleware's version of the modem's eMBMS interface, and the lowest server version it accepts.
constexpr char CLIENT_VERSION[] = "00.09.01";
constexpr char MIN_SERVER_VERSION[] = "00.04.11";

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_embms);

struct version
{
    long major_number;
    long minor_number;
    long internal_number;
};

/// A piece that does not begin with a number counts as 0.
std::optional<version> parseVersion(const std::string& text)
{
    OZU_DEBUG(_logger, "Tokenizing string: ", text);
    std::vector<std::string> pieces;
    ozu_utils::tokenize(text, ".", pieces);
    if (pieces.size() != 3) {
        OZU_ERROR(_logger, "Invalid number of version tokens received for versionStr: ", pieces.size());
        return std::nullopt;
    }
    const auto number = [&](std::size_t index) { return std::strtol(pieces[index].c_str(), nullptr, 10); };
    const version parsed{number(0), number(1), number(2)};
    OZU_DEBUG(_logger, "Major: ", parsed.major_number, " Minor: ", parsed.minor_number,
              " Internal: ", parsed.internal_number);
    return parsed;
}

bool suitsClient(const version& server, const std::string& serverText)
{
    const version client = parseVersion(CLIENT_VERSION).value();
    const version minimum = parseVersion(MIN_SERVER_VERSION).value();
    if (client.major_number != server.major_number) {
        OZU_DEBUG(_logger, "BAILOUT: Client ", CLIENT_VERSION, " incompatible with Server:", serverText);
        return false;
    }
    if (client.minor_number <= server.minor_number) {
        OZU_DEBUG(_logger, "COMPATIBLE: Use Client(", CLIENT_VERSION, ") Server(", serverText,
                  ") handles compatibility");
        return true;
    }
    OZU_DEBUG(_logger, "Client: ", CLIENT_VERSION, " Server:", serverText);
    if (server.minor_number < minimum.minor_number) {
        OZU_DEBUG(_logger, "BAILOUT: Server ", serverText,
                  " does not meet the min server version:", MIN_SERVER_VERSION);
        return false;
    }
    OZU_DEBUG(_logger, "Placeholder to send a notification to the app regarding reduced feature set available");
    return true;
}

} // namespace

bool isServerVersionCompatible(const std::string& serverVersion)
{
    if (serverVersion == EmbmsServiceInterface::unknown_version) {
        OZU_ERROR(_logger, "checkVersionCompatibility: embms service returned ", serverVersion,
                  " version incompatible");
        return false;
    }
    const auto server = parseVersion(serverVersion);
    if (!server) {
        OZU_ERROR(_logger, "Failed parsing ", serverVersion, " version incompatible");
        return false;
    }
    const bool compatible = suitsClient(*server, serverVersion);
    OZU_DEBUG(_logger, compatible ? "eMBMS versions are compatible. checkVersionCompatibility() completed"
                                  : "eMBMS versions are incompatible. checkVersionCompatibility() completed");
    return compatible;
}

} // namespace ozu
