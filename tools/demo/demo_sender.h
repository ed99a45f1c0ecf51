#pragma once

// What the demo's two senders, ozu-broadcast and ozu-broadcast-stream, share: the files they read and write, the
// numbers on their command lines, and the announcement they side-load or send.

#include "tools/broadcaster/announcement/announcement.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ozu::demo {

/// The sender's own name, which begins its complaints. Each sender defines it.
extern const char* const sender_name;

/// The service that a side-loaded bootstrap file names for the announcement, and that nothing sends.
inline constexpr std::uint16_t carrier_number = 9;
/// The TOIs that each round of a sender has to itself.
inline constexpr std::uint64_t tois_a_round = 1000;
/// An FDT instance id has 20 bits.
inline constexpr std::uint32_t last_round = (1U << 20) - 1;

/// Writes "NAME: complaint" on the standard error and ends the program with status 2.
[[noreturn]] void fail(const std::string& complaint);

/// The whole file, or `fail`.
std::string read(const std::filesystem::path& path);

/// Replaces the file, and makes its folders.
void write(const std::filesystem::path& path, const std::string& content);

/// "1 byte", "2 bytes".
std::string counted(std::uint64_t number, const std::string& noun);

/// A number of the command line, not negative, or `fail`.
double number(const std::string& text);

/// Side-loads `services` as the announcement into the parameter folder `data`/drv of a middleware, with a bootstrap
/// file so that it fetches nothing.
void side_load(const std::filesystem::path& data, const std::vector<broadcaster::service>& services);

/// Writes `web`/bootstrap.multipart for a web server to serve, and repeats the announcement of `services` in the
/// session that it names, after printing `banner`, until the standard input ends.
void send_announcement(const std::filesystem::path& web, const std::vector<broadcaster::service>& services,
                       const std::string& banner);

} // namespace ozu::demo
