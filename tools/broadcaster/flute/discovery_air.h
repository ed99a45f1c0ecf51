#pragma once

#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/multicast_sender.h"

#include <cstdint>
#include <string>

/// The operator's side of a device's discovery: the bootstrap file, for a web server to serve, names the announcement
/// service, in whose session a carousel repeats the announcement.
///
///     std::ofstream(web / "bootstrap.multipart", std::ios::binary) << bootstrap_file();
///     const carousel announcement = announcement_on_air(multipart(fragments_of({news})));
namespace ozu::broadcaster {

/// "urn:example:announcement", number 9: the service that carries the announcement.
service announcement_service();

/// The announcement of `announcement_service` alone.
std::string bootstrap_file();

/// Repeats `content` under `uri` as the one file of `carrier`'s session, with no code and nothing lost.
carousel file_on_air(const service& carrier, const std::string& uri, const std::string& content,
                     const std::string& content_type, std::uint64_t bits_per_second = 2'000'000);

/// Repeats `announcement`, a multipart file, in the session of `announcement_service`.
carousel announcement_on_air(const std::string& announcement);

} // namespace ozu::broadcaster
